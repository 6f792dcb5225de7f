/*
 * Runs posted tasks on a fixed set of threads that share one mutex-guarded queue, taking them in
 * arrival order. post wakes one worker; the destructor sets stopping_ and wakes them all.
 */
#include "core/worker_pool.h"

namespace quillon::core {

WorkerPool::WorkerPool(std::size_t threads) {
  // Asking for zero threads still gives one, so posted tasks always have a worker.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Returns only once stopping and the queue is drained, so tasks queued before destruction
      // still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace quillon::core
