#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// Ports of 127.0.0.1 that a test names before anything listens on them. A port merely seen free a moment ago
// can be taken in between by another test's bind to port 0 or by an outgoing connection, more often the more
// tests run at once. These hold the port with a socket bound with SO_REUSEADDR that never listens: the system
// gives the port to no bind to port 0 and no outgoing connection, a connection to it is refused, and a
// listener that sets SO_REUSEADDR (the launcher's, nghttpd) can still bind it and listen.
namespace quillon::testing {

// The socket holding a port the system chose (-1 when none could be had); `port` is set to it.
inline int bind_idle_loopback_socket(std::uint16_t& port) {
  port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A port kept for as long as the object lives.
class ReservedLoopbackPort {
 public:
  ReservedLoopbackPort() : fd_(bind_idle_loopback_socket(port_)) {}
  ~ReservedLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
  ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

  // 0 when no port could be had.
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  int fd_;
};

}  // namespace quillon::testing
