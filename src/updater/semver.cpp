/*
 * Parses semantic-version text into SemVer and orders two versions by precedence. parse_semver
 * first cuts off build metadata at the first '+', then pre-release identifiers at the first '-' of
 * the rest. It requires three dot-separated numbers and checks each identifier's characters.
 * compare_semver compares the numbers, then the pre-release lists, and ignores build metadata.
 */
#include "updater/semver.h"

#include <charconv>

namespace quillon::updater {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Empty pieces are kept, e.g. "1..2" gives {"1","","2"} and "" gives {""}, so callers can refuse
// empty identifiers.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool fail_version(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Digits only, no leading zero except "0" itself, and the value must fit in 64 bits; e.g.
// 18446744073709551616 overflows from_chars and is reported as too large.
bool read_number(std::string_view s, std::uint64_t& out, std::string* why) {
  if (!all_digits(s)) return fail_version(why, "expected a number");
  if (s.size() > 1 && s.front() == '0') return fail_version(why, "a number has a leading zero");
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc{} || end != s.data() + s.size()) return fail_version(why, "a number is too large");
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text, std::string* why) {
  SemVer v;
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // '+' is split first, so "1.0.0-rc.1+build-7" gives build "build-7" and leaves "1.0.0-rc.1",
  // whose first '-' then starts pre-release "rc.1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' splits, since '-' is a legal identifier character; "1.0.0-x-y" has the
  // single pre-release identifier "x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto numbers = split_dots(core);
  if (numbers.size() != 3) {
    fail_version(why, "expected major.minor.patch");
    return std::nullopt;
  }
  if (!read_number(numbers[0], v.major, why) || !read_number(numbers[1], v.minor, why) ||
      !read_number(numbers[2], v.patch, why)) {
    return std::nullopt;
  }
  if (has_pre) {
    for (std::string_view id : split_dots(pre)) {
      if (!identifier_chars(id)) {
        fail_version(why, "empty or invalid pre-release identifier");
        return std::nullopt;
      }
      if (all_digits(id) && id.size() > 1 && id.front() == '0') {
        fail_version(why, "a numeric pre-release identifier has a leading zero");
        return std::nullopt;
      }
      // Identifiers are stored as text; whether one is numeric is worked out again when versions
      // are compared.
      v.pre.emplace_back(id);
    }
  }
  if (has_build) {
    for (std::string_view id : split_dots(build)) {
      if (!identifier_chars(id)) {
        fail_version(why, "empty or invalid build identifier");
        return std::nullopt;
      }
    }
    // Build metadata is checked per identifier but stored as the raw text after '+'.
    v.build = std::string(build);
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() || b.pre.empty()) {
    // A release outranks any pre-release of the same numbers.
    return a.pre.empty() <=> b.pre.empty();
  }
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros: a longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // Equal lengths make text order the same as numeric order, e.g. "10" > "9" by length and
      // "12" > "11" by text.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier is lower than an alphanumeric one, e.g. "1" < "alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list is higher, e.g. 1.0.0-rc < 1.0.0-rc.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace quillon::updater
