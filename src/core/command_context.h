#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/time.h"

namespace quillon::core {

// Where the dispatcher runs its task commands. `post` returns at once; the task runs on another thread.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void post(std::function<void()> task) = 0;
};

// Result of a system query: the value, or the system's error text.
template <typename T>
struct QueryResult {
  std::optional<T> value;
  std::string error;
};

// The computer's memory and processors, as the memory and edition advice reads them.
class SystemQueries {
 public:
  virtual ~SystemQueries() = default;
  // Total physical memory in MiB (bytes >> 20), or the system's error text.
  virtual QueryResult<std::uint64_t> total_memory_mb() const = 0;
  // Number of logical processors online; 0 when the system does not know.
  virtual QueryResult<std::uint32_t> logical_processors() const = 0;
};

// Opens a folder or a URL with the system's default handler, detached. Returns the error text on failure.
using Opener = std::function<std::optional<std::string>(const std::string& target)>;

// What the dispatcher and the system commands take from the outside world. Every member left empty gets the
// real implementation (the runtime's task pool, Linux system queries, the platform opener, the system clock).
struct DispatcherOptions {
  std::shared_ptr<TaskRunner> tasks;
  std::shared_ptr<const SystemQueries> system;
  Opener open;
  std::shared_ptr<const Clock> clock;
};

}  // namespace quillon::core
