#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/temporary_name.h"
#include "modpack/http.h"
#include "modpack/manifest.h"
#include "modpack/manual.h"
#include "modpack/plan.h"
#include "modpack/progress.h"
#include "modpack/validate.h"

// The download step of a modpack update: every file the plan fetches becomes an object of the object store
// ("descargas/objetos", one file per content, named by its lower-case SHA-512), except the CurseForge files
// the player must fetch by hand, which come back as the manual list. Placing objects into the game folder is
// the caller's (replace_game_file).
//
// The object index ("object-index.json" in the modpack folder) is loaded at the start and written back however
// the step ends, dropped included. Objects already at hand are recognised on the verification workers; a
// content needed by several files is fetched once. Every address is checked before the first download; the
// jobs then run at most twelve at a time with progress reported at once, on every finished job and every
// progress tick.
namespace quillon::modpack {

inline constexpr std::size_t kMaxJobsInFlight = 12;
// The CurseForge lookup reply is read up to this size; a larger one is a failed lookup.
inline constexpr std::uint64_t kMaxCurseforgeReplyBytes = 4u * 1024u * 1024u;
inline constexpr std::string_view kObjectIndexFile = "object-index.json";
inline constexpr std::string_view kIncompatiblePackSizes = "Tamaños incompatibles para el mismo MRPACK";

// Where the apply step hands its download progress (the update run passes it on to the run's reporter).
using ModpackProgressSink = std::function<void(const ModpackProgress&)>;

// The download-phase event after `completed` of `jobs` jobs with `downloaded` bytes on disk of `total`:
// percentage floor(8 + 82 x ratio) within 0..90, the ratio by bytes (capped at the total) or, with a total of
// 0, by jobs; "Descargando modpack {version}: {done} MB / {total} MB" with one decimal.
ModpackProgress download_progress(std::string_view version, std::uint64_t completed, std::uint64_t jobs,
                                  std::uint64_t downloaded, std::uint64_t total);

struct ApplyPlanInputs {
  std::span<const PlannedFetch> fetch;  // the plan's fetch list, in order
  const ModpackManifest& manifest;
  std::string backend_base;  // no trailing "/"
  std::optional<std::string> public_root;
  std::filesystem::path objects;        // exists
  std::filesystem::path partials;       // exists
  std::filesystem::path modpack_folder;
  const ModpackClient& client;
  ModpackNetSettings settings;  // for the package jobs, which use a client of their own
  ModpackProgressSink report;
};

// The manual list in plan order (empty when every file is an object now), or the first failure.
Checked<std::vector<ManualDownload>> apply_modpack_plan(const ApplyPlanInputs& inputs);

// ---- CurseForge files

// What one lookup decided: an address to download from, or the page the player gets.
struct CurseforgeDecision {
  std::optional<std::string> download_url;
  std::string page_url;
};

// Asks the back-end how to fetch one CurseForge file. A failed request, a reply over the size cap or past
// the lookup limit, or a body that is no JSON object gives the default page (the source's page_url, else the
// project page).
CurseforgeDecision lookup_curseforge_file(const ModpackClient& client, std::string_view backend_base,
                                          const CurseforgeSource& source);

// ---- Placing objects

// The in-use failure of the final rename, after "No se pudo reemplazar {path}".
inline constexpr std::string_view kFileInUseTail = ": el archivo está en uso. Cierra Minecraft y vuelve a intentarlo.";

// The temporary file of a placement is named "." + name + "." + a UUID + this (files::kPlacementForm, the name
// shortened where the whole would not fit; six characters of [A-Za-z0-9] in place of the UUID in earlier
// launchers); a name of either form in the game folder is the leftover of an interrupted placement.
inline constexpr std::string_view kGameTempSuffix = files::kPlacementForm.after;

// Puts the object at `relative` (the pack-relative path, kept inside the game folder). On its last use, where
// nothing is at the target yet, the object is renamed there at once (a rename that never replaces anything).
// Otherwise through a fresh temporary file in the target's folder: the object is renamed onto it on its last
// use (copied when that rename fails) and copied otherwise, then the temporary file is renamed over the
// target. The folders on the way are reached from the game folder through descriptors (files/beneath.h), so no
// path text climbs out of it; a folder the player linked is entered like any folder (the file lands where the
// link leads, missing folders behind it created), and a target that is itself a link is written through: the
// file it leads to gets the new bytes, in a temporary beside that file, and the link stays a link.
// Failures: the path's refusal; files::kLinkLeadsNowhereText + the linked folder when a link on the way leads
// nowhere or to a folder (nothing created in either case); files::kLinkedDiskFullText or
// files::kLinkedReadOnlyText + the link when a drive a player's link leads to refuses a folder, the temporary,
// the copy or the final rename as full or read-only; "No hay espacio suficiente en el disco: " + the target's
// folder when a plain folder's disk is full; the system's text for the folder or the copy otherwise;
// "No se pudo reemplazar {relative}" with kFileInUseTail for EACCES, EPERM, EBUSY or ETXTBSY of the final
// rename, else with ": " and the system's text. No temporary file stays.
Check replace_game_file(const std::filesystem::path& object, const std::filesystem::path& game_folder,
                        std::string_view relative, bool last_use);

namespace detail {
// Test hook in place of the final rename of replace_game_file (paths that reach the temporary and the file it
// replaces, through the descriptor of the folder they are in, so also where a link led): returns 0 once it has
// moved the file itself, or an errno value. Empty: renameat(2) in that folder.
void set_final_rename_hook(std::function<int(const std::filesystem::path&, const std::filesystem::path&)> hook);
}  // namespace detail

}  // namespace quillon::modpack
