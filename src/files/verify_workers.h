#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/outcome.h"
#include "files/checksum.h"
#include "files/verification_index.h"

// Verification passes: one list of items, one job, at most eight plain threads that exist only for the
// pass. The workers take items one at a time from a shared counter, so a large file holds up only the
// worker that reads it, and the results come back in item order whatever order they finished in. A failing
// item is that item's result; only a job that throws ends the pass. The pass follows the caller's stop token
// softly: once stop is requested no worker claims another item, and the pass ends with OperationDiscarded
// after every worker has ended. No thread outlives a pass.
namespace quillon::files {

// The pass ended abnormally: a job threw (anything but OperationDiscarded) or a worker thread could not be
// started. Thrown only after every started worker was joined.
inline constexpr std::string_view kWorkerPanicked = "file verification worker panicked";
inline constexpr std::size_t kMaxVerifyWorkers = 8;

class VerificationPassFailed : public std::runtime_error {
 public:
  VerificationPassFailed() : std::runtime_error(std::string(kWorkerPanicked)) {}
};

namespace detail {

// Test hooks around the worker threads of every pass: `before_start` runs on the calling thread before a
// worker's thread is started (it may throw std::system_error to stand for a refused thread), `after_end`
// runs on the worker's thread as its last act. Set only while no pass runs; empty functions remove them.
struct WorkerHooks {
  std::function<void(std::size_t worker)> before_start;
  std::function<void(std::size_t worker)> after_end;
};
void set_worker_hooks(WorkerHooks hooks);

// What the workers of one pass share besides the items and the job.
class PassControl {
 public:
  explicit PassControl(std::size_t items) : items_(items) {}

  // The next unclaimed item, or nothing once all are claimed, the caller asked to stop, or the pass is
  // being abandoned.
  std::optional<std::size_t> claim();

  // A worker's job threw: the others claim nothing more and the pass fails after the joins.
  void fail() {
    failed_.store(true);
    abandoned_.store(true);
  }
  // A job was discarded (it threw OperationDiscarded): the others claim nothing more.
  void discard() {
    discarded_.store(true);
    abandoned_.store(true);
  }

 private:
  friend void run_pass(std::size_t, PassControl&, const std::function<void(std::size_t)>&);
  std::size_t items_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> discarded_{false};  // a job was discarded, or the caller's stop left items unclaimed
  std::atomic<bool> failed_{false};
  std::stop_token stop_;  // the caller's, set before the first worker starts
};

// Runs `worker(w)` for w in [0, workers) on one thread each under the caller's context, joins every thread
// that was started (in start order), then throws VerificationPassFailed when a worker threw or a thread could
// not be started, or OperationDiscarded when the caller's stop cut the pass short.
void run_pass(std::size_t workers, PassControl& control, const std::function<void(std::size_t)>& worker);

}  // namespace detail

// Runs `job` once per item on min(items, 8) threads (none for no items) and gives the results in item order.
// `job` is called from several threads at once with a const reference to one item each.
template <class Item, class Job>
auto verify_files_parallel(std::span<const Item> items, const Job& job)
    -> std::vector<std::invoke_result_t<const Job&, const Item&>> {
  using Result = std::invoke_result_t<const Job&, const Item&>;
  using Claimed = std::pair<std::size_t, Result>;
  std::vector<std::vector<Claimed>> lists(std::min(items.size(), kMaxVerifyWorkers));
  detail::PassControl control(items.size());
  detail::run_pass(lists.size(), control, [&](std::size_t w) {
    while (auto i = control.claim()) lists[w].emplace_back(*i, job(items[*i]));
  });

  std::vector<Claimed> all;
  all.reserve(items.size());
  for (auto& list : lists) std::move(list.begin(), list.end(), std::back_inserter(all));
  std::stable_sort(all.begin(), all.end(), [](const Claimed& a, const Claimed& b) { return a.first < b.first; });
  std::vector<Result> results;
  results.reserve(all.size());
  for (auto& [index, result] : all) results.push_back(std::move(result));
  return results;
}

template <class Item, class Job>
auto verify_files_parallel(const std::vector<Item>& items, const Job& job) {
  return verify_files_parallel(std::span<const Item>(items), job);
}

// ---- Store objects

// An object of the modpack object store: its name (the expected SHA-512 in hex) and its expected size.
struct StoreObject {
  std::string name;
  std::uint64_t size = 0;
};

// The store-object job: the file named after the object in `store_folder`, checked with
// verify_object_sha512 under the identity "sha512:{name}:{size}". The object's name when it is verified,
// nothing when it is missing or does not match (also for a name that is no SHA-512 text, which touches no
// file), or the error text.
Outcome<std::optional<std::string>> check_store_object(VerificationIndex& index,
                                                       const std::filesystem::path& store_folder,
                                                       const StoreObject& object);

}  // namespace quillon::files
