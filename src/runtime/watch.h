#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace quillon::runtime {

// A watched value with a version counter: every `send` bumps the version, even when it sends the same
// value, so a waiter that remembers the version it has seen never misses a change ("pause" then "resume"
// before the waiter looks is still a change). Closing wakes every waiter.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}

  // Stores a value and wakes the waiters; returns false (and stores nothing) once closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      value_ = std::move(value);
      ++version_;
    }
    cv_.notify_all();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // The current value and its version.
  std::pair<T, std::uint64_t> borrow() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // True when a value newer than version `seen` was sent.
  bool changed(std::uint64_t seen) const {
    std::lock_guard lock(mutex_);
    return version_ > seen;
  }

  // Waits until a value newer than `seen` arrives (returned with its version), the watch is closed or
  // `stop` is requested (both: nothing).
  std::optional<std::pair<T, std::uint64_t>> wait_changed(std::uint64_t seen, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [&] { return version_ > seen || closed_; });
    if (version_ > seen) return std::make_pair(value_, version_);
    return std::nullopt;
  }

  // As `wait_changed`, giving up after `timeout`.
  template <class Rep, class Period>
  std::optional<std::pair<T, std::uint64_t>> wait_changed_for(std::uint64_t seen,
                                                              std::chrono::duration<Rep, Period> timeout,
                                                              std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, stop, timeout, [&] { return version_ > seen || closed_; });
    if (version_ > seen) return std::make_pair(value_, version_);
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace quillon::runtime
