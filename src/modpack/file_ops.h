#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "files/regular_file.h"
#include "instances/managed_marker.h"
#include "instances/relative_path.h"

// The small file operations every part of the modpack sync shares: what a file's metadata says (its size and
// modification time in the two units the local state records), SHA-512 of files and bytes, the bounded digest of
// a game-folder file (which a player's link may lead anywhere), the object-store test and whole-file
// replacement whose failure is the system's text alone. The path rule and the marker file live with the
// instances, since the preparation uses them too.
namespace quillon::modpack {

using instances::ensure_launcher_managed_marker;
using instances::kInvalidModpackPath;
using instances::normalize_relative_path;

// A modification time: seconds since 1970-01-01 00:00:00 UTC (negative before) and the nanoseconds within.
struct FileTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  bool operator==(const FileTime&) const = default;
};

// What one metadata read of a path says, links followed.
struct FileMetadata {
  std::uint64_t size = 0;
  FileTime modified;
  bool regular = false;
  bool directory = false;

  bool operator==(const FileMetadata&) const = default;
};

// stat(2) of the path, following links, whatever its length (files/long_path.h); the system's error text when it fails.
Outcome<FileMetadata> read_file_metadata(const std::filesystem::path& path);

// Nanoseconds since 1970, nothing for a time before 1970.
std::optional<unsigned __int128> modified_time_ns(const FileTime& time);
// Whole milliseconds since 1970 (seconds x 1000 + nanoseconds / 1,000,000); 0 for a time before 1970.
std::uint64_t modified_time_ms(const FileTime& time);

// SHA-512 of a file of any size in 128 KiB reads, as 128 lower-case hex digits; the system's error text when
// it cannot be opened or read (a folder fails at its first read).
Outcome<std::string> sha512_file(const std::filesystem::path& path);
// SHA-512 of bytes held in memory, as 128 lower-case hex digits.
std::string sha512_hex(std::string_view bytes);

// What the bounded digest of one game-folder file found.
struct BoundedDigest {
  files::ReadStatus status = files::ReadStatus::missing;
  std::string sha512;     // read: 128 lower-case hex digits of the whole file
  FileMetadata metadata;  // read and too_large: the open file's, before its first read
  bool changed = false;   // read: the file's size or modification time differed once it was read
  int error = 0;          // failed: the errno value
};

// SHA-512 of the file at `path` (links followed) when it is a regular file of at most `max_bytes`, in 128 KiB
// reads. It is opened without waiting and its type checked on the open file before any read, so a FIFO or a
// device at the name (or where a link leads) is not_regular and never read; a larger file is too_large and not
// read either. A file that grows past the limit while it is read is `changed`. Read by files::digest_opened_file,
// so counted by files::bytes_hashed() and shown to the files' digest hook like every file digest.
BoundedDigest sha512_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// True when `sha512` is a SHA-512 text, `folder`/`sha512` is a regular file (links followed) and its digest
// equals the text without regard to ASCII case. Any failure is false; a name that is no SHA-512 text touches
// no file.
bool object_matches_sha512(const std::filesystem::path& folder, std::string_view sha512);

// Replaces `target` with `bytes`: the parent folder created with its ancestors when missing, a fresh temporary
// file beside the target (unique name, 0600) written and flushed, renamed over the target. The target is never
// deleted first and the temporary file never stays. A failure is the system's error text alone.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillon::modpack
