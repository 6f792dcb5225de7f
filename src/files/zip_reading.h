#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/digest.h"
#include "common/outcome.h"

// The pieces every unpacker of ZIP archives shares, over libzip: opening an archive for reading, the bounds
// checked before anything is written, and copying one entry without ever writing more than it declares.
// Failures are the system's text or the archive reader's own.
namespace quillon::files {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipEntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ZipEntryFile = std::unique_ptr<zip_file_t, ZipEntryCloser>;

// The archive reader's text for one of its error codes.
std::string zip_code_text(int code);

// The archive at `path`, opened read-only: the system's text when the file cannot be opened, the reader's
// when it is no readable ZIP archive.
Outcome<ZipArchive> open_zip_for_reading(const std::filesystem::path& path);

// Whether an entry was stored from Unix as a symbolic link.
bool is_zip_symlink_entry(zip_t* archive, zip_uint64_t index);

// Nothing while the archive holds at most `max_entries` entries and declares at most `max_total_size`
// uncompressed bytes in all; `too_large` when it goes beyond; the reader's text when an entry cannot be
// examined.
std::optional<std::string> check_zip_bounds(zip_t* archive, std::uint64_t max_entries, std::uint64_t max_total_size,
                                            const std::string& too_large);

// Copies exactly `declared_size` bytes of an opened entry to `fd` in 64 KiB pieces, then reads once more
// so that the reader checks the CRC at the end of the data; an entry holding fewer or more bytes than it
// declares fails without being read further. Every piece written is also given to `written`, when there is
// one, so that it ends holding the digest of the file's bytes. Nothing on success.
std::optional<std::string> copy_zip_entry(zip_file_t* entry, std::uint64_t declared_size, int fd,
                                          Hasher* written = nullptr);

// The same reading without writing anything: the entry's bytes go to `digest` only.
std::optional<std::string> digest_zip_entry(zip_file_t* entry, std::uint64_t declared_size, Hasher& digest);

}  // namespace quillon::files
