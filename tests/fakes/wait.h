#pragma once

#include <chrono>
#include <thread>

namespace quillon::testing {

// Polls `done` until it holds or `bound` has passed, and tells whether it held. For states that nothing
// signals (a thread count, another program's port, a descriptor closed by the other side); the default
// bound is generous enough for a machine loaded with other work.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillon::testing
