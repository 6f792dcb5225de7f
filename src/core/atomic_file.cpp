/*
 * Writes content to a uniquely named temporary file beside the target, flushes it and renames it
 * over the target, removing the temporary file on every failure after it was created.
 */
#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/os_error.h"

namespace quillon::core {

namespace {

std::string os_text(int error_number) { return os_error_text(error_number); }

}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& target, std::string_view content) {
  // mkostemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
  // NUL-terminated buffer.
  const std::string pattern = target.string() + ".XXXXXX";
  std::vector<char> temp_name(pattern.begin(), pattern.end());
  temp_name.push_back('\0');
  const int fd = mkostemp(temp_name.data(), O_CLOEXEC);
  if (fd < 0) return os_text(errno);
  const std::string temp_path(temp_name.data());

  // Used only while the descriptor is still open; after close the later steps just unlink.
  auto fail = [&](int error_number) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(temp_path.c_str());
    return os_text(error_number);
  };

  // mkostemp creates the file 0600; the settings file is not secret, so give it the usual mode.
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      // An interrupted write is retried; short writes advance the offset until every byte is
      // written.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temp_path.c_str());
    return os_text(error_number);
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temp_path.c_str());
    return os_text(error_number);
  }
  return std::nullopt;
}

}  // namespace quillon::core
