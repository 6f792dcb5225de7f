/*
 * Implements the shared modpack file helpers on top of stat(2), fstat(2) and the files checksum
 * readers. Every metadata read goes through one converter from struct stat to FileMetadata, and
 * the digest functions turn the files library's results into Outcome values or a BoundedDigest.
 * The bounded digest takes the open file's metadata before reading, hashes through that same
 * descriptor, then compares size and modification time after the read to flag a file that changed
 * underneath. The object-store test and the atomic write reuse these pieces and hand out only the
 * system's error text.
 */
#include "modpack/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "files/checksum.h"
#include "files/long_path.h"
#include "modpack/hash_text.h"

namespace quillon::modpack {

namespace {

FileMetadata metadata_of(const struct stat& info) {
  FileMetadata metadata;
  // A negative st_size is clamped to 0 rather than wrapping to a huge unsigned size.
  metadata.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  // Nanoseconds come from st_mtim, so two writes within the same second still give different
  // times.
  metadata.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  metadata.regular = S_ISREG(info.st_mode);
  metadata.directory = S_ISDIR(info.st_mode);
  return metadata;
}

}  // namespace

Outcome<FileMetadata> read_file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (const int error = files::stat_path(path, info); error != 0) return Failed{os_error_text(error)};
  return metadata_of(info);
}

// 128 bits, so even the largest int64 second count times 10^9 cannot overflow. Example: 5 s and
// 250 ns give 5,000,000,250.
std::optional<unsigned __int128> modified_time_ns(const FileTime& time) {
  if (time.seconds < 0) return std::nullopt;
  return static_cast<unsigned __int128>(time.seconds) * 1'000'000'000U + time.nanoseconds;
}

// Example: 5 s and 999,999,999 ns give 5999 ms; the part below a millisecond is dropped, not
// rounded.
std::uint64_t modified_time_ms(const FileTime& time) {
  if (time.seconds < 0) return 0;
  return static_cast<std::uint64_t>(time.seconds) * 1000U + time.nanoseconds / 1'000'000U;
}

Outcome<std::string> sha512_file(const std::filesystem::path& path) {
  files::HashResult digest = files::sha512_file(path);
  if (!digest.ok()) return Failed{std::move(digest.error)};
  return std::move(digest.hex);
}

std::string sha512_hex(std::string_view bytes) {
  std::string hex;
  return files::hex_lower(files::sha512_bytes(bytes), hex);
}

BoundedDigest sha512_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  BoundedDigest digest;
  files::RegularFile file = files::open_regular_file(path, max_bytes);
  digest.status = file.status;
  digest.error = file.error;
  // Only read and too_large go further; missing, not_regular and failed come back with the
  // library's status and errno as they are.
  if (file.status != files::ReadStatus::read && file.status != files::ReadStatus::too_large) return digest;
  // open_regular_file checked the open file's type and size; the metadata is that same file's.
  struct stat before {};
  if (file.status == files::ReadStatus::too_large) {
    // Not opened for reading: the path's own metadata tells the caller what it did not read.
    if (const int error = files::stat_path(path, before); error != 0) {
      digest.status = files::ReadStatus::failed;
      digest.error = error;
      return digest;
    }
    digest.metadata = metadata_of(before);
    return digest;
  }
  // The descriptor's metadata, not the path's, so it describes exactly the file about to be hashed
  // even if the name is replaced meanwhile.
  if (::fstat(file.fd.get(), &before) != 0) {
    digest.status = files::ReadStatus::failed;
    digest.error = errno;
    return digest;
  }
  digest.metadata = metadata_of(before);

  // Hashed through the same descriptor, reading at most max_bytes; past_limit reports a file that
  // offered more.
  files::OpenedFileDigest read =
      files::digest_opened_file(files::ChecksumAlgorithm::sha512, file.fd.get(), path, max_bytes);
  if (read.error != 0) {
    digest.status = files::ReadStatus::failed;
    digest.error = read.error;
    return digest;
  }
  if (read.past_limit) {
    // It grew past the limit while it was read: whatever it is now, it is not what was opened.
    digest.changed = true;
    // The status stays read with an empty sha512, so the caller must look at changed before using
    // the digest.
    return digest;
  }
  // Second fstat after the read: changed when the bytes read differ from the size seen at open, or
  // the size or modification time has moved. Example: opened at 1000 bytes, a writer appends 200,
  // 1200 are read, so changed.
  struct stat after {};
  if (::fstat(file.fd.get(), &after) != 0) {
    digest.status = files::ReadStatus::failed;
    digest.error = errno;
    return digest;
  }
  const FileMetadata now = metadata_of(after);
  digest.changed = read.bytes != digest.metadata.size || now.size != digest.metadata.size ||
                   now.modified != digest.metadata.modified;
  // The digest is kept even when changed; what to do with a changed file is the caller's decision.
  digest.sha512 = std::move(read.hex);
  return digest;
}

bool object_matches_sha512(const std::filesystem::path& folder, std::string_view sha512) {
  // A name that is not 128 hex digits never reaches the file system, and a missing or non-regular
  // object is rejected by one stat before any hashing.
  if (!is_sha512_hex(sha512)) return false;
  const std::filesystem::path object = folder / std::string(sha512);
  auto metadata = read_file_metadata(object);
  if (!metadata.ok() || !metadata.value().regular) return false;
  auto digest = sha512_file(object);
  // Compared without regard to case: sha512_file yields lower case while the given text may be
  // upper case.
  return digest.ok() && files::hex_equal(digest.value(), sha512);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  // replace_file reports only an errno; it is turned into text here and nothing else of the
  // failure is passed on.
  if (auto failure = replace_file(target, bytes)) return os_error_text(failure->error);
  return std::nullopt;
}

}  // namespace quillon::modpack
