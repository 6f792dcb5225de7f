#include "fakes/drives.h"

#include <sched.h>

namespace quillon::testing {
namespace {

bool entered = false;
std::string not_entered = "the test program's main did not ask for one";

}  // namespace

bool enter_own_mount_table(std::string& why) {
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("cannot leave the machine's mount table: ") + std::strerror(errno);
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // The copy still shares mount events with the machine's table: mount nothing in it.
    why = std::string("cannot stop sharing mounts with the machine: ") + std::strerror(errno);
  } else {
    entered = true;
    return true;
  }
  not_entered = why;
  return false;
}

bool in_own_mount_table(std::string* why) {
  if (!entered && why != nullptr) *why = not_entered;
  return entered;
}

}  // namespace quillon::testing
