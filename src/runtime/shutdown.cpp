#include "runtime/shutdown.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quillon::runtime {

WorkTracker::~WorkTracker() {
  request_stop();
  std::list<std::thread> all;
  {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [&] { return running_ == 0 && threads_.empty(); });
    all = take_finished_locked();
  }
  for (auto& thread : all) thread.join();
}

bool WorkTracker::post(ThreadPool& pool, std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (refusing_) return false;
    ++running_;
  }
  Context context{stop_.get_token(), current_context().sleeper};
  pool.post([this, context = std::move(context), job = std::move(job)]() mutable {
    {
      ScopedContext scope(context);
      try {
        job();
      } catch (...) {
        // Tracked work keeps nothing for anybody: what it throws (its discard included) ends it.
      }
      job = nullptr;  // what the job owns is gone before it counts as ended
    }
    job_ended();
  });
  return true;
}

bool WorkTracker::start_thread(std::function<void()> job) {
  std::list<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    if (refusing_) return false;
    finished = take_finished_locked();
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    Context context{stop_.get_token(), current_context().sleeper};
    try {
      *self = std::thread([this, self, context = std::move(context), job = std::move(job)]() mutable {
        {
          ScopedContext scope(context);
          try {
            job();
          } catch (...) {
          }
          job = nullptr;
        }
        thread_ended(self);
      });
    } catch (const std::system_error&) {
      threads_.erase(self);
      lock.unlock();
      for (auto& thread : finished) thread.join();
      return false;
    }
    ++running_;
  }
  for (auto& thread : finished) thread.join();
  return true;
}

void WorkTracker::request_stop() {
  {
    std::lock_guard lock(mutex_);
    refusing_ = true;
  }
  // Outside the lock: the stop callbacks (transfers, waits) run here.
  stop_.request_stop();
}

bool WorkTracker::stop_and_wait(std::chrono::milliseconds budget) {
  request_stop();
  std::list<std::thread> finished;
  bool all_ended = false;
  {
    std::unique_lock lock(mutex_);
    all_ended = ended_cv_.wait_for(lock, budget, [&] { return running_ == 0; });
    finished = take_finished_locked();
  }
  for (auto& thread : finished) thread.join();
  return all_ended;
}

std::size_t WorkTracker::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void WorkTracker::job_ended() {
  std::lock_guard lock(mutex_);
  --running_;
  ended_cv_.notify_all();
}

void WorkTracker::thread_ended(std::list<std::thread>::iterator self) {
  // The handle goes to whoever joins next (a later start, the end of the program or the destructor).
  std::lock_guard lock(mutex_);
  finished_.splice(finished_.end(), threads_, self);
  --running_;
  ended_cv_.notify_all();
}

std::list<std::thread> WorkTracker::take_finished_locked() {
  std::list<std::thread> finished;
  finished.splice(finished.end(), finished_);
  return finished;
}

WorkTracker& background_work() {
  // Never destroyed: a job left running at the end of the program still finds it.
  static WorkTracker* tracker = new WorkTracker();
  return *tracker;
}

bool stop_background_work(std::chrono::milliseconds budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  };
  if (!background_work().stop_and_wait(budget)) return false;
  // A tracked job counts as ended just before its pool job returns; a blocking job whose waiter was stopped
  // runs on to its end.
  return task_pool().wait_idle(left()) && blocking_pool().wait_idle(left());
}

int finish_program(int exit_code, std::chrono::milliseconds budget) {
  const bool quiet = stop_background_work(budget);
  std::fflush(nullptr);
  if (!quiet) std::_Exit(exit_code);
  return exit_code;
}

}  // namespace quillon::runtime
