#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/cancel.h"

namespace quillon::runtime {

// A pool of worker threads that grows when every thread is busy (up to `max_threads`, 0 for no limit) and
// lets idle threads end after `idle_linger`. The destructor runs the queued jobs and joins every thread.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads,
             std::chrono::milliseconds idle_linger = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::function<void()> job);

  std::size_t thread_count() const;
  // Jobs queued or running: zero when no job of this pool is under way.
  std::size_t pending_jobs() const;
  // Waits until no job is queued or running, at most `timeout`; true when none is.
  bool wait_idle(std::chrono::milliseconds timeout) const;
  const std::string& name() const { return name_; }

 private:
  void worker_loop(std::list<std::thread>::iterator self);
  void reap_finished_locked(std::unique_lock<std::mutex>& lock);

  std::string name_;
  std::size_t max_threads_;
  std::chrono::milliseconds idle_linger_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  mutable std::condition_variable idle_cv_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::list<std::thread> finished_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

// The pool for command tasks: any number of tasks may run at once.
ThreadPool& task_pool();
// The pool for blocking work: files, archives, hashing, child processes. At most 64 threads (further jobs wait
// in its queue); its threads are its own, so blocking work never holds a command task's thread.
ThreadPool& blocking_pool();

namespace detail {

template <class T>
struct Completion {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;

  void set_value(T v) {
    {
      std::lock_guard lock(mutex);
      value.emplace(std::move(v));
      done = true;
    }
    cv.notify_all();
  }
  void set_error(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      error = std::move(e);
      done = true;
    }
    cv.notify_all();
  }
};

struct Unit {};

template <class F>
using ResultOf = std::invoke_result_t<F>;

template <class F>
using Stored = std::conditional_t<std::is_void_v<ResultOf<F>>, Unit, ResultOf<F>>;

template <class T, class F>
void run_into(const std::shared_ptr<Completion<T>>& completion, F& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      completion->set_value(Unit{});
    } else {
      completion->set_value(f());
    }
  } catch (...) {
    completion->set_error(std::current_exception());
  }
}

template <class R, class T>
R take(Completion<T>& completion) {
  if (completion.error) std::rethrow_exception(completion.error);
  if constexpr (!std::is_void_v<R>) return std::move(*completion.value);
}

}  // namespace detail

// A task running on a pool with its own stop source. `cancel` asks it to stop at its next wait point;
// `get` waits for its end (also after a cancel, so that its guards have run) and returns its result or
// rethrows its exception (`OperationDiscarded` for a discarded task).
template <class R>
class Task {
 public:
  using Stored = std::conditional_t<std::is_void_v<R>, detail::Unit, R>;

  Task() = default;
  Task(std::shared_ptr<detail::Completion<Stored>> completion, std::shared_ptr<std::stop_source> stop)
      : completion_(std::move(completion)), stop_(std::move(stop)) {}

  bool valid() const { return completion_ != nullptr; }
  void cancel() { stop_->request_stop(); }
  std::stop_token stop_token() const { return stop_->get_token(); }

  bool done() const {
    std::lock_guard lock(completion_->mutex);
    return completion_->done;
  }

  void wait() const {
    std::unique_lock lock(completion_->mutex);
    completion_->cv.wait(lock, [&] { return completion_->done; });
  }

  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(completion_->mutex);
    return completion_->cv.wait_for(lock, timeout, [&] { return completion_->done; });
  }

  R get() {
    wait();
    return detail::take<R>(*completion_);
  }

 private:
  std::shared_ptr<detail::Completion<Stored>> completion_;
  std::shared_ptr<std::stop_source> stop_;
};

// Starts `f` on `pool` as a task. The task inherits the caller's sleeper; its stop source is its own and
// also follows the caller's stop token when `linked` is true.
template <class F>
auto spawn(ThreadPool& pool, F f, bool linked = false) -> Task<detail::ResultOf<F>> {
  using R = detail::ResultOf<F>;
  using S = detail::Stored<F>;
  auto completion = std::make_shared<detail::Completion<S>>();
  auto stop = std::make_shared<std::stop_source>();
  Context parent = current_context();
  auto link = linked ? std::make_shared<LinkedStopSource>(parent.stop) : nullptr;
  Sleeper* sleeper = parent.sleeper;
  pool.post([completion, stop, link, sleeper, f = std::move(f)]() mutable {
    // A linked task stops with either source: a second linked source joins the task's own and the parent's.
    LinkedStopSource own(stop->get_token());
    std::unique_ptr<std::stop_callback<std::function<void()>>> from_parent;
    if (link) {
      from_parent = std::make_unique<std::stop_callback<std::function<void()>>>(
          link->token(), std::function<void()>([&own] { own.request_stop(); }));
    }
    ScopedContext scope(Context{own.token(), sleeper});
    detail::run_into(completion, f);
  });
  return Task<R>(std::move(completion), std::move(stop));
}

// Runs `f` on the blocking pool and waits for it as a wait point: when the calling operation is stopped
// the wait ends with `OperationDiscarded` and the job runs on to its end with its result dropped (it sees
// the caller's stop token as a soft signal). Whatever the job uses must be owned by `f`.
template <class F>
auto run_blocking(F f, ThreadPool& pool = blocking_pool()) -> detail::ResultOf<F> {
  using R = detail::ResultOf<F>;
  using S = detail::Stored<F>;
  auto completion = std::make_shared<detail::Completion<S>>();
  Context parent = current_context();
  pool.post([completion, parent, f = std::move(f)]() mutable {
    ScopedContext scope(parent);
    detail::run_into(completion, f);
  });
  std::unique_lock lock(completion->mutex);
  if (!completion->cv.wait(lock, parent.stop, [&] { return completion->done; })) {
    throw OperationDiscarded();
  }
  return detail::take<R>(*completion);
}

}  // namespace quillon::runtime
