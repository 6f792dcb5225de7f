#include "modpack/hash_text.h"

#include <string>

#include "common/unicode.h"

namespace quillon::modpack {

bool is_sha512_hex(std::string_view text) {
  if (text.size() != 128) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool loader_versions_match(std::string_view prefix, std::string_view a, std::string_view b) {
  const std::string lead = std::string(trim_white_space(prefix)) + "-";
  auto bare = [&](std::string_view version) {
    version = trim_white_space(version);
    if (version.starts_with(lead)) version.remove_prefix(lead.size());
    return version;
  };
  return bare(a) == bare(b);
}

}  // namespace quillon::modpack
