#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/outcome.h"

// At most one long instance operation (launch, preparation, packwiz sync, modpack sync) runs in the process.
// Each runs its body inside run_controlled_download, which registers the operation, runs the body as an
// attempt, throws an attempt away when the player pauses, starts a fresh one when the player resumes, ends
// the operation when the player cancels, and empties the registry on every way out, before the command
// answers. Attempts never overlap: a discarded attempt has unwound (its guards have run) before anything
// else happens. control_instance_download carries the player's signal; is_installation_busy tells other
// commands whether an installation is being worked on.
//
// The registry and the set of installations being prepared each sit behind their own lock with a poisoned
// mark (a holder that left by an exception); the two are never held together, nor during a wait or I/O.
namespace quillon::instances {

// Signal values of the active operation.
inline constexpr std::uint8_t kSignalRunning = 0;
inline constexpr std::uint8_t kSignalPaused = 1;
inline constexpr std::uint8_t kSignalCancelled = 2;

// Texts.
inline constexpr std::string_view kRegistryPoisoned = "poisoned lock: another task failed inside";
inline constexpr std::string_view kAnotherDownloadActive =
    "Ya hay una instancia descargándose. Termínala o cancélala antes de iniciar otra.";
inline constexpr std::string_view kDownloadCancelled = "Descarga cancelada. Puedes volver a instalar cuando quieras.";
inline constexpr std::string_view kUnknownDownloadAction = "Acción de descarga desconocida";
inline constexpr std::string_view kNoSuchDownload = "La descarga ya terminó o todavía no comenzó";
inline constexpr std::string_view kDownloadCancelling = "Cancelando descarga";
inline constexpr std::string_view kSignalChannelClosed = "channel closed";
inline constexpr std::string_view kActivePreparesPoisoned = "active prepares mutex poisoned";

// --- The frame.

// The frame's hold on one attempt of a body. A body that starts something that must not be abandoned (the
// launch, just before the game process starts) calls try_commit first: from then on the attempt is never
// discarded, and its result is the operation's answer whatever the player sends meanwhile (no restart, no
// cancel record).
class AttemptControl {
 public:
  // True: the attempt is committed (also when it already was). False: the frame has already discarded it;
  // the body must start nothing more and leave (its stop was requested: throw runtime::OperationDiscarded).
  bool try_commit();
  bool committed() const;

  // The frame's side: marks the attempt discarded unless it is committed; true when it was discarded.
  bool try_discard();

 private:
  mutable std::mutex mutex_;
  bool committed_ = false;
  bool discarded_ = false;
};

namespace detail {
// One attempt as the frame sees it: nothing when the body succeeded (its value is kept by the caller), else
// the body's failure text.
using ErasedAttempt = std::function<std::optional<std::string>(AttemptControl&)>;
std::optional<std::string> run_frame(std::string_view installation_id,
                                     const std::function<ErasedAttempt()>& make_attempt);
}  // namespace detail

// Runs one long operation on `installation_id`. `make_attempt()` gives a fresh, not yet started run of the
// command's body (a callable `Outcome<T>(AttemptControl&)` owning copies of the command's arguments); the
// frame calls it once per attempt. In this order:
//   1. refused with kRegistryPoisoned when the registry lock is poisoned, with kAnotherDownloadActive when an
//      operation (of any installation) is registered or this installation is being removed; nothing else
//      happens then;
//   2. registers the operation with the signal "running";
//   3. running: starts an attempt on the task pool (stopped with the calling task) and waits for either a
//      signal change or the attempt's end, a change winning when both are there. A change discards the
//      attempt (stop requested, then waited for until it has unwound) and the signal is read again, so
//      "pause" then "resume" restarts the body from its first step. The end of an attempt gives the answer;
//      paused: no attempt; waits for the next change;
//      cancelled (or the signal's sending side gone): the answer is kDownloadCancelled;
//   4. an answer that is the failure kDownloadCancelled (also when a body returned that very text) is
//      recorded as the installation's install state (error, 0, the text); the record's own failure is ignored;
//   5. empties the registry, then answers.
// When the calling task itself is stopped, the attempt is stopped with it and waited for, the registry is
// emptied, nothing is recorded, and runtime::OperationDiscarded leaves the frame. An exception thrown by a
// body leaves the frame the same way, after the registry was emptied.
template <class MakeAttempt>
auto run_controlled_download(std::string_view installation_id, MakeAttempt make_attempt)
    -> std::invoke_result_t<std::invoke_result_t<MakeAttempt&>, AttemptControl&> {
  using Result = std::invoke_result_t<std::invoke_result_t<MakeAttempt&>, AttemptControl&>;
  // The answer of the attempt that finished last; attempts never overlap, so one slot serves them all.
  auto answer = std::make_shared<std::optional<Result>>();
  std::optional<std::string> failure = detail::run_frame(installation_id, [&]() -> detail::ErasedAttempt {
    answer->reset();
    return [body = make_attempt(), answer](AttemptControl& control) mutable -> std::optional<std::string> {
      answer->emplace(body(control));
      if ((*answer)->ok()) return std::nullopt;
      return (*answer)->error();
    };
  });
  if (failure) return Result(Failed{std::move(*failure)});
  return std::move(**answer);
}

// --- The registry.

// Empties the registry (closing the operation's signal) whatever it holds; does nothing when it is poisoned.
void clear_active_download();

// True when the registered operation has exactly this installation id, or when the registry is poisoned.
bool is_active_download(std::string_view installation_id);

// The command `control_instance_download`: "pause", "resume" or "cancel" (exactly) for the active operation
// of `installation_id`. Nothing on success, else in this order of checks: kUnknownDownloadAction (before the
// registry is looked at), kRegistryPoisoned, kNoSuchDownload (nothing active or another installation),
// kDownloadCancelling (the operation is already cancelled, whatever the action), kSignalChannelClosed (the
// operation no longer listens). An action that asks for the current value sends nothing.
std::optional<std::string> control_instance_download(std::string_view installation_id, std::string_view action);

// --- Removal of an installation.

// Marks an installation as being removed while it lives: the frame refuses to register it meanwhile and
// is_installation_busy is true for it.
class RemovalGuard {
 public:
  RemovalGuard(RemovalGuard&& other) noexcept : id_(std::move(other.id_)), owns_(std::exchange(other.owns_, false)) {}
  RemovalGuard& operator=(RemovalGuard&&) = delete;
  ~RemovalGuard();

 private:
  friend std::optional<RemovalGuard> try_begin_removal(std::string_view installation_id);
  explicit RemovalGuard(std::string id) : id_(std::move(id)), owns_(true) {}
  std::string id_;
  bool owns_;
};

// The mark, or nothing when the installation is busy: it is the active operation, it is being prepared or
// removed already, or the registry is poisoned. Check and mark are one step under the registry lock.
std::optional<RemovalGuard> try_begin_removal(std::string_view installation_id);

// --- Installations being prepared.

// Keeps an installation id in the set of installations being prepared while it lives. The set holds an id
// once: a second registration of the same id is accepted, and the first guard to go removes the id. A
// poisoned set is left alone.
class ActivePrepareGuard {
 public:
  ActivePrepareGuard(ActivePrepareGuard&& other) noexcept
      : id_(std::move(other.id_)), owns_(std::exchange(other.owns_, false)) {}
  ActivePrepareGuard& operator=(ActivePrepareGuard&&) = delete;
  ~ActivePrepareGuard();

 private:
  friend Outcome<ActivePrepareGuard> register_active_prepare(std::string_view installation_id);
  explicit ActivePrepareGuard(std::string id) : id_(std::move(id)), owns_(true) {}
  std::string id_;
  bool owns_;
};

// Adds the id to the set; kActivePreparesPoisoned when its lock is poisoned.
Outcome<ActivePrepareGuard> register_active_prepare(std::string_view installation_id);

// --- Busy.

// True while the installation is the active operation (or the registry is poisoned), is being removed, or is
// in the set of installations being prepared (a poisoned set counts as not containing it). The registry's
// lock is released before the set's is taken.
bool is_installation_busy(std::string_view installation_id);

// --- Test hooks.

void poison_download_registry_for_test();
void clear_download_registry_poison_for_test();
void poison_active_prepares_for_test();
void clear_active_prepares_poison_for_test();
// Clears both poisoned marks and empties the registry, the removal marks and the set.
void reset_download_control_for_test();

}  // namespace quillon::instances
