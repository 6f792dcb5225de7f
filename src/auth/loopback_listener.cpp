#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <vector>

#include "common/os_error.h"
#include "runtime/cancel.h"

namespace quillon::auth {

struct LoopbackAccess {
  static int fd(const LoopbackListener& l) { return l.fd_; }
  static int wake_fd(const LoopbackListener& l) { return l.wake_fd_; }
  static LoopbackListener* make(int fd, int wake_fd, std::uint16_t port) {
    return new LoopbackListener(fd, wake_fd, port);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the caller's stop request.
constexpr std::chrono::milliseconds kStopCheck{200};
// How long a new listener waits for an earlier one on its port to give the port up.
constexpr std::chrono::seconds kHandOverWait{3};
// Connections open at once. Past this, the oldest one is closed to make room, but never one accepted less
// than kEvictionGrace ago: a browser sends its request right after connecting, so a flood of idle local
// connections cannot push a real request out before it arrives. With every slot young, accepting pauses
// (the rest wait in the kernel's queue) until the oldest has had its grace. The bytes held stay below
// kMaxConnections times (max_head + read_chunk).
constexpr std::size_t kMaxConnections = 64;
constexpr std::chrono::seconds kEvictionGrace{2};

// The waiting listener of each port in this process.
std::mutex g_registry_mutex;
std::condition_variable g_registry_cv;
std::map<std::uint16_t, LoopbackListener*> g_active;

void ask_to_stop(const LoopbackListener& listener) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(LoopbackAccess::wake_fd(listener), &one, sizeof one);
}

struct Connection {
  int fd;
  LoopbackHead head;
  Clock::time_point accepted;
  Clock::time_point idle_until;
  Clock::time_point budget_until;
};

// Back to blocking mode with the write limit, for the answer; failures to set either are ignored (the
// write then fails or completes as the system allows).
void prepare_for_answer(int fd, std::chrono::milliseconds write_limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(write_limit).count();
  timeval limit{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point wake_at) {
  return static_cast<int>(
      std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(wake_at - now, {})).count());
}

}  // namespace

LoopbackListener::~LoopbackListener() {
  ::close(fd_);  // the port is free from here
  {
    std::lock_guard lock(g_registry_mutex);
    if (auto it = g_active.find(port_); it != g_active.end() && it->second == this) g_active.erase(it);
  }
  g_registry_cv.notify_all();
  ::close(wake_fd_);
}

LoopbackBound bind_loopback_listener(std::uint16_t port) {
  using Stage = LoopbackBindFailure::Stage;
  if (port != 0) {
    std::unique_lock lock(g_registry_mutex);
    if (auto it = g_active.find(port); it != g_active.end()) {
      ask_to_stop(*it->second);
      g_registry_cv.wait_for(lock, kHandOverWait, [port] { return !g_active.contains(port); });
    }
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return LoopbackBindFailure{Stage::bind, errno};
  // SO_REUSEADDR only lets the port be bound again while connections of an earlier listener linger in
  // TIME_WAIT; a port held by a live listener still refuses the bind (no SO_REUSEPORT).
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    const int error = errno;
    ::close(fd);
    return LoopbackBindFailure{Stage::bind, error};
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(fd);
    return LoopbackBindFailure{Stage::setup, error};
  }
  std::unique_ptr<LoopbackListener> listener(LoopbackAccess::make(fd, wake_fd, ntohs(address.sin_port)));
  {
    std::lock_guard lock(g_registry_mutex);
    g_active[listener->port()] = listener.get();
  }
  return listener;
}

LoopbackHead::State LoopbackHead::add(std::string_view data) {
  const std::size_t from = bytes.size() < 3 ? 0 : bytes.size() - 3;
  bytes.append(data);
  if (bytes.find("\r\n\r\n", from) != std::string::npos) return State::complete;
  if (bytes.size() > max_head) return State::too_large;
  return State::more;
}

std::optional<std::string> serve_loopback(std::unique_ptr<LoopbackListener> listener,
                                          const LoopbackLimits& limits, const LoopbackEndings& endings,
                                          const std::function<bool(const LoopbackRequest&)>& answer) {
  const int listen_fd = LoopbackAccess::fd(*listener);
  const int wake_fd = LoopbackAccess::wake_fd(*listener);
  const auto deadline = Clock::now() + limits.wait;
  // Browsers open spare connections that may never carry a request, so every open connection is read as
  // its bytes arrive; none can hold up another. Oldest first.
  std::deque<Connection> open;
  struct CloseAll {
    std::deque<Connection>& open;
    ~CloseAll() {
      for (const Connection& c : open) ::close(c.fd);
    }
  } close_all{open};
  std::vector<char> chunk(limits.read_chunk);
  std::vector<pollfd> fds;

  for (;;) {
    if (runtime::discard_requested()) return endings.replaced;
    auto now = Clock::now();
    if (now >= deadline) return endings.expired;
    std::erase_if(open, [now](const Connection& c) {
      const bool over = c.idle_until <= now || c.budget_until <= now;
      if (over) ::close(c.fd);
      return over;
    });

    // Accept everything the kernel holds; when every slot is taken, make room from the oldest connection
    // past its grace, or leave the rest queued until one is.
    bool room = true;
    for (;;) {
      if (open.size() >= kMaxConnections) {
        if (now - open.front().accepted < kEvictionGrace) {
          room = false;
          break;
        }
        ::close(open.front().fd);
        open.pop_front();
      }
      const int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return endings.accept_failed(errno);
      }
      open.push_back({connection, LoopbackHead{limits.max_head, {}}, now, now + limits.idle, now + limits.budget});
    }

    auto wake_at = std::min(deadline, now + kStopCheck);
    for (const Connection& c : open) wake_at = std::min({wake_at, c.idle_until, c.budget_until});
    if (!room) wake_at = std::min(wake_at, open.front().accepted + kEvictionGrace);
    fds.assign({{listen_fd, static_cast<short>(room ? POLLIN : 0), 0}, {wake_fd, POLLIN, 0}});
    for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), poll_timeout_ms(now, wake_at)) < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (fds[1].revents != 0) return endings.replaced;

    // Read what arrived; a finished head is answered at once.
    now = Clock::now();
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      Connection& c = open[i];
      const ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got < 0) {  // reset by the peer: nothing to answer
        done.push_back(i);
        continue;
      }
      HeadEnd end = HeadEnd::peer_closed;
      if (got > 0) {
        const auto state = c.head.add(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
        if (state == LoopbackHead::State::too_large) {
          done.push_back(i);
          continue;
        }
        if (state == LoopbackHead::State::more) {
          c.idle_until = now + limits.idle;
          continue;
        }
        end = HeadEnd::blank_line;
      }
      prepare_for_answer(c.fd, limits.write_limit);
      if (answer(LoopbackRequest{c.fd, c.head.bytes, end})) return std::nullopt;
      done.push_back(i);
    }
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      ::close(open[*it].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(*it));
    }
  }
}

bool send_all(int fd, std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (error) *error = os_error_text(errno);
      return false;
    }
    if (sent == 0) {
      if (error) *error = "failed to write whole buffer";
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace quillon::auth
