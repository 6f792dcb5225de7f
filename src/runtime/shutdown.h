#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

#include "runtime/pool.h"

// The end of the program. Work that outlives the request that started it (command tasks, the presence
// heartbeat, a game's exit watcher, presence updates) runs as tracked work: under a stop token that the
// program's end requests, so that every such job unwinds at its next wait point, and counted, so that the
// end can wait for it. Every program's main ends through `finish_program` (or, for the window, through
// `stop_background_work` before its `_Exit`), so no job of its own runs once static objects are destroyed.
namespace quillon::runtime {

// How long the program's end waits, in all, for its tracked work to end.
inline constexpr std::chrono::milliseconds kShutdownBudget{2000};

// A set of running jobs that can be asked to stop together and waited for with a bound.
class WorkTracker {
 public:
  WorkTracker() = default;
  // Stops and waits for every job without a bound (a tracker of a test; the program's own is never destroyed).
  ~WorkTracker();
  WorkTracker(const WorkTracker&) = delete;
  WorkTracker& operator=(const WorkTracker&) = delete;

  // Runs `job` on `pool` under this tracker's stop token and the caller's sleeper (not the caller's stop: the
  // job outlives its caller). False, with `job` dropped unrun, once the stop was requested.
  bool post(ThreadPool& pool, std::function<void()> job);
  // The same on a new plain thread of its own, for a job that blocks for long (a game's exit watcher). False
  // when the stop was requested or no thread could be made; `job` was not run.
  bool start_thread(std::function<void()> job);

  // Asks every job to stop (later starts are refused), then waits until all have ended or `budget` has
  // passed. Threads whose job has ended are joined; the others are left to end on their own. True when
  // every job has ended.
  bool stop_and_wait(std::chrono::milliseconds budget);
  // Asks every job to stop without waiting.
  void request_stop();

  bool stop_requested() const { return stop_.stop_requested(); }
  std::stop_token stop_token() const { return stop_.get_token(); }
  std::size_t running() const;

 private:
  void job_ended();
  void thread_ended(std::list<std::thread>::iterator self);
  std::list<std::thread> take_finished_locked();

  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::stop_source stop_;
  bool refusing_ = false;
  std::size_t running_ = 0;
  std::list<std::thread> threads_;
  std::list<std::thread> finished_;
};

// The program's tracked work (created on first use, never destroyed).
WorkTracker& background_work();

// Asks the program's tracked work to stop and waits for it, `kShutdownBudget` in all. True when nothing of
// the program's own runs any more: every tracked job has ended and neither shared pool has a job under way.
bool stop_background_work(std::chrono::milliseconds budget = kShutdownBudget);

// The last step of a main: stops the tracked work as above (`budget` in all) and flushes the standard streams. Returns
// `exit_code` when nothing runs any more, so that main returns it and the static objects are destroyed with
// nobody left to use them; otherwise ends the process here with `exit_code` without destroying anything,
// so that a job still running never meets a destroyed object.
int finish_program(int exit_code, std::chrono::milliseconds budget = kShutdownBudget);

}  // namespace quillon::runtime
