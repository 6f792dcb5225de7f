#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

#include "runtime/cancel.h"

namespace quillon::runtime {

using Duration = std::chrono::milliseconds;

// Timed waits of operations. Tests install a sleeper that records the waits and returns at once.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `duration`; returns false when `stop` was requested before the time was up.
  virtual bool sleep_for(Duration duration, std::stop_token stop) = 0;
};

// Waits on a condition variable that a stop request wakes at once.
class RealSleeper final : public Sleeper {
 public:
  bool sleep_for(Duration duration, std::stop_token stop) override;
};

RealSleeper& real_sleeper();

// Records every requested wait and returns at once (tests).
class RecordingSleeper final : public Sleeper {
 public:
  bool sleep_for(Duration duration, std::stop_token stop) override;
  std::vector<Duration> waits() const;
  Duration total() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Duration> waits_;
};

// A wait point: waits `duration` with the calling thread's context (its sleeper and stop token) and throws
// `OperationDiscarded` when the operation is stopped before or during the wait.
void sleep_for(Duration duration);

}  // namespace quillon::runtime
