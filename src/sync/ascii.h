#pragma once

#include <algorithm>
#include <string_view>

namespace quillon::sync {

// Equal when only the letter case of ASCII letters differs.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace quillon::sync
