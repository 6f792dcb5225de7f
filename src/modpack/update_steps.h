#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/linked_places.h"
#include "modpack/apply.h"
#include "modpack/http.h"
#include "modpack/local_state.h"
#include "modpack/manifest.h"
#include "modpack/plan.h"
#include "modpack/validate.h"

// The steps of a modpack update that touch the network for the manifest and the disk for the result: the
// manifest request and its digest check, the checkpoint of the local state, placing fetched objects into the
// game folder, deleting what the new version no longer lists, and the final local state. Each is a plain
// function of its inputs; the update run (update_run.h) strings them together.
//
// Crash safety comes from their order and from each write being a rename: until the checkpoint the game
// folder is untouched; the checkpoint carries no manifest digest, so a run that stops before the final state
// always plans again, and its records still describe what the launcher had placed before, so the next plan
// tells files already replaced from those still to fetch.
namespace quillon::modpack {

inline constexpr std::string_view kManifestDownloadFailed = "No se pudo descargar la lista de archivos del modpack: ";
inline constexpr std::string_view kManifestDigestMismatch =
    "La lista de archivos del modpack no coincide con su sha512. Inténtalo de nuevo en unos minutos.";
inline constexpr std::string_view kInvalidManifest = "Manifiesto del modpack inválido: ";

// GET "{base}/v1/instances/{id}/manifest?format=modpack" (id percent-encoded as one path segment, the
// launcher session where the address calls for it, the client's manifest time limit, at most
// kMaxJsonReplyBytes) and the body as text, decoded with the charset the reply declares (UTF-8 by default;
// undecodable bytes become U+FFFD). Failures: kManifestDownloadFailed + the client's text when no reply came;
// "El servidor respondió {code} {reason} al pedir el modpack" for a status outside 200-299 (its body is not
// read); the client's text alone when the body cannot be read.
Outcome<std::string> fetch_manifest_text(const ModpackClient& client, std::string_view base,
                                         std::string_view installation_id);

// Whether the SHA-512 of the text's bytes is the published digest: same length, equal ignoring ASCII case;
// otherwise kManifestDigestMismatch.
Check check_manifest_digest(std::string_view text, std::string_view published_sha512);

// The state written before the game folder is touched: the stored records, with every fetched path's record
// replaced by {sha512 of the stored record under that exact path, else the manifest's lower-cased; the
// manifest's forced flag; no local hash, size 0, time 0, no nanosecond time}; the installation id; no manifest
// digest; version, version number and update time as stored. Made from the stored state itself, which a run
// hands over rather than copies: the records of the paths not fetched stay as they were.
LocalState checkpoint_state(LocalState stored, std::span<const PlannedFetch> fetch, std::string_view installation_id);

// Records of the placed files by their normalised paths.
using PlacedRecords = std::unordered_map<std::string, LocalFileRecord>;

// Whether a name in the game folder is the leftover of an interrupted placement: "." + name + "." + a UUID +
// kGameTempSuffix, the name shortened where the whole would not fit (files::kPlacementForm), or six ASCII letters
// and digits in place of the UUID as earlier launchers wrote them (mkstemps).
bool is_placement_leftover(std::string_view name);

// Places every fetched file from the object store, in order: leftovers of an interrupted placement
// (is_placement_leftover) are deleted first from each folder that receives a file, through the player's linked
// folders too, never one a writer still holds (files::sweep_beneath); the object of each file is the store's file
// named by its lower-cased SHA-512, handed over on its last use (the number of fetched files naming it counted
// beforehand); after each file its record is taken from what is on disk (links followed) and `placed(step)` is
// called with the number placed so far. With `rule`, a file that a player's link made since the plan leads where
// no sync writes (instances::PlaceRule) is left alone, with the rule's WARN line: not placed, no record, but
// counted as a step. The first refusal or placement failure ends it.
Checked<PlacedRecords> place_fetched_files(const std::filesystem::path& game_folder,
                                           const std::filesystem::path& objects, std::span<const PlannedFetch> fetch,
                                           const std::function<void(std::uint64_t step)>& placed,
                                           instances::PlaceRule* rule = nullptr);

// The failure of deleting `listed`: the in-use text for EACCES, EPERM, EBUSY or ETXTBSY, else
// "No se pudo reemplazar {listed}: " + the system's text.
std::string removal_error_text(std::string_view listed, int error_number);

// What remove_listed_file did with a listed path: deleted it, found nothing there (both counted as removals
// and forgotten), or left it (a folder on the way cannot be opened), which keeps its record and writes a WARN
// line naming it.
enum class ListedRemoval { removed, missing, kept };

// Deletes the file at `listed` (a recorded path, normalised and kept inside the game folder) when it is
// there. A folder on the way that the player linked is entered like any folder, so the pack's own file goes
// from the folder the link leads to; a file that is itself a link is deleted as a link, never what it leads
// to. Only the listed file is removed: nothing else behind a link is looked at. Failures: the path's refusal;
// files::kLinkLeadsNowhereText and the linked folder when a link on the way leads nowhere or to no folder
// (nothing removed); files::kLinkedReadOnlyText and the link when the drive a player's link leads to refuses
// the deletion as read-only; removal_error_text when the deletion itself fails otherwise. A file left where it
// is gets the WARN line "remove_skipped" with "instance={installation_id} file={listed} reason=unreachable
// errno={n}".
Checked<ListedRemoval> remove_listed_file(const std::filesystem::path& game_folder, std::string_view listed,
                                          std::string_view installation_id);

// The final state: the placed records, then those of `keep` and of `preserved_records` in order (a later one
// replacing an earlier one of the same path), taken from the plan, which a run hands over rather than copies;
// the manifest's version and version number; the published digest lower-cased; the installation id; the update
// time `now` in RFC 3339 UTC.
LocalState final_state(PlacedRecords placed, SyncPlan plan, const ModpackManifest& manifest,
                       std::string_view published_sha512, std::string_view installation_id, TimePoint now);

namespace detail {
// Test hook in place of the deletion of remove_listed_file: returns 0 or an errno value. Empty: unlinkat(2).
void set_removal_hook(std::function<int(std::string_view listed)> hook);
}  // namespace detail

}  // namespace quillon::modpack
