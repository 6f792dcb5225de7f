#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Checksum specs ("sha256:<hex>", or bare hex whose length names the algorithm), digests of files and
// byte buffers, and their comparison. Free functions without state; file operations only read.
namespace quillon::files {

enum class ChecksumAlgorithm { sha1, sha256, sha512 };

struct ChecksumSpec {
  ChecksumAlgorithm algorithm;
  std::string hex;  // lower-case, exactly the algorithm's hex length
  friend bool operator==(const ChecksumSpec&, const ChecksumSpec&) = default;
};

// Largest file the file digests accept (2 GiB; that size itself is accepted).
inline constexpr std::uint64_t kMaxDigestFileSize = 2147483648ULL;

// 40, 64, 128.
std::size_t checksum_hex_length(ChecksumAlgorithm algorithm);

// Nothing for any text that is not a valid spec.
std::optional<ChecksumSpec> parse_checksum_spec(std::string_view text);

// A digest in hex or the reason it could not be computed (exactly one of them).
struct HashResult {
  std::string hex;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Whether a file matches, or the digest's error text.
struct MatchResult {
  bool matches = false;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Regular files of at most 2 GiB, read in 64 KiB requests.
HashResult hash_file(ChecksumAlgorithm algorithm, const std::filesystem::path& path);
HashResult hash_file_sha1(const std::filesystem::path& path);
HashResult hash_file_sha256(const std::filesystem::path& path);
HashResult hash_file_sha512(const std::filesystem::path& path);

// SHA-512 of a whole file of any size (the object store's files), read in 128 KiB requests; the system's
// error text when it cannot be opened or read (a folder fails at its first read).
HashResult sha512_file(const std::filesystem::path& path);

// What the digest of a file the caller opened read.
struct OpenedFileDigest {
  std::string hex;           // the digest, when the file was read to its end within the limit
  std::uint64_t bytes = 0;   // bytes read
  bool past_limit = false;   // more than the limit was read (one request's worth at the most): no digest
  int error = 0;             // a read failed: its errno value, no digest
};

// The digest of the file open at `fd`, read from its offset to its end in requests of `request_size` bytes,
// like every file digest counted by bytes_hashed() and shown to the test hook (with `path`) before its first
// read. It stops once more than `max_bytes` were read, so that a file that grew while it was read is told
// from a whole one. The caller chose what to open (a regular file, see regular_file.h) and still owns `fd`.
OpenedFileDigest digest_opened_file(ChecksumAlgorithm algorithm, int fd, const std::filesystem::path& path,
                                    std::uint64_t max_bytes, std::size_t request_size = 128 * 1024);

// The digest of the regular file at `path` (links followed), opened without waiting (files/regular_file.h: a FIFO or a
// device is never read) and read to its end through digest_opened_file; nothing when no regular file of at most
// `max_bytes` can be read there.
std::optional<std::string> regular_file_digest(ChecksumAlgorithm algorithm, const std::filesystem::path& path,
                                               std::uint64_t max_bytes);

// File bytes read by the file digests of this process so far (all threads). Tests and benchmarks compare
// it before and after a pass to show which files were read.
std::uint64_t bytes_hashed();

namespace detail {
// hash_file with another size limit (tests of the limit without gigabyte files).
HashResult hash_file_limited(ChecksumAlgorithm algorithm, const std::filesystem::path& path, std::uint64_t max_size);

// Test hook: called with the path by every file digest once the file is open, before its first read (for
// instance to rewrite the file while it is being verified). An empty function removes it.
void set_digest_hook(std::function<void(const std::filesystem::path&)> hook);
}  // namespace detail

// False for no spec (the file is not touched) and for a path that does not exist; an error only from the
// file digest (a folder, a file above the limit, a read failure).
MatchResult file_matches_checksum(const std::filesystem::path& path, std::string_view spec_text);
// False for no spec.
bool bytes_match_checksum(std::string_view bytes, std::string_view spec_text);

std::vector<unsigned char> sha1_bytes(std::string_view bytes);
std::vector<unsigned char> sha256_bytes(std::string_view bytes);
std::vector<unsigned char> sha512_bytes(std::string_view bytes);

// Digest texts compared as the checks compare them: the same length and equal without regard to ASCII case.
bool hex_equal(std::string_view a, std::string_view b);

// Appends two lower-case hex digits per byte to `out` and returns it.
std::string& hex_lower(std::span<const unsigned char> bytes, std::string& out);
std::string sha256_hex(std::string_view bytes);

// A SHA-256 text ("sha256:" prefix optional, any case) to its 64 digits with their case unchanged.
std::optional<std::string> normalize_sha256(std::string_view text);

}  // namespace quillon::files
