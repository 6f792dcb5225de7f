/*
 * Implements the ASCII-only text helpers: a strict SHA-512 hex test, lower-casing, a case-ignoring
 * hash and equality pair for unordered lookups, and the loader version comparison. Every case rule
 * touches only A to Z, so non-ASCII bytes pass through unchanged.
 */
#include "modpack/hash_text.h"

#include <string>

#include "common/unicode.h"

namespace quillon::modpack {
namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_sha512_hex(std::string_view text) {
  // Length first, so a 64-digit text or an empty string fails without a scan.
  if (text.size() != 128) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  lower_ascii_in_place(out);
  return out;
}

void lower_ascii_in_place(std::string& text) {
  for (char& c : text) c = lower_ascii(c);
}

std::size_t AsciiCaseHash::operator()(std::string_view text) const noexcept {
  std::size_t hash = 14695981039346656037ull;  // FNV-1a
  // Each byte is lower-cased before mixing, so texts that AsciiCaseEqual calls equal hash alike,
  // as an unordered container requires.
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(lower_ascii(c))) * 1099511628211ull;
  return hash;
}

bool AsciiCaseEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool loader_versions_match(std::string_view prefix, std::string_view a, std::string_view b) {
  // The prefix is trimmed before "-" is added; an empty prefix gives the lead "-", so only a
  // leading dash is then removed.
  const std::string lead = std::string(trim_white_space(prefix)) + "-";
  auto bare = [&](std::string_view version) {
    version = trim_white_space(version);
    // Removed once only: with prefix "x", "x-x-1" becomes "x-1".
    if (version.starts_with(lead)) version.remove_prefix(lead.size());
    return version;
  };
  return bare(a) == bare(b);
}

}  // namespace quillon::modpack
