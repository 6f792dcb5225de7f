#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillon::testing {

// While it lives, the calling thread meets file permissions as any user does, root included: root's overrides
// leave the thread's effective capabilities (CAP_DAC_OVERRIDE: read, write and enter anything; CAP_DAC_READ_SEARCH:
// read and list anything; CAP_FOWNER: act as the owner of any file) and come back when it goes. For a test of
// what the launcher does with a file it may not read or a folder it may not change, run as root as in CI.
// Capabilities belong to a thread: the code under test must run on the thread that made the object. For anyone
// else there is nothing to leave, and nothing changes.
class WithoutRootOverrides {
 public:
  WithoutRootOverrides() {
    if (!get(saved_)) return;
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::memcpy(lowered, saved_, sizeof lowered);
    lowered[0].effective &= ~kOverrides;
    if (!set(lowered)) return;
    active_ = true;
  }
  ~WithoutRootOverrides() {
    if (active_) set(saved_);
  }
  WithoutRootOverrides(const WithoutRootOverrides&) = delete;
  WithoutRootOverrides& operator=(const WithoutRootOverrides&) = delete;

  bool ready() const { return active_; }
  const std::string& why() const { return why_; }

 private:
  static constexpr std::uint32_t kOverrides =
      CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH) | CAP_TO_MASK(CAP_FOWNER);

  bool get(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, data) == 0) return true;
    why_ = std::string("cannot read the thread's capabilities: ") + std::strerror(errno);
    return false;
  }
  bool set(__user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capset, &header, data) == 0) return true;
    why_ = std::string("cannot change the thread's capabilities: ") + std::strerror(errno);
    return false;
  }

  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] = {};
  bool active_ = false;
  std::string why_;
};

}  // namespace quillon::testing
