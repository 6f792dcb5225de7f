#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "auth/callback_page.h"
#include "auth/redirect_listener.h"
#include "loopback_client.h"

namespace quillon::auth::redirect_listener_test {
namespace {

using namespace std::chrono_literals;
using test::get_request;
using test::send_raw;

std::string microsoft_page_reply(bool success) {
  const std::string page = render_callback_page(CallbackProvider::microsoft, success);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

TEST(FormQuery, DecodesLikeAnHtmlForm) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* query;
    Map expected;
  } cases[] = {
      {"code=A&state=B", {{"code", "A"}, {"state", "B"}}},
      {"code=first&code=second&state=s", {{"code", "second"}, {"state", "s"}}},
      {"code=a+b%2Bc", {{"code", "a b+c"}}},
      {"&&code=&flag&=v", {{"code", ""}, {"flag", ""}, {"", "v"}}},
      {"e=100%&f=%zz%4", {{"e", "100%"}, {"f", "%zz%4"}}},
      {"n=%C3%A9%FF", {{"n", "\xC3\xA9\xEF\xBF\xBD"}}},  // é, then an invalid byte as U+FFFD
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_form_query(c.query), c.expected) << c.query;
}

TEST(RedirectRequest, FirstLineGivesMethodPathAndQuery) {
  auto ok = parse_redirect_request("POST /other?code=A&state=B HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->method, "POST");
  EXPECT_EQ(ok->path, "/other");
  EXPECT_EQ(ok->query.at("code"), "A");

  struct Case {
    const char* head;
    std::string_view error;
  } failures[] = {
      {"", kRedirectEmptyText},
      {"GET\r\n\r\n", kRedirectNoPathText},
      {"   \r\n\r\n", kRedirectNoPathText},
      {"GET /redirect HTTP/1.1\r\n\r\n", kRedirectNoQueryText},
  };
  for (const Case& c : failures) EXPECT_EQ(parse_redirect_request(c.head).error(), c.error) << c.head;
}

TEST(RedirectHead, StopsAtTheBlankLineAndRefusesAnEndlessHead) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread writer([fd = pair[1]] {
    const std::string line(1000, 'x');
    for (int i = 0; i < 70; ++i) {
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  EXPECT_EQ(read_redirect_head(pair[0], 2s).error(), kRedirectTooLargeText);
  ::close(pair[0]);
  writer.join();
  ::close(pair[1]);

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string head = "GET /redirect?code=A&state=B HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(pair[1], head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // The head is complete: nothing more is waited for although the peer stays open.
  EXPECT_EQ(read_redirect_head(pair[0], 2s).value(), head);
  // A peer that sends nothing: the read timeout ends the read.
  EXPECT_FALSE(read_redirect_head(pair[0], 50ms).ok());
  ::close(pair[0]);
  ::close(pair[1]);

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::send(pair[1], "GET /\xff?x HTTP/1.1\r\n\r\n", 22, 0), 22);
  EXPECT_FALSE(read_redirect_head(pair[0], 2s).ok());
  ::close(pair[0]);
  ::close(pair[1]);
}

class RedirectListenerTest : public ::testing::Test {
 protected:
  ScopedRedirectListenerSettings settings_{RedirectListenerSettings{0, 20s, 2s}};

  // Binds and starts waiting for `state` on another thread.
  std::future<Outcome<AuthorizationCode>> start(const std::string& state, std::uint16_t* port) {
    auto listener = bind_microsoft_redirect_listener();
    EXPECT_TRUE(listener.ok()) << listener.error();
    *port = listener.value()->port();
    return std::async(std::launch::async, [l = std::move(listener.value()), state]() mutable {
      return await_microsoft_redirect(std::move(l), state);
    });
  }
};

TEST_F(RedirectListenerTest, ForeignRequestsDoNotEndAPendingSignIn) {
  // Connections may stay silent as long as the whole wait, so only serving them side by side lets the
  // requests below through.
  ScopedRedirectListenerSettings long_reads{RedirectListenerSettings{0, 30s, 30s}};
  std::uint16_t port = 0;
  auto pending = start("STATE42", &port);
  // A spare connection of the browser, or a local peer, that never sends a byte.
  const int silent = test::connect_loopback(port);
  ASSERT_GE(silent, 0);

  struct Foreign {
    std::string request;
    std::string status;  // "" when the connection is closed without a reply
  } foreign[] = {
      {get_request("/other?code=A&state=STATE42"), "HTTP/1.1 404 Not Found"},
      {"POST /redirect?code=A&state=STATE42 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {get_request("/redirect?code=A&state=WRONG"), "HTTP/1.1 400 Bad Request"},
      {get_request("/redirect?code=A"), "HTTP/1.1 400 Bad Request"},
      {get_request("/redirect?error=access_denied&error_description=x"), "HTTP/1.1 400 Bad Request"},
      {get_request("/redirect?error=access_denied&state=WRONG"), "HTTP/1.1 400 Bad Request"},
      {get_request("/redirect"), ""},
      {"GET\r\n\r\n", ""},
      {"", ""},
      {std::string("GET /redirect?\xff HTTP/1.1\r\n\r\n"), ""},
  };
  for (const Foreign& f : foreign) {
    const std::string reply = send_raw(port, f.request);
    EXPECT_EQ(f.status.empty() ? reply : status_line(reply), f.status) << f.request;
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "ended by: " << f.request;
  }

  // The browser's own return still arrives and gets the received page.
  EXPECT_EQ(send_raw(port, get_request("/redirect?code=M.C5_x%2By&state=STATE42")), microsoft_page_reply(true));
  auto result = pending.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->code, "M.C5_x+y");
  EXPECT_EQ(result->state, "STATE42");
  ::close(silent);
  // The port is free again.
  EXPECT_EQ(send_raw(port, get_request("/redirect?code=A&state=STATE42")), "<connect failed>");
}

TEST_F(RedirectListenerTest, ReturnsOfThisSignInThatAreNotACode) {
  struct Case {
    std::string target;
    std::string reply;
    std::string error;
  } cases[] = {
      // The player refused: the error wins over a code.
      {"/redirect?error=access_denied&error_description=x&code=A&state=S", microsoft_page_reply(false),
       "Microsoft login cancelado: access_denied"},
      {"/redirect?state=S", "", std::string(kRedirectNoCodeText)},
  };
  for (const Case& c : cases) {
    std::uint16_t port = 0;
    auto pending = start("S", &port);
    EXPECT_EQ(send_raw(port, get_request(c.target)), c.reply);
    EXPECT_EQ(pending.get().error(), c.error);
  }
}

TEST_F(RedirectListenerTest, TheWaitIsBoundedAndFreesThePort) {
  ScopedRedirectListenerSettings short_wait{RedirectListenerSettings{0, 150ms, 100ms}};
  std::uint16_t port = 0;
  auto pending = start("S", &port);
  // A connection that never sends anything cannot hold the wait past its bound.
  const int silent = test::connect_loopback(port);
  EXPECT_EQ(pending.get().error(), kRedirectTimeoutText);
  ::close(silent);
  EXPECT_EQ(send_raw(port, get_request("/redirect?code=A&state=S")), "<connect failed>");
}

TEST_F(RedirectListenerTest, ANewSignInTakesThePortFromAnAbandonedOne) {
  // Both on one fixed port, as the real listener is.
  std::uint16_t port = 0;
  auto first_bind = bind_microsoft_redirect_listener();
  ASSERT_TRUE(first_bind.ok());
  port = first_bind.value()->port();
  first_bind = Failed{""};  // free it; the port is now known to be usable

  ScopedRedirectListenerSettings fixed{RedirectListenerSettings{port, 20s, 2s}};
  std::uint16_t first_port = 0;
  auto abandoned = start("FIRST", &first_port);
  ASSERT_EQ(first_port, port);

  std::uint16_t second_port = 0;
  auto second = start("SECOND", &second_port);
  EXPECT_EQ(second_port, port);
  EXPECT_EQ(abandoned.get().error(), kRedirectReplacedText);

  EXPECT_EQ(send_raw(port, get_request("/redirect?code=C2&state=SECOND")), microsoft_page_reply(true));
  EXPECT_EQ(second.get().value().code, "C2");
}

TEST_F(RedirectListenerTest, APortHeldElsewhereFailsTheBind) {
  auto holder = bind_microsoft_redirect_listener();
  ASSERT_TRUE(holder.ok());
  const std::uint16_t port = holder.value()->port();
  // Another process's socket on the port: this process's listener registry does not know it.
  holder = Failed{""};
  const int other = test::occupy_loopback_port(port);
  ASSERT_GE(other, 0);

  ScopedRedirectListenerSettings fixed{RedirectListenerSettings{port, 20s, 2s}};
  EXPECT_EQ(bind_microsoft_redirect_listener().error(),
            "no se pudo abrir 127.0.0.1:" + std::to_string(port) + ": Address already in use (os error 98)");
  ::close(other);
}

}  // namespace
}  // namespace quillon::auth::redirect_listener_test
