/*
 * Runs timer callbacks on one background thread: `due_` keeps pending entries ordered by due time,
 * and `loop` takes the earliest due one, runs it with the mutex released and puts a repeating one
 * back afterwards. `cancel` either erases a pending entry or, when that entry is the one running
 * now (`running_`, where 0 means none because ids start at 1), marks it so `loop` does not put it
 * back.
 */
#include "runtime/timer.h"

namespace quillon::runtime {

// `thread_` is declared last, so the mutex, condition variable and map exist before `loop` starts.
TimerQueue::TimerQueue() : thread_([this](std::stop_token stop) { loop(stop); }) {}

TimerQueue::~TimerQueue() {
  thread_.request_stop();
  cv_.notify_all();
}

TimerQueue::Id TimerQueue::schedule_after(std::chrono::milliseconds delay, std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  Id id = next_id_++;
  due_.emplace(Clock::now() + delay, Entry{id, std::chrono::milliseconds(0), std::move(callback)});
  cv_.notify_all();
  return id;
}

TimerQueue::Id TimerQueue::schedule_every(std::chrono::milliseconds period, std::function<void()> callback) {
  // A period of zero would read as one-shot in `loop`, so it is raised to 1 ms.
  if (period.count() <= 0) period = std::chrono::milliseconds(1);
  std::lock_guard lock(mutex_);
  Id id = next_id_++;
  due_.emplace(Clock::now() + period, Entry{id, period, std::move(callback)});
  cv_.notify_all();
  return id;
}

bool TimerQueue::cancel(Id id) {
  std::unique_lock lock(mutex_);
  for (auto it = due_.begin(); it != due_.end(); ++it) {
    if (it->second.id == id) {
      due_.erase(it);
      return true;
    }
  }
  // A running entry is no longer in `due_`. Waiting from the timer thread itself would block
  // forever on its own callback.
  if (running_ == id) {
    running_cancelled_ = true;
    if (std::this_thread::get_id() != thread_.get_id()) {
      cv_.wait(lock, [&] { return running_ != id; });
    }
    return true;
  }
  return false;
}

void TimerQueue::loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (due_.empty()) {
      cv_.wait(lock, stop, [&] { return !due_.empty(); });
      continue;
    }
    auto first = due_.begin();
    if (first->first > Clock::now()) {
      auto at = first->first;
      // The wait ends early only when an entry due before `at` arrives; later entries cannot
      // change what runs next.
      cv_.wait_until(lock, stop, at, [&] { return !due_.empty() && due_.begin()->first < at; });
      continue;
    }
    Entry entry = std::move(first->second);
    due_.erase(first);
    running_ = entry.id;
    running_cancelled_ = false;
    lock.unlock();
    try {
      entry.callback();
    } catch (...) {
    }
    lock.lock();
    // The next run is counted from the end of this one, so a 100 ms callback every 1000 ms runs
    // about every 1100 ms.
    if (entry.period.count() > 0 && !running_cancelled_) {
      due_.emplace(Clock::now() + entry.period, std::move(entry));
    }
    running_ = 0;
    cv_.notify_all();
  }
}

TimerQueue& timers() {
  static TimerQueue queue;
  return queue;
}

}  // namespace quillon::runtime
