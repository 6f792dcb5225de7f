#include "modpack/plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/launcher_log.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "files/temporary_name.h"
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
std::uint64_t read_limit(const ModpackFile& wanted, const LocalFileRecord* record) {
  const bool may_be_installed = record != nullptr && !wanted.forced;
  if (wanted.size == 0 || may_be_installed) return std::max(wanted.size, kMaxUndeclaredFileBytes);
  return wanted.size;
}

// Whether the file on disk is, byte for byte, the content of that digest. A file too large to read is none.
bool holds(const LocalFileHash& disk, std::string_view sha512) {
  return !disk.too_large && files::hex_equal(disk.sha512, sha512);
}

// The failure of a path whose place lies behind a player's link that leads nowhere or to no folder: placing or
// removing a file there could only fail, so the plan ends before anything is fetched. A file that is itself a
// link is looked at only when `to_place`: a dangling link at a file to remove is just not a file. A file to
// place whose name no file system takes (files::kNameTooLongText) ends the plan just as early.
std::optional<Failed> link_failure_on_the_way(const fs::path& game_folder, const std::string& path, bool to_place) {
  if (to_place) {
    auto entry = files::open_entry_beneath(game_folder, path, false, files::Links::follow);
    if (!entry.ok() && (files::is_link_failure(entry.error()) || files::is_too_long_for_file_system(entry.error()))) {
      return std::move(entry).take_failure();
    }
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

const LocalFileRecord* record_at(const LocalState& state, const std::string& path) {
  const auto found = state.files.find(path);
  return found == state.files.end() ? nullptr : &found->second;
}

Failed changed_while_planning(std::string_view path) {
  return Failed{std::string(kFileChangedWhileHashing) + std::string(path)};
}

// What the plan makes of a record of the previous state that no wanted file takes over, decided once, before
// anything is hashed.
enum class Dropped {
  ignored,      // another form of a wanted path, player data, the launcher's own, a forced key refused: kept
  absent,       // no regular file at its place: gone, or behind a link that leads nowhere now
  left_alone,   // a player's link leads it where no sync touches (the place rule logged it)
  behind_link,  // a player's link reaches it: removed only when its bytes are what the launcher placed
  forced,       // removed on its flag
  hashed,       // removed while it still holds what the launcher installed
};

// The most of a dropped file behind a link that is read: the size it was recorded with when what was recorded
// is what the launcher placed (a larger file is not that one), else as much as any pack file may be.
std::uint64_t placed_size_limit(const LocalFileRecord& record) {
  const bool placed =
      record.mtime_ms != 0 && record.local_sha512 && files::hex_equal(*record.local_sha512, record.sha512);
  return placed ? record.size : kMaxUndeclaredFileBytes;
}

Dropped judge_dropped(const fs::path& game_folder, const OldRecord& old,
                      const std::unordered_map<std::string_view, std::size_t>& wanted, instances::PlaceRule& rule) {
  const std::string& key = old.first;
  if (wanted.contains(key) || is_preserved_user_path(key)) return Dropped::ignored;
  auto normalized = normalize_relative_path(key);
  // A refused key of a record that may be the player's ends the plan with its refusal when it is hashed.
  if (!normalized.ok()) return old.second.forced ? Dropped::ignored : Dropped::hashed;
  const std::string& path = normalized.value();
  // A key written in another form of a wanted path or of player data names that file all the same. What the
  // launcher keeps for itself is never removed as a pack file, whatever an old state says of it.
  if (wanted.contains(path) || is_preserved_user_path(path) || instances::is_launcher_own_path(path)) {
    return Dropped::ignored;
  }
  auto full = game_file_path(game_folder, key);
  if (!full.ok()) return Dropped::ignored;
  if (!is_regular_path(full.value())) return Dropped::absent;
  if (rule.leaves_alone(path, instances::Reach::remove)) return Dropped::left_alone;
  if (files::link_below(game_folder, path)) return Dropped::behind_link;
  return old.second.forced ? Dropped::forced : Dropped::hashed;
}

// The files to hash and what was decided on the way.
struct Candidates {
  // The wanted files, then the old records to hash, in that order. Reserved whole, so that no path in it ever
  // moves while `wanted` views it.
  std::vector<PlanCandidate> list;
  std::unordered_map<std::string_view, std::size_t> wanted;  // wanted path -> its place in the list
  std::unordered_set<std::string> linked_away;               // wanted paths the place rule leaves alone
  std::vector<Dropped> dropped;                              // one per old record, in their order
};

// The wanted files (manifest order, a repeated path taking the later entry's place), then the old records that
// may still be the launcher's to remove: those a link reaches read whole, the others (not forced) with their
// recorded stamps.
std::optional<Failed> plan_candidates(const fs::path& game_folder, const ModpackManifest& manifest,
                                      const LocalState& old_state, const std::vector<const OldRecord*>& old_records,
                                      instances::PlaceRule& rule, Candidates& out) {
  out.list.reserve(manifest.files.size() + old_records.size());
  for (const ModpackFile& file : manifest.files) {
    auto path = normalize_relative_path(file.path);
    if (!path.ok()) return std::move(path).take_failure();
    if (names_launcher_file(file) || is_preserved_user_path(path.value()) || is_server_only(file)) continue;
    // A path no file system holds could be neither placed nor found: the plan ends naming it, before anything is
    // fetched.
    if (auto too_long = files::too_long_for_file_system(path.value())) return Failed{std::move(*too_long)};
    if (out.linked_away.contains(path.value())) continue;
    const LocalFileRecord* record = record_at(old_state, path.value());
    const std::uint64_t limit = read_limit(file, record);
    if (auto known = out.wanted.find(path.value()); known != out.wanted.end()) {
      out.list[known->second].record = record;
      out.list[known->second].max_bytes = limit;
    } else if (rule.leaves_alone(path.value(), instances::Reach::write)) {
      out.linked_away.insert(std::move(path).value());
    } else {
      out.list.push_back({std::move(path).value(), record, limit});
      out.wanted.emplace(out.list.back().path, out.list.size() - 1);
    }
  }
  out.dropped.reserve(old_records.size());
  for (const OldRecord* old : old_records) {
    const Dropped dropped = judge_dropped(game_folder, *old, out.wanted, rule);
    out.dropped.push_back(dropped);
    if (dropped == Dropped::behind_link) {
      out.list.push_back({old->first, nullptr, placed_size_limit(old->second)});
    } else if (dropped == Dropped::hashed) {
      out.list.push_back({old->first, &old->second});
    }
  }
  return std::nullopt;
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

Outcome<std::optional<LocalFileHash>> hash_plan_candidate(const fs::path& game_folder, const PlanCandidate& candidate) {
  auto full = game_file_path(game_folder, candidate.path);
  if (!full.ok()) return std::move(full).take_failure();
  if (!is_regular_path(full.value())) return std::optional<LocalFileHash>();
  auto hash = hash_local_file(full.value(), candidate.record, candidate.max_bytes);
  if (!hash.ok()) return std::move(hash).take_failure();
  return std::optional<LocalFileHash>(std::move(hash).value());
}

Outcome<SyncPlan> plan_modpack_sync(const fs::path& game_folder, const ModpackManifest& manifest,
                                    const LocalState& old_state, instances::PlaceRule* given_rule) {
  std::optional<instances::PlaceRule> own_rule;
  if (given_rule == nullptr) own_rule.emplace(game_folder, kLogTargetModpack, manifest.instance_uuid);
  instances::PlaceRule& rule = given_rule != nullptr ? *given_rule : *own_rule;
  const std::vector<const OldRecord*> old_records = sorted_records(old_state);

  // Passes 1 to 3: what to hash, hashed at most once each; the outcomes stand in the candidates' order.
  Candidates candidates;
  if (auto failure = plan_candidates(game_folder, manifest, old_state, old_records, rule, candidates)) {
    return std::move(*failure);
  }
  auto hashed = files::verify_files_parallel(candidates.list, [&](const PlanCandidate& candidate) {
    return hash_plan_candidate(game_folder, candidate);
  });
  for (auto& result : hashed) {
    if (!result.ok()) return std::move(result).take_failure();
  }
  // A kept file's record takes over its digest.
  auto disk_hash = [&](std::size_t candidate) -> LocalFileHash* {
    std::optional<LocalFileHash>& hash = hashed[candidate].value();
    return hash ? &*hash : nullptr;
  };

  SyncPlan plan;
  // Pass 4: every wanted file, in manifest order.
  std::vector<bool> handled(candidates.wanted.size());  // by place in the list
  bool options_handled = false;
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
        if (std::exchange(options_handled, true)) return Failed{std::string(kDuplicatePath) + path};
        plan.fetch.push_back({&file, path});
      } else {
        plan.skipped_user_paths.push_back(path);
      }
      continue;
    }
    if (candidates.linked_away.contains(path)) {
      plan.skipped_linked_paths.push_back(path);
      continue;
    }
    // Pass 1 made every wanted path that comes this far a candidate.
    const std::size_t candidate = candidates.wanted.at(path);
    if (handled[candidate]) return Failed{std::string(kDuplicatePath) + path};
    handled[candidate] = true;
    const std::string expected = ascii_lower(file.sha512);
    const LocalFileRecord* old = record_at(old_state, path);

    auto full = game_file_path(game_folder, path);
    if (!full.ok()) return std::move(full).take_failure();
    if (!is_regular_path(full.value())) {
      if (auto failure = link_failure_on_the_way(game_folder, path, true)) return std::move(*failure);
      plan.fetch.push_back({&file, path});
      continue;
    }
    LocalFileHash* disk = disk_hash(candidate);
    if (!disk) return changed_while_planning(path);
    if (!disk->too_large && disk->sha512 == expected) {
      plan.keep.push_back(
          {path, make_local_file_record(disk->metadata, expected, file.forced, std::move(disk->sha512))});
    } else if (file.forced || (old && holds(*disk, old->sha512))) {
      plan.fetch.push_back({&file, path});
    } else if (!old) {
      plan.preserved.push_back(path);  // placed by the player; the launcher never owned it
    } else {
      plan.preserved.push_back(path);  // the player changed what the launcher installed
      const std::optional<std::string> local = disk->too_large ? std::nullopt : std::optional(disk->sha512);
      plan.preserved_records.push_back({path, make_local_file_record(disk->metadata, old->sha512, false, local)});
    }
  }

  // Pass 5: files of the previous version that are no longer wanted, as judged before hashing. Those hashed
  // follow the wanted files among the candidates, in the same order.
  std::size_t next_candidate = candidates.wanted.size();
  for (std::size_t i = 0; i < old_records.size(); ++i) {
    const std::string& key = old_records[i]->first;
    const LocalFileRecord& record = old_records[i]->second;
    const Dropped dropped = candidates.dropped[i];
    switch (dropped) {
      case Dropped::ignored:
      case Dropped::left_alone:
        continue;
      case Dropped::absent:
        // Gone, or behind a link of the player's that leads nowhere now (a drive not plugged in): the file may
        // still be there, so its record is not forgotten by a run that cannot reach it.
        if (auto failure = link_failure_on_the_way(game_folder, normalize_relative_path(key).value(), false)) {
          return std::move(*failure);
        }
        continue;
      case Dropped::forced:
        plan.remove.push_back(key);
        continue;
      case Dropped::behind_link:
      case Dropped::hashed:
        break;
    }
    const LocalFileHash* disk = disk_hash(next_candidate++);
    if (!disk) {
      // Gone since it was judged: nothing to delete. Anything else there now changed under the plan.
      auto full = game_file_path(game_folder, key);
      if (full.ok() && !is_regular_path(full.value())) continue;
      return changed_while_planning(key);
    }
    if (holds(*disk, record.sha512)) {
      plan.remove.push_back(key);
    } else {
      plan.preserved.push_back(key);
      if (dropped == Dropped::behind_link) plan.kept_behind_links.push_back(key);
    }
  }
  return plan;
}

}  // namespace quillon::modpack
