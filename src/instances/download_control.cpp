#include "instances/download_control.h"

#include <algorithm>
#include <set>
#include <stop_token>
#include <vector>

#include "instances/install_events.h"
#include "instances/local_db.h"
#include "runtime/cancel.h"
#include "runtime/poison_mutex.h"
#include "runtime/pool.h"
#include "runtime/watch.h"

namespace quillon::instances {

namespace {

using Signal = runtime::Watch<std::uint8_t>;

// The registered operation: its installation id and the sending side of its signal (the frame listens on the
// same watch; closing it is how either side says it is gone).
struct ActiveDownload {
  std::string installation_id;
  std::shared_ptr<Signal> signal;
};

struct Registry {
  std::optional<ActiveDownload> active;
  std::vector<std::string> removing;  // installations whose removal is running
};

// Never destroyed: command tasks may still use them while the process ends.
runtime::PoisonMutex<Registry>& registry() {
  static auto* const value = new runtime::PoisonMutex<Registry>();
  return *value;
}

using IdSet = std::set<std::string, std::less<>>;

runtime::PoisonMutex<IdSet>& active_prepares() {
  static auto* const value = new runtime::PoisonMutex<IdSet>();
  return *value;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Registers the operation, or answers why not.
std::optional<std::string> register_operation(std::string_view installation_id, const std::shared_ptr<Signal>& signal) {
  auto locked = registry().lock();
  if (locked.poisoned()) return std::string(kRegistryPoisoned);
  if (locked->active || contains(locked->removing, installation_id)) return std::string(kAnotherDownloadActive);
  locked->active = ActiveDownload{std::string(installation_id), signal};
  return std::nullopt;
}

// Held by a registered operation: its end empties the registry, then closes the operation's own side.
class Registration {
 public:
  explicit Registration(std::shared_ptr<Signal> signal) : signal_(std::move(signal)) {}
  ~Registration() {
    clear_active_download();
    signal_->close();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::shared_ptr<Signal> signal_;
};

// Requests the attempt's "done" source when the attempt's run ends, however it ends.
struct MarkDone {
  std::stop_source& done;
  ~MarkDone() { done.request_stop(); }
};

struct AttemptEnd {
  bool finished = false;                // false: discarded
  std::optional<std::string> failure;  // the answer of a finished attempt
};

// Runs one attempt until it finishes or a signal change discards it. A discarded attempt is stopped and
// waited for, so that it has unwound when this returns.
AttemptEnd run_attempt(Signal& signal, std::uint64_t seen, const std::function<detail::ErasedAttempt()>& make_attempt) {
  auto control = std::make_shared<AttemptControl>();
  auto done = std::make_shared<std::stop_source>();
  auto task = runtime::spawn(
      runtime::task_pool(),
      [attempt = make_attempt(), control, done]() mutable {
        MarkDone mark{*done};
        // Moved in here so that the body and everything it owns are gone before `done` is requested.
        detail::ErasedAttempt body = std::move(attempt);
        return body(*control);
      },
      /*linked=*/true);
  for (;;) {
    signal.wait_changed(seen, done->get_token());
    // A change wins over an attempt that finished in the same wake-up.
    if (signal.changed(seen) || signal.closed()) {
      if (!control->try_discard()) return {true, task.get()};  // committed: its answer stands
      task.cancel();
      try {
        task.get();
      } catch (...) {
        // What a discarded attempt says is of no interest, OperationDiscarded included.
      }
      return {false, std::nullopt};
    }
    if (done->stop_requested()) return {true, task.get()};
  }
}

// Steps 3 of run_controlled_download: the failure text, or nothing for a body that succeeded.
std::optional<std::string> signal_loop(Signal& signal, const std::function<detail::ErasedAttempt()>& make_attempt) {
  for (;;) {
    runtime::throw_if_discarded();
    const auto [value, seen] = signal.borrow();
    if (signal.closed()) return std::string(kDownloadCancelled);
    if (value == kSignalRunning) {
      AttemptEnd end = run_attempt(signal, seen, make_attempt);
      if (end.finished) {
        runtime::throw_if_discarded();  // the calling task was dropped: it gives no answer
        return std::move(end.failure);
      }
      continue;
    }
    if (value == kSignalPaused) {
      if (signal.wait_changed(seen, runtime::current_context().stop)) continue;
      runtime::throw_if_discarded();
      return std::string(kDownloadCancelled);  // the sending side went while paused
    }
    return std::string(kDownloadCancelled);
  }
}

}  // namespace

// --- AttemptControl

bool AttemptControl::try_commit() {
  std::lock_guard lock(mutex_);
  if (discarded_) return false;
  committed_ = true;
  return true;
}

bool AttemptControl::committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

bool AttemptControl::try_discard() {
  std::lock_guard lock(mutex_);
  if (committed_) return false;
  discarded_ = true;
  return true;
}

// --- The frame

std::optional<std::string> detail::run_frame(std::string_view installation_id,
                                             const std::function<ErasedAttempt()>& make_attempt) {
  auto signal = std::make_shared<Signal>(kSignalRunning);
  if (auto refusal = register_operation(installation_id, signal)) return refusal;
  Registration registration(signal);
  std::optional<std::string> failure = signal_loop(*signal, make_attempt);
  if (failure && *failure == kDownloadCancelled) {
    (void)record_install_event(LocalDb(), installation_id, InstallStatus::Error, 0, *failure);
  }
  return failure;
}

// --- The registry

void clear_active_download() {
  auto locked = registry().lock();
  if (locked.poisoned()) return;
  std::optional<ActiveDownload> taken = std::exchange(locked->active, std::nullopt);
  if (taken) taken->signal->close();
}

bool is_active_download(std::string_view installation_id) {
  auto locked = registry().lock();
  if (locked.poisoned()) return true;
  return locked->active && locked->active->installation_id == installation_id;
}

std::optional<std::string> control_instance_download(std::string_view installation_id, std::string_view action) {
  std::uint8_t wanted = 0;
  if (action == "pause") {
    wanted = kSignalPaused;
  } else if (action == "resume") {
    wanted = kSignalRunning;
  } else if (action == "cancel") {
    wanted = kSignalCancelled;
  } else {
    return std::string(kUnknownDownloadAction);
  }
  auto locked = registry().lock();
  if (locked.poisoned()) return std::string(kRegistryPoisoned);
  if (!locked->active || locked->active->installation_id != installation_id) return std::string(kNoSuchDownload);
  Signal& signal = *locked->active->signal;
  const std::uint8_t current = signal.borrow().first;
  if (current == kSignalCancelled) return std::string(kDownloadCancelling);
  if (current == wanted) return std::nullopt;
  if (!signal.send(wanted)) return std::string(kSignalChannelClosed);
  return std::nullopt;
}

// --- Removal

std::optional<RemovalGuard> try_begin_removal(std::string_view installation_id) {
  {
    auto locked = registry().lock();
    if (locked.poisoned()) return std::nullopt;
    if (locked->active && locked->active->installation_id == installation_id) return std::nullopt;
    if (contains(locked->removing, installation_id)) return std::nullopt;
    locked->removing.emplace_back(installation_id);
  }
  RemovalGuard guard{std::string(installation_id)};
  // Preparations run inside the frame, which the mark now keeps out; one already running is still seen here.
  {
    auto prepares = active_prepares().lock();
    if (!prepares.poisoned() && prepares->contains(installation_id)) return std::nullopt;
  }
  return guard;
}

RemovalGuard::~RemovalGuard() {
  if (!owns_) return;
  auto locked = registry().lock();
  if (locked.poisoned()) return;
  auto& removing = locked->removing;
  if (auto it = std::find(removing.begin(), removing.end(), id_); it != removing.end()) removing.erase(it);
}

// --- Installations being prepared

Outcome<ActivePrepareGuard> register_active_prepare(std::string_view installation_id) {
  {
    auto locked = active_prepares().lock();
    if (locked.poisoned()) return Failed{std::string(kActivePreparesPoisoned)};
    locked->emplace(installation_id);
  }
  return ActivePrepareGuard{std::string(installation_id)};
}

ActivePrepareGuard::~ActivePrepareGuard() {
  if (!owns_) return;
  auto locked = active_prepares().lock();
  if (locked.poisoned()) return;
  locked->erase(id_);
}

// --- Busy

bool is_installation_busy(std::string_view installation_id) {
  {
    auto locked = registry().lock();
    if (locked.poisoned()) return true;
    if (locked->active && locked->active->installation_id == installation_id) return true;
    if (contains(locked->removing, installation_id)) return true;
  }
  auto prepares = active_prepares().lock();
  if (prepares.poisoned()) return false;
  return prepares->contains(installation_id);
}

// --- Test hooks

void poison_download_registry_for_test() { registry().poison(); }

void clear_download_registry_poison_for_test() { registry().clear_poison(); }

void poison_active_prepares_for_test() { active_prepares().poison(); }

void clear_active_prepares_poison_for_test() { active_prepares().clear_poison(); }

void reset_download_control_for_test() {
  registry().clear_poison();
  active_prepares().clear_poison();
  {
    auto locked = registry().lock();
    if (locked->active) locked->active->signal->close();
    locked->active.reset();
    locked->removing.clear();
  }
  active_prepares().lock()->clear();
}

}  // namespace quillon::instances
