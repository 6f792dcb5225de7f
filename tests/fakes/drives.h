#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

// A small drive of its own for one test: a tmpfs mounted on a fresh folder, either read-only or so small that
// a write finds it full, the way a player's link may lead to a USB stick that is full or write-protected. It
// needs the right to mount (the tests run as root); without it `ready()` is false and `why()` says so, and the
// test skips. Unmounted (lazily, so an open descriptor never keeps it) when the object goes.
namespace quillon::testing {

class SmallDrive {
 public:
  enum class Kind { read_only, full };

  // `seed` is written before a read-only drive is made read-only: one file, "seeded", holding it.
  SmallDrive(const std::filesystem::path& folder, Kind kind, const std::string& seed = "seed") : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const std::string options = kind == Kind::full ? "size=64k,mode=0777" : "size=1m,mode=0777";
    if (::mount("quillon-test", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    {
      std::FILE* file = std::fopen((folder_ / "seeded").c_str(), "wb");
      if (file != nullptr) {
        std::fwrite(seed.data(), 1, seed.size(), file);
        std::fclose(file);
      }
    }
    if (kind == Kind::full) {
      // Fill it: what is left is less than any file a test writes.
      std::FILE* filler = std::fopen((folder_ / "filler").c_str(), "wb");
      if (filler != nullptr) {
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
        }
        std::fclose(filler);
      }
    } else if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
      ready_ = false;
      return;
    }
    ready_ = true;
  }
  ~SmallDrive() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  bool ready_ = false;
  std::string why_;
};

}  // namespace quillon::testing
