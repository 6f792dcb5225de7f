/*
 * Wraps libzip for unpackers: opening an archive on a descriptor the archive then owns, bounding
 * entry count and declared total size, and detecting Unix symlink entries. Entries are read
 * through one bounded loop that either writes and hashes each piece or only hashes it. Errors come
 * back as text, from errno or from libzip.
 */
#include "files/zip_reading.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/fd_io.h"
#include "common/os_error.h"

namespace quillon::files {

std::string zip_code_text(int code) {
  zip_error_t error;
  // An error object is initialised from the bare code so that libzip formats its message; the text
  // is copied before the object is finalised.
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Outcome<ZipArchive> open_zip_for_reading(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failed{os_error_text(errno)};
  int code = 0;
  ZipArchive archive(zip_fdopen(fd.get(), ZIP_RDONLY, &code));
  if (!archive) return Failed{zip_code_text(code)};
  // Released only after zip_fdopen succeeded; on failure the UniqueFd still closes the descriptor.
  fd.release();  // the archive owns it now
  return archive;
}

bool is_zip_symlink_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Unix archivers keep st_mode in the upper 16 bits of the external attributes, so shifting by 16
  // and masking with S_IFMT exposes the file type. Entries from other systems, or whose attributes
  // cannot be read, never count as links.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<std::string> check_zip_bounds(zip_t* archive, std::uint64_t max_entries, std::uint64_t max_total_size,
                                            const std::string& too_large) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::string(zip_strerror(archive));
  if (static_cast<std::uint64_t>(count) > max_entries) return too_large;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) return std::string(zip_strerror(archive));
    // Entries without a known size add nothing to the total.
    if ((stat.valid & ZIP_STAT_SIZE) == 0) continue;
    // Comparing against the room left, instead of adding first, cannot overflow. For example, with
    // max_total_size 100 and total 90, an entry of 20 exceeds the remaining 10 and is refused.
    if (stat.size > max_total_size - total) return too_large;
    total += stat.size;
  }
  return std::nullopt;
}

namespace {

// Reads exactly `declared_size` bytes of the entry in 64 KiB pieces, handing each to `piece` (which answers
// its own failure), then once more for the reader's CRC check.
template <class Piece>
std::optional<std::string> read_zip_entry(zip_file_t* entry, std::uint64_t declared_size, Piece&& piece) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t remaining = declared_size;
  while (remaining > 0) {
    const zip_uint64_t want = std::min<std::uint64_t>(buffer.size(), remaining);
    const zip_int64_t got = zip_fread(entry, buffer.data(), want);
    if (got < 0) return std::string(zip_file_strerror(entry));
    // A zero read before the declared size is reached means the entry holds fewer bytes than it
    // claims.
    if (got == 0) return zip_code_text(ZIP_ER_INCONS);
    if (auto failure = piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return failure;
    remaining -= static_cast<std::uint64_t>(got);
  }
  char extra = 0;
  // This extra read must find the end of the entry; any byte obtained means the entry is longer
  // than declared.
  const zip_int64_t got = zip_fread(entry, &extra, 1);
  if (got < 0) return std::string(zip_file_strerror(entry));
  if (got > 0) return zip_code_text(ZIP_ER_INCONS);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> copy_zip_entry(zip_file_t* entry, std::uint64_t declared_size, int fd, Hasher* written) {
  return read_zip_entry(entry, declared_size, [&](std::string_view piece) -> std::optional<std::string> {
    // A short write aborts the copy at once, and errno from write_all gives the text.
    if (!write_all(fd, piece)) return os_error_text(errno);
    if (written != nullptr) written->update(piece);
    return std::nullopt;
  });
}

std::optional<std::string> digest_zip_entry(zip_file_t* entry, std::uint64_t declared_size, Hasher& digest) {
  return read_zip_entry(entry, declared_size, [&](std::string_view piece) -> std::optional<std::string> {
    digest.update(piece);
    return std::nullopt;
  });
}

}  // namespace quillon::files
