#include "modpack/plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "files/beneath.h"
#include "files/checksum.h"
#include "files/verify_workers.h"
#include "instances/safe_path.h"
#include "modpack/hash_text.h"
#include "modpack/validate.h"
#include "prepare/options_file.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerPath = instances::kManagedMarkerPath;
constexpr std::string_view kUserFiles[] = {"options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat",
                                           "servers.dat_old"};
// Besides the player's worlds and screenshots (instances::is_player_data_path), which no sync replaces.
constexpr std::string_view kUserFolders[] = {"logs", "crash-reports"};

bool is_whole_or_below(std::string_view path, std::string_view name) {
  return path == name || (path.size() > name.size() && path.starts_with(name) && path[name.size()] == '/');
}

bool is_server_only(const ModpackFile& file) { return file.side && ascii_lower(*file.side) == "server"; }

// Whether the pack's own options.txt may be written: nothing is at its place, or only the stub the launcher
// writes before any pack arrives. Any other options.txt is the player's, and so is a link there, whatever it
// leads to: the player shares that file between instances, and it never becomes the pack's.
bool options_open_to_pack(const fs::path& game_folder) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(game_folder / prepare::kOptionsFileName, ec).type();
  if (type == fs::file_type::not_found) return true;
  if (type != fs::file_type::regular) return false;
  return prepare::holds_stub_options(game_folder);
}

// The most of a file at a wanted path that the plan reads. A file larger than the size its entry declares is not
// that file; it is read further only when it may still be the version the launcher installed there (a record,
// not forced), and then no further than a pack file may be.
std::uint64_t read_limit(const ModpackFile& wanted, const std::optional<LocalFileRecord>& record) {
  const bool may_be_installed = record && !wanted.forced;
  if (wanted.size == 0 || may_be_installed) return std::max(wanted.size, kMaxUndeclaredFileBytes);
  return wanted.size;
}

// Whether the file on disk is, byte for byte, the content of that digest. A file too large to read is none.
bool holds(const LocalFileHash& disk, std::string_view sha512) {
  return !disk.too_large && files::hex_equal(disk.sha512, sha512);
}

// The failure of a path whose place lies behind a player's link that leads nowhere or to no folder: placing or
// removing a file there could only fail, so the plan ends before anything is fetched. A file that is itself a
// link is looked at only when `to_place`: a dangling link at a file to remove is just not a file.
std::optional<Failed> link_failure_on_the_way(const fs::path& game_folder, const std::string& path, bool to_place) {
  if (to_place) {
    auto entry = files::open_entry_beneath(game_folder, path, false, files::Links::follow);
    if (!entry.ok() && files::is_link_failure(entry.error())) return std::move(entry).take_failure();
    return std::nullopt;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  auto opened = files::open_folder_beneath(game_folder, folder, false, path, files::Links::follow);
  if (!opened.ok() && files::is_link_failure(opened.error())) return std::move(opened).take_failure();
  return std::nullopt;
}

using OldRecord = std::pair<const std::string, LocalFileRecord>;

// The previous state's records in byte order of their paths.
std::vector<const OldRecord*> sorted_records(const LocalState& state) {
  std::vector<const OldRecord*> records;
  records.reserve(state.files.size());
  for (const auto& entry : state.files) records.push_back(&entry);
  std::sort(records.begin(), records.end(), [](const OldRecord* a, const OldRecord* b) { return a->first < b->first; });
  return records;
}

std::optional<LocalFileRecord> record_at(const LocalState& state, const std::string& path) {
  const auto found = state.files.find(path);
  if (found == state.files.end()) return std::nullopt;
  return found->second;
}

Failed changed_while_planning(std::string_view path) {
  return Failed{std::string(kFileChangedWhileHashing) + std::string(path)};
}

// The files to hash: the wanted ones (manifest order, a repeated path taking the later entry's place), then
// the old records that may still be the player's (not forced, not player data).
Outcome<std::vector<PlanCandidate>> plan_candidates(const ModpackManifest& manifest, const LocalState& old_state,
                                                    const std::vector<const OldRecord*>& old_records) {
  std::vector<PlanCandidate> candidates;
  std::unordered_map<std::string, std::size_t> index;
  for (const ModpackFile& file : manifest.files) {
    auto path = normalize_relative_path(file.path);
    if (!path.ok()) return std::move(path).take_failure();
    if (names_launcher_file(file) || is_preserved_user_path(path.value()) || is_server_only(file)) continue;
    std::optional<LocalFileRecord> record = record_at(old_state, path.value());
    const std::uint64_t limit = read_limit(file, record);
    if (auto known = index.find(path.value()); known != index.end()) {
      candidates[known->second].record = std::move(record);
      candidates[known->second].max_bytes = limit;
    } else {
      index.emplace(path.value(), candidates.size());
      candidates.push_back({std::move(path).value(), std::move(record), limit});
    }
  }
  for (const OldRecord* old : old_records) {
    if (old->second.forced || is_preserved_user_path(old->first) || instances::is_launcher_own_path(old->first) ||
        index.contains(old->first)) {
      continue;
    }
    index.emplace(old->first, candidates.size());
    candidates.push_back({old->first, old->second});
  }
  return candidates;
}

}  // namespace

bool is_preserved_user_path(std::string_view path) {
  const std::string lower = ascii_lower(path);
  if (is_whole_or_below(lower, kMarkerPath)) return true;
  if (std::find(std::begin(kUserFiles), std::end(kUserFiles), lower) != std::end(kUserFiles)) return true;
  if (instances::is_player_data_path(lower)) return true;
  return std::any_of(std::begin(kUserFolders), std::end(kUserFolders),
                     [&](std::string_view folder) { return is_whole_or_below(lower, folder); });
}

Outcome<CandidateHash> hash_plan_candidate(const fs::path& game_folder, const PlanCandidate& candidate) {
  auto full = game_file_path(game_folder, candidate.path);
  if (!full.ok()) return std::move(full).take_failure();
  if (!is_regular_path(full.value())) return CandidateHash{candidate.path, std::nullopt};
  auto hash = hash_local_file(full.value(), candidate.record ? &*candidate.record : nullptr, candidate.max_bytes);
  if (!hash.ok()) return std::move(hash).take_failure();
  return CandidateHash{candidate.path, std::move(hash).value()};
}

Outcome<SyncPlan> plan_modpack_sync(const fs::path& game_folder, const ModpackManifest& manifest,
                                    const LocalState& old_state) {
  const std::vector<const OldRecord*> old_records = sorted_records(old_state);

  // Passes 1 to 3: what to hash, hashed at most once each.
  auto candidates = plan_candidates(manifest, old_state, old_records);
  if (!candidates.ok()) return std::move(candidates).take_failure();
  auto hashed = files::verify_files_parallel(
      candidates.value(), [&](const PlanCandidate& candidate) { return hash_plan_candidate(game_folder, candidate); });
  std::unordered_map<std::string, std::optional<LocalFileHash>> outcomes;
  for (auto& result : hashed) {
    if (!result.ok()) return std::move(result).take_failure();
    outcomes.insert_or_assign(std::move(result.value().first), std::move(result.value().second));
  }
  auto disk_hash = [&](const std::string& path) -> const LocalFileHash* {
    const auto found = outcomes.find(path);
    return found == outcomes.end() || !found->second ? nullptr : &*found->second;
  };

  SyncPlan plan;
  // Pass 4: every wanted file, in manifest order.
  std::unordered_set<std::string> handled;
  const bool options_open = options_open_to_pack(game_folder);
  for (const ModpackFile& file : manifest.files) {
    if (is_server_only(file)) continue;
    auto normalized = normalize_relative_path(file.path);
    if (!normalized.ok()) return std::move(normalized).take_failure();
    const std::string& path = normalized.value();
    if (names_launcher_file(file)) {
      const bool by_path = instances::is_launcher_own_path(path);
      plan.skipped_launcher_paths.push_back(by_path ? path : std::get<MrpackEntrySource>(file.source).entry);
      continue;
    }
    if (is_preserved_user_path(path)) {
      if (path == prepare::kOptionsFileName && options_open) {
        if (!handled.insert(path).second) return Failed{std::string(kDuplicatePath) + path};
        plan.fetch.push_back({file, path});
      } else {
        plan.skipped_user_paths.push_back(path);
      }
      continue;
    }
    if (!handled.insert(path).second) return Failed{std::string(kDuplicatePath) + path};
    const std::string expected = ascii_lower(file.sha512);
    const std::optional<LocalFileRecord> old = record_at(old_state, path);

    auto full = game_file_path(game_folder, path);
    if (!full.ok()) return std::move(full).take_failure();
    if (!is_regular_path(full.value())) {
      if (auto failure = link_failure_on_the_way(game_folder, path, true)) return std::move(*failure);
      plan.fetch.push_back({file, path});
      continue;
    }
    const LocalFileHash* disk = disk_hash(path);
    if (!disk) return changed_while_planning(path);
    if (!disk->too_large && disk->sha512 == expected) {
      plan.keep.push_back({path, make_local_file_record(disk->metadata, expected, file.forced, disk->sha512)});
    } else if (file.forced || (old && holds(*disk, old->sha512))) {
      plan.fetch.push_back({file, path});
    } else if (!old) {
      plan.preserved.push_back(path);  // placed by the player; the launcher never owned it
    } else {
      plan.preserved.push_back(path);  // the player changed what the launcher installed
      const std::optional<std::string> local = disk->too_large ? std::nullopt : std::optional(disk->sha512);
      plan.preserved_records.push_back({path, make_local_file_record(disk->metadata, old->sha512, false, local)});
    }
  }

  // Pass 5: files of the previous version that are no longer wanted.
  for (const OldRecord* old : old_records) {
    const std::string& key = old->first;
    if (handled.contains(key) || is_preserved_user_path(key)) continue;
    auto normalized = normalize_relative_path(key);
    if (!normalized.ok()) continue;
    // A key written in another form of a wanted path or of player data names that file all the same. What the
    // launcher keeps for itself is never removed as a pack file, whatever an old state says of it.
    if (handled.contains(normalized.value()) || is_preserved_user_path(normalized.value()) ||
        instances::is_launcher_own_path(normalized.value())) {
      continue;
    }
    auto full = game_file_path(game_folder, key);
    if (!full.ok()) continue;
    if (!is_regular_path(full.value())) {
      // Gone, or behind a link of the player's that leads nowhere now (a drive not plugged in): the file may
      // still be there, so its record is not forgotten by a run that cannot reach it.
      if (auto failure = link_failure_on_the_way(game_folder, normalized.value(), false)) return std::move(*failure);
      continue;
    }
    if (old->second.forced) {
      plan.remove.push_back(key);
      continue;
    }
    const LocalFileHash* disk = disk_hash(key);
    if (!disk) return changed_while_planning(key);
    if (holds(*disk, old->second.sha512)) plan.remove.push_back(key);
    else plan.preserved.push_back(key);
  }
  return plan;
}

}  // namespace quillon::modpack
