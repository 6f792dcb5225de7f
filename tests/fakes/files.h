#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace quillon::testing {

// The whole content of a file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a tree listing says of each entry.
struct TreeListingOptions {
  bool modes = true;  // the permissions, as four octal digits before the kind
  // A regular file larger than this is listed by its size and never read (a link may have made it huge).
  std::uintmax_t read_limit = std::numeric_limits<std::uintmax_t>::max();
  std::vector<std::string> skipped;  // names directly below the folder left out, with everything below them
  std::string prefix;                // put before every path
};

// Every entry below `folder` (links not followed) by its path below the folder: its permissions, then a
// file's bytes ("file=..."; "size=N" above the read limit), a link's target ("link->..."), "folder", or
// "other" (a FIFO, a device). Two equal maps mean that nothing below the folder was created, removed,
// written, re-linked or given other permissions in between.
inline std::map<std::string, std::string> tree_by_path(const std::filesystem::path& folder,
                                                       const TreeListingOptions& options = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it.depth() == 0 && std::ranges::find(options.skipped, it->path().filename().string()) !=
                               options.skipped.end()) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string entry;
    if (options.modes) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(info.st_mode & 07777));
      entry = mode;
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > options.read_limit) {
      entry += "size=" + std::to_string(info.st_size);
    } else if (S_ISREG(info.st_mode)) {
      entry += "file=" + read_file(it->path());
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code unread;
      entry += "link->" + fs::read_symlink(it->path(), unread).string();
    } else if (S_ISDIR(info.st_mode)) {
      entry += "folder";
    } else {
      entry += "other";
    }
    entries[options.prefix + it->path().lexically_relative(folder).generic_string()] = std::move(entry);
  }
  return entries;
}

// The same as text, one line an entry in name order: "<path> <what tree_by_path says of it>".
inline std::string tree_listing(const std::filesystem::path& folder, const TreeListingOptions& options = {}) {
  std::vector<std::string> lines;
  for (const auto& [path, entry] : tree_by_path(folder, options)) lines.push_back(path + " " + entry);
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A file name of exactly `bytes` bytes: `unit` (a character of one to four bytes) as often as it fits before
// `end`, then "x" up to the size. The names a file system takes at its limit, and just past it.
inline std::string long_file_name(const std::string& unit, std::size_t bytes, const std::string& end = ".jar") {
  std::string name;
  while (name.size() + unit.size() + end.size() <= bytes) name += unit;
  return name + std::string(bytes - name.size() - end.size(), 'x') + end;
}

// The names directly in `folder`, in order.
inline std::vector<std::string> names_in_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillon::testing
