/*
 * Provides the real sleeper, which waits on a private condition variable until the duration passes
 * or stop is requested, a recording sleeper that only logs durations, and the sleep_for wait point
 * that picks one from the thread's context.
 */
#include "runtime/sleep.h"

#include <condition_variable>

namespace quillon::runtime {

bool RealSleeper::sleep_for(Duration duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Returns true when the predicate (never true) did not fire: only a stop request ends it early.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

RealSleeper& real_sleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

bool RecordingSleeper::sleep_for(Duration duration, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::lock_guard lock(mutex_);
  waits_.push_back(duration);
  return true;
}

std::vector<Duration> RecordingSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

Duration RecordingSleeper::total() const {
  std::lock_guard lock(mutex_);
  Duration sum{0};
  for (auto w : waits_) sum += w;
  return sum;
}

void sleep_for(Duration duration) {
  const Context& context = current_context();
  throw_if_discarded();
  Sleeper& sleeper = context.sleeper ? *context.sleeper : real_sleeper();
  if (!sleeper.sleep_for(duration, context.stop)) throw OperationDiscarded();
  // Catches a stop requested after the sleeper's own check, for example during a recorded wait.
  throw_if_discarded();
}

}  // namespace quillon::runtime
