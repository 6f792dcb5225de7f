/*
 * Keeps one launcher per user with a non-blocking exclusive flock on a lock file in a private
 * directory, whose holder listens on a Unix socket beside it. PrimaryInstance owns the lock, the
 * listener and a wake pipe. Its thread serves one connection at a time under a deadline, accepts
 * only same-uid peers, and acknowledges a well-formed JSON line before passing it to the callback.
 * hand_over retries connecting until its patience runs out, sends one line and waits for "ok".
 */
#include "handover/single_instance.h"

#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/os_error.h"

namespace quillon::handover {

namespace fs = std::filesystem;

namespace {

// A line without a break is refused once it passes 256 KiB; the buffer may grow by one 4096-byte
// read past that before the loop stops.
constexpr std::size_t kMaxMessage = 256 * 1024;

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path needs room for the terminating NUL, so a path as long as the array is refused instead
  // of truncated.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd, int seconds) {
  timeval limit{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole time one connection may take, from accept (or connect) to its line: a peer that trickles a
// byte now and then cannot hold the listener longer. The starting side waits longer than the running side
// serves one connection, so that it outlasts one slow peer ahead of it.
constexpr std::chrono::seconds kServeDeadline{2};
constexpr std::chrono::seconds kAnswerDeadline{5};

// Reads up to and excluding the first line break; nothing on error, an overlong line, or when `deadline`
// passes first.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[4096];
  while (line.size() <= kMaxMessage) {
    // Rounded up to whole milliseconds, so a fraction of a millisecond left still gives poll a
    // positive wait instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    // Bytes after the first break are dropped; each connection carries one line.
    if (const std::size_t end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

}  // namespace

fs::path default_instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return fs::path(runtime) / "quillon-launcher";
  return fs::path("/tmp") / ("quillon-launcher-" + std::to_string(::getuid()));
}

std::optional<std::string> prepare_private_dir(const fs::path& dir) {
  // EEXIST is accepted so that an existing directory is reused; the checks below then decide
  // whether it may be.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir.string() + ": " + os_error_text(errno);
  }
  struct stat info {};
  // lstat, not stat, so a symbolic link placed at the path fails the directory test instead of
  // being followed.
  if (::lstat(dir.c_str(), &info) != 0) return "cannot inspect " + dir.string() + ": " + os_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return dir.string() + " is not a directory";
  if (info.st_uid != ::getuid()) return dir.string() + " belongs to another user";
  if ((info.st_mode & 077) != 0) return dir.string() + " is open to other users";
  return std::nullopt;
}

AcquireResult acquire_instance(const fs::path& dir) {
  if (auto error = prepare_private_dir(dir)) return AcquireResult{nullptr, false, *error};
  const fs::path lock_path = dir / "instance.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return AcquireResult{nullptr, false, "cannot open " + lock_path.string() + ": " + os_error_text(errno)};
  // LOCK_NB makes a held lock report EWOULDBLOCK at once, which is the secondary result, not an
  // error.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error == EWOULDBLOCK) return AcquireResult{nullptr, true, {}};
    return AcquireResult{nullptr, false, "cannot lock " + lock_path.string() + ": " + os_error_text(error)};
  }

  const fs::path socket_path = dir / "instance.sock";
  const auto address = socket_address(socket_path);
  if (!address) {
    ::close(lock_fd);
    return AcquireResult{nullptr, false, "socket path too long: " + socket_path.string()};
  }
  ::unlink(socket_path.c_str());  // left by a launcher that ended without cleaning up; we hold the lock
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    // Built before any close, so errno still belongs to the call that failed.
    const std::string error = "cannot listen on " + socket_path.string() + ": " + os_error_text(errno);
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return AcquireResult{nullptr, false, error};
  }
  return AcquireResult{std::unique_ptr<PrimaryInstance>(new PrimaryInstance(lock_fd, listen_fd, socket_path)), false, {}};
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  // Without a pipe both wake descriptors stay -1, and run then polls only the listener.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) wake_fds_[0] = wake_fds_[1] = -1;
}

PrimaryInstance::~PrimaryInstance() {
  if (thread_.joinable()) {
    // One byte on the pipe wakes the poll in run, which returns, so the join does not wait for a
    // connection.
    if (wake_fds_[1] >= 0) {
      const char stop = 's';
      [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &stop, 1);
    }
    thread_.join();
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  for (int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(lock_fd_);  // releases the lock
}

void PrimaryInstance::serve(std::function<void(HandoverMessage)> on_handover) {
  // The callback is moved into the lambda the thread owns, and run refers to that object for the
  // thread's whole life.
  thread_ = std::thread([this, on_handover = std::move(on_handover)] { run(on_handover); });
}

void PrimaryInstance::run(const std::function<void(HandoverMessage)>& on_handover) {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    const int ready = ::poll(fds, wake_fds_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A wake byte ends the loop even when a connection is pending at the same time.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;

    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED gives the connecting process's uid; a connection from another user is closed
    // unanswered.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    const auto served_until = std::chrono::steady_clock::now() + kServeDeadline;
    // Per-call timeouts also bound the blocking send of the acknowledgement, which read_line's
    // deadline does not cover.
    set_timeouts(client, 2);
    const std::optional<std::string> line = read_line(client, served_until);
    std::optional<HandoverMessage> message;
    if (line) {
      // Parsing without exceptions yields a discarded value on bad JSON, which then fails the
      // is_object test.
      const nlohmann::json value = nlohmann::json::parse(*line, nullptr, false);
      if (value.is_object() && value.contains("args") && value["args"].is_array() && value.contains("cwd") &&
          value["cwd"].is_string()) {
        HandoverMessage parsed;
        parsed.cwd = value["cwd"].get<std::string>();
        bool texts = true;
        for (const auto& arg : value["args"]) {
          // One non-string argument rejects the whole message.
          if (!arg.is_string()) texts = false;
          else parsed.args.push_back(arg.get<std::string>());
        }
        if (texts) message = std::move(parsed);
      }
    }
    // The client is answered and closed before the callback runs, so a slow callback never delays
    // the starting side's acknowledgement.
    if (message) write_all(client, "ok\n");
    ::close(client);
    if (message && on_handover) on_handover(std::move(*message));
  }
}

std::optional<std::string> hand_over(const fs::path& dir, const HandoverMessage& message,
                                     std::chrono::milliseconds patience) {
  const auto address = socket_address(dir / "instance.sock");
  if (!address) return "socket path too long";
  nlohmann::json payload = {{"args", message.args}, {"cwd", message.cwd}};
  const std::string line = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::string last_error = "no answer";
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "cannot create a socket: " + os_error_text(errno);
    // Only connection errors are retried, because the lock holder may not be listening yet; once
    // connected, a missing or wrong answer is final.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      const auto answer_until = std::chrono::steady_clock::now() + kAnswerDeadline;
      set_timeouts(fd, 2);
      const bool sent = write_all(fd, line);
      const std::optional<std::string> answer = sent ? read_line(fd, answer_until) : std::nullopt;
      ::close(fd);
      // Only an exact "ok" line counts; a closed connection or any other text is the
      // unacknowledged failure.
      if (answer && *answer == "ok") return std::nullopt;
      return "the running launcher did not acknowledge the hand-over";
    }
    last_error = os_error_text(errno);
    ::close(fd);
    // The deadline is checked only after a failed attempt, so even zero patience makes one
    // connection attempt.
    if (std::chrono::steady_clock::now() >= deadline) {
      return "cannot reach the running launcher: " + last_error;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace quillon::handover
