#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A folder that refuses every change to its entries, for a test that needs a file the launcher cannot delete or
// a folder it cannot write. Root passes every permission check, so as root the folder becomes a read-only bind
// mount of itself, which refuses root too, the way a write-protected drive does; for anyone else it loses its
// write permission. `refusal()` is the system's text that a change there meets. Undone when the object goes.
// Without the right to mount, `ready()` is false and `why()` says so.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (::geteuid() != 0) {
      if (::chmod(folder_.c_str(), 0500) != 0) {
        why_ = std::string("cannot take the write permission from the folder: ") + std::strerror(errno);
        return;
      }
      made_read_only_ = true;
      refusal_ = "Permission denied (os error 13)";
      ready_ = true;
      return;
    }
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_ = std::string("cannot bind-mount the folder onto itself: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      why_ = std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
      return;
    }
    refusal_ = "Read-only file system (os error 30)";
    ready_ = true;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (made_read_only_) ::chmod(folder_.c_str(), 0700);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& refusal() const { return refusal_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  bool made_read_only_ = false;
  bool ready_ = false;
  std::string why_;
  std::string refusal_;
};

}  // namespace quillon::testing
