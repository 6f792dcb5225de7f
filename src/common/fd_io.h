#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

// Small helpers over file descriptors shared by the code that writes files itself.
namespace quillon {

// An owned file descriptor, closed at scope end unless released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor now; false (errno tells why) when the close reports an error.
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, retrying after interruptions. False on any failure (errno tells which),
// including a write that accepts nothing.
bool write_all(int fd, std::string_view bytes);

namespace detail {
// Tests: `fault` sees the descriptor of each write_all before it writes and answers an error number that
// write then fails with (0: it writes). Nothing: no fault.
void set_write_fault_for_test(std::function<int(int fd)> fault);
}  // namespace detail

// Locks the whole file for this open file description (F_OFD_SETLK: not for the process, as a classic record
// lock would, so that a sweep in this process sees the writers of this process too), shared or exclusive,
// without waiting; 0 or the errno value (EAGAIN or EACCES: another description holds a conflicting lock).
// The lock goes when the description's last descriptor is closed.
int lock_open_file(int fd, bool exclusive);

// Flushes a folder's entries to disk, so that a rename inside it survives a crash. Best effort.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillon
