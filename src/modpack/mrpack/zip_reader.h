#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "modpack/validate.h"

// A read-only view of one ZIP archive on disk (libzip underneath). The file is opened without following a
// symbolic link, and the archive's central directory is checked for consistency when it is read. Every
// error of the archive reader carries libzip's own text; a failure to open the file carries the system's.
namespace quillon::modpack::mrpack {

// The archive file opened read-only without following a symbolic link, or the system's error text.
Checked<int> open_archive_file(const std::filesystem::path& path);

// How many entries the archive open as `fd` announces, read from its end records alone (the largest number
// any of them gives, ZIP64 included; 0 when the file has none or cannot be read). Reading the archive reads
// every entry announced, so a count to refuse is refused before that.
std::uint64_t announced_entry_count(int fd);

struct ZipEntryInfo {
  std::string name;
  bool directory = false;               // the name ends in "/", or a Unix mode says so
  std::uint64_t size = 0;               // uncompressed size as the archive declares it
  std::optional<std::uint32_t> mode{};  // Unix st_mode, when the entry was written on a Unix system
  bool symlink() const { return mode && (*mode & 0xF000u) == 0xA000u; }
};

class ZipEntryStream;

class ZipReader {
 public:
  // Reads the archive from a descriptor of open_archive_file, which it owns from then on (closed on
  // failure too); libzip's text when the file is no consistent ZIP archive.
  static Checked<ZipReader> from_descriptor(int fd);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entry_count() const;
  Checked<ZipEntryInfo> entry(std::uint64_t index) const;
  // The index of the entry named exactly `name` (case and separators included).
  std::optional<std::uint64_t> find(std::string_view name) const;
  Checked<ZipEntryStream> open_entry(std::uint64_t index) const;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The decompressed content of one entry. libzip checks the entry's CRC when the content ends.
class ZipEntryStream {
 public:
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Bytes read into `buffer`, 0 at the end of the content, or libzip's error text.
  Checked<std::size_t> read(std::span<char> buffer);

 private:
  friend class ZipReader;
  explicit ZipEntryStream(void* file) : file_(file) {}
  void* file_;  // zip_file_t
};

// Result of copy_entry_capped.
struct CappedCopy {
  std::uint64_t copied = 0;  // never more than the cap
  std::string sha512;        // lower-case hex of the bytes copied
};

// Streams the entry's content into the open descriptor `out` and hashes it on the way; stops once `cap`
// bytes were written, so a content larger than declared never writes more than the cap. A read failure
// gives the reader's text, a write failure the system's.
Checked<CappedCopy> copy_entry_capped(ZipEntryStream& entry, int out, std::uint64_t cap);

}  // namespace quillon::modpack::mrpack
