#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/cancel.h"

namespace quillon::runtime {

// Runs jobs with at most `limit` in flight: they start in list order, the next one whenever one ends, and
// their results come out in completion order. Dropping the stream stops the jobs in flight at their next
// wait point, starts no further job and joins its threads before the destructor returns.
template <class R>
class BoundedStream {
 public:
  BoundedStream(std::size_t limit, std::vector<std::function<R()>> jobs)
      : BoundedStream(limit, std::make_shared<std::vector<std::function<R()>>>(std::move(jobs))) {}

  // Jobs 0 to count - 1, job i being `run(i)`: a long list whose jobs are each made as they start, so that
  // only those in flight hold what they need. `run` is called from several threads at once.
  BoundedStream(std::size_t limit, std::size_t count, std::function<R(std::size_t)> run)
      : state_(std::make_shared<State>()), stop_(current_context().stop) {
    state_->count = count;
    state_->run = std::move(run);
    const std::size_t n = std::min(limit == 0 ? 1 : limit, count);
    Sleeper* sleeper = current_context().sleeper;
    workers_.reserve(n);
    try {
      for (std::size_t i = 0; i < n; ++i) {
        workers_.emplace_back([state = state_, token = stop_.token(), sleeper] {
          ScopedContext scope(Context{token, sleeper});
          run_worker(*state, token);
        });
      }
    } catch (...) {
      stop_.request_stop();
      for (auto& w : workers_) w.join();
      throw;
    }
  }

  ~BoundedStream() {
    stop_.request_stop();
    state_->cv.notify_all();
    for (auto& w : workers_) w.join();
  }

  BoundedStream(const BoundedStream&) = delete;
  BoundedStream& operator=(const BoundedStream&) = delete;

  std::size_t size() const { return state_->count; }

  // The next result in completion order; nothing once every job's result was taken. A wait point of the
  // calling operation. A job that threw anything but OperationDiscarded rethrows here.
  std::optional<R> next() {
    std::stop_token caller = current_context().stop;
    std::unique_lock lock(state_->mutex);
    if (taken_ == state_->count) return std::nullopt;
    bool ready = state_->cv.wait(lock, caller, [&] { return !state_->ready.empty() || state_->error; });
    if (!ready) throw OperationDiscarded();
    if (state_->error) std::rethrow_exception(state_->error);
    R result = std::move(state_->ready.front());
    state_->ready.pop_front();
    ++taken_;
    return result;
  }

  // Like next(), but waits at most `timeout`: nothing when no result came in time (or when every result
  // was already taken, which finished() tells apart). Lets one loop serve results and periodic work.
  template <class Rep, class Period>
  std::optional<R> next_for(std::chrono::duration<Rep, Period> timeout) {
    std::stop_token caller = current_context().stop;
    std::unique_lock lock(state_->mutex);
    if (taken_ == state_->count) return std::nullopt;
    const bool ready =
        state_->cv.wait_for(lock, caller, timeout, [&] { return !state_->ready.empty() || state_->error; });
    if (!ready) {
      if (caller.stop_requested()) throw OperationDiscarded();
      return std::nullopt;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    R result = std::move(state_->ready.front());
    state_->ready.pop_front();
    ++taken_;
    return result;
  }

  // Whether every job's result was taken.
  bool finished() const { return taken_ == state_->count; }

  // Every result, in completion order.
  std::vector<R> collect() {
    std::vector<R> out;
    while (auto r = next()) out.push_back(std::move(*r));
    return out;
  }

  // Stops the jobs in flight and starts no further one (the destructor does this too).
  void stop() { stop_.request_stop(); }

 private:
  struct State {
    std::size_t count = 0;
    std::function<R(std::size_t)> run;
    std::atomic<std::size_t> next_index{0};
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<R> ready;
    std::exception_ptr error;
  };

  static void run_worker(State& state, std::stop_token token) {
    while (!token.stop_requested()) {
      const std::size_t index = state.next_index.fetch_add(1);
      if (index >= state.count) return;
      try {
        R result = state.run(index);
        std::lock_guard lock(state.mutex);
        state.ready.push_back(std::move(result));
      } catch (const OperationDiscarded&) {
        return;
      } catch (...) {
        std::lock_guard lock(state.mutex);
        if (!state.error) state.error = std::current_exception();
      }
      state.cv.notify_all();
    }
  }

  using JobList = std::shared_ptr<std::vector<std::function<R()>>>;

  BoundedStream(std::size_t limit, JobList jobs)
      : BoundedStream(limit, jobs->size(), [jobs](std::size_t i) {
          // Taken out of the list, so that what the job holds goes as soon as it is done.
          const std::function<R()> job = std::move((*jobs)[i]);
          return job();
        }) {}

  std::shared_ptr<State> state_;
  LinkedStopSource stop_;
  std::vector<std::thread> workers_;
  std::size_t taken_ = 0;
};

}  // namespace quillon::runtime
