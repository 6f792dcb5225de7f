/*
 * A Clock that moves only when the test calls set() or advance(). The mutex lets the code under
 * test read it from other threads while the test moves it.
 */
#pragma once

#include <chrono>
#include <mutex>

#include "common/time.h"

namespace quillon::testing {

// A clock whose time the test sets and advances. Starts at 2025-03-01T09:05:00Z.
class FakeClock final : public Clock {
 public:
  FakeClock() : now_(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{9} +
                     std::chrono::minutes{5}) {}
  explicit FakeClock(TimePoint start) : now_(start) {}

  TimePoint now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void set(TimePoint t) {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  template <typename Rep, typename Period>
  void advance(std::chrono::duration<Rep, Period> by) {
    std::lock_guard lock(mutex_);
    // duration_cast truncates toward zero any part finer than TimePoint's own unit.
    now_ += std::chrono::duration_cast<TimePoint::duration>(by);
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
};

}  // namespace quillon::testing
