#pragma once

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "net/http_client.h"

#include <gtest/gtest.h>

#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon::prepare::test {

using ::quillon::testing::read_file;

// Where a pack keeps the default options and key bindings, below the game folder.
inline constexpr const char* kDefaults = "config/defaultoptions/options.txt";
inline constexpr const char* kKeys = "config/defaultoptions/keybindings.txt";

// A temporary instance folder with its "game" folder, and small helpers to lay out and inspect files.
class GameFolder {
 public:
  GameFolder() { std::filesystem::create_directories(game()); }

  std::filesystem::path game() const { return dir_ / "game"; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return game() / relative; }

  void write(const std::filesystem::path& relative, const std::string& bytes) const {
    const auto path = game() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  bool exists(const std::filesystem::path& relative) const {
    std::error_code ignored;
    return std::filesystem::exists(game() / relative, ignored);
  }
  std::string read(const std::filesystem::path& relative) const { return read_file(game() / relative); }
  // Whether the file holds exactly `expected`, or is absent when nothing is expected.
  ::testing::AssertionResult holds(const std::filesystem::path& relative,
                                   const std::optional<std::string>& expected) const {
    if (exists(relative) != expected.has_value())
      return ::testing::AssertionFailure() << relative << (expected ? " is missing" : " exists");
    if (expected && read(relative) != *expected)
      return ::testing::AssertionFailure() << relative << " holds \"" << read(relative) << "\"";
    return ::testing::AssertionSuccess();
  }
  unsigned mode(const std::filesystem::path& relative) const {
    struct stat info {};
    if (::stat((game() / relative).c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  // Every file under the game folder with its bytes, inode and modification time: two equal snapshots mean
  // that no file was created, removed or written in between.
  using Entry = std::tuple<std::string, ino_t, long long>;
  std::map<std::string, Entry> snapshot() const {
    std::map<std::string, Entry> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(game())) {
      if (!item.is_regular_file()) continue;
      struct stat info {};
      ::stat(item.path().c_str(), &info);
      const long long mtime = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
      files[std::filesystem::relative(item.path(), game()).string()] = {read_file(item.path()), info.st_ino, mtime};
    }
    return files;
  }

 private:
  quillon::testing::TempDir dir_;
};

// Success when `error_prefix` is empty, else a failure text that begins with it.
inline ::testing::AssertionResult answers(const std::optional<std::string>& result, const std::string& error_prefix) {
  if (error_prefix.empty()) {
    if (!result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "failed: " << *result;
  }
  if (result && result->starts_with(error_prefix)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (result ? "failed: " + *result : std::string("succeeded"));
}

// Writes `text` as the whole file at `path`, creating its folders.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A client for the loopback fakes: no proxy from the environment, a generous connect limit.
inline net::ClientOptions loopback_options() {
  net::ClientOptions options;
  options.use_proxy_env = false;
  options.connect_timeout = std::chrono::seconds(5);
  return options;
}

// `text` with its ASCII letters in upper case.
inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A readable test name from a row's name: letters and digits kept, anything else "_".
inline std::string row_name(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

}  // namespace quillon::prepare::test
