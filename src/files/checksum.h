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
