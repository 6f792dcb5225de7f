/*
 * Runs an instance's file sync as a fixed chain of stages, each returning an Outcome whose first
 * failure is handed back unchanged. The chain reads the previous managed lists, builds the managed
 * entries in byte order through one PlaceRule, and checks them in one blocking-pool pass. It then
 * fetches the entries not in place with bounded concurrency while recording progress, saves the
 * verification index, and only then syncs packages and runs the removals. The index is shared by
 * pointer between the checks, the fetches and the save, and an IndexSaveGuard covers the stage
 * until fetch_content marks it saved.
 */
#include "sync/file_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "files/verification_index.h"
#include "files/verify_workers.h"
#include "instances/install_events.h"
#include "instances/local_db.h"
#include "instances/safe_path.h"
#include "instances/verification.h"
#include "runtime/pool.h"
#include "runtime/stream.h"
#include "instances/linked_places.h"
#include "sync/removal.h"

namespace quillon::sync {

namespace fs = std::filesystem;

// The content stage owns percentages 96 to 98: the fetched share, capped at total, scaled to 2 and
// truncated. Example: 1.5 GB of 2 GB gives 3e9 / 2e9 = 1, so 97; only fetched >= total reaches 98.
unsigned content_progress(std::uint64_t fetched, std::uint64_t total) {
  // With nothing to fetch the total is 0; this also avoids dividing by zero.
  if (total == 0) return 96;
  return 96 + static_cast<unsigned>((2 * std::min(fetched, total)) / total);
}

// Bytes are shown as MB of 10^6: 1 500 000 of 2 000 000 bytes reads "Descargando: 1.5 / 2.0 MB".
std::string content_progress_message(std::uint64_t fetched, std::uint64_t total) {
  return fmt::format(fmt::runtime(kContentProgressText), static_cast<double>(fetched) / 1'000'000.0,
                     static_cast<double>(total) / 1'000'000.0);
}

namespace {

// Ignore folders feed the PlaceRule; strict folders feed enforce_strict_policy at the end.
std::set<std::string> folders_with(const instances::ResourcePolicies& policies, instances::ResourcePolicyMode mode) {
  std::set<std::string> names;
  for (const auto& [name, m] : policies)
    if (m == mode) names.insert(name);
  return names;
}

// The managed entries in path byte order, or the first refused manifest path. What `rule` leaves alone (an
// ignore folder, the player's worlds and screenshots, the launcher's own files, by the path or where the
// player's links lead it) is left out.
Outcome<std::vector<ManagedEntry>> managed_entries(const instances::InstanceManifest& manifest,
                                                   instances::PlaceRule& rule) {
  std::map<std::string, instances::ManifestFile> managed;  // std::less<std::string> is byte order
  for (const instances::ManifestFile& file : manifest.files) {
    auto normalised = instances::normalize_manifest_path(file.path);
    // Alternative 1 is the refusal text, so one bad manifest path fails the whole list before
    // anything is verified or written.
    if (normalised.index() == 1) return Failed{std::get<1>(std::move(normalised))};
    std::string key = managed_key(std::get<0>(normalised));
    if (rule.leaves_alone(key, instances::Reach::write)) continue;
    // A later manifest file with the same normalised key replaces the earlier one.
    managed.insert_or_assign(std::move(key), file);
  }
  std::vector<ManagedEntry> entries;
  entries.reserve(managed.size());
  // Iterating the map yields byte order; the file is moved because the map is discarded.
  for (auto& [path, file] : managed) entries.push_back(ManagedEntry{path, std::move(file)});
  return entries;
}

// The verification stage: one job on the blocking pool running a pass over the entries. The job owns what
// it uses, since a discarded sync stops waiting for it.
Outcome<std::vector<EntryCheck>> verify_entries(const std::vector<ManagedEntry>& entries, const fs::path& game,
                                                const std::shared_ptr<files::VerificationIndex>& index) {
  using Checks = Outcome<std::vector<EntryCheck>>;
  try {
    return runtime::run_blocking([entries, game, index]() -> Checks {
      // fetch_content pairs checks[i] with entries[i], so the result must hold exactly one check
      // per entry, in entry order.
      auto results = files::verify_files_parallel(
          entries, [&](const ManagedEntry& entry) { return check_entry_in_place(*index, game, entry); });
      std::vector<EntryCheck> checks;
      checks.reserve(results.size());
      for (auto& result : results) {
        // The first failed check in entry order fails the whole stage; the remaining results are
        // dropped.
        if (!result.ok()) return Failed{result.error()};
        checks.push_back(std::move(result.value()));
      }
      return checks;
    });
  } catch (const files::VerificationPassFailed& failed) {
    // A pass that cannot run throws out of run_blocking; its text becomes the stage's failure.
    return Failed{failed.what()};
  }
}

std::optional<std::string> record_progress(std::string_view installation_id, std::uint64_t fetched,
                                           std::uint64_t total) {
  // Progress is stored as a Downloading install event; a failure to store it ends the sync.
  return instances::record_install_event(instances::LocalDb(), installation_id, instances::InstallStatus::Downloading,
                                         content_progress(fetched, total), content_progress_message(fetched, total));
}

// The content-object stage: the fetches, the progress, and the explicit save of the index.
Outcome<std::vector<ContentEntry>> fetch_content(const net::HttpClient& client, const std::vector<ManagedEntry>& entries,
                                                 const std::vector<EntryCheck>& checks,
                                                 const std::shared_ptr<files::VerificationIndex>& index,
                                                 const fs::path& index_file, files::IndexSaveGuard& guard,
                                                 std::string_view installation_id, ManifestOrigin origin) {
  // Only entries not already in place count, by their declared manifest size: 10 MB in place plus
  // 4 MB missing gives a total of 4 MB.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!checks[i].valid) total += entries[i].file.size;
  // Atomic because the fetch jobs add to it concurrently while this thread reads it for progress.
  std::atomic<std::uint64_t> fetched{0};

  std::vector<ContentEntry> content;
  content.reserve(entries.size());
  {
    // This block ends the stream's life, joining every job, before the index is pruned and saved
    // below, so no fetch still touches the index during the save.
    std::vector<std::function<Outcome<ContentEntry>()>> jobs;
    jobs.reserve(entries.size());
    // The fetches are one download step, measured together.
    const std::shared_ptr<net::SpeedFloor> floor = client.new_step_floor();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Captures by reference are valid only because the stream, declared after all of them, joins
      // its jobs before any of them goes away.
      jobs.emplace_back(
          [&, i] { return fetch_content_object(entries[i], checks[i], client, index, fetched, origin, floor); });
    }
    // Declared after everything its jobs use, so it stops and joins them first whatever ends the stage.
    runtime::BoundedStream<Outcome<ContentEntry>> stream(kMaxContentFetches, std::move(jobs));
    using Clock = std::chrono::steady_clock;
    // Starting due makes the first iteration record progress at once.
    Clock::time_point next_tick = Clock::now();
    while (!stream.finished()) {
      const Clock::time_point now = Clock::now();
      if (now >= next_tick) {
        if (auto failed = record_progress(installation_id, fetched.load(), total)) return Failed{*failed};
        // The next tick is measured from after the record, so a slow database write does not bunch
        // records together.
        next_tick = Clock::now() + kSyncProgressPeriod;
        continue;
      }
      // Waits for a result at most until the next tick; an empty result means the wait timed out.
      auto result = stream.next_for(next_tick - now);
      if (!result) continue;
      // The first failed fetch ends the stage; leaving the block stops the fetches still running.
      if (!result->ok()) return std::move(*result).take_failure();
      // Results are appended in the order the fetches finish, not in entry order.
      content.push_back(std::move(result->value()));
    }
  }
  // A last record after every fetch, so the final event reflects all bytes brought.
  if (auto failed = record_progress(installation_id, fetched.load(), total)) return Failed{*failed};
  if (index->changed()) {
    // Pruning of gone entries runs only when the fetches changed the index.
    if (auto failed = files::forget_gone_entries(*index)) return Failed{*failed};
  }
  if (auto failed = files::write_json_atomically(*index, index_file)) return Failed{*failed};
  // Marking the guard saved keeps it from saving the index a second time when it is destroyed.
  guard.mark_saved();
  return content;
}

}  // namespace

Outcome<FileSyncOutcome> sync_instance_files(const net::HttpClient& client, const instances::InstanceManifest& manifest,
                                             const fs::path& installation_dir, std::string_view installation_id,
                                             ManifestOrigin origin) {
  const fs::path game = installation_dir / instances::kGameFolderName;
  const fs::path index_file = installation_dir / instances::kVerificationIndexFileName;

  // Read before anything is written; the previous lists drive the unrecorded count and both
  // removals.
  auto previous = read_managed_lists(installation_dir);
  if (!previous.ok()) return std::move(previous).take_failure();

  const auto ignore = folders_with(manifest.resource_policies, instances::ResourcePolicyMode::Ignore);
  const auto strict = folders_with(manifest.resource_policies, instances::ResourcePolicyMode::Strict);

  // One rule for every writer of the run, each path and cause logged once.
  instances::PlaceRule rule(game, kLogTargetInstaller, std::string(installation_id), ignore);
  auto entries = managed_entries(manifest, rule);
  if (!entries.ok()) return std::move(entries).take_failure();
  // The set of paths this sync manages; the package sync and the removals use it to know what
  // stays.
  std::set<std::string> current;
  for (const ManagedEntry& entry : entries.value()) current.insert(entry.path);
  // Before anything of this sync is placed over them.
  count_unrecorded_as_written(game, manifest.packages, current, previous.value());

  FileSyncOutcome outcome;
  {
    // Scoped so the index and its guard are released before packages and removals run.
    const std::shared_ptr<files::VerificationIndex> index = files::load_verification_index(index_file);
    files::IndexSaveGuard guard(index, index_file);

    auto checks = verify_entries(entries.value(), game, index);
    if (!checks.ok()) return std::move(checks).take_failure();

    auto content =
        fetch_content(client, entries.value(), checks.value(), index, index_file, guard, installation_id, origin);
    if (!content.ok()) return std::move(content).take_failure();
    outcome.content = std::move(content.value());
  }

  // Packages run after the content objects and share the same rule and managed set.
  auto packages = sync_external_packages(client, manifest.packages, rule, installation_dir, game, installation_id,
                                         current);
  if (!packages.ok()) return std::move(packages).take_failure();
  outcome.packages = std::move(packages.value());

  // Removals run last and in this order; any earlier failure has already returned, so a failed
  // sync removes nothing.
  if (auto failed = remove_old_package_files(game, previous.value(), current, rule, installation_id)) {
    return Failed{*failed};
  }
  if (auto failed = remove_old_managed_files(game, previous.value(), current, rule, installation_id)) {
    return Failed{*failed};
  }
  if (auto failed = enforce_strict_policy(game, strict, current, rule, installation_id)) return Failed{*failed};
  return outcome;
}

}  // namespace quillon::sync
