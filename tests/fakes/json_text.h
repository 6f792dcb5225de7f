#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Builders of JSON record texts and a reader of their messages, for tables of reading cases.
namespace quillon::testing {

// Members of a JSON object as (key, raw JSON text) pairs, kept in order.
using Members = std::vector<std::pair<std::string, std::string>>;

// `base` with each override applied: a key present in `base` gets the new raw value (nothing removes it),
// a key not in `base` is appended.
inline std::string object_text(const Members& base, const std::vector<std::pair<std::string, std::optional<std::string>>>& overrides = {}) {
  Members members = base;
  for (const auto& [key, raw] : overrides) {
    bool found = false;
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->first != key) continue;
      found = true;
      if (raw) it->second = *raw;
      else members.erase(it);
      break;
    }
    if (!found && raw) members.emplace_back(key, *raw);
  }
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ",";
    out += "\"" + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

// The message without its " at line L column C" suffix; fails the test when the suffix is missing.
inline std::string without_position(const std::string& message) {
  auto at = message.rfind(" at line ");
  EXPECT_NE(at, std::string::npos) << "no position in: " << message;
  if (at == std::string::npos) return message;
  return message.substr(0, at);
}

}  // namespace quillon::testing
