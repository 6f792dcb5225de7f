/*
 * Exercises the runtime's concurrency pieces. ThreadPool and spawn produce Task handles that
 * return values, rethrow errors and can be cancelled. ScopedContext sets a stop token and sleeper,
 * which spawned tasks and run_blocking pick up. Cancellation shows up as OperationDiscarded at
 * wait points such as sleep_for, wait_process and wait_readable. It also covers Watch versioning,
 * PoisonMutex poisoning on unwind, and TimerQueue with ScopedTicker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <latch>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fakes/wait.h"
#include "runtime/cancel.h"
#include "runtime/poison_mutex.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"
#include "runtime/timer.h"
#include "runtime/wait.h"
#include "runtime/watch.h"

namespace quillon::runtime::runtime_test {
namespace {

using namespace std::chrono_literals;

TEST(TaskTest, ReturnsValueAndRethrowsErrors) {
  // The tests treat a limit of 0 as unbounded; the 40-task test below passes only if each task
  // gets its own thread.
  ThreadPool pool("t", 0);
  auto ok = spawn(pool, [] { return 41 + 1; });
  auto bad = spawn(pool, []() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(ok.get(), 42);
  EXPECT_THROW(bad.get(), std::runtime_error);
}

TEST(TaskTest, AnyNumberOfTasksRunAtOnce) {
  // Forty tasks that all wait for each other only finish when each has its own thread.
  ThreadPool pool("t", 0);
  std::latch all_started(40);
  std::vector<Task<void>> tasks;
  // The latch opens only when all 40 tasks have arrived, so a pool that ran fewer at once would
  // hit the 10s wait_for timeout.
  for (int i = 0; i < 40; ++i) tasks.push_back(spawn(pool, [&] { all_started.arrive_and_wait(); }));
  for (auto& t : tasks) EXPECT_TRUE(t.wait_for(10s));
}

TEST(TaskTest, CancelStopsTheTaskAtItsNextSleepAndRunsItsGuards) {
  ThreadPool pool("t", 0);
  std::atomic<bool> guard_ran{false};
  std::atomic<bool> after_sleep{false};
  std::latch started(1);
  auto task = spawn(pool, [&] {
    struct Guard {
      std::atomic<bool>& flag;
      ~Guard() { flag = true; }
    } guard{guard_ran};
    started.count_down();
    // sleep_for is the wait point where cancel takes effect. It throws OperationDiscarded, so
    // Guard's destructor runs and the next line never runs.
    sleep_for(1h);
    after_sleep = true;
  });
  started.wait();
  task.cancel();
  EXPECT_THROW(task.get(), OperationDiscarded);
  EXPECT_TRUE(guard_ran);
  EXPECT_FALSE(after_sleep);
}

TEST(TaskTest, TasksInheritTheInjectedSleeper) {
  ThreadPool pool("t", 0);
  RecordingSleeper sleeper;
  // The sleeper is set on this thread; the task runs on a pool thread, so the recorded waits prove
  // spawn carries the context over.
  ScopedContext scope(Context{{}, &sleeper});
  spawn(pool, [] {
    sleep_for(600ms);
    sleep_for(1200ms);
  }).get();
  EXPECT_EQ(sleeper.waits(), (std::vector<Duration>{600ms, 1200ms}));
}

TEST(TaskTest, LinkedTaskStopsWithItsParent) {
  ThreadPool pool("t", 0);
  std::stop_source parent;
  ScopedContext scope(Context{parent.get_token(), nullptr});
  // Only the linked task follows the context's stop token; the unlinked one completes its 20ms
  // sleep after the stop.
  auto child = spawn(pool, [] { sleep_for(1h); }, /*linked=*/true);
  auto unlinked = spawn(pool, [] { sleep_for(20ms); });
  parent.request_stop();
  EXPECT_THROW(child.get(), OperationDiscarded);
  EXPECT_NO_THROW(unlinked.get());
}

TEST(BlockingTest, DiscardedWaitLeavesTheJobRunningWithItsData) {
  ThreadPool pool("b", 4);
  std::stop_source stop;
  std::latch job_started(1);
  std::atomic<bool> release{false};
  auto data = std::make_shared<int>(7);
  std::atomic<int> seen{0};
  std::thread canceller([&] {
    job_started.wait();
    stop.request_stop();
  });
  {
    ScopedContext scope(Context{stop.get_token(), nullptr});
    EXPECT_THROW(run_blocking(
                     [&, data] {
                       job_started.count_down();
                       while (!release) std::this_thread::sleep_for(1ms);
                       seen = *data;
                       return 0;
                     },
                     pool),
                 OperationDiscarded);
  }
  canceller.join();
  data.reset();
  release = true;
  // The pool's destructor runs the job to its end; the job's copy of the data is still alive.
  pool.~ThreadPool();
  new (&pool) ThreadPool("b", 4);
  EXPECT_EQ(seen, 7);
}

TEST(BlockingTest, ResultAndErrorsComeBack) {
  // Without a pool argument, run_blocking still returns the job's value and rethrows its
  // exception.
  EXPECT_EQ(run_blocking([] { return std::string("x"); }), "x");
  EXPECT_THROW(run_blocking([]() -> int { throw std::logic_error("no"); }), std::logic_error);
}

TEST(PoolTest, IdleThreadsEnd) {
  // The third argument is the idle time after which a thread ends; the later spawn shows that the
  // pool starts threads again after that.
  ThreadPool pool("p", 0, 20ms);
  spawn(pool, [] {}).get();
  EXPECT_TRUE(quillon::testing::wait_until([&] { return pool.thread_count() == 0; }));
  EXPECT_EQ(spawn(pool, [] { return 3; }).get(), 3);
}

TEST(PoolTest, BoundedPoolQueuesBeyondItsLimit) {
  ThreadPool pool("p", 2);
  std::atomic<int> running{0}, peak{0};
  std::vector<Task<void>> tasks;
  for (int i = 0; i < 10; ++i) {
    tasks.push_back(spawn(pool, [&] {
      int now = ++running;
      int p = peak.load();
      // The compare_exchange loop raises peak to now unless another task has already stored a
      // higher value.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
    }));
  }
  for (auto& t : tasks) t.get();
  EXPECT_LE(peak.load(), 2);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(WatchTest, VersionCountsEverySendSoARoundTripIsStillAChange) {
  Watch<int> watch(0);
  auto [value, seen] = watch.borrow();
  // Each send bumps the version, even when the value returns to an earlier one, so two sends leave
  // the version at seen + 2.
  watch.send(1);  // pause
  watch.send(0);  // resume: same value as before
  EXPECT_TRUE(watch.changed(seen));
  auto change = watch.wait_changed(seen);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->first, 0);
  EXPECT_EQ(change->second, seen + 2);
  EXPECT_FALSE(watch.changed(change->second));
}

TEST(WatchTest, CloseWakesAWaiterAndRefusesFurtherSends) {
  Watch<int> watch(0);
  std::thread closer([&] {
    std::this_thread::sleep_for(10ms);
    watch.close();
  });
  // Closing wakes the waiter with an empty result; later sends return false and leave the value
  // unchanged.
  EXPECT_FALSE(watch.wait_changed(0));
  closer.join();
  EXPECT_FALSE(watch.send(5));
  EXPECT_EQ(watch.borrow().first, 0);
}

TEST(WatchTest, WaitEndsOnStopRequest) {
  Watch<int> watch(0);
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_FALSE(watch.wait_changed(0, stop.get_token()));
  stopper.join();
}

TEST(PoisonMutexTest, HolderThatThrowsPoisonsTheLock) {
  PoisonMutex<std::vector<int>> m;
  {
    auto r = m.lock();
    EXPECT_FALSE(r.poisoned());
    r->push_back(1);
  }
  EXPECT_FALSE(m.is_poisoned());
  // Throwing while r is held poisons the lock, yet the push made before the throw is kept.
  try {
    auto r = m.lock();
    r->push_back(2);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto r = m.lock();
  EXPECT_TRUE(r.poisoned());
  EXPECT_EQ(*r, (std::vector<int>{1, 2}));  // the value is still reachable
}

// The lock is taken and released inside a destructor that runs during unwinding, and that does not
// count as a holder failing.
TEST(PoisonMutexTest, LockTakenDuringAnUnwindIsNotPoisonedByIt) {
  PoisonMutex<int> m;
  struct LocksInDestructor {
    PoisonMutex<int>& m;
    ~LocksInDestructor() { *m.lock() = 5; }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 5);
}

TEST(TimerTest, OneShotRepeatingAndCancel) {
  TimerQueue queue;
  std::latch fired(1);
  std::atomic<int> ticks{0};
  std::atomic<bool> cancelled_ran{false};
  queue.schedule_after(1ms, [&] { fired.count_down(); });
  auto never = queue.schedule_after(1h, [&] { cancelled_ran = true; });
  {
    ScopedTicker ticker(queue, 1ms, [&] { ++ticks; });
    fired.wait();
    while (ticks < 3) std::this_thread::sleep_for(1ms);
  }
  int after = ticks;
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks, after);  // the ticker stopped with its scope
  EXPECT_TRUE(queue.cancel(never));
  EXPECT_FALSE(cancelled_ran);
}

TEST(WaitTest, ProcessWaitReapsAndIsAWaitPoint) {
  pid_t quick = fork();
  // The child exits at once with 3, which wait_process must reap and return as a normal exit
  // status.
  if (quick == 0) _exit(3);
  int status = wait_process(quick);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  pid_t slow = fork();
  if (slow == 0) {
    // This child waits in pause until it gets a signal, so only the stop can end wait_process.
    pause();
    _exit(0);
  }
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  {
    ScopedContext scope(Context{stop.get_token(), nullptr});
    EXPECT_THROW(wait_process(slow), OperationDiscarded);
  }
  stopper.join();
  ::kill(slow, SIGKILL);
  // The child is killed and reaped here so no zombie process is left.
  EXPECT_EQ(::waitpid(slow, nullptr, 0), slow);
}

TEST(WaitTest, ReadableTimesOutAndSeesData) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe is empty, so the wait times out and returns false; after one byte is written it
  // returns true.
  EXPECT_FALSE(wait_readable(fds[0], 5ms));
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(wait_readable(fds[0], 5ms));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace quillon::runtime::runtime_test
