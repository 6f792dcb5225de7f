#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text tests on digests and loader versions shared by the modpack readers, the validation and the
// local modpack state.
namespace quillon::modpack {

// True exactly when the text is 128 bytes long and every byte is 0-9, a-f or A-F.
bool is_sha512_hex(std::string_view text);

// The text with its ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// The same, in place.
void lower_ascii_in_place(std::string& text);

// Hash and equality of texts that ignore ASCII letter case, so that digests can be looked up as the manifest
// writes them (a view of its own text) rather than through lower-cased copies.
struct AsciiCaseHash {
  std::size_t operator()(std::string_view text) const noexcept;
};
struct AsciiCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Whether two loader versions name the same version. All three texts lose their leading and trailing white
// space; `prefix` followed by "-" is then removed once from the front of each version that starts with it
// (byte-exact), and the remainders must be equal byte for byte. With the prefix "1.20.1", "1.20.1-47.2.0"
// and " 47.2.0" match, "1.20-47.2.0" does not, and letter case counts.
bool loader_versions_match(std::string_view prefix, std::string_view a, std::string_view b);

}  // namespace quillon::modpack
