/*
 * Checks a file against an expected SHA-256 text: it logs the check, strips white space and the
 * prefix, and rejects anything but 64 hex digits before opening the file. Only then does it
 * compare the file's streamed digest case-insensitively.
 */
#include "files/verify_sha256.h"

#include <filesystem>
#include <string>

#include "common/digest.h"
#include "common/launcher_log.h"
#include "common/unicode.h"
#include "files/checksum.h"

namespace quillon::files {

namespace {

constexpr std::string_view kSha256Prefix = "sha256:";
constexpr std::size_t kSha256HexLength = 64;

bool is_ascii_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

Outcome<bool> verify_sha256(std::string_view path, std::string_view expected) {
  if (auto failure = write_log_line(kLogInfo, kLogTargetLauncher, "status", std::string(kVerifyingChecksum) + std::string(path))) {
    return Failed{std::move(*failure)};
  }
  // Trimming comes before the prefix test, so " sha256:…" with leading spaces still loses its
  // prefix.
  std::string_view digits = trim_white_space(expected);
  if (digits.starts_with(kSha256Prefix)) digits.remove_prefix(kSha256Prefix.size());
  if (digits.size() != kSha256HexLength) return false;
  for (char c : digits) {
    if (!is_ascii_hex(c)) return false;
  }
  // A read failure, including a missing file, becomes Failed instead of false.
  DigestResult actual = file_digest_hex(DigestAlgorithm::Sha256, std::filesystem::path(std::string(path)));
  if (!actual.ok()) return Failed{std::move(actual.error)};
  return hex_equal(actual.hex, digits);
}

}  // namespace quillon::files
