/*
 * Reads a local file through a POSIX descriptor in fixed-size pieces handed to a callback, and
 * builds a bounded whole-file read on top of that. read_file_pieces owns the descriptor through
 * UniqueFd and tells an open failure from a later read failure. read_local_file collects the
 * pieces into one string and stops the reading at the first piece that would pass the limit.
 */
#include "packwiz/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/fd_io.h"
#include "common/os_error.h"

namespace quillon::packwiz {

std::optional<ReadFailure> read_file_pieces(const std::filesystem::path& path, std::size_t piece_size,
                                            const std::function<bool(std::string_view piece)>& consume) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ReadFailure{true, os_error_text(errno)};
  std::vector<char> buffer(piece_size);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n == 0) return std::nullopt;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      return ReadFailure{false, os_error_text(errno)};
    }
    // A false answer ends the reading with no failure, so the callback must record why it stopped.
    if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return std::nullopt;
  }
}

Outcome<std::string> read_local_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string content;
  bool too_large = false;
  auto failure = read_file_pieces(path, 64 * 1024, [&](std::string_view piece) {
    // The check comes before the append, so the content never passes max_bytes. With max_bytes 100
    // KiB, the first 64 KiB piece is kept and the second (131072 > 102400) sets too_large. A file
    // of exactly max_bytes still succeeds.
    if (content.size() + piece.size() > max_bytes) {
      too_large = true;
      return false;
    }
    content.append(piece);
    return true;
  });
  if (failure) return Failed(std::move(failure->text));
  if (too_large) return Failed(std::string(kFileTooLarge));
  return content;
}

}  // namespace quillon::packwiz
