#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/fd_io.h"

// Reading a file that a player's link may lead anywhere: only a regular file is ever read, it is opened
// without waiting (a FIFO or a device at its name is neither waited on nor read), and never more of it than
// its format allows, so that nothing behind a link can hang a step or fill memory.
namespace quillon::files {

enum class ReadStatus {
  read,         // a regular file within the limit
  missing,      // nothing at the name (or a link that leads nowhere)
  not_regular,  // a folder, FIFO, device or socket: never read
  too_large,    // larger than the limit: not read, or read only up to one byte past it
  failed,       // the system refused (`error`)
};

// A regular file opened for reading; `fd` is set only when `status` is `read`.
struct RegularFile {
  ReadStatus status = ReadStatus::missing;
  UniqueFd fd;
  std::uint64_t size = 0;  // as fstat gave it
  int error = 0;
};

// Opens the file at `path` (links followed, a path of any length: files/long_path.h) when it is a regular file of
// at most `max_bytes` by its size.
RegularFile open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The same for `name` in the folder `folder`; with `follow_links` false a link at the name is `not_regular`.
RegularFile open_regular_file_at(int folder, const std::string& name, std::uint64_t max_bytes,
                                 bool follow_links = true);

// A regular file's whole content; `bytes` is set only when `status` is `read`.
struct BoundedRead {
  ReadStatus status = ReadStatus::missing;
  std::string bytes;
  int error = 0;
};

// The whole file at `path` when it is a regular file of at most `max_bytes`; a file that grows past the limit
// while it is read is `too_large` (at most one byte past the limit is read).
BoundedRead read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
BoundedRead read_regular_file_at(int folder, const std::string& name, std::uint64_t max_bytes,
                                 bool follow_links = true);

}  // namespace quillon::files
