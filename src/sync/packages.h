#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "files/verification_index.h"
#include "instances/linked_places.h"
#include "instances/manifest.h"
#include "json/record.h"
#include "net/http_client.h"
#include "sync/outcome.h"
#include "sync/package_zip.h"

// External packages of an instance manifest: ZIP archives kept in a cache shared by every instance
// ("packages" in the client cache folder), unpacked into a folder of the game folder, and remembered by an
// installed-package record per package ("metadata/packages/<safe id>.json" in the installation folder).
//
// The package stage downloads a ZIP only when the cached one is missing or differs from the manifest's
// size and checksum, and extracts it only when the files its record lists are not all in place. A download
// goes to "<cache name>.part" (removed again when the download fails or is stopped) and is then renamed over
// the cached ZIP, which is checked afterwards: a ZIP that fails stays cached until the next sync downloads it
// again. The record keeps the stamp (size and
// modification time) the cached ZIP had when its checksum last passed; while the ZIP still has that stamp
// it is trusted without being read again, and any other stamp (or none recorded) means a checksum pass.
namespace quillon::sync {

inline constexpr std::string_view kInvalidPackageChecksumText = "checksum invalido para paquete {}";
inline constexpr std::string_view kPackageProgressText = "Sincronizando ZIP externo {}/{}";
inline constexpr std::string_view kPackageDownloadLabel = "ZIP externo";
inline constexpr std::string_view kPackageStatusText = "descarga fallo {}: {}";
inline constexpr std::string_view kCreatePartText = "no se pudo crear descarga temporal {}: {}";
inline constexpr std::string_view kReplaceCachedText = "no se pudo reemplazar ZIP cacheado {}: {}";
inline constexpr std::string_view kPackageSizeText = "tamano invalido para ZIP externo {}: {} != {}";
inline constexpr std::string_view kPackageChecksumText = "checksum invalido para ZIP externo {}";
// How much of an error answer's body is kept for the failure text.
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The ASCII letters, digits, "-" and "_" of `text`, in order. When none remain: the first 32 hex digits of
// the SHA-256 of `text`, so that a package keeps one cache name and one record name across syncs.
std::string safe_file_name(std::string_view text);

// <client cache>/packages/<safe id>-<first 12 digits of the SHA-256 as written>-<name part>, where the
// name part keeps ASCII letters, digits, "-", "." and "_" and turns every other character into one "-"
// ("package.zip" for an empty name). Fails with "checksum invalido para paquete {name}" when the checksum is
// no SHA-256 of 64 hex digits ("sha256:" prefix optional), or with the cache folder's error. Creates nothing
// but the cache folder itself.
Outcome<std::filesystem::path> package_cache_path(const instances::ManifestPackage& package);

// <installation>/metadata/packages/<safe id>.json.
std::filesystem::path package_record_path(const std::filesystem::path& installation_dir, std::string_view package_id);

// The installed-package record: checksum and folder as the manifest gives them, the time of extraction
// (RFC 3339, UTC, "+00:00"), the files, id and name, the stamp of the cached ZIP when it last passed
// its checksum, and the checksum of the bytes written at each file, members in byte order of their paths (each
// of the last two left out when there is none; records written without them are read as having none). Written
// indented by two spaces, keys in this order, no final line break.
struct PackageRecord {
  std::string checksum;
  std::string extracted_at;
  std::vector<std::string> files;
  std::string folder;
  std::string id;
  std::string name;
  std::optional<files::Record> verified_zip;
  std::optional<WrittenChecksums> written_checksums;
};

const json::Record<PackageRecord>& json_record(json::Tag<PackageRecord>);

std::string package_record_text(const PackageRecord& record);

// Writes `record` through the local database's file lock, atomically.
std::optional<std::string> write_package_record(const std::filesystem::path& record_path, const PackageRecord& record);
// The record of `package` with `files`, extracted now, without a stamp.
std::optional<std::string> write_package_record(const std::filesystem::path& record_path,
                                                const instances::ManifestPackage& package,
                                                const std::vector<std::string>& files,
                                                const Clock& clock = system_clock());

// What the stage did for a package: nothing (the cached ZIP was intact and its files in place), a download
// and an extraction, or an extraction of the intact cached ZIP.
enum class PackageAction { unchanged, downloaded, extracted };

// "unchanged", "downloaded", "extracted".
std::string_view package_action_name(PackageAction action);

struct PackageEntry {
  std::string id;
  std::string folder;
  std::string name;
  std::string cache_path;
  std::string checksum;
  std::uint64_t size = 0;
  PackageAction action = PackageAction::unchanged;
  std::vector<std::string> files;  // relative to the game folder, as the extraction names them
  // What the launcher wrote at each of `files` (see extract_package_zip); none only for entries made by hand.
  std::optional<WrittenChecksums> written_checksums;
};

// The package stage of the file sync. For each package whose folder `rule` does not leave alone by its path
// (an ignore folder silently; the player's worlds or screenshots, or what the launcher keeps for itself in the
// game folder, with the rule's WARN line; all before anything is downloaded), in manifest order: records
// the progress (status "downloading", 98, or 99 for the last package, "Sincronizando ZIP externo {i}/{n}") in
// the local database, reuses or downloads the cached ZIP, extracts it unless its recorded files are in place
// (the old record is removed first, so a failed extraction is never taken for one in place), writes the
// record, and adds the package's files to `managed_paths`. Its entries are placed under the same rule. A record is rewritten without an extraction only
// to keep a new stamp of a ZIP that passed its checksum, or to gain the checksums of its files when it was written
// without them: they are read from the cached ZIP the files came from (package_zip_checksums), nothing written
// in the game folder; should the archive not give every recorded file, the package is extracted again.
// The first failure ends the stage with its text; packages handled before it stay installed.
//
// Runs on the calling thread; the transfer is a wait point of the calling operation.
Outcome<std::vector<PackageEntry>> sync_external_packages(const net::HttpClient& client,
                                                          const std::vector<instances::ManifestPackage>& packages,
                                                          instances::PlaceRule& rule,
                                                          const std::filesystem::path& installation_dir,
                                                          const std::filesystem::path& game_dir,
                                                          std::string_view installation_id,
                                                          std::set<std::string>& managed_paths);

}  // namespace quillon::sync
