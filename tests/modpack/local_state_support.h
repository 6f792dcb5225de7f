#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/checksum.h"
#include "modpack/local_state.h"

namespace quillon::modpack::testing {

// A modification time well after 1970 with a sub-millisecond part, so that millisecond and nanosecond
// comparisons differ.
inline constexpr FileTime kStamp{1'700'000'000, 123'456'789};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets the modification (and access) time of the path itself, links not followed.
inline void set_time(const std::filesystem::path& path, FileTime time) {
  const timespec times[2] = {{static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)},
                             {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A record as the launcher writes it for `content` stamped `time`: forced, both hashes equal.
inline LocalFileRecord record_for(const std::string& content, FileTime time = kStamp) {
  const FileMetadata metadata{content.size(), time, true, false};
  return make_local_file_record(metadata, sha512_hex(content), true, sha512_hex(content));
}

// Counts the files the digests open while it lives (the game folder's bounded digests and the object store's),
// and can act on each one (after it is open, before it is read).
class DigestWatch {
 public:
  explicit DigestWatch(std::function<void(const std::filesystem::path&)> action = {}) : action_(std::move(action)) {
    const auto seen = [this](const std::filesystem::path& path) {
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
      }
      if (action_) action_(path);
    };
    files::detail::set_digest_hook(seen);
  }
  ~DigestWatch() { files::detail::set_digest_hook({}); }
  DigestWatch(const DigestWatch&) = delete;
  DigestWatch& operator=(const DigestWatch&) = delete;

  std::vector<std::filesystem::path> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::function<void(const std::filesystem::path&)> action_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace quillon::modpack::testing
