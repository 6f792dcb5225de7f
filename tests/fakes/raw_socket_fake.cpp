/*
 * Provides a loopback TCP listener that answers with exact bytes. An acceptor thread polls the
 * listening socket and starts one worker per connection; each worker either plays the fixed step
 * script or calls the user callback, then closes its descriptor. The open descriptors, the
 * accepted count and the recorded requests are shared by the acceptor, the workers and the test
 * thread under one mutex. A condition variable wakes paused or stalled workers when `stop` runs.
 * Stopping sets the flag, joins the acceptor, shuts down open sockets so blocked reads return,
 * joins the workers and closes the listener.
 */
#include "fakes/raw_socket_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace quillon::testing {
namespace {

// Lowercases byte by byte, going through unsigned char so bytes above 127 are valid for `tolower`.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Searches for the name preceded by CRLF, so the request line can never match and the header must
// begin a line. A missing header gives 0. "Content-Length:  12\r\n" gives 12, and values above
// 2^30 also give 0, so no body is read.
std::size_t content_length_of(const std::string& head) {
  const std::string lowered = lower(head);
  const std::string name = "\r\ncontent-length:";
  const auto at = lowered.find(name);
  if (at == std::string::npos) return 0;
  std::size_t i = at + name.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  std::size_t length = 0;
  for (; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); ++i) {
    length = length * 10 + static_cast<std::size_t>(head[i] - '0');
    if (length > (std::size_t{1} << 30)) return 0;  // not something a test sends
  }
  return length;
}

}  // namespace

// Retries on EINTR. If the peer closes or the socket is shut down before the head ends, it returns
// the partial bytes read so far.
std::string read_http_request(int fd) {
  std::string request;
  char c = 0;
  // One byte at a time, so nothing of a following pipelined request is consumed.
  while (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return request;
    request.push_back(c);
  }
  // The body is read in pieces of at most 4096 bytes and never beyond Content-Length, so bytes
  // after it stay in the socket.
  std::size_t remaining = content_length_of(request);
  char buffer[4096];
  while (remaining > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(remaining, sizeof buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
    remaining -= static_cast<std::size_t>(n);
  }
  return request;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE
    // and ending the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct RawSocketServer::Impl {
  ConnectionHandler handler;
  std::vector<RawStep> script;
  bool scripted = false;

  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;  // touched by the acceptor only, until it is joined

  mutable std::mutex mutex;
  std::condition_variable wake;
  // Descriptors of connections whose worker has not finished, kept so `stop` can shut them down.
  std::set<int> open;
  std::size_t accepted = 0;
  std::vector<std::string> requests;

  void start() {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) throw std::runtime_error("raw socket fake: socket failed");
    // SO_REUSEADDR only: nothing else may bind this port while the test runs.
    int yes = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; `getsockname` below reads back which one.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd, 64) != 0 ||
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_fd);
      throw std::runtime_error("raw socket fake: bind failed");
    }
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] { accept_loop(); });
  }

  void accept_loop() {
    while (!stopping) {
      pollfd pfd{listen_fd, POLLIN, 0};
      // The 20 ms timeout makes the loop re-check `stopping` at least that often, even with no
      // connections arriving.
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex);
        // Recorded under the lock before the worker exists, so a `stop` that follows always sees
        // this descriptor.
        open.insert(fd);
        ++accepted;
      }
      workers.emplace_back([this, fd] {
        if (scripted) {
          play(fd);
        } else {
          handler(fd);
        }
        // Erasing and closing under the same lock keeps `stop` from shutting down a descriptor
        // number that has already been closed and reused.
        std::lock_guard lock(mutex);
        open.erase(fd);
        ::close(fd);
      });
    }
  }

  // Steps run in order and the connection closes when `play` returns. A ReadRequest step records
  // whatever arrived, even a partial request.
  void play(int fd) {
    for (const RawStep& step : script) {
      switch (step.kind) {
        case RawStep::Kind::ReadRequest: {
          std::string request = read_http_request(fd);
          std::lock_guard lock(mutex);
          requests.push_back(std::move(request));
          break;
        }
        case RawStep::Kind::Send:
          if (!send_all(fd, step.bytes)) return;
          break;
        case RawStep::Kind::Pause: {
          std::unique_lock lock(mutex);
          // `wait_for` returns true only when stopping was seen, in which case the rest of the
          // script is skipped.
          if (wake.wait_for(lock, step.pause, [this] { return stopping.load(); })) return;
          break;
        }
        case RawStep::Kind::Stall: {
          std::unique_lock lock(mutex);
          wake.wait(lock, [this] { return stopping.load(); });
          return;
        }
        case RawStep::Kind::Close:
          ::shutdown(fd, SHUT_WR);
          return;
        case RawStep::Kind::Reset: {
          linger hard{1, 0};  // close() now sends RST instead of FIN
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          // Returning lets the worker's close run with the zero linger, which sends the reset.
          return;
        }
      }
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      // Setting the flag under the mutex means a worker cannot check the predicate, miss the
      // notify, and then sleep forever.
      stopping = true;
    }
    wake.notify_all();
    if (acceptor.joinable()) acceptor.join();
    {
      std::lock_guard lock(mutex);
      for (const int fd : open) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is already joined, so the vector no longer grows while it is walked.
    for (std::thread& worker : workers) worker.join();
    if (listen_fd >= 0) ::close(listen_fd);
  }
};

RawSocketServer::RawSocketServer(ConnectionHandler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->start();
}

RawSocketServer::RawSocketServer(std::vector<RawStep> script) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->scripted = true;
  impl_->start();
}

RawSocketServer::~RawSocketServer() { impl_->stop(); }

int RawSocketServer::port() const { return impl_->port; }

std::string RawSocketServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::size_t RawSocketServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<std::string> RawSocketServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RawSocketServer endless_body_server() {
  return RawSocketServer([](int fd) {
    read_http_request(fd);
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string piece(64 * 1024, ' ');
    char size[32];
    // The chunk-size line is hexadecimal: 65536 bytes is written as "10000\r\n". Sending repeats
    // until a write fails.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    const std::string chunk = size + piece + "\r\n";
    while (send_all(fd, chunk)) {
    }
  });
}

}  // namespace quillon::testing
