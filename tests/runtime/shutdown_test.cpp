/*
 * Covers WorkTracker shutdown and ThreadPool idleness. Work started through the tracker, on a pool
 * or on its own thread, is counted in running(). stop_and_wait then unwinds any job blocked at a
 * wait point, reports whether all jobs ended within the budget, and makes later post and
 * start_thread calls fail. A posted job keeps the caller's sleeper but not its stop token.
 * pending_jobs counts both queued and running jobs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/shutdown.h"
#include "runtime/sleep.h"
#include "runtime/wait.h"

namespace quillon::runtime::shutdown_test {
namespace {

using namespace std::chrono_literals;

// Sets the flag when destroyed, so a test can see that its job was unwound.
struct Guard {
  std::atomic<bool>& ran;
  ~Guard() { ran = true; }
};

TEST(WorkTracker, TheStopUnwindsPoolJobsAndThreadsAtTheirWaitsAndRefusesLaterWork) {
  ThreadPool pool("t", 0);
  WorkTracker work;
  std::atomic<bool> pool_unwound{false}, thread_unwound{false};
  std::latch started(2);
  int never[2];
  // Nothing is ever written to this pipe, so wait_readable blocks until the stop arrives.
  ASSERT_EQ(::pipe(never), 0);
  ASSERT_TRUE(work.post(pool, [&] {
    Guard guard{pool_unwound};
    started.count_down();
    sleep_for(1h);
  }));
  ASSERT_TRUE(work.start_thread([&, fd = never[0]] {
    Guard guard{thread_unwound};
    started.count_down();
    wait_readable(fd);
  }));
  started.wait();
  EXPECT_EQ(work.running(), 2u);

  EXPECT_TRUE(work.stop_and_wait(30s));
  EXPECT_TRUE(pool_unwound);
  EXPECT_TRUE(thread_unwound);
  EXPECT_EQ(work.running(), 0u);

  std::atomic<bool> ran{false};
  // After the stop both entry points refuse work; wait_idle confirms the pool ran nothing
  // afterwards.
  EXPECT_FALSE(work.post(pool, [&] { ran = true; }));
  EXPECT_FALSE(work.start_thread([&] { ran = true; }));
  EXPECT_TRUE(pool.wait_idle(30s));
  EXPECT_FALSE(ran);
  ::close(never[0]);
  ::close(never[1]);
}

TEST(WorkTracker, AJobThatIgnoresTheStopIsLeftRunningOnceTheBudgetHasPassed) {
  WorkTracker work;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> ended{false};
  ASSERT_TRUE(work.start_thread([released, &ended] {
    // The job does not check the stop token, so only release.set_value ends it.
    released.wait();  // not a wait point
    ended = true;
  }));
  const auto before = std::chrono::steady_clock::now();
  // The 50ms budget passes while the job is still running, so stop_and_wait returns false; the 20s
  // check shows it did not wait for the job.
  EXPECT_FALSE(work.stop_and_wait(50ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  EXPECT_EQ(work.running(), 1u);
  EXPECT_FALSE(ended);
  release.set_value();  // the destructor waits for it
}

TEST(WorkTracker, AJobKeepsItsCallersSleeperButNotItsCallersStop) {
  ThreadPool pool("t", 0);
  WorkTracker work;
  RecordingSleeper sleeper;
  std::stop_source caller;
  // The caller's stop is requested before posting; the job's sleep still completes, so that stop
  // did not carry over.
  caller.request_stop();
  std::promise<bool> slept;
  {
    ScopedContext scope(Context{caller.get_token(), &sleeper});
    ASSERT_TRUE(work.post(pool, [&] {
      try {
        sleep_for(5s);
        slept.set_value(true);
      } catch (const OperationDiscarded&) {
        slept.set_value(false);
      }
    }));
  }
  auto result = slept.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  // The recorded 5s wait equals Duration(5000), so Duration counts milliseconds.
  EXPECT_EQ(sleeper.waits(), std::vector<Duration>{Duration(5000)});
}

TEST(ThreadPoolIdle, CountsQueuedAndRunningJobsUntilTheyEnd) {
  // With one thread the second job can only queue behind the first, so pending_jobs counts one
  // running job and one queued job.
  ThreadPool pool("t", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch first_started(1);
  pool.post([released, &first_started] {
    first_started.count_down();
    released.wait();
  });
  pool.post([] {});
  first_started.wait();
  EXPECT_EQ(pool.pending_jobs(), 2u);
  EXPECT_FALSE(pool.wait_idle(10ms));
  release.set_value();
  EXPECT_TRUE(pool.wait_idle(30s));
  EXPECT_EQ(pool.pending_jobs(), 0u);
}

}  // namespace
}  // namespace quillon::runtime::shutdown_test
