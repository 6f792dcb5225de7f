#pragma once
// Helpers that several reports test files share.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillon::reports::test {

// Writes `bytes` as the whole file at `path`, creating its folders.
inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// "a a a ..." of `size` bytes: no run in it is long enough to look like a token or a secret.
inline std::string spaced(std::size_t size) {
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; i += 2) text[i] = 'a';
  return text;
}

}  // namespace quillon::reports::test
