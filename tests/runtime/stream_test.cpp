#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <latch>
#include <mutex>
#include <stop_token>
#include <vector>

#include "runtime/cancel.h"
#include "runtime/stream.h"

namespace quillon::runtime::stream_test {
namespace {

using namespace std::chrono_literals;

TEST(BoundedStreamNextFor, TimesOutWhileJobsRunThenServesResultsUntilFinished) {
  std::latch release(1);
  std::vector<std::function<int()>> jobs{[&] {
    release.wait();
    return 7;
  }};
  BoundedStream<int> stream(2, std::move(jobs));

  EXPECT_EQ(stream.next_for(1ms), std::nullopt);
  EXPECT_FALSE(stream.finished());

  release.count_down();
  EXPECT_EQ(stream.next_for(60s), 7);
  EXPECT_TRUE(stream.finished());
  EXPECT_EQ(stream.next_for(60s), std::nullopt);
}

TEST(BoundedStreamNextFor, StoppedCallerIsDiscarded) {
  std::latch release(1);
  std::vector<std::function<int()>> jobs{[&] {
    release.wait();
    return 1;
  }};
  BoundedStream<int> stream(1, std::move(jobs));
  std::stop_source caller;
  caller.request_stop();
  {
    ScopedContext scope(Context{caller.get_token(), nullptr});
    EXPECT_THROW(stream.next_for(60s), OperationDiscarded);
  }
  release.count_down();
}

// A long list made job by job: job i is made only once a slot is free for it, in list order, so that only the
// jobs in flight hold anything.
TEST(BoundedStreamByNumber, MakesEachJobOnlyWhenItStartsInListOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> made;
  std::size_t released = 0;  // jobs below this number may end
  auto run = [&](std::size_t i) {
    std::unique_lock lock(mutex);
    made.push_back(i);
    changed.notify_all();
    changed.wait(lock, [&] { return i < released; });
    return static_cast<int>(i);
  };
  auto made_count = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [&] { return made.size() >= n; });
  };
  // Which jobs were made so far. Two slots take their numbers in list order, but the two jobs then start on
  // two threads at once, and either can note itself first.
  auto made_so_far = [&] {
    std::vector<std::size_t> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  };
  BoundedStream<int> stream(2, 6, run);
  EXPECT_EQ(stream.size(), 6u);

  ASSERT_TRUE(made_count(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(made_so_far(), (std::vector<std::size_t>{0, 1}));  // both slots held: nothing else is made
    released = 1;
  }
  changed.notify_all();
  EXPECT_EQ(stream.next_for(60s), 0);
  ASSERT_TRUE(made_count(3));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(made_so_far(), (std::vector<std::size_t>{0, 1, 2}));  // the next in the list, once a slot is free
    released = 6;
  }
  changed.notify_all();
  std::vector<int> rest = stream.collect();
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(stream.finished());
  std::lock_guard lock(mutex);
  EXPECT_EQ(made_so_far(), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));  // each made once
}

}  // namespace
}  // namespace quillon::runtime::stream_test
