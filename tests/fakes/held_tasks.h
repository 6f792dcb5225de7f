#pragma once

#include <deque>
#include <functional>
#include <utility>

#include "core/command_context.h"

namespace quillon::testing {

// Holds posted command tasks until the test runs them, so a test sees what happened before invoke_handler
// returned.
class HeldTasks final : public core::TaskRunner {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  std::deque<std::function<void()>> tasks;
};

}  // namespace quillon::testing
