#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "fakes/permissions.h"

namespace quillon::testing {

// Gives the test program a mount table of its own (a private mount namespace, nothing shared back), so that a
// drive a test mounts is seen by the program and the processes it starts, and is gone with the program however
// it ends, kill -9 included. The tests' main calls it first, before any thread starts, so that every thread
// shares the table. Needs the right to mount (the tests run as root); without it the program keeps the
// machine's table and SmallDrive mounts nothing. False, with the reason in `why`, when it could not.
bool enter_own_mount_table(std::string& why);

// Whether enter_own_mount_table succeeded in this program; if not, why not.
bool in_own_mount_table(std::string* why = nullptr);

// A small drive of its own for one test: a tmpfs mounted on a fresh folder, either read-only or so small that
// a write finds it full, the way a player's link may lead to a USB stick that is full or write-protected. It
// mounts only in the program's own mount table (enter_own_mount_table); where there is none, `ready()` is false
// and `why()` says why, and the test skips. Unmounted (lazily, so an open descriptor never keeps it) when the
// object goes.
class SmallDrive {
 public:
  enum class Kind { read_only, full };

  // `seed` is written before a read-only drive is made read-only: one file, "seeded", holding it.
  SmallDrive(const std::filesystem::path& folder, Kind kind, const std::string& seed = "seed") : folder_(folder) {
    std::filesystem::create_directories(folder_);
    if (std::string why; !in_own_mount_table(&why)) {
      why_ = "no mount table of the test program's own: " + why;
      return;
    }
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

// A folder that refuses every change to its entries, for a test that needs a file the launcher cannot delete or a
// folder it cannot write: the folder loses its write permission, and the calling thread loses root's overrides
// (WithoutRootOverrides), so that the refusal holds for root too, as CI runs. The files in it stay writable, so a
// test still sees whatever the launcher did to them before it was refused. `refusal()` is the system's text that
// a change there meets. Both are undone when the object goes; a process killed meanwhile leaves only the folder's
// mode, which root's `rm -rf` passes over.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    if (!ordinary_.ready()) {
      why_ = ordinary_.why();
      return;
    }
    struct stat info {};
    if (::stat(folder_.c_str(), &info) != 0 || ::chmod(folder_.c_str(), 0500) != 0) {
      why_ = std::string("cannot take the write permission from the folder: ") + std::strerror(errno);
      return;
    }
    mode_ = info.st_mode & 07777;
    ready_ = true;
  }
  ~ReadOnlyFolder() {
    if (ready_) ::chmod(folder_.c_str(), mode_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const std::string& refusal() const { return refusal_; }

 private:
  WithoutRootOverrides ordinary_;
  std::filesystem::path folder_;
  mode_t mode_ = 0700;
  bool ready_ = false;
  std::string why_;
  std::string refusal_ = "Permission denied (os error 13)";
};

}  // namespace quillon::testing
