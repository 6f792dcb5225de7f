#pragma once
// Helpers that several files tests share.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quillon::files::test {

// `s` with its ASCII letters in upper case (a checksum as some sources write it).
inline std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Writes `bytes` as the whole content of the file `p` (its folder must exist).
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quillon::files::test
