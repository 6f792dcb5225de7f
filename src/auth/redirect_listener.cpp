#include "auth/redirect_listener.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/callback_page.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "runtime/cancel.h"

namespace quillon::auth {
namespace {

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kMaxHead = 65536;
// Open connections are never closed to make room while they are younger than the grace period: a flood of
// local connections cannot push the browser's return out. What they may hold is bounded instead: the
// bytes of unfinished heads in all, and the descriptors.
constexpr std::size_t kMaxConnections = 512;
constexpr std::size_t kMaxHeldBytes = 1 << 20;
constexpr std::chrono::seconds kEvictionGrace{5};
// How often a wait looks at the caller's stop request.
constexpr std::chrono::milliseconds kStopCheck{200};
// How long a new sign-in waits for an earlier listener to give the port up.
constexpr std::chrono::seconds kHandOverWait{3};

std::mutex g_settings_mutex;
RedirectListenerSettings g_settings;

// The listener of the sign-in in progress, if any.
std::mutex g_registry_mutex;
std::condition_variable g_registry_cv;
RedirectListener* g_active = nullptr;

using Clock = std::chrono::steady_clock;

std::string address_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Waits until `fd` is readable (true), `wake_fd` fired or the caller was stopped (false), or `timeout`
// passed (nothing).
enum class Ready { readable, woken, timed_out };
Ready wait_readable(int fd, int wake_fd, Clock::time_point deadline) {
  for (;;) {
    if (runtime::discard_requested()) return Ready::woken;
    const auto now = Clock::now();
    if (now >= deadline) return Ready::timed_out;
    const auto slice = std::min<Clock::duration>(deadline - now, kStopCheck);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int count = wake_fd >= 0 ? 2 : 1;
    const int timeout_ms =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ready::readable;  // the following call reports the error
    }
    if (count == 2 && fds[1].revents != 0) return Ready::woken;
    if (fds[0].revents != 0) return Ready::readable;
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

// A short plain reply to a request that is not this sign-in's return.
void refuse(int fd, int status, std::string_view reason, std::string_view message) {
  const std::string body = std::string(message) + "\n";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send_all(fd, reply, nullptr);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (const Utf8Scalar& scalar : Utf8Scalars(bytes)) append_utf8(out, scalar.value);
  return out;
}

// The outcome of one served connection.
struct Served {
  enum class Kind { authorized, cancelled, failed, foreign } kind = Kind::foreign;
  AuthorizationCode code;
  std::string text;  // failure text (cancelled, failed)
};

// The bytes of one request head as they arrive.
struct HeadBuffer {
  enum class State { more, complete, too_large };
  std::string bytes;

  State add(const char* data, std::size_t size) {
    bytes.append(data, size);
    if (bytes.find("\r\n\r\n") != std::string::npos) return State::complete;
    if (bytes.size() > kMaxHead) return State::too_large;
    return State::more;
  }
};

// Answers one complete request head on `connection`.
Served answer_request(int connection, std::string_view head, const std::string& expected_state) {
  if (!is_valid_utf8(head)) return {};  // not the browser's return
  auto request = parse_redirect_request(head);
  if (!request) return {};
  if (request->method != "GET" || request->path != kRedirectPath) {
    refuse(connection, 404, "Not Found", "Not Found");
    return {};
  }
  const auto state = request->query.find("state");
  if (state == request->query.end() || state->second != expected_state) {
    // Another sign-in's return, or a request from elsewhere: the pending sign-in goes on.
    refuse(connection, 400, "Bad Request", "Bad Request");
    return {};
  }
  if (auto error = request->query.find("error"); error != request->query.end()) {
    if (auto failure = write_callback_response(connection, false)) {
      return {Served::Kind::failed, {}, std::move(*failure)};
    }
    return {Served::Kind::cancelled, {}, std::string(kSignInCancelledPrefix) + error->second};
  }
  const auto code = request->query.find("code");
  if (code == request->query.end()) return {Served::Kind::failed, {}, std::string(kRedirectNoCodeText)};
  if (auto failure = write_callback_response(connection, true)) {
    return {Served::Kind::failed, {}, std::move(*failure)};
  }
  return {Served::Kind::authorized, {code->second, state->second}, {}};
}

}  // namespace

RedirectListenerSettings redirect_listener_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

ScopedRedirectListenerSettings::ScopedRedirectListenerSettings(RedirectListenerSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  previous_ = std::exchange(g_settings, settings);
}

ScopedRedirectListenerSettings::~ScopedRedirectListenerSettings() {
  std::lock_guard lock(g_settings_mutex);
  g_settings = previous_;
}

std::string redirect_uri_for_port(std::uint16_t port) {
  return "http://" + address_text(port) + std::string(kRedirectPath);
}

RedirectListener::~RedirectListener() {
  ::close(fd_);  // the port is free from here
  {
    std::lock_guard lock(g_registry_mutex);
    if (g_active == this) g_active = nullptr;
  }
  g_registry_cv.notify_all();
  ::close(wake_fd_);
}

void RedirectListener::ask_to_stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

Outcome<std::unique_ptr<RedirectListener>> bind_microsoft_redirect_listener() {
  const RedirectListenerSettings settings = redirect_listener_settings();
  {
    std::unique_lock lock(g_registry_mutex);
    if (g_active != nullptr) {
      g_active->ask_to_stop();
      g_registry_cv.wait_for(lock, kHandOverWait, [] { return g_active == nullptr; });
    }
  }
  const std::string failure_prefix = "no se pudo abrir " + address_text(settings.port) + ": ";
  // Non-blocking, so that one round can take every connection waiting in the queue.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Failed{failure_prefix + os_error_text(errno)};
  // SO_REUSEADDR only lets the port be bound again while connections of an earlier listener linger in
  // TIME_WAIT; a port held by a live listener still refuses the bind (no SO_REUSEPORT).
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(settings.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    return Failed{failure_prefix + os_error_text(error)};
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int error = errno;
    ::close(fd);
    return Failed{os_error_text(error)};
  }
  std::unique_ptr<RedirectListener> listener(new RedirectListener(fd, wake_fd, ntohs(address.sin_port)));
  {
    std::lock_guard lock(g_registry_mutex);
    g_active = listener.get();
  }
  return listener;
}

Outcome<AuthorizationCode> await_microsoft_redirect(std::unique_ptr<RedirectListener> listener,
                                                    std::string expected_state) {
  const RedirectListenerSettings settings = redirect_listener_settings();
  const auto deadline = Clock::now() + settings.wait;
  // Browsers open spare connections that may never carry a request, so every open connection is read as
  // its bytes arrive; none can hold up another.
  struct Connection {
    int fd;
    HeadBuffer head;
    Clock::time_point read_deadline;
    Clock::time_point accepted_at;
  };
  std::vector<Connection> open;
  struct CloseAll {
    std::vector<Connection>& open;
    ~CloseAll() {
      for (const Connection& c : open) ::close(c.fd);
    }
  } close_all{open};

  // Closes the oldest connection past the grace period; false when every one is younger.
  auto evict_oldest = [&open](Clock::time_point now) {
    if (open.empty() || open.front().accepted_at + kEvictionGrace > now) return false;
    ::close(open.front().fd);
    open.erase(open.begin());
    return true;
  };

  std::vector<pollfd> fds;
  for (;;) {
    if (runtime::discard_requested()) return Failed{std::string(kRedirectReplacedText)};
    const auto now = Clock::now();
    if (now >= deadline) return Failed{std::string(kRedirectTimeoutText)};
    // Connections that sent no complete head in time are closed.
    for (auto it = open.begin(); it != open.end();) {
      if (it->read_deadline <= now) {
        ::close(it->fd);
        it = open.erase(it);
      } else {
        ++it;
      }
    }
    auto wake_at = std::min(deadline, now + kStopCheck);
    for (const Connection& c : open) wake_at = std::min(wake_at, c.read_deadline);

    fds.assign({{listener->fd_, POLLIN, 0}, {listener->wake_fd_, POLLIN, 0}});
    for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
    const int timeout_ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(std::max<Clock::duration>(wake_at - now, {})).count());
    if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return Failed{os_error_text(errno)};
    }
    if (fds[1].revents != 0) return Failed{std::string(kRedirectReplacedText)};

    // Read what arrived; a finished head is answered at once.
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < open.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      char chunk[kReadChunk];
      const ssize_t got = ::recv(open[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool finished = got <= 0;  // the peer closed its side, or the read failed
      if (got > 0) {
        const auto state = open[i].head.add(chunk, static_cast<std::size_t>(got));
        if (state == HeadBuffer::State::too_large) {
          done.push_back(i);
          continue;
        }
        finished = state == HeadBuffer::State::complete;
      }
      if (!finished) continue;
      if (got >= 0) {
        Served served = answer_request(open[i].fd, open[i].head.bytes, expected_state);
        if (served.kind == Served::Kind::authorized) return std::move(served.code);
        if (served.kind != Served::Kind::foreign) return Failed{std::move(served.text)};
      }
      done.push_back(i);
    }
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      ::close(open[*it].fd);
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // Unfinished heads hold at most kMaxHeldBytes: the oldest past the grace period go first, then the
    // largest.
    std::size_t held = 0;
    for (const Connection& c : open) held += c.head.bytes.size();
    while (held > kMaxHeldBytes && !open.empty()) {
      const auto before = open.size();
      std::size_t freed = open.front().head.bytes.size();
      if (!evict_oldest(Clock::now())) {
        auto largest = std::max_element(open.begin(), open.end(), [](const Connection& a, const Connection& b) {
          return a.head.bytes.size() < b.head.bytes.size();
        });
        freed = largest->head.bytes.size();
        ::close(largest->fd);
        open.erase(largest);
      }
      if (open.size() == before) break;
      held -= freed;
    }

    // Every connection waiting in the queue is taken in this round.
    while (fds[0].revents != 0) {
      const int connection = ::accept4(listener->fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Failed{os_error_text(errno)};
      }
      const auto accepted = Clock::now();
      if (open.size() >= kMaxConnections && !evict_oldest(accepted)) {
        ::close(connection);  // every open one is younger: the newcomer waits for the browser to retry
        continue;
      }
      open.push_back({connection, {}, std::min(deadline, accepted + settings.read_timeout), accepted});
    }
  }
}

Outcome<std::string> read_redirect_head(int fd, std::chrono::milliseconds read_timeout, int wake_fd) {
  HeadBuffer head;
  head.bytes.reserve(8192);
  char chunk[kReadChunk];
  for (;;) {
    const auto ready = wait_readable(fd, wake_fd, Clock::now() + read_timeout);
    if (ready == Ready::timed_out) return Failed{os_error_text(EAGAIN)};
    if (ready == Ready::woken) return Failed{std::string(kRedirectReplacedText)};
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed{os_error_text(errno)};
    }
    if (got == 0) break;
    const auto state = head.add(chunk, static_cast<std::size_t>(got));
    if (state == HeadBuffer::State::complete) break;
    if (state == HeadBuffer::State::too_large) return Failed{std::string(kRedirectTooLargeText)};
  }
  if (!is_valid_utf8(head.bytes)) return Failed{"stream did not contain valid UTF-8"};
  return std::move(head.bytes);
}

Outcome<RedirectRequest> parse_redirect_request(std::string_view head) {
  if (head.empty()) return Failed{std::string(kRedirectEmptyText)};
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_white_space(line);
  if (words.size() < 2) return Failed{std::string(kRedirectNoPathText)};
  const std::string_view target = words[1];
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return Failed{std::string(kRedirectNoQueryText)};
  return RedirectRequest{std::string(words[0]), std::string(target.substr(0, mark)),
                         parse_form_query(target.substr(mark + 1))};
}

std::map<std::string, std::string> parse_form_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

std::optional<std::string> write_callback_response(int fd, bool success) {
  const std::string page = render_callback_page(CallbackProvider::microsoft, success);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  std::string error;
  if (!send_all(fd, reply, &error)) return error;
  return std::nullopt;
}

}  // namespace quillon::auth
