#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/outcome.h"
#include "json/record.h"
#include "modpack/file_ops.h"
#include "net/download.h"

// What the versioned modpack sync remembers of one installation in "modpack/estado.json": the published
// version it installed and, per file it placed in the game folder, the hashes, size and modification time it
// saw. An unchanged installation is confirmed from metadata alone; the plan learns from it which files the
// launcher installed and which ones the player changed. Reading never fails (anything wrong reads as the empty
// state); the file is replaced atomically and has no lock, since one operation at a time runs per
// installation.
namespace quillon::modpack {

inline constexpr std::string_view kLocalStateFile = "estado.json";
inline constexpr std::string_view kModpackFolder = "modpack";
inline constexpr std::string_view kGameFolder = "game";
// Followed by the file's full path.
inline constexpr std::string_view kFileChangedWhileHashing = "El archivo cambió durante la verificación: ";
// Followed by the file's full path: something that is no regular file where one was to be hashed.
inline constexpr std::string_view kNotARegularFile = "no se puede calcular hash de un archivo no regular: ";
// The longest "estado.json" read; a longer one reads as the empty state. A record takes a few hundred bytes, so
// this holds far more files than the longest manifest the sync accepts can list.
inline constexpr std::uint64_t kMaxLocalStateBytes = 64u * 1024u * 1024u;
// The largest file a pack may bring without a declared size (the download cap of such a file): a file in the
// game folder larger than this, and than the size its manifest entry declares, is no file of the pack, and its
// digest is never computed.
inline constexpr std::uint64_t kMaxUndeclaredFileBytes = net::kMaxUnsizedDownloadBytes;

// One file of the game folder as the launcher last recorded it.
struct LocalFileRecord {
  std::string sha512;                       // the manifest's SHA-512 when recorded, lower-case hex
  bool forced = false;                      // the manifest's flag when recorded
  std::optional<std::string> local_sha512;  // SHA-512 of the file on disk when recorded, lower-case hex
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;                 // since 1970-01-01 00:00:00 UTC
  std::optional<unsigned __int128> mtime_ns;  // since 1970-01-01 00:00:00 UTC

  bool operator==(const LocalFileRecord&) const = default;
};

struct LocalState {
  std::string instance_uuid;  // the installation id
  std::optional<std::string> version;
  std::optional<std::uint32_t> version_number;
  std::optional<std::string> manifest_sha512;
  std::unordered_map<std::string, LocalFileRecord> files;  // game-folder-relative path as stored, byte-exact
  std::optional<std::string> updated_at;                    // RFC 3339, UTC

  bool operator==(const LocalState&) const = default;
};

// Keys in the order above. sha512 and forced are required; local_sha512 and mtime_ns absent give none, size
// and mtime_ms absent give 0. mtime_ns is read from its number text exactly, up to 2^128 - 1.
const json::Record<LocalFileRecord>& json_record(json::Tag<LocalFileRecord>);
// Keys in the order above; absent: instance_uuid "", files empty, the rest none. A path given twice in
// "files" keeps its last record; files are written in ascending byte order of their paths.
const json::Record<LocalState>& json_record(json::Tag<LocalState>);

// The file's text: one object, two-space indentation, absent values as null, no line break at the end.
std::string serialize_local_state(const LocalState& state);
// The empty state for anything that is not exactly one valid record (a duplicate key, a record without
// sha512 or forced, a wrong type, a number out of range, trailing text).
LocalState parse_local_state(std::string_view text);

// <modpack folder>/estado.json; the empty state when it is missing, unreadable, not a regular file (never waited
// on nor read), longer than kMaxLocalStateBytes or invalid.
LocalState read_modpack_local_state(const std::filesystem::path& modpack_folder);
// Replaces <modpack folder>/estado.json (the folder created when missing); the system's error text on failure.
std::optional<std::string> write_modpack_local_state(const std::filesystem::path& modpack_folder,
                                                     const LocalState& state);

// Whether a versioned modpack version is installed for the installation: its state names a version. False
// when the installation's folder cannot be resolved.
bool instance_has_versioned_modpack(std::string_view installation_id);

// Whether the installation holds an installed modpack: a state of this installation id (byte-exact) with a
// version and at least one record, a "game" folder, and at least one recorded path (normalised; refused paths
// skipped) naming a regular file (links followed) in it.
bool has_installed_versioned_modpack(const std::filesystem::path& instance_folder, std::string_view installation_id);

// The quick up-to-date test, metadata only: true when there is at least one record and every one passes —
// its path normalises; the file (links followed) is a regular file; local_sha512 and sha512 are SHA-512
// texts, equal without regard to case when the record is forced; mtime_ms is not 0; the size, the millisecond
// time and the nanosecond time (which must be recorded) all equal the file's; the time is not before 1970.
bool modpack_files_unchanged(const std::filesystem::path& game_folder, const LocalState& state);

// The recorded paths (in byte order) whose file is not in place: no regular file there once the player's links
// are followed (a linked folder emptied, a file another instance's release removed from a folder they share).
// Metadata only, nothing read: a file the player changed is in place. A recorded path that does not normalise,
// leaves the game folder or is longer than any file system holds is no file of the pack's and is passed over. Empty when every one is there, or none is
// recorded.
std::vector<std::string> missing_recorded_files(const std::filesystem::path& game_folder, const LocalState& state);

// A recorded or listed path under the game folder: normalize_relative_path, refused as too long for any file system
// (files::too_long_for_file_system), then kept inside the folder by resolve_inside_instance. The first refusal is
// the answer. Every look at the path is made in pieces where it is longer than the system takes in one call
// (files/long_path.h), so a path of any depth is found where it is.
Outcome<std::filesystem::path> game_file_path(const std::filesystem::path& game_folder, std::string_view recorded);

// Whether the path (links followed) is a regular file now.
bool is_regular_path(const std::filesystem::path& path);

// A record for a file as it is: `expected` and `local_sha512` lower-cased (the latter in place: a digest handed
// over is kept, not copied); without metadata size and mtime_ms are 0 and mtime_ns none.
LocalFileRecord make_local_file_record(const std::optional<FileMetadata>& metadata, std::string_view expected,
                                       bool forced, std::optional<std::string> local_sha512);

// A file's SHA-512 with the metadata read before hashing.
struct LocalFileHash {
  std::string sha512;  // lower-case hex; empty when the file is too large
  FileMetadata metadata;
  // Larger than the limit it was hashed under, so not read: it equals no file of the pack.
  bool too_large = false;
};

// The SHA-512 of a game-folder file (links followed). The recorded local_sha512 is taken without reading the
// file when `record` has one that is a SHA-512 text, the path is a regular file, and its size and millisecond
// time (not 0) equal the record's, and its nanosecond time too when the record has one. Otherwise a file of
// more than `max_bytes` is answered too_large unread, and a smaller one is hashed through sha512_regular_file
// (never waiting on what is no regular file) and must have the same size and modification time afterwards.
// Failures: kNotARegularFile and the path for what is no regular file; kFileChangedWhileHashing and the path
// when it changed, or became something else, while it was looked at; the system's texts otherwise.
Outcome<LocalFileHash> hash_local_file(const std::filesystem::path& path, const LocalFileRecord* record,
                                       std::uint64_t max_bytes = kMaxUndeclaredFileBytes);

// The refresh job for one recorded file: its path normalised and joined under the game folder, then the new
// record built from hash_local_file (recorded hashes reused, at most kMaxUndeclaredFileBytes read). Nothing
// (skipped) when the path is longer than any file system holds or is not a regular file, the file is larger than
// that, or the recorded sha512 is no SHA-512 text; the path's refusal or the hashing failure is the error.
Outcome<std::optional<LocalFileRecord>> refresh_local_file_record(const std::filesystem::path& game_folder,
                                                                  const std::string& path,
                                                                  const LocalFileRecord& record);

// Completes the records that lack mtime_ns, hashing on the verification workers (recorded hashes reused, so an
// unchanged file costs one metadata read). True when at least one record was replaced. On the first failing
// record (in byte order of the paths) its text is the answer and `state` is left as it was.
Outcome<bool> refresh_missing_stamps(const std::filesystem::path& game_folder, LocalState& state);

}  // namespace quillon::modpack
