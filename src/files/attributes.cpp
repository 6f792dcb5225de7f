#include "files/attributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fd_io.h"

namespace quillon::files {

void clear_file_attributes(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  if (S_ISLNK(st.st_mode) || (st.st_mode & S_IWUSR)) return;
  const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
  if (::fchmod(fd, mode) == 0 || errno != EBADF) return;
  // An O_PATH descriptor cannot be changed itself; its entry in /proc names exactly the opened inode.
  // A failure is left for the caller's operation to report.
  (void)::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

void clear_file_attributes(const std::filesystem::path& path) {
  // O_PATH opens a link itself (and reads nothing, so FIFOs and devices are safe to open).
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  clear_file_attributes(fd.get());
}

}  // namespace quillon::files
