#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/verification_index.h"
#include "instances/manifest.h"
#include "json/record.h"
#include "net/http_client.h"
#include "sync/outcome.h"

// The fetch of one content object of an instance manifest: a managed file with a known checksum that must
// lie at its path below the game folder.
//
// A file already verified in place is only reported. Any other entry gets its bytes from its source - a
// local regular file ("file://<path>"), inline bytes ("data:[<header>],<payload>", base64 when the header
// says so) or a download (the entry's address, or Modrinth's by the entry's hash) - written to
// "<target>.quillon-part" in the target's folder (part_path_of), verified against the entry on the blocking pool, and
// renamed over the target there. The folder is reached from the game folder through descriptors
// (files/beneath.h), entering a folder the player linked as the place the player chose; a target that is
// itself a link is written through (the temporary lands beside the file it leads to and is renamed onto it,
// so that file gets the new bytes and the link stays a link). A link that leads nowhere or to no folder (or,
// at the target, to no file) fails with the core's text naming it, and nothing is created where it leads.
// The verification index entry made for the temporary file moves with it, so the next sync trusts the placed
// file from its stamp. A download is written chunk by chunk as it arrives, with at most one chunk in memory.
// A download carries the launcher session only when the manifest itself came from the community API
// (ManifestOrigin), and then only to an address that net::credentials_allowed admits: another back-end may
// list any address, the community's own among them.
//
// The transfer and the verification are wait points of the calling operation. A fetch that fails or is
// stopped removes the temporary file it made and leaves the target untouched.
namespace quillon::sync {

inline constexpr std::string_view kPartSuffix = ".quillon-part";
inline constexpr std::string_view kContentFileLabel = "archivo de instancia";

inline constexpr std::string_view kMalformedDataUrlText = "data url malformada";
inline constexpr std::string_view kBase64ErrorText = "error decodificando base64: {}";
inline constexpr std::string_view kFetchStatusText = "descarga falló {}";
inline constexpr std::string_view kContentSizeText = "tamaño inválido para {}";
inline constexpr std::string_view kContentChecksumText = "checksum inválido para {}";
inline constexpr std::string_view kLocalSourceNotFileText = "origen local no es un archivo: {}";
// A write that accepted no bytes.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

// Where the manifest whose files are fetched came from: the community API's own origin, or anywhere else (an
// other back-end, the local database).
enum class ManifestOrigin { elsewhere, community_api };

// A managed entry: its normalised relative path (segments separated by "/") and its manifest record.
struct ManagedEntry {
  std::string path;
  instances::ManifestFile file;
};

// The verification of the entry before the fetch: where its file lies (its absolute path below the game
// folder, or the file that path leads to when it is itself a link: files::linked_file_place), whether the file
// there already satisfies the entry, and the game folder itself.
struct EntryCheck {
  std::filesystem::path target;
  bool valid = false;
  std::filesystem::path game;
};

// Whether the file at the entry's path below `game` already satisfies it: refused with
// "path fuera de la instancia: {path}" as the manifest path check refuses it, and with files::kNameTooLongText +
// the path for a name longer than any file system takes. Only a regular file of at most
// the entry's size (2 GiB for a size of 0) is read, through the verification index; a FIFO, a device, a
// folder or a larger file at that place, or behind a link there, counts as not in place without being read
// (never waited on). The system's text when the file cannot be opened, or the digest's text.
Outcome<EntryCheck> check_entry_in_place(files::VerificationIndex& index, const std::filesystem::path& game,
                                         const ManagedEntry& entry);

// What a fetch reports: the entry's path, the size of the placed file as the file system gives it, the
// entry's checksum as written in the manifest, and "downloaded" or "unchanged".
struct ContentEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string checksum;
  std::string action;

  bool operator==(const ContentEntry&) const = default;
};
// {"path":..,"size":..,"checksum":..,"action":..}
const json::Record<ContentEntry>& json_record(json::Tag<ContentEntry>);

inline constexpr std::string_view kActionDownloaded = "downloaded";
inline constexpr std::string_view kActionUnchanged = "unchanged";

// The target's full name followed by ".quillon-part"; where that would be longer than a name may be
// (files::kMaxNameBytes), a start of the name (files::fitted_name), "." and the first 16 hex digits of the whole
// name's SHA-256, then ".quillon-part", so that two long names that begin alike never share a temporary.
std::filesystem::path part_path_of(const std::filesystem::path& target);

// Brings one entry into place (see above). `fetched_bytes` grows by the bytes brought (per chunk for a
// download, once per local copy or inline payload); the sync samples it. A download is a transfer of the step
// whose speed floor is `floor` (nothing: a step of its own); a download that finds the disk full (ENOSPC,
// EDQUOT) ends that step, and it and every other fetch of the step answer "No hay espacio suficiente en el
// disco: {the target's folder}". Failures are the fixed Spanish texts, the system's text, or the transfer's
// text "archivo de instancia fallo: ...".
Outcome<ContentEntry> fetch_content_object(const ManagedEntry& entry, const EntryCheck& check,
                                           const net::HttpClient& client,
                                           const std::shared_ptr<files::VerificationIndex>& index,
                                           std::atomic<std::uint64_t>& fetched_bytes, ManifestOrigin origin,
                                           const std::shared_ptr<net::SpeedFloor>& floor = {});

// Carries the index entry left for `from` over to `to` when the file at `to` still has the entry's size,
// modification time and identity; otherwise the entry is dropped. Under the index lock; fails only with
// "poisoned lock: another task failed inside" (the index untouched).
std::optional<std::string> move_file_stamp(files::VerificationIndex& index, const std::filesystem::path& from,
                                           const std::filesystem::path& to);

}  // namespace quillon::sync
