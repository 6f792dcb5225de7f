#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Semantic versions (major.minor.patch, optional pre-release and build metadata) and their precedence.
namespace quillon::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers, empty for a release
  std::string build;             // build metadata; takes no part in the order
};

// Nothing, with a one-line reason in `why`, when `text` is no semantic version: three numbers without
// leading zeros, pre-release identifiers of [0-9A-Za-z-] (numeric ones without leading zeros), build
// identifiers of the same characters.
std::optional<SemVer> parse_semver(std::string_view text, std::string* why = nullptr);

// Precedence order: numbers compared numerically; a pre-release is lower than its release; pre-release
// identifiers compared one by one (numeric < alphanumeric, numeric by value, others by ASCII), a shorter
// list lower when all shared ones are equal. Build metadata is ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quillon::updater
