/*
 * Opens a file by path or by name in a folder without waiting. checked() then sorts the open with
 * fstat: the open's errno becomes missing, not_regular or failed, and a non-regular file or one
 * above the limit by its size is never read. Only a `read` status keeps the descriptor.
 * read_opened reads to the end into a buffer that holds at most one byte past the limit, so
 * `bytes` is set only for a whole file within it.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/long_path.h"

namespace quillon::files {

namespace {

RegularFile checked(UniqueFd fd, std::uint64_t max_bytes) {
  RegularFile file;
  if (!fd) {
    file.error = errno;
    // An open with O_NOFOLLOW on a link answers ELOOP, which counts as not_regular.
    file.status = file.error == ENOENT || file.error == ENOTDIR ? ReadStatus::missing
                  : file.error == ELOOP                         ? ReadStatus::not_regular
                                                                : ReadStatus::failed;
    return file;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    file.error = errno;
    file.status = ReadStatus::failed;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.status = ReadStatus::not_regular;
    return file;
  }
  // A negative st_size counts as 0. A size equal to `max_bytes` is accepted.
  file.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (file.size > max_bytes) {
    file.status = ReadStatus::too_large;
    return file;
  }
  file.status = ReadStatus::read;
  file.fd = std::move(fd);
  return file;
}

BoundedRead read_opened(RegularFile file, std::uint64_t max_bytes) {
  BoundedRead result;
  result.status = file.status;
  result.error = file.error;
  if (file.status != ReadStatus::read) return result;
  // One byte past the limit tells a file that grew since fstat from one that is whole.
  const std::uint64_t wanted = max_bytes + 1;
  std::string bytes;
  // Sized one byte past the stat size, so a file that did not change reaches its end without
  // growing the buffer. For example, size 10 with limit 100 gives 11 bytes, 10 read, and then a
  // read of 0.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.size + 1, wanted)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= wanted) break;
      // Grows by doubling plus 4096, never past `wanted`. For example, a full 11-byte buffer with
      // wanted 1001 becomes 26 + 4096, capped to 1001.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2 + 4096, wanted)));
    }
    const ssize_t n = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR) continue;
      result.status = ReadStatus::failed;
      result.error = errno;
      return result;
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled > max_bytes) {
    result.status = ReadStatus::too_large;
    return result;
  }
  bytes.resize(filled);
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace

RegularFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can refuse it.
  return checked(open_path(path, O_RDONLY | O_NONBLOCK), max_bytes);
}

RegularFile open_regular_file_at(int folder, const std::string& name, std::uint64_t max_bytes, bool follow_links) {
  // O_CLOEXEC is added here because openat is called directly rather than through open_path.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  return checked(UniqueFd(::openat(folder, name.c_str(), flags)), max_bytes);
}

BoundedRead read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  return read_opened(open_regular_file(path, max_bytes), max_bytes);
}

BoundedRead read_regular_file_at(int folder, const std::string& name, std::uint64_t max_bytes, bool follow_links) {
  return read_opened(open_regular_file_at(folder, name, max_bytes, follow_links), max_bytes);
}

}  // namespace quillon::files
