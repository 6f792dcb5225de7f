#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace quillon::runtime {

// One thread that runs callbacks at their due time (steady clock). Callbacks run on the timer thread and
// must be short; a repeating timer reschedules itself after each run.
class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = std::uint64_t;

  TimerQueue();
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  Id schedule_after(std::chrono::milliseconds delay, std::function<void()> callback);
  // Runs `callback` every `period`, the first time after one period.
  Id schedule_every(std::chrono::milliseconds period, std::function<void()> callback);
  // Cancels a timer; when its callback is running on the timer thread, waits for it to return (unless called
  // from that callback). Returns false when the timer was unknown or had already fired for the last time.
  bool cancel(Id id);

 private:
  struct Entry {
    Id id;
    std::chrono::milliseconds period;  // zero for a one-shot timer
    std::function<void()> callback;
  };
  void loop(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::multimap<Clock::time_point, Entry> due_;
  Id next_id_ = 1;
  Id running_ = 0;
  bool running_cancelled_ = false;
  std::jthread thread_;
};

TimerQueue& timers();

// A repeating timer owned by a scope: cancelled (and waited for) when the scope ends.
class ScopedTicker {
 public:
  ScopedTicker(TimerQueue& queue, std::chrono::milliseconds period, std::function<void()> callback)
      : queue_(queue), id_(queue.schedule_every(period, std::move(callback))) {}
  ~ScopedTicker() { queue_.cancel(id_); }
  ScopedTicker(const ScopedTicker&) = delete;
  ScopedTicker& operator=(const ScopedTicker&) = delete;

 private:
  TimerQueue& queue_;
  TimerQueue::Id id_;
};

}  // namespace quillon::runtime
