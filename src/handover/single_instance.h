#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// One launcher per user: the first start holds a lock file and listens on a Unix socket beside it; a later
// start finds the lock taken and hands its command line over through the socket instead of opening a window.
namespace quillon::handover {

struct HandoverMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// "$XDG_RUNTIME_DIR/quillon-launcher", or "/tmp/quillon-launcher-<uid>" when that variable is unset or empty.
std::filesystem::path default_instance_dir();

// Creates `dir` with mode 0700 when missing and checks (without following links) that it is a directory of
// ours that no one else may enter. Returns the failure's description.
std::optional<std::string> prepare_private_dir(const std::filesystem::path& dir);

struct AcquireResult;

// Takes the instance lock in `dir` and, when it is ours, starts listening (a stale socket is replaced).
AcquireResult acquire_instance(const std::filesystem::path& dir);

// The running launcher's side: holds the lock and answers hand-overs on a thread of its own.
class PrimaryInstance {
 public:
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts answering: each accepted hand-over from a process of the same user is acknowledged and then
  // passed to `on_handover` on the listening thread. Call once.
  void serve(std::function<void(HandoverMessage)> on_handover);

 private:
  friend AcquireResult acquire_instance(const std::filesystem::path& dir);
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void run(const std::function<void(HandoverMessage)>& on_handover);

  int lock_fd_;
  int listen_fd_;
  int wake_fds_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

struct AcquireResult {
  std::unique_ptr<PrimaryInstance> primary;  // set when this process is the first
  bool secondary = false;                    // another launcher holds the lock
  std::string error;                         // neither: the failure's description
};

// Sends `message` to the running launcher and waits for its acknowledgement, retrying the connection for
// up to `patience` (the first start may hold the lock a moment before it listens). Returns the failure.
std::optional<std::string> hand_over(const std::filesystem::path& dir, const HandoverMessage& message,
                                     std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

}  // namespace quillon::handover
