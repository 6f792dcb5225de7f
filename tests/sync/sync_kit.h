#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/encoding.h"
#include "files/checksum.h"
#include "net/http_client.h"

// Small helpers shared by the sync tests.
namespace quillon::sync::kit {

// Writes `text` to `path`, creating its folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A client for the loopback fakes: no proxy from the environment, a generous connect limit.
inline net::ClientOptions loopback_options(std::string ca_file = "") {
  net::ClientOptions options;
  options.use_proxy_env = false;
  options.connect_timeout = std::chrono::seconds(5);
  options.ca_file = std::move(ca_file);
  return options;
}

// "sha1:<hex>" of `bytes`, as a manifest writes a checksum.
inline std::string sha1_spec(std::string_view bytes) { return "sha1:" + to_lower_hex(files::sha1_bytes(bytes)); }

// Every entry below `folder` (links not followed), one line each in name order: its path below the folder,
// and a file's bytes, a link's target, "folder", or "other" (a FIFO, a device). A file above 1 MiB is
// listed by its size and never read. Two equal listings mean nothing below was created, removed, written or
// re-linked in between.
inline std::string listing(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    std::string line = it->path().lexically_relative(folder).generic_string();
    if (S_ISREG(info.st_mode) && info.st_size > (1 << 20)) {
      line += " size=" + std::to_string(info.st_size);
    } else if (S_ISREG(info.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      line += " file=" + std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(info.st_mode)) {
      line += " link->" + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      line += " folder";
    } else {
      line += " other";
    }
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace quillon::sync::kit
