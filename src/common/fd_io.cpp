/*
 * Thin wrappers over POSIX descriptor calls: a write loop that finishes partial writes, a
 * non-blocking whole-file lock tied to the open file description, and a best-effort flush of a
 * folder's entries. Tests can make write_all fail on chosen descriptors. set_write_fault_for_test
 * stores a callback behind a mutex and sets an atomic flag, and write_all consults both before its
 * first write.
 */
#include "common/fd_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace quillon {

namespace {

// Set only while a callback is installed, so write_all pays one atomic load and never takes the
// mutex in normal runs.
std::atomic<bool> fault_set{false};
std::mutex fault_mutex;
std::function<int(int)>& write_fault() {
  static std::function<int(int)> fault;
  return fault;
}

// The error number a test wants this write to fail with; 0 when none.
int injected_fault(int fd) {
  // No fault installed: the mutex is skipped entirely.
  if (!fault_set.load(std::memory_order_acquire)) return 0;
  std::function<int(int)> fault;
  {
    std::lock_guard lock(fault_mutex);
    // The callback is copied under the lock and called after the lock is released, so a callback
    // that itself calls set_write_fault_for_test does not deadlock on the non-recursive mutex.
    fault = write_fault();
  }
  return fault ? fault(fd) : 0;
}

}  // namespace

namespace detail {
void set_write_fault_for_test(std::function<int(int fd)> fault) {
  std::lock_guard lock(fault_mutex);
  fault_set.store(static_cast<bool>(fault), std::memory_order_release);
  write_fault() = std::move(fault);
}
}  // namespace detail

bool write_all(int fd, std::string_view bytes) {
  if (const int fault = injected_fault(fd); fault != 0) {
    errno = fault;
    return false;
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that accepts zero bytes would otherwise loop forever, so it counts as a failure.
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int lock_open_file(int fd, bool exclusive) {
  // Zeroed l_start and l_len cover the whole file from offset 0 to its end, however it grows; OFD
  // locks also require l_pid to be 0.
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty path means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace quillon
