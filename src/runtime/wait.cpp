/*
 * Waits on descriptors with poll while obeying the calling operation's stop token. `StopFd` turns
 * a stop request into a readable eventfd added to the poll set, so a stop wakes poll at once.
 * `throw_if_discarded` after each poll turns that wake into `OperationDiscarded`. `wait_readable`
 * and `wait_process` are built on `wait_any`.
 */
#include "runtime/wait.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::runtime {

namespace {

// An eventfd that becomes readable when the operation's stop is requested.
class StopFd {
 public:
  explicit StopFd(std::stop_token stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Without an eventfd or a stoppable token no callback is made, and `wait_any` falls back to 50
    // ms polls.
    if (fd_ >= 0 && stop.stop_possible()) callback_ = std::make_unique<std::stop_callback<Signal>>(stop, Signal{fd_});
  }
  ~StopFd() {
    // The callback goes first, so `Signal` cannot write to the descriptor after it is closed.
    callback_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept {
      std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
  };
  int fd_;
  std::unique_ptr<std::stop_callback<Signal>> callback_;
};

}  // namespace

bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
  pollfd one{fd, POLLIN, 0};
  return wait_any(std::span(&one, 1), timeout) > 0;
}

int wait_any(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> timeout) {
  const Context& context = current_context();
  throw_if_discarded();
  StopFd stop(context.stop);
  // A copy, so the stop descriptor can be added without touching the caller's span; only the
  // caller's entries get `revents` back.
  std::vector<pollfd> all(fds.begin(), fds.end());
  for (pollfd& p : all) p.revents = 0;
  if (stop.fd() >= 0) all.push_back({stop.fd(), POLLIN, 0});
  auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  for (;;) {
    int ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                       std::chrono::steady_clock::now());
      // With 30 ms left poll waits 30 ms; past the deadline it polls once without blocking.
      ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    // Without an eventfd for the stop request, look at the stop token at least every 50 ms.
    if (stop.fd() < 0 && (ms < 0 || ms > 50)) ms = 50;
    int n = ::poll(all.data(), all.size(), ms);
    throw_if_discarded();
    // EINTR loops and recomputes the time left.
    if (n < 0 && errno != EINTR) return -1;
    int ready = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      fds[i].revents = all[i].revents;
      if (all[i].fd >= 0 && all[i].revents != 0) ++ready;
    }
    if (ready > 0) return ready;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return 0;
  }
}

int wait_process(pid_t pid) {
  int status = 0;
  // A pidfd becomes readable when the child exits, so the later waitpid does not block.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct Close {
      int fd;
      ~Close() { ::close(fd); }
    } close_pidfd{pidfd};
    wait_readable(pidfd);
    pid_t r;
    do {
      r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? status : -1;
  }
  // Kernels without pidfd: poll the child.
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace quillon::runtime
