#pragma once

// Writes the packwiz records back as TOML, every text a basic string with the escapes TOML requires, so the
// fuzz targets can check that whatever a reader accepted reads back to the same record.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::packwiz::fuzz {

inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string line(std::string_view key, std::string_view value) {
  return quoted(key) + " = " + quoted(value) + "\n";
}

inline std::string line(std::string_view key, bool value) {
  return quoted(key) + " = " + (value ? "true" : "false") + "\n";
}

template <class V>
std::string line(std::string_view key, const std::optional<V>& value) {
  return value ? line(key, *value) : std::string();
}

}  // namespace quillon::packwiz::fuzz
