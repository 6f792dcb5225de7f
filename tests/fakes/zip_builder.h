#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// ZIP archives for tests, written with libzip. Entries keep their order and their names exactly as given
// (backslashes, "..", absolute names included); a name ending in "/" is a directory entry. An entry can
// carry a Unix mode (file type bits included, so S_IFLNK | 0777 makes a symbolic link whose target is the
// entry's bytes), and can lie about itself: a declared uncompressed size or CRC other than the real ones
// is written into both its local and central headers after the archive is closed. The same entries always
// give the same bytes (every entry carries one fixed time).
namespace quillon::testing {

struct ZipEntry {
  std::string name;
  std::string bytes{};
  std::optional<std::uint32_t> unix_mode{};      // st_mode; nothing: libzip's default attributes
  std::optional<std::uint32_t> declared_size{};  // nothing: the real size
  std::optional<std::uint32_t> declared_crc{};   // nothing: the real CRC-32
  bool deflate = true;                           // false: stored
};

// Writes the archive to `path` (replacing any file there). Throws std::runtime_error on any failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// The archive's bytes.
std::string zip_bytes(const std::vector<ZipEntry>& entries);

}  // namespace quillon::testing
