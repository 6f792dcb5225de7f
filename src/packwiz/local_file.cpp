#include "packwiz/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace quillon::packwiz {

PackResult<std::string> read_local_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refused(os_error_text(errno));
  std::string content;
  std::string failure;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = os_error_text(errno);
      break;
    }
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
      failure = std::string(kFileTooLarge);
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!failure.empty()) return refused(std::move(failure));
  return content;
}

}  // namespace quillon::packwiz
