/*
 * Computes SHA-1, SHA-256 and SHA-512 hex digests of files and byte strings, and parses and
 * compares checksum texts. A file hash goes from hash_file through hash_file_limited (stat,
 * regular-file and size checks) to digest_open_file (a non-blocking open) and then
 * digest_opened_file, which reads in fixed-size requests. digest_opened_file adds every byte it
 * reads to a process-wide counter that bytes_hashed reports. It also calls a test hook first; the
 * hook is held under a mutex, and an atomic flag lets the common no-hook case skip the lock.
 */
#include "files/checksum.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/digest.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "files/long_path.h"
#include "files/regular_file.h"

namespace quillon::files {

namespace {

// The return after the switch is reached only for a value outside the three enumerators, which
// then maps to Sha256.
DigestAlgorithm to_digest(ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case ChecksumAlgorithm::sha1:
      return DigestAlgorithm::Sha1;
    case ChecksumAlgorithm::sha256:
      return DigestAlgorithm::Sha256;
    case ChecksumAlgorithm::sha512:
      return DigestAlgorithm::Sha512;
  }
  return DigestAlgorithm::Sha256;
}

// Only A–Z are folded, so "SHA256" equals "sha256", while other bytes must match exactly;
// different lengths fail at once.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// Relaxed ordering is enough because this is only a running total that no other data depends on.
std::atomic<std::uint64_t> g_bytes_hashed{0};

// The test hook; `g_has_hook` keeps the lock off the path of every digest when no hook is set.
std::atomic<bool> g_has_hook{false};
std::mutex g_hook_mutex;
std::function<void(const std::filesystem::path&)> g_hook;

// The hook is copied under the lock and called outside it, so a hook that calls set_digest_hook
// does not deadlock. A hook replaced during the call still runs to the end as the copy.
void run_digest_hook(const std::filesystem::path& path) {
  if (!g_has_hook.load(std::memory_order_acquire)) return;
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(path);
}

// Opens the file and feeds it to the digest in requests of `request_size` bytes.
HashResult digest_open_file(ChecksumAlgorithm algorithm, const std::filesystem::path& path,
                            std::size_t request_size) {
  // O_NONBLOCK: a FIFO put at the path since its type was looked at is never waited on.
  const UniqueFd fd = open_path(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return {"", os_error_text(errno)};
  // The byte limit is the largest value, so past_limit is never set here; callers that need a size
  // bound check it with stat first.
  OpenedFileDigest digest =
      digest_opened_file(algorithm, fd.get(), path, std::numeric_limits<std::uint64_t>::max(), request_size);
  if (digest.error != 0) return {"", os_error_text(digest.error)};
  return {std::move(digest.hex), ""};
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::size_t checksum_hex_length(ChecksumAlgorithm algorithm) {
  switch (algorithm) {
    case ChecksumAlgorithm::sha1:
      return 40;
    case ChecksumAlgorithm::sha256:
      return 64;
    case ChecksumAlgorithm::sha512:
      return 128;
  }
  return 0;
}

// With a colon, the name picks the algorithm and the value must have that length. Without one, the
// length picks it. For example, " SHA1 : ABCD…" with 40 hex digits gives sha1 and the lowercased
// digits.
std::optional<ChecksumSpec> parse_checksum_spec(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  ChecksumAlgorithm algorithm;
  std::string_view value;
  if (auto colon = trimmed.find(':'); colon != std::string_view::npos) {
    std::string_view name = trimmed.substr(0, colon);
    value = trim_white_space(trimmed.substr(colon + 1));
    if (ascii_iequals(name, "sha1")) {
      algorithm = ChecksumAlgorithm::sha1;
    } else if (ascii_iequals(name, "sha256")) {
      algorithm = ChecksumAlgorithm::sha256;
    } else if (ascii_iequals(name, "sha512")) {
      algorithm = ChecksumAlgorithm::sha512;
    } else {
      return std::nullopt;
    }
    if (value.size() != checksum_hex_length(algorithm)) return std::nullopt;
  } else {
    value = trimmed;
    switch (value.size()) {
      case 40:
        algorithm = ChecksumAlgorithm::sha1;
        break;
      case 64:
        algorithm = ChecksumAlgorithm::sha256;
        break;
      case 128:
        algorithm = ChecksumAlgorithm::sha512;
        break;
      default:
        return std::nullopt;
    }
  }
  if (!all_hex(value)) return std::nullopt;
  return ChecksumSpec{algorithm, lower_ascii(value)};
}

HashResult hash_file(ChecksumAlgorithm algorithm, const std::filesystem::path& path) {
  return detail::hash_file_limited(algorithm, path, kMaxDigestFileSize);
}

HashResult detail::hash_file_limited(ChecksumAlgorithm algorithm, const std::filesystem::path& path,
                                     std::uint64_t max_size) {
  // Non-regular files and files over max_size are refused before anything is opened; with max_size
  // 100, a 101-byte file fails with its size in the text.
  struct stat st {};
  if (const int error = stat_path(path, st); error != 0) return {"", os_error_text(error)};
  if (!S_ISREG(st.st_mode)) {
    return {"", fmt::format("no se puede calcular hash de un archivo no regular: {}", path.string())};
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_size) return {"", fmt::format("archivo demasiado grande para verificar: {} bytes", size)};
  // Requests here are 64 KiB. sha512_file uses 128 KiB and skips the stat, the regular-file check
  // and the size limit.
  return digest_open_file(algorithm, path, 65536);
}

HashResult sha512_file(const std::filesystem::path& path) {
  return digest_open_file(ChecksumAlgorithm::sha512, path, 128 * 1024);
}

OpenedFileDigest digest_opened_file(ChecksumAlgorithm algorithm, int fd, const std::filesystem::path& path,
                                    std::uint64_t max_bytes, std::size_t request_size) {
  OpenedFileDigest digest;
  run_digest_hook(path);
  Hasher hasher(to_digest(algorithm));
  // The buffer is left uninitialised because each read fills the part that is hashed.
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(request_size);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), request_size);
    if (n < 0) {
      // A read interrupted by a signal is retried, and any other failure ends the digest with its
      // errno and no hex.
      if (errno == EINTR) continue;
      digest.error = errno;
      return digest;
    }
    if (n == 0) break;
    g_bytes_hashed.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    digest.bytes += static_cast<std::uint64_t>(n);
    // The limit is checked before the chunk is hashed, so the chunk that crosses it is counted but
    // not hashed and hex stays empty. With max_bytes 10 and two reads of 8, bytes reaches 16 and
    // past_limit is set.
    if (digest.bytes > max_bytes) {
      digest.past_limit = true;
      return digest;
    }
    hasher.update(std::span<const unsigned char>(buffer.get(), static_cast<std::size_t>(n)));
  }
  digest.hex = hasher.finish_hex();
  return digest;
}

std::optional<std::string> regular_file_digest(ChecksumAlgorithm algorithm, const std::filesystem::path& path,
                                               std::uint64_t max_bytes) {
  // A file that is not read, a read error, or a file past the limit all leave hex empty, so each
  // of them gives nothing.
  const RegularFile file = open_regular_file(path, max_bytes);
  if (file.status != ReadStatus::read) return std::nullopt;
  OpenedFileDigest digest = digest_opened_file(algorithm, file.fd.get(), path, max_bytes);
  if (digest.hex.empty()) return std::nullopt;
  return std::move(digest.hex);
}

std::uint64_t bytes_hashed() { return g_bytes_hashed.load(std::memory_order_relaxed); }

void detail::set_digest_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  // An empty function clears the flag. The flag and the hook change together under the lock, so a
  // reader that sees true locks and copies the current hook.
  g_has_hook.store(static_cast<bool>(hook), std::memory_order_release);
  g_hook = std::move(hook);
}

HashResult hash_file_sha1(const std::filesystem::path& path) { return hash_file(ChecksumAlgorithm::sha1, path); }
HashResult hash_file_sha256(const std::filesystem::path& path) {
  return hash_file(ChecksumAlgorithm::sha256, path);
}
HashResult hash_file_sha512(const std::filesystem::path& path) {
  return hash_file(ChecksumAlgorithm::sha512, path);
}

// A malformed spec or a path that cannot be stat'ed answers false with an empty error. A hash
// failure answers false with its text, so callers can tell a mismatch from a read problem.
MatchResult file_matches_checksum(const std::filesystem::path& path, std::string_view spec_text) {
  auto spec = parse_checksum_spec(spec_text);
  if (!spec) return {false, ""};
  struct stat st {};
  if (stat_path(path, st) != 0) return {false, ""};
  HashResult digest = hash_file(spec->algorithm, path);
  if (!digest.ok()) return {false, digest.error};
  // spec->hex is already lowercase, and the comparison ignores case on both sides anyway.
  return {ascii_iequals(digest.hex, spec->hex), ""};
}

bool bytes_match_checksum(std::string_view bytes, std::string_view spec_text) {
  auto spec = parse_checksum_spec(spec_text);
  if (!spec) return false;
  return ascii_iequals(digest_hex(to_digest(spec->algorithm), bytes), spec->hex);
}

std::vector<unsigned char> sha1_bytes(std::string_view bytes) { return digest_bytes(DigestAlgorithm::Sha1, bytes); }
std::vector<unsigned char> sha256_bytes(std::string_view bytes) {
  return digest_bytes(DigestAlgorithm::Sha256, bytes);
}
std::vector<unsigned char> sha512_bytes(std::string_view bytes) {
  return digest_bytes(DigestAlgorithm::Sha512, bytes);
}

// Appends to `out` and keeps what it held, two lowercase digits per byte with the high nibble
// first (0xAB gives "ab").
std::string& hex_lower(std::span<const unsigned char> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

bool hex_equal(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

std::string sha256_hex(std::string_view bytes) {
  std::string out;
  return hex_lower(sha256_bytes(bytes), out);
}

std::optional<std::string> normalize_sha256(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  // The prefix is matched in any case and then dropped. Space after it is not trimmed, so "sha256:
  // " followed by 64 digits is 65 characters long and fails.
  if (rest.size() >= 7 && ascii_iequals(rest.substr(0, 7), "sha256:")) rest.remove_prefix(7);
  // Unlike parse_checksum_spec, the digits keep the case they were given.
  if (rest.size() != 64 || !all_hex(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace quillon::files
