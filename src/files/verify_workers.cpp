/*
 * Runs verification passes on short-lived threads that share one PassControl. run_pass starts one
 * thread per worker under the caller's runtime context, and each worker loops on claim() until it
 * gets nothing. Exceptions become fail or discard flags that stop further claims, and after every
 * started thread is joined those flags decide what the pass throws. The store-object job first
 * skips names that are not SHA-512 hex before checking the file.
 */
#include "files/verify_workers.h"

#include <mutex>
#include <thread>

#include "runtime/cancel.h"

namespace quillon::files {

namespace detail {

namespace {

std::mutex g_hooks_mutex;
WorkerHooks g_hooks;

// Copies the hooks under the lock, so one pass keeps a single snapshot even if the hooks are
// replaced meanwhile.
WorkerHooks current_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

}  // namespace

void set_worker_hooks(WorkerHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

std::optional<std::size_t> PassControl::claim() {
  if (abandoned_.load()) return std::nullopt;
  if (stop_.stop_requested()) {
    // Items left unclaimed make the pass a discarded one; a stop after the last claim changes nothing.
    if (next_.load() < items_) discarded_.store(true);
    return std::nullopt;
  }
  // When several workers race at the end, fetch_add can push next_ past items_; those indices are
  // refused below, so each item is claimed exactly once.
  const std::size_t i = next_.fetch_add(1);
  if (i >= items_) return std::nullopt;
  return i;
}

void run_pass(std::size_t workers, PassControl& control, const std::function<void(std::size_t)>& worker) {
  if (workers == 0) return;
  // Captured once on the calling thread and reinstalled by each worker. The lambdas hold it and
  // the hooks by reference, which stays valid because every thread is joined before run_pass
  // returns.
  const runtime::Context caller = runtime::current_context();
  control.stop_ = caller.stop;
  const WorkerHooks hooks = current_hooks();

  std::vector<std::thread> threads;
  threads.reserve(workers);
  bool refused = false;
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      if (hooks.before_start) hooks.before_start(w);
      threads.emplace_back([&control, &worker, &caller, &hooks, w] {
        {
          runtime::ScopedContext scope(caller);
          try {
            worker(w);
          } catch (const runtime::OperationDiscarded&) {
            control.discard();
          } catch (...) {
            control.fail();
          }
        }
        if (hooks.after_end) hooks.after_end(w);
      });
    } catch (...) {
      // The workers already running stop claiming; all of them are joined below before the pass fails.
      refused = true;
      control.abandoned_.store(true);
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();

  // A failure outranks a discard: a pass that both failed and was stopped throws
  // VerificationPassFailed.
  if (refused || control.failed_.load()) throw VerificationPassFailed();
  if (control.discarded_.load()) throw runtime::OperationDiscarded();
}

}  // namespace detail

namespace {

// Object names come from the modpack's lists; only a SHA-512 text names a file of the store.
bool is_object_name(std::string_view name) {
  return name.size() == checksum_hex_length(ChecksumAlgorithm::sha512) &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

Outcome<std::optional<std::string>> check_store_object(VerificationIndex& index,
                                                       const std::filesystem::path& store_folder,
                                                       const StoreObject& object) {
  if (!is_object_name(object.name)) return std::optional<std::string>();
  MatchResult r = verify_object_sha512(index, store_folder / object.name, object_identity(object.name, object.size),
                                       object.name, object.size);
  if (!r.ok()) return Failed{std::move(r.error)};
  if (!r.matches) return std::optional<std::string>();
  return std::optional<std::string>(object.name);
}

}  // namespace quillon::files
