/*
 * Runs posted jobs on threads it creates on demand, with one mutex guarding the queue, both thread
 * lists and the idle and running counts. A post wakes an idle worker when enough are waiting, or
 * else starts a thread up to the limit. Workers leave after idling for idle_linger and park their
 * own handle in finished_, where a later post or the destructor joins it.
 */
#include "runtime/pool.h"

namespace quillon::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_linger)
    : name_(std::move(name)), max_threads_(max_threads), idle_linger_(idle_linger) {}

ThreadPool::~ThreadPool() {
  std::list<std::thread> all;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_cv_.notify_all();
    // Workers drain the queue before they leave; each moves itself to `finished_` on the way out.
    work_cv_.wait(lock, [&] { return threads_.empty(); });
    all.splice(all.end(), finished_);
  }
  for (auto& t : all) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  reap_finished_locked(lock);
  jobs_.push_back(std::move(job));
  // Example: two idle workers and two queued jobs after this push means a notify is enough and no
  // thread is added.
  if (idle_ >= jobs_.size()) {
    work_cv_.notify_one();
    return;
  }
  if (max_threads_ == 0 || threads_.size() < max_threads_) {
    threads_.emplace_back();
    // The list entry exists before the thread starts, and the worker gets its iterator so it can
    // splice itself into finished_; list iterators stay valid across other inserts and splices.
    auto self = std::prev(threads_.end());
    *self = std::thread([this, self] { worker_loop(self); });
  } else {
    work_cv_.notify_one();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t ThreadPool::pending_jobs() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() + running_;
}

bool ThreadPool::wait_idle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return idle_cv_.wait_for(lock, timeout, [&] { return jobs_.empty() && running_ == 0; });
}

void ThreadPool::reap_finished_locked(std::unique_lock<std::mutex>& lock) {
  if (finished_.empty()) return;
  std::list<std::thread> done;
  done.splice(done.end(), finished_);
  // Joined unlocked: a thread in finished_ may still hold the mutex until its worker_loop returns.
  lock.unlock();
  for (auto& t : done) t.join();
  lock.lock();
}

void ThreadPool::worker_loop(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      try {
        job();  // spawn and run_blocking keep their exceptions for the waiter
      } catch (...) {
      }
      // Destroys the job's captures outside the mutex and before the job stops counting as
      // running.
      job = nullptr;
      lock.lock();
      if (--running_ == 0 && jobs_.empty()) idle_cv_.notify_all();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_cv_.wait_for(lock, idle_linger_, [&] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woke) break;
  }
  // Hand this thread's handle to whoever joins next (a later post or the destructor).
  finished_.splice(finished_.end(), threads_, self);
  // Also wakes the destructor, which waits for threads_ to empty.
  work_cv_.notify_all();
}

ThreadPool& task_pool() {
  static ThreadPool pool("tasks", 0);
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("blocking", 64);
  return pool;
}

}  // namespace quillon::runtime
