#include "modpack/file_ops.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/atomic_file.h"
#include "common/os_error.h"
#include "files/checksum.h"
#include "modpack/hash_text.h"

namespace quillon::modpack {

Outcome<FileMetadata> read_file_metadata(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failed{os_error_text(errno)};
  FileMetadata metadata;
  metadata.size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size);
  metadata.modified = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                       static_cast<std::uint32_t>(info.st_mtim.tv_nsec)};
  metadata.regular = S_ISREG(info.st_mode);
  metadata.directory = S_ISDIR(info.st_mode);
  return metadata;
}

std::optional<unsigned __int128> modified_time_ns(const FileTime& time) {
  if (time.seconds < 0) return std::nullopt;
  return static_cast<unsigned __int128>(time.seconds) * 1'000'000'000U + time.nanoseconds;
}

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

bool object_matches_sha512(const std::filesystem::path& folder, std::string_view sha512) {
  if (!is_sha512_hex(sha512)) return false;
  const std::filesystem::path object = folder / std::string(sha512);
  auto metadata = read_file_metadata(object);
  if (!metadata.ok() || !metadata.value().regular) return false;
  auto digest = sha512_file(object);
  return digest.ok() && files::hex_equal(digest.value(), sha512);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  if (auto failure = replace_file(target, bytes)) return os_error_text(failure->error);
  return std::nullopt;
}

}  // namespace quillon::modpack
