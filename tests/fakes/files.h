#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quillon::testing {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quillon::testing
