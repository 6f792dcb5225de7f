#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <stop_token>
#include <vector>

#include "runtime/cancel.h"
#include "runtime/stream.h"

namespace quillon::runtime {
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

}  // namespace
}  // namespace quillon::runtime
