/*
 * Splits a modpack-relative path on both separator kinds, refuses unsafe components, and rejoins
 * the remaining names with "/".
 */
#include "instances/relative_path.h"

#include <string>

#include "common/unicode.h"

namespace quillon::instances {

Outcome<std::string> normalize_relative_path(std::string_view path) {
  auto refuse = [&] { return Failed{std::string(kInvalidModpackPath) + std::string(path)}; };
  const std::string_view trimmed = trim_white_space(path);
  if (trimmed.empty() || trimmed.front() == '/' || trimmed.front() == '\\') return refuse();

  std::string joined;
  std::size_t start = 0;
  // The <= makes sure the last component, after the final separator or the whole text when there
  // is none, is still checked. start then passes size() and the loop ends.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view part = trimmed.substr(start, end - start);
    for (char c : part)
      if (c == ':' || static_cast<unsigned char>(c) < 0x20) return refuse();
    if (part == "..") return refuse();
    // For example, "a//./b/" gives "a/b", while "./" leaves nothing and is refused below.
    if (!part.empty() && part != ".") {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    start = end + 1;
  }
  if (joined.empty()) return refuse();
  return joined;
}

}  // namespace quillon::instances
