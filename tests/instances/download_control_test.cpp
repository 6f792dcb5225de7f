/*
 * Tests the frame that runs a download body in attempts: one operation at a time across all ids,
 * pause discarding the live attempt, resume starting a fresh one only after the old one has
 * unwound, cancel, commit, the removal and prepare guards, and poisoned locks. Script is the
 * scripted body. Each attempt journals its start and end, then waits on a watch of orders that the
 * test sends. Tests drive it with order() and control_instance_download and sync on the journal
 * through wait_for. The fixture resets the process-wide control state around every test and reads
 * back what the frame stored. start_running must come before any control call, because control of
 * an id with no operation answers kNoSuchDownload.
 */
#include "instances/download_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "instances/local_db.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/watch.h"

namespace quillon::instances::download_control_test {
namespace {

using namespace std::chrono_literals;

// Every wait here is bounded by this; start_running and finish abort when it runs out rather than
// hang.
constexpr auto kBound = 60s;  // generous: the suite runs under heavy load

// What the test tells the waiting attempt to do.
enum Order : int { kNone = 0, kSucceed, kFail, kReturnCancelText, kCommit };

// A body run by the frame, scripted by the test. Each attempt journals "start n" and, when it has unwound,
// "end n"; it counts the attempts alive at once; then it waits for an order sent after it started. A "deaf"
// attempt waits without looking at its stop request, as a body between two wait points does.
class Script {
 public:
  // Attempt numbers (from 1) whose wait ignores the stop request, so only a new order ends them;
  // this keeps an attempt alive after pause or cancel until the test lets it go.
  std::set<int> deaf_attempts;

  // Alive is built first, so "end n" is journaled on every exit, the discarding throw included.
  // The order version is read before "start n" is journaled, so an order a test sends after seeing
  // that entry is new to this attempt, and one sent earlier is never seen by it.
  Outcome<std::string> attempt(AttemptControl& control) {
    const int n = ++attempts_;
    Alive alive(*this, n);
    const std::uint64_t seen = orders_.version();
    journal("start " + std::to_string(n));
    for (;;) {
      const bool deaf = deaf_attempts.contains(n);
      // A default std::stop_token can never be stopped, so a deaf attempt wakes only on an order.
      auto order = orders_.wait_changed(seen, deaf ? std::stop_token{} : runtime::current_context().stop);
      // An empty answer means the stop request fired, and the attempt unwinds by throwing
      // OperationDiscarded.
      if (!order) throw runtime::OperationDiscarded();
      switch (order->first) {
        case kSucceed:
          return "value " + std::to_string(n);
        case kFail:
          return Failed{"fallo del cuerpo"};
        case kReturnCancelText:
          // The exact cancel text, which the frame records as a cancel; see ReturnedText.
          return Failed{std::string(kDownloadCancelled)};
        case kCommit:
          // A committed attempt keeps waiting afterwards, so the test can send control actions
          // while it is committed.
          journal(control.try_commit() ? "committed " + std::to_string(n) : "refused " + std::to_string(n));
          return wait_after_commit(n, order->second);  // the next order is newer than this one
        default:
          break;
      }
    }
  }

  // Sends an order to the attempt that is waiting (an attempt started later does not see it).
  void order(Order value) { orders_.send(value); }

  // The frame in a task of its own, as a command runs it.
  runtime::Task<Outcome<std::string>> start(std::string id) {
    // The task captures this, so the Script must outlive the task; that is why finish aborts
    // instead of returning while an attempt may still use it.
    return runtime::spawn(runtime::task_pool(), [this, id] {
      // The outer lambda is the factory that makes the body; refused_run shows it is not called
      // when the frame refuses to start.
      return run_controlled_download(id, [this] {
        return [this](AttemptControl& control) { return attempt(control); };
      });
    });
  }

  // The frame started, once its first attempt runs.
  runtime::Task<Outcome<std::string>> start_running(std::string id) {
    auto op = start(std::move(id));
    // After "start 1" the id is registered and the attempt has read the order version, so the
    // test's next order or action reaches it.
    if (!wait_for("start 1")) {
      std::fprintf(stderr, "the first attempt did not start\n");
      std::abort();
    }
    return op;
  }

  // Waits (bounded) until the journal holds `entry`.
  bool wait_for(const std::string& entry) {
    for (;;) {
      // The version is read before the check, so an entry journaled between the check and the wait
      // still counts as a change and the wait returns at once.
      const std::uint64_t seen = changes_.version();
      if (has(entry)) return true;
      if (!changes_.wait_changed_for(seen, kBound)) return has(entry);
    }
  }

  bool has(const std::string& entry) {
    std::lock_guard lock(mutex_);
    return std::find(journal_.begin(), journal_.end(), entry) != journal_.end();
  }

  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return journal_;
  }

  int attempts() const { return attempts_.load(); }
  int alive() const { return alive_.load(); }
  // Highest number of attempts alive at once since this Script was made; the tests expect 1.
  int most_alive() const { return most_alive_.load(); }

 private:
  // Scope guard for one attempt: it counts the attempt alive on entry and, on any exit, uncounts
  // it and journals "end n", so that entry appears only after the attempt has fully unwound.
  struct Alive {
    Script& script;
    int n;
    Alive(Script& s, int number) : script(s), n(number) {
      const int now = ++script.alive_;
      int most = script.most_alive_.load();
      // Raises most_alive_ to now unless a higher value is already stored; a failed exchange
      // reloads most and retries. With two attempts overlapping, now reaches 2 and most_alive_
      // becomes 2.
      while (now > most && !script.most_alive_.compare_exchange_weak(most, now)) {
      }
    }
    ~Alive() {
      // The count drops before "end n" is journaled, so a test that has seen the entry also sees
      // alive() lowered.
      --script.alive_;
      script.journal("end " + std::to_string(n));
    }
  };

  // Waits for an order newer than the commit; only kSucceed ends the attempt. Here the stop
  // request is always watched, deaf or not, so a dropped task still unwinds it.
  Outcome<std::string> wait_after_commit(int n, std::uint64_t seen) {
    for (;;) {
      auto order = orders_.wait_changed(seen, runtime::current_context().stop);
      if (!order) throw runtime::OperationDiscarded();
      if (order->first == kSucceed) return "value " + std::to_string(n);
    }
  }

  // Appends under the mutex, then moves changes_ so every wait_for wakes and looks at the journal
  // again.
  void journal(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      journal_.push_back(std::move(entry));
    }
    changes_.send(0);
  }

  // Holds the last order sent; attempts wait for its version to move past the one they saw.
  runtime::Watch<int> orders_{kNone};
  // Only its version matters: it moves each time the journal grows.
  runtime::Watch<int> changes_{0};
  std::mutex mutex_;
  std::vector<std::string> journal_;
  std::atomic<int> attempts_{0};
  std::atomic<int> alive_{0};
  std::atomic<int> most_alive_{0};
};

// op.get() may rethrow, as it does with OperationDiscarded when the task was cancelled.
Outcome<std::string> finish(runtime::Task<Outcome<std::string>>& op) {
  if (!op.wait_for(kBound)) {
    // Its attempt still uses the test's script: nothing can be torn down safely.
    std::fprintf(stderr, "the operation did not end\n");
    std::abort();
  }
  return op.get();
}

void expect_value(runtime::Task<Outcome<std::string>>& op, const std::string& expected) {
  auto answer = finish(op);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, expected);
}

void expect_failure(runtime::Task<Outcome<std::string>>& op, std::string_view expected) {
  auto answer = finish(op);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), expected);
}

class DownloadControl : public ::testing::Test {
 protected:
  // Download control state is process-wide, so it is reset on both sides of every test to keep one
  // test's entries out of the next.
  void SetUp() override { reset_download_control_for_test(); }
  void TearDown() override { reset_download_control_for_test(); }

  // The install state stored for the installation, if any.
  std::optional<InstanceInstallState> stored_state(std::string_view id) {
    // Loads the database afresh on each call, so it sees whatever the frame has written by then.
    LoadResult loaded = LocalDb().load();
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    if (!loaded.ok()) return std::nullopt;
    for (const auto& state : loaded.db->install_states) {
      if (state.instance_uuid == id) return state;
    }
    return std::nullopt;
  }

  // A cancel as the frame records it: status Error, progress 0 and the kDownloadCancelled message.
  void expect_cancel_record(std::string_view id) {
    auto state = stored_state(id);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->status, InstallStatus::Error);
    EXPECT_EQ(state->progress, 0);
    EXPECT_EQ(state->message, kDownloadCancelled);
  }

  testing::TempClientHome home_;
};

// A frame run on the calling thread whose body must never run.
Outcome<std::string> refused_run(std::string_view id, int& made) {
  // The factory counts its calls; a refused start must leave made at 0 and never run the body.
  return run_controlled_download(id, [&made] {
    ++made;
    return [](AttemptControl&) -> Outcome<std::string> { return std::string("should not run"); };
  });
}

TEST_F(DownloadControl, ASecondOperationIsRefusedUntilTheFirstHasAnswered) {
  Script first;
  auto op = first.start_running("quillon-rpg");
  EXPECT_TRUE(is_active_download("quillon-rpg"));
  // Ids are matched exactly: the light variant is not active.
  EXPECT_FALSE(is_active_download("quillon-rpg-light"));

  int made = 0;
  // Refusal is global: one active operation blocks every id, not only the same installation.
  for (const char* id : {"quillon-rpg", "quillon-rpg-light", "other"}) {
    auto refused = refused_run(id, made);
    ASSERT_FALSE(refused.ok()) << id;
    EXPECT_EQ(refused.error(), kAnotherDownloadActive) << id;
  }
  EXPECT_EQ(made, 0);

  first.order(kSucceed);
  expect_value(op, "value 1");  // the running one was not disturbed
  EXPECT_FALSE(is_active_download("quillon-rpg"));
  // A successful end removes the registry entry and writes no install state.
  EXPECT_FALSE(stored_state("quillon-rpg").has_value());

  Script second;
  auto next = second.start_running("other");
  second.order(kFail);
  auto failed = finish(next);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "fallo del cuerpo");
  EXPECT_FALSE(stored_state("other").has_value());  // a body's failure is not recorded by the frame
}

TEST_F(DownloadControl, PauseDiscardsTheAttemptAndResumeStartsAFreshOneOnlyAfterItHasUnwound) {
  Script script;
  script.deaf_attempts = {1};  // attempt 1 does not stop at once: the frame must wait for it
  auto op = script.start_running("quillon-cobble");

  // Both actions answer nullopt at once, yet attempt 2 cannot start while deaf attempt 1 still
  // runs.
  EXPECT_EQ(control_instance_download("quillon-cobble", "pause"), std::nullopt);
  EXPECT_EQ(control_instance_download("quillon-cobble", "resume"), std::nullopt);
  script.order(kSucceed);  // attempt 1 ends on its own now, and its answer is thrown away
  // The next order must follow "start 2": attempt 2 reads the order version before journaling it,
  // so this kSucceed is new to it.
  ASSERT_TRUE(script.wait_for("start 2"));
  script.order(kSucceed);

  expect_value(op, "value 2");
  // end 1 comes before start 2 in the journal, so the attempts never overlapped, which most_alive
  // confirms.
  EXPECT_EQ(script.entries(), (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
  EXPECT_EQ(script.most_alive(), 1);
}

// Pause then resume at once, before attempt 1 has woken: the frame still discards it and starts a
// fresh one, rather than treating the pair as no change.
TEST_F(DownloadControl, PauseAndResumeBeforeTheFrameLooksStillRestart) {
  Script script;
  auto op = script.start_running("quillon-cobble");
  EXPECT_EQ(control_instance_download("quillon-cobble", "pause"), std::nullopt);
  EXPECT_EQ(control_instance_download("quillon-cobble", "resume"), std::nullopt);
  ASSERT_TRUE(script.wait_for("start 2"));
  EXPECT_TRUE(script.has("end 1"));
  script.order(kSucceed);
  expect_value(op, "value 2");
}

TEST_F(DownloadControl, ResumeWhileRunningChangesNothing) {
  Script script;
  auto op = script.start_running("quillon-vanilla");
  EXPECT_EQ(control_instance_download("quillon-vanilla", "resume"), std::nullopt);
  script.order(kSucceed);
  expect_value(op, "value 1");  // a sent "resume" would have been a change, which wins over the attempt
  // Resume on a running operation starts no attempt.
  EXPECT_EQ(script.attempts(), 1);
}

TEST_F(DownloadControl, PauseWhilePausedChangesNothingAndCancelWhilePausedIsRecorded) {
  Script script;
  auto op = script.start_running("quillon-vanilla");
  EXPECT_EQ(control_instance_download("quillon-vanilla", "pause"), std::nullopt);
  // A listening attempt unwinds on pause, so "end 1" marks the paused state.
  ASSERT_TRUE(script.wait_for("end 1"));
  EXPECT_EQ(control_instance_download("quillon-vanilla", "pause"), std::nullopt);
  // A paused operation still keeps its installation busy.
  EXPECT_TRUE(is_installation_busy("quillon-vanilla"));
  EXPECT_EQ(control_instance_download("quillon-vanilla", "cancel"), std::nullopt);

  expect_failure(op, kDownloadCancelled);
  // Cancel while paused starts no attempt, and the operation answers kDownloadCancelled and stores
  // the cancel record.
  EXPECT_EQ(script.attempts(), 1);
  EXPECT_FALSE(is_active_download("quillon-vanilla"));
  expect_cancel_record("quillon-vanilla");
}

TEST_F(DownloadControl, EveryActionAfterCancelIsAnsweredCancellingUntilTheOperationEnds) {
  Script script;
  script.deaf_attempts = {1};  // keeps the cancelled operation registered until the test lets it go
  auto op = script.start_running("quillon-rpg");
  // The first cancel answers nullopt; later actions get kDownloadCancelling while the deaf attempt
  // keeps the entry registered.
  EXPECT_EQ(control_instance_download("quillon-rpg", "cancel"), std::nullopt);
  for (const char* action : {"cancel", "pause", "resume"}) {
    EXPECT_EQ(control_instance_download("quillon-rpg", action), kDownloadCancelling) << action;
  }
  // The light variant has no operation of its own.
  EXPECT_EQ(control_instance_download("quillon-rpg-light", "pause"), kNoSuchDownload);
  script.order(kSucceed);
  // The attempt returns a value, yet the operation answers the cancel.
  expect_failure(op, kDownloadCancelled);
  expect_cancel_record("quillon-rpg");
  // Once the operation has ended, its id is gone from the registry.
  EXPECT_EQ(control_instance_download("quillon-rpg", "resume"), kNoSuchDownload);
}

TEST_F(DownloadControl, UnknownActionsAreRefusedBeforeTheRegistryIsLookedAt) {
  Script script;
  // Actions are matched exactly and by case; padded, empty or other words are unknown.
  for (const char* action : {"Pause", "PAUSE", "", " pause", "pause ", "stop", "resumir"}) {
    EXPECT_EQ(control_instance_download("quillon-rpg", action), kUnknownDownloadAction) << '"' << action << '"';
  }
  // A valid action on an id with no operation reaches the registry and gets kNoSuchDownload.
  EXPECT_EQ(control_instance_download("quillon-rpg", "pause"), kNoSuchDownload);
  auto op = script.start_running("quillon-rpg");
  EXPECT_EQ(control_instance_download("quillon-rpg", "Cancel"), kUnknownDownloadAction);
  // Even a poisoned registry is not consulted for an unknown action.
  poison_download_registry_for_test();
  EXPECT_EQ(control_instance_download("quillon-rpg", "Cancel"), kUnknownDownloadAction);
  clear_download_registry_poison_for_test();
  script.order(kSucceed);
  EXPECT_TRUE(finish(op).ok());
}

// Row of ReturnedText: the order to send and whether a cancel record is expected.
struct ReturnedTextRow {
  const char* name;
  Order order;
  bool recorded;
};

void PrintTo(const ReturnedTextRow& row, std::ostream* out) { *out << row.name; }

class ReturnedText : public DownloadControl, public ::testing::WithParamInterface<ReturnedTextRow> {};

// Only a body failure whose text equals kDownloadCancelled is stored as a cancel; any other
// failure passes through unrecorded.
TEST_P(ReturnedText, OnlyTheExactCancelTextIsRecorded) {
  Script script;
  auto op = script.start_running("priv-1");
  script.order(GetParam().order);
  auto answer = finish(op);
  ASSERT_FALSE(answer.ok());
  if (GetParam().recorded) {
    expect_cancel_record("priv-1");
  } else {
    EXPECT_FALSE(stored_state("priv-1").has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReturnedText,
                         ::testing::Values(ReturnedTextRow{"CancelText", kReturnCancelText, true},
                                           ReturnedTextRow{"OtherText", kFail, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadControl, ADroppedFrameTaskUnwindsItsAttemptEmptiesTheRegistryAndRecordsNothing) {
  Script script;
  auto op = script.start_running("quillon-cobble-light");
  // Cancelling the frame's task fires the stop request the attempt waits on; the attempt throws
  // OperationDiscarded, which get() rethrows.
  op.cancel();
  ASSERT_TRUE(op.wait_for(kBound));
  EXPECT_THROW(op.get(), runtime::OperationDiscarded);
  EXPECT_TRUE(script.has("end 1"));
  // The attempt had fully unwound before the task answered.
  EXPECT_EQ(script.alive(), 0);
  EXPECT_FALSE(is_active_download("quillon-cobble-light"));
  EXPECT_FALSE(stored_state("quillon-cobble-light").has_value());
}

// The same drop while paused, when no attempt is alive: the entry still goes and no cancel record
// is written.
TEST_F(DownloadControl, ADroppedPausedFrameEmptiesTheRegistryAndRecordsNothing) {
  Script script;
  auto op = script.start_running("quillon-cobble-light");
  EXPECT_EQ(control_instance_download("quillon-cobble-light", "pause"), std::nullopt);
  ASSERT_TRUE(script.wait_for("end 1"));
  op.cancel();
  ASSERT_TRUE(op.wait_for(kBound));
  EXPECT_THROW(op.get(), runtime::OperationDiscarded);
  EXPECT_FALSE(is_active_download("quillon-cobble-light"));
  EXPECT_FALSE(stored_state("quillon-cobble-light").has_value());
}

// Row of CommittedAttempt: the control actions sent after the commit.
struct CommittedRow {
  const char* name;
  std::vector<const char*> actions;
};

void PrintTo(const CommittedRow& row, std::ostream* out) { *out << row.name; }

class CommittedAttempt : public DownloadControl, public ::testing::WithParamInterface<CommittedRow> {};

TEST_P(CommittedAttempt, IsNeverDiscardedAndItsAnswerStands) {
  Script script;
  auto op = script.start_running("quillon-rpg");
  script.order(kCommit);
  // Waiting for the entry ensures try_commit has won before any action is sent.
  ASSERT_TRUE(script.wait_for("committed 1"));
  for (const char* action : GetParam().actions) {
    // Each action answers nullopt, yet none discards the committed attempt.
    EXPECT_EQ(control_instance_download("quillon-rpg", action), std::nullopt) << action;
  }
  script.order(kSucceed);
  expect_value(op, "value 1");
  // No second attempt was started, not even by PauseResume.
  EXPECT_EQ(script.attempts(), 1);
  EXPECT_FALSE(stored_state("quillon-rpg").has_value());  // no cancel record
  EXPECT_FALSE(is_active_download("quillon-rpg"));
}

INSTANTIATE_TEST_SUITE_P(Rows, CommittedAttempt,
                         ::testing::Values(CommittedRow{"Pause", {"pause"}},
                                           CommittedRow{"PauseResume", {"pause", "resume"}},
                                           CommittedRow{"Cancel", {"cancel"}},
                                           CommittedRow{"PauseCancel", {"pause", "cancel"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AttemptControlTest, CommitAndDiscardExcludeEachOther) {
  AttemptControl discarded;
  // Discard wins first, so the later commit is refused and committed() stays false.
  EXPECT_TRUE(discarded.try_discard());
  EXPECT_FALSE(discarded.try_commit());
  EXPECT_FALSE(discarded.committed());

  AttemptControl committed;
  EXPECT_TRUE(committed.try_commit());
  // A second commit on a committed control still answers true, and discard is then refused.
  EXPECT_TRUE(committed.try_commit());
  EXPECT_FALSE(committed.try_discard());
  EXPECT_TRUE(committed.committed());
}

TEST_F(DownloadControl, APoisonedRegistryAnswersItsTextEverywhereAndKeepsItsContent) {
  Script script;
  auto op = script.start_running("quillon-rpg");
  poison_download_registry_for_test();

  int made = 0;
  auto refused = refused_run("other", made);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kRegistryPoisoned);
  EXPECT_EQ(made, 0);
  for (const char* action : {"pause", "resume", "cancel"}) {
    EXPECT_EQ(control_instance_download("quillon-rpg", action), kRegistryPoisoned) << action;
  }
  for (const char* id : {"quillon-rpg", "other", "x"}) {
    // A poisoned registry reports every id, unknown ones too, as active and busy, and refuses
    // removal.
    EXPECT_TRUE(is_active_download(id)) << id;
    EXPECT_TRUE(is_installation_busy(id)) << id;
    EXPECT_FALSE(try_begin_removal(id).has_value()) << id;
  }

  script.order(kSucceed);
  auto answer = finish(op);
  // The running operation still finishes with its value.
  EXPECT_TRUE(answer.ok()) << answer.error();

  // The end of the operation could not clear the poisoned registry: its entry is still there.
  clear_download_registry_poison_for_test();
  EXPECT_TRUE(is_active_download("quillon-rpg"));
  EXPECT_FALSE(is_active_download("other"));
  auto still_refused = refused_run("other", made);
  // The leftover entry blocks every new start.
  EXPECT_EQ(still_refused.error(), kAnotherDownloadActive);
}

TEST_F(DownloadControl, ARemovedInstallationCannotStartAndAnActiveOneCannotBeRemoved) {
  {
    // The removal guard marks the id busy but not as an active download, until it is destroyed at
    // the end of this block.
    auto removal = try_begin_removal("quillon-vanilla-light");
    ASSERT_TRUE(removal.has_value());
    EXPECT_TRUE(is_installation_busy("quillon-vanilla-light"));
    EXPECT_FALSE(is_active_download("quillon-vanilla-light"));
    EXPECT_FALSE(try_begin_removal("quillon-vanilla-light").has_value());  // one removal at a time
    int made = 0;
    auto refused = refused_run("quillon-vanilla-light", made);
    ASSERT_FALSE(refused.ok());
    // A start on an id under removal gets the same text as a second download, and its factory is
    // not called.
    EXPECT_EQ(refused.error(), kAnotherDownloadActive);
    EXPECT_EQ(made, 0);
    // Removal marks only the exact id, not the shorter id it extends.
    EXPECT_FALSE(is_installation_busy("quillon-vanilla"));
  }
  EXPECT_FALSE(is_installation_busy("quillon-vanilla-light"));

  Script script;
  auto op = script.start_running("quillon-vanilla-light");
  // An active operation blocks removal of its own id.
  EXPECT_FALSE(try_begin_removal("quillon-vanilla-light").has_value());
  {
    auto other = try_begin_removal("quillon-vanilla");  // another installation may go meanwhile
    EXPECT_TRUE(other.has_value());
  }
  script.order(kSucceed);
  EXPECT_TRUE(finish(op).ok());
  EXPECT_TRUE(try_begin_removal("quillon-vanilla-light").has_value());
}

TEST_F(DownloadControl, AnInstallationBeingPreparedCannotBeRemoved) {
  auto prepare = register_active_prepare("quillon-rpg");
  ASSERT_TRUE(prepare.ok());
  EXPECT_FALSE(try_begin_removal("quillon-rpg").has_value());
  // The refused removal left the light variant unmarked, so its own removal succeeds.
  EXPECT_FALSE(is_installation_busy("quillon-rpg-light"));  // the refused removal left no mark behind
  EXPECT_TRUE(try_begin_removal("quillon-rpg-light").has_value());
}

// Row of ActivePrepares: a name and the whole check to run.
struct PrepareRow {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const PrepareRow& row, std::ostream* out) { *out << row.name; }

class ActivePrepares : public DownloadControl, public ::testing::WithParamInterface<PrepareRow> {};

// Each row's lambda holds its own assertions; an ASSERT_ in it returns only from that lambda.
TEST_P(ActivePrepares, Rule) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(
    Rows, ActivePrepares,
    ::testing::Values(
        PrepareRow{"GuardKeepsTheIdBusyUntilItGoes",
                   [] {
                     {
                       // A prepare guard makes its id busy without registering a download.
                       auto guard = register_active_prepare("quillon-rpg");
                       ASSERT_TRUE(guard.ok());
                       EXPECT_TRUE(is_installation_busy("quillon-rpg"));
                       EXPECT_FALSE(is_active_download("quillon-rpg"));
                       EXPECT_FALSE(is_installation_busy("quillon-rpg-light"));
                     }
                     EXPECT_FALSE(is_installation_busy("quillon-rpg"));
                   }},
        PrepareRow{"SameIdTwiceIsAcceptedAndTheFirstGuardToGoRemovesIt",
                   [] {
                     // Registered before first and held on the heap, so it outlives first's scope
                     // and is dropped where the row chooses.
                     auto second = std::make_unique<Outcome<ActivePrepareGuard>>(register_active_prepare("a"));
                     {
                       auto first = register_active_prepare("a");
                       ASSERT_TRUE(first.ok());
                       ASSERT_TRUE(second->ok());
                     }
                     // Prepares form a set: the first guard to go removes the id while second is
                     // still alive.
                     EXPECT_FALSE(is_installation_busy("a"));
                     second.reset();
                     EXPECT_FALSE(is_installation_busy("a"));
                   }},
        PrepareRow{"PoisonedSetRefusesInsertionAndCountsAsNotBusy",
                   [] {
                     auto before = register_active_prepare("a");
                     ASSERT_TRUE(before.ok());
                     poison_active_prepares_for_test();
                     auto refused = register_active_prepare("b");
                     ASSERT_FALSE(refused.ok());
                     EXPECT_EQ(refused.error(), kActivePreparesPoisoned);
                     // Unlike a poisoned registry, a poisoned prepare set counts every id as not
                     // busy, even one inserted before.
                     EXPECT_FALSE(is_installation_busy("a"));
                     EXPECT_FALSE(is_installation_busy("b"));
                   }},
        PrepareRow{"GuardOfAPoisonedSetLeavesItAlone",
                   [] {
                     {
                       auto guard = register_active_prepare("a");
                       ASSERT_TRUE(guard.ok());
                       poison_active_prepares_for_test();
                     }
                     clear_active_prepares_poison_for_test();
                     // The guard was destroyed while the set was poisoned and left the id in
                     // place, so with the poison cleared it shows busy.
                     EXPECT_TRUE(is_installation_busy("a"));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Random sequences of the player's actions and the body's endings, sent as fast as they come: whatever the
// interleaving, at most one attempt is alive at a time, every answer of the control is one the rules allow,
// and when the operation has answered the registry is empty and no attempt is left running.
TEST_F(DownloadControl, RandomControlSequencesKeepOneAttemptAtATimeAndLeaveNothingBehind) {
  // A failing cancel record is ignored by the frame; failing fast keeps 500 sequences quick on a slow disk.
  poison_local_db_lock_for_test();
  // Clears the poison when the test leaves, after an early break or a failed assertion too.
  struct Unpoison {
    ~Unpoison() { clear_local_db_lock_poison_for_test(); }
  } unpoison;
  // Fixed seed: the same 500 sequences on every run.
  std::mt19937 random(18);
  const std::vector<const char*> actions = {"pause", "resume", "cancel"};
  int answered_ok = 0;
  int cancelled = 0;
  int failed = 0;
  for (int sequence = 0; sequence < 500; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    // Ids repeat every 7 sequences, so a later sequence reuses an id an earlier one ended, which
    // fails if anything was left registered.
    const std::string id = "stress-" + std::to_string(sequence % 7);
    Script script;
    auto op = script.start_running(id);
    // Two sequences in 25 let the body end untouched, once succeeding and once failing: whether a random one
    // ends before its closing cancel depends on the machine's speed (on an idle machine none did), so those
    // endings are reached here.
    const bool quiet = sequence % 25 == 0 || sequence % 25 == 12;
    if (quiet) script.order(sequence % 25 == 0 ? kSucceed : kFail);
    // Quiet sequences take no steps and skip the closing cancel; the others take 1 to 10 steps.
    const int steps = quiet ? 0 : 1 + static_cast<int>(random() % 10);
    for (int step = 0; step < steps; ++step) {
      // Picks 0 to 5 send pause, resume or cancel by pick % 3, so each action is twice as likely
      // as either ending. For example, pick 4 sends resume, 6 orders success and 7 failure.
      const unsigned pick = random() % 8;
      if (pick < 6) {
        auto answer = control_instance_download(id, actions[pick % 3]);
        if (answer) {
          // kNoSuchDownload is allowed because the operation may already have answered.
          EXPECT_TRUE(*answer == kDownloadCancelling || *answer == kNoSuchDownload) << *answer;
        }
      } else {
        script.order(pick == 6 ? kSucceed : kFail);
      }
      if (random() % 4 == 0) {
        // Now and then let the frame catch up with an attempt that should be running.
        script.wait_for("start " + std::to_string(script.attempts()));
      }
    }
    // The closing cancel ends any operation still running, paused or not.
    auto last = quiet ? std::nullopt : control_instance_download(id, "cancel");
    if (last) {
      EXPECT_TRUE(*last == kDownloadCancelling || *last == kNoSuchDownload) << *last;
    }

    auto answer = finish(op);
    if (answer.ok()) {
      ++answered_ok;
      // A success must come from the last attempt, since answers of discarded attempts never reach
      // the operation.
      EXPECT_EQ(*answer, "value " + std::to_string(script.attempts()));
    } else if (answer.error() == kDownloadCancelled) {
      ++cancelled;
    } else {
      ++failed;
      EXPECT_EQ(answer.error(), "fallo del cuerpo");
    }
    EXPECT_EQ(script.most_alive(), 1);
    EXPECT_EQ(script.alive(), 0);
    EXPECT_TRUE(script.has("end " + std::to_string(script.attempts())));
    EXPECT_FALSE(is_active_download(id));
    EXPECT_FALSE(is_installation_busy(id));
    // Stops at the first failing sequence instead of repeating the failure for the rest.
    if (::testing::Test::HasFailure()) break;
  }
  // The random walk reached every kind of ending.
  EXPECT_GT(answered_ok, 0);
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace quillon::instances::download_control_test
