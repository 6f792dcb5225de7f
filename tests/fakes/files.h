#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillon::testing {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `folder` (links not followed), one line each in name order: its path below the folder,
// its kind and permissions, and a file's bytes or a link's target. Two equal listings mean that nothing
// below the folder was created, removed, written, re-linked or given other permissions in between.
inline std::string tree_listing(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    std::string line = it->path().lexically_relative(folder).generic_string() + " " + mode;
    if (S_ISREG(info.st_mode)) {
      line += " file=" + read_file(it->path());
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code unread;
      line += " link->" + fs::read_symlink(it->path(), unread).string();
    } else if (S_ISDIR(info.st_mode)) {
      line += " folder";
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace quillon::testing
