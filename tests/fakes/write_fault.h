#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "common/fd_io.h"

// Writes that fail on purpose, as on a disk that fills: for the tests of what a download does then.
namespace quillon::testing {

// The path an open descriptor names, or an empty path when it cannot be read.
inline std::filesystem::path path_of_fd(int fd) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::filesystem::path() : target;
}

// While it lives, every write_all first asks `fault` with the path of the file it writes; an answer other
// than 0 is the error number that write fails with.
class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(std::function<int(const std::filesystem::path&)> fault) {
    ::quillon::detail::set_write_fault_for_test([fault = std::move(fault)](int fd) { return fault(path_of_fd(fd)); });
  }
  ~ScopedWriteFault() { ::quillon::detail::set_write_fault_for_test({}); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

}  // namespace quillon::testing
