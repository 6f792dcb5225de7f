#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "auth/callback_page.h"
#include "auth/redirect_listener.h"
#include "loopback_client.h"

namespace quillon::auth::loopback_listener_test {
namespace {

using namespace std::chrono_literals;

// Starts a connect to 127.0.0.1:`port` without waiting for it to complete, as a flooding local process
// would; -1 when no socket could be had.
int start_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

bool send_text(int fd, const std::string& text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string read_to_end(int fd) {
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(LoopbackListener, AFloodOfIdleConnectionsDoesNotPushOutARequestThatFollowsItsConnect) {
  // Idle connections may live as long as the whole wait, so only eviction could make room.
  ScopedRedirectListenerSettings settings{RedirectListenerSettings{0, 60s, 60s}};
  auto listener = bind_microsoft_redirect_listener();
  ASSERT_TRUE(listener.ok()) << listener.error();
  const std::uint16_t port = listener.value()->port();
  auto pending = std::async(std::launch::async, [l = std::move(listener.value())]() mutable {
    return await_microsoft_redirect(std::move(l), "STATE");
  });

  std::vector<int> flood;
  for (int round = 0; round < 3; ++round) {
    // The browser connects, more idle connections than the listener keeps open arrive right behind it,
    // and only then does the browser send its request.
    const int browser = test::connect_loopback(port);
    ASSERT_GE(browser, 0);
    for (int i = 0; i < 100; ++i) flood.push_back(start_connect(port));
    ASSERT_TRUE(send_text(browser, test::get_request("/redirect?code=C&state=OTHER")));
    ::shutdown(browser, SHUT_WR);
    const std::string reply = read_to_end(browser);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 400 Bad Request") << "round " << round;
    ::close(browser);
  }
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);

  const int browser = test::connect_loopback(port);
  ASSERT_GE(browser, 0);
  for (int i = 0; i < 100; ++i) flood.push_back(start_connect(port));
  ASSERT_TRUE(send_text(browser, test::get_request("/redirect?code=C&state=STATE")));
  const std::string reply = read_to_end(browser);
  EXPECT_NE(reply.find(render_callback_page(CallbackProvider::microsoft, true)), std::string::npos);
  ::close(browser);
  EXPECT_EQ(pending.get().value().code, "C");
  for (const int fd : flood) ::close(fd);
}

}  // namespace
}  // namespace quillon::auth::loopback_listener_test
