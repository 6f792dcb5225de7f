/*
 * Reads, writes and checks the record of what a modpack put into an instance's game folder: a JSON
 * state in the modpack folder mapping each pack-relative path to its expected SHA-512, the digest
 * of the file as last seen and that moment's size and modification stamps. Recorded paths are
 * resolved through game_file_path, which normalises them and keeps them inside the game folder,
 * before any file is touched. Matching stamps let a file's recorded digest stand without hashing
 * it again; hash_local_file fills them in per file and refresh_missing_stamps does so for every
 * record lacking the nanosecond stamp, on the verification workers.
 */
#include "modpack/local_state.h"

#include <algorithm>
#include <vector>

#include "common/os_error.h"
#include "files/checksum.h"
#include "files/regular_file.h"
#include "files/temporary_name.h"
#include "files/verify_workers.h"
#include "instances/installation_id.h"
#include "instances/manifest.h"
#include "instances/safe_path.h"
#include "modpack/hash_text.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

// Whether the recorded stamps describe the file as it is now.
bool record_stamps_match(const LocalFileRecord& record, const FileMetadata& metadata) {
  // A millisecond stamp of 0 never matches, which is also the state of a record made without
  // metadata. Example: a recorded 5999 ms matches a file at 5 s and 999,999,999 ns; without
  // mtime_ns that and the size are all that is compared.
  if (record.mtime_ms == 0 || record.size != metadata.size) return false;
  if (modified_time_ms(metadata.modified) != record.mtime_ms) return false;
  return !record.mtime_ns || modified_time_ns(metadata.modified) == record.mtime_ns;
}

bool passes_quick_test(const fs::path& game_folder, std::string_view recorded, const LocalFileRecord& record) {
  auto path = game_file_path(game_folder, recorded);
  if (!path.ok()) return false;
  auto metadata = read_file_metadata(path.value());
  if (!metadata.ok() || !metadata.value().regular) return false;
  // Both digests must be valid SHA-512 texts; a record that never got a local digest always needs
  // hashing.
  if (!record.local_sha512 || !is_sha512_hex(*record.local_sha512) || !is_sha512_hex(record.sha512)) return false;
  // A forced record passes only when the file holds the pack's own content; an unforced one passes
  // with any local digest.
  if (record.forced && !files::hex_equal(*record.local_sha512, record.sha512)) return false;
  const FileTime& time = metadata.value().modified;
  // Stricter than record_stamps_match: the quick test needs the nanosecond stamp, and a time
  // before 1970 has none to compare.
  if (time.seconds < 0 || !record.mtime_ns) return false;
  return record_stamps_match(record, metadata.value());
}

}  // namespace

Outcome<fs::path> game_file_path(const fs::path& game_folder, std::string_view recorded) {
  // Order matters: normalise first, then refuse texts too long for any file system, then resolve
  // inside the game folder, so only a normalised, bounded path reaches the resolver.
  auto normalized = normalize_relative_path(recorded);
  if (!normalized.ok()) return std::move(normalized).take_failure();
  // No file system holds such a path: it names no file of the game folder (a record of an older release may).
  if (auto too_long = files::too_long_for_file_system(normalized.value())) return Failed{std::move(*too_long)};
  instances::CheckedPath inside = instances::resolve_inside_instance(game_folder, normalized.value());
  if (!inside.ok()) return Failed{std::move(inside.error)};
  return std::move(*inside.path);
}

bool is_regular_path(const fs::path& path) {
  auto metadata = read_file_metadata(path);
  return metadata.ok() && metadata.value().regular;
}

const json::Record<LocalFileRecord>& json_record(json::Tag<LocalFileRecord>) {
  using R = LocalFileRecord;
  static const auto r = json::Record<R>("LocalFileRecord")
                            .field("sha512", &R::sha512)
                            .field("forced", &R::forced)
                            .field("local_sha512", &R::local_sha512, json::absent_none)
                            .field("size", &R::size, json::defaulted)
                            .field("mtime_ms", &R::mtime_ms, json::defaulted)
                            .field("mtime_ns", &R::mtime_ns, json::absent_none);
  return r;
}

const json::Record<LocalState>& json_record(json::Tag<LocalState>) {
  using S = LocalState;
  static const auto r =
      json::Record<S>("LocalState")
          .field("instance_uuid", &S::instance_uuid, json::defaulted)
          .field("version", &S::version, json::absent_none)
          .field("version_number", &S::version_number, json::absent_none)
          .field("manifest_sha512", &S::manifest_sha512, json::absent_none)
          .field("files", &S::files, json::defaulted)
          .field("updated_at", &S::updated_at, json::absent_none);
  return r;
}

std::string serialize_local_state(const LocalState& state) {
  // Room for the whole text at once, so that a large state is never held twice while its text grows: a record
  // is its path, its two digests and at most 256 more bytes (names, indentation, three numbers).
  std::size_t bound = 1024 + state.instance_uuid.size();
  // Example: one record "mods/a.jar" with two 128-digit digests reserves 1024 + the UUID's length
  // + 10 + 128 + 128 + 256 bytes.
  for (const auto& [path, record] : state.files) {
    bound += path.size() + record.sha512.size() + (record.local_sha512 ? record.local_sha512->size() : 0) + 256;
  }
  std::string text;
  text.reserve(bound);
  json::Writer w(text, json::Writer::Style::Pretty);
  json::write(w, state);
  return text;
}

LocalState parse_local_state(std::string_view text) {
  json::Result<LocalState> state = json::parse<LocalState>(text);
  // Any parse failure yields an empty state, the same as a missing file, so a damaged state reads
  // as no recorded install.
  if (!state.ok()) return {};
  return std::move(state).value();
}

LocalState read_modpack_local_state(const fs::path& modpack_folder) {
  const files::BoundedRead text =
      files::read_regular_file(modpack_folder / std::string(kLocalStateFile), kMaxLocalStateBytes);
  // A missing, oversized (above kMaxLocalStateBytes), non-regular or unreadable state file all
  // give the empty state.
  if (text.status != files::ReadStatus::read) return {};
  return parse_local_state(text.bytes);
}

std::optional<std::string> write_modpack_local_state(const fs::path& modpack_folder, const LocalState& state) {
  return write_file_atomically(modpack_folder / std::string(kLocalStateFile), serialize_local_state(state));
}

bool instance_has_versioned_modpack(std::string_view installation_id) {
  const DirResult folder = instances::instance_directory(installation_id);
  if (!folder.ok()) return false;
  // Only the recorded version counts here; the files and the game folder are not looked at.
  return read_modpack_local_state(*folder.path / std::string(kModpackFolder)).version.has_value();
}

bool has_installed_versioned_modpack(const fs::path& instance_folder, std::string_view installation_id) {
  const LocalState state = read_modpack_local_state(instance_folder / std::string(kModpackFolder));
  // The state must belong to this installation, name a version and record files, the game folder
  // must be a folder, and at least one recorded file must exist as a regular file.
  if (state.instance_uuid != installation_id || !state.version || state.files.empty()) return false;
  const fs::path game = instance_folder / std::string(kGameFolder);
  auto folder = read_file_metadata(game);
  if (!folder.ok() || !folder.value().directory) return false;
  return std::any_of(state.files.begin(), state.files.end(), [&](const auto& entry) {
    auto path = game_file_path(game, entry.first);
    return path.ok() && is_regular_path(path.value());
  });
}

bool modpack_files_unchanged(const fs::path& game_folder, const LocalState& state) {
  // An empty file list is never unchanged, so a state recording nothing always leads to a full
  // check.
  if (state.files.empty()) return false;
  return std::all_of(state.files.begin(), state.files.end(),
                     [&](const auto& entry) { return passes_quick_test(game_folder, entry.first, entry.second); });
}

std::vector<std::string> missing_recorded_files(const fs::path& game_folder, const LocalState& state) {
  std::vector<std::string> missing;
  for (const auto& [recorded, record] : state.files) {
    auto path = game_file_path(game_folder, recorded);
    // A recorded path that fails to resolve is not reported missing; the list is sorted so its
    // order does not depend on the map's.
    if (path.ok() && !is_regular_path(path.value())) missing.push_back(recorded);
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

LocalFileRecord make_local_file_record(const std::optional<FileMetadata>& metadata, std::string_view expected,
                                       bool forced, std::optional<std::string> local_sha512) {
  LocalFileRecord record;
  // Digests are stored lower-case whatever case the manifest or the hash used.
  record.sha512 = ascii_lower(expected);
  record.forced = forced;
  if (local_sha512) {
    lower_ascii_in_place(*local_sha512);
    record.local_sha512 = std::move(local_sha512);
  }
  // Without metadata the size and stamps keep their defaults, which record_stamps_match never
  // accepts, so the file is hashed next time.
  if (metadata) {
    record.size = metadata->size;
    record.mtime_ms = modified_time_ms(metadata->modified);
    record.mtime_ns = modified_time_ns(metadata->modified);
  }
  return record;
}

Outcome<LocalFileHash> hash_local_file(const fs::path& path, const LocalFileRecord* record,
                                       std::uint64_t max_bytes) {
  // The first stat decides the type and serves both the stamp test and the later comparison with
  // the bounded digest's metadata.
  auto before = read_file_metadata(path);
  if (!before.ok()) return std::move(before).take_failure();
  const FileMetadata& metadata = before.value();
  if (!metadata.regular) return Failed{std::string(kNotARegularFile) + path.string()};
  // Matching stamps reuse the recorded digest and skip reading the file entirely.
  if (record && record->local_sha512 && is_sha512_hex(*record->local_sha512) &&
      record_stamps_match(*record, metadata)) {
    return LocalFileHash{ascii_lower(*record->local_sha512), metadata};
  }

  BoundedDigest digest = sha512_regular_file(path, max_bytes);
  const Failed changed{std::string(kFileChangedWhileHashing) + path.string()};
  switch (digest.status) {
    case files::ReadStatus::read:
      // Any difference between the first stat and the metadata at open, or a change during the
      // read, fails with kFileChangedWhileHashing rather than recording a digest of a moving file.
      if (digest.changed || digest.metadata.size != metadata.size || digest.metadata.modified != metadata.modified) {
        return changed;
      }
      return LocalFileHash{std::move(digest.sha512), metadata};
    case files::ReadStatus::too_large:
      if (digest.metadata.size != metadata.size || digest.metadata.modified != metadata.modified) return changed;
      // Too large: no digest, the metadata of the first stat, and too_large set.
      return LocalFileHash{std::string(), metadata, true};
    case files::ReadStatus::failed:
      return Failed{os_error_text(digest.error)};
    case files::ReadStatus::missing:
    case files::ReadStatus::not_regular:
      break;
  }
  // A regular file a moment ago, and gone or something else now.
  return changed;
}

Outcome<std::optional<LocalFileRecord>> refresh_local_file_record(const fs::path& game_folder,
                                                                  const std::string& path,
                                                                  const LocalFileRecord& record) {
  // A recorded path no file system holds is left as it is recorded: it names nothing to refresh.
  if (files::too_long_for_file_system(path)) return std::optional<LocalFileRecord>();
  auto full = game_file_path(game_folder, path);
  if (!full.ok()) return std::move(full).take_failure();
  // A non-regular path or an invalid expected digest is nothing to refresh, not a failure.
  if (!is_regular_path(full.value()) || !is_sha512_hex(record.sha512)) return std::optional<LocalFileRecord>();
  // Bounded by kMaxUndeclaredFileBytes, so a huge file is not read.
  auto hash = hash_local_file(full.value(), &record, kMaxUndeclaredFileBytes);
  if (!hash.ok()) return std::move(hash).take_failure();
  // Larger than any file a pack brings: left for the plan, which takes it for one of the player's.
  if (hash.value().too_large) return std::optional<LocalFileRecord>();
  return std::optional<LocalFileRecord>(
      make_local_file_record(hash.value().metadata, record.sha512, record.forced, hash.value().sha512));
}

Outcome<bool> refresh_missing_stamps(const fs::path& game_folder, LocalState& state) {
  using Item = std::pair<std::string, LocalFileRecord>;
  std::vector<Item> items;
  for (const auto& [path, record] : state.files)
    if (!record.mtime_ns) items.emplace_back(path, record);
  if (items.empty()) return false;
  // Sorted by path; results are read back by the same index as items.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });

  auto results = files::verify_files_parallel(
      items, [&](const Item& item) { return refresh_local_file_record(game_folder, item.first, item.second); });
  for (auto& result : results)
    if (!result.ok()) return std::move(result).take_failure();

  bool replaced = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An empty result keeps the record as recorded.
    if (!results[i].value()) continue;
    state.files[items[i].first] = std::move(*results[i].value());
    replaced = true;
  }
  // True only when at least one record was replaced.
  return replaced;
}

}  // namespace quillon::modpack
