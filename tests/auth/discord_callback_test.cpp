/*
 * Exercises the loopback listener that waits for the Discord sign-in's return.
 * bind_discord_callback_listener binds a port, and await_discord_callback runs on a std::async
 * thread until a GET to /discord/callback carries the expected state. Raw socket clients from
 * loopback_client drive it. ScopedDiscordCallbackSettings supplies the port and three time limits,
 * which the tests use as the whole wait, the per-connection idle limit and the per-connection
 * budget. A parameterized table pins the exact bytes answered to each kind of request and whether
 * the wait ends. Other tests cover concurrent connections, connection limits, the head size,
 * byte-counted Content-Length, expiry, a busy port, replacement by a newer attempt and
 * cancellation.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>

#include "auth/callback_page.h"
#include "auth/discord_callback.h"
#include "auth/redirect_listener.h"
#include "loopback_client.h"
#include "runtime/cancel.h"

namespace quillon::auth::discord_callback_test {
namespace {

using namespace std::chrono_literals;
using test::get_request;
using test::send_raw;

// Mixed case matters: the StateInAnotherCase row expects the lower-cased state to be refused, so
// the state is compared case-sensitively.
constexpr const char* kState = "S0fT6x";

// The page the listener is expected to serve, rendered by the same function the production code
// uses.
std::string discord_page(bool success) { return render_callback_page(CallbackProvider::discord, success); }

// The exact reply the listener must send: fixed headers, a Content-Length taken from the page's
// byte size, and Connection: close.
std::string discord_page_reply(bool success) {
  const std::string page = discord_page(success);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Expected bytes for any request the listener refuses while it keeps waiting.
const std::string kBadRequest(kDiscordBadRequestReply);

// Builds a complete GET head for the callback path with the given query.
std::string callback(const std::string& query) { return get_request("/discord/callback?" + query); }

class DiscordCallbackTest : public ::testing::Test {
 protected:
  // Defaults for every test: port 0 so each listener reports whatever port it got, a 30 s wait,
  // and 2 s and 5 s connection limits. Tests that need other limits declare another scoped
  // settings object over this one.
  ScopedDiscordCallbackSettings settings_{DiscordCallbackSettings{0, 30s, 2s, 5s}};

  // Binds and starts waiting for `state` on another thread.
  std::future<Outcome<std::string>> start(std::uint16_t* port, std::string state = kState) {
    // Binding happens on the calling thread, so the port is known before any request is sent; only
    // the wait moves to the async thread.
    auto listener = bind_discord_callback_listener();
    EXPECT_TRUE(listener.ok()) << listener.error();
    *port = listener.value()->port();
    // The listener is moved into the task. A future from std::async blocks in its destructor until
    // the task ends, so each test must end the wait through a ticket, a failure or expiry before
    // returning.
    return std::async(std::launch::async, [l = std::move(listener.value()), state]() mutable {
      return await_discord_callback(std::move(l), state);
    });
  }
};

// One request to a waiting listener: the exact reply, and how the wait ends (nothing: it goes on).
struct RequestCase {
  const char* name;
  std::string request;
  std::string reply;
  std::optional<std::string> ticket;  // the wait ends with this ticket
  std::optional<std::string> failure;  // the wait ends with this text
};

// Lets the test output name the case instead of printing its request bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class DiscordRequestTable : public DiscordCallbackTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(DiscordRequestTable, AnswersAndEndsTheWaitOnlyForThisAttemptsReturn) {
  const RequestCase& c = GetParam();
  std::uint16_t port = 0;
  auto pending = start(&port);
  EXPECT_EQ(send_raw(port, c.request), c.reply);
  // Neither outcome is set: the request must not have ended the wait, and a valid return sent
  // afterwards must still be accepted.
  if (!c.ticket && !c.failure) {
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
    // The attempt's own return is still accepted afterwards.
    EXPECT_EQ(send_raw(port, callback(std::string("state=") + kState + "&ticket=after")), discord_page_reply(true));
    EXPECT_EQ(pending.get().value(), "after");
  } else {
    auto result = pending.get();
    if (c.ticket) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, *c.ticket);
    } else {
      EXPECT_EQ(result.error(), *c.failure);
    }
  }
  // The listener is closed once the wait has ended.
  EXPECT_EQ(send_raw(port, callback(std::string("state=") + kState + "&ticket=late")), "<connect failed>");
}

const std::string kCancelled(kDiscordCancelledText);

// Rows answered with kBadRequest keep the wait going. Rows with an empty reply get no bytes at
// all: an unparsable target, a head without its blank line, or nothing sent. With a matching
// state, an error parameter (even an empty one) or a missing ticket ends the wait as cancelled
// with the failure page. Decoding: %2B gives a plus, a bare plus gives a space, the last repeated
// ticket wins, an empty ticket is accepted and a fragment is not part of the query.
INSTANTIATE_TEST_SUITE_P(
    Requests, DiscordRequestTable,
    ::testing::Values(
        RequestCase{"Favicon", get_request("/favicon.ico"), kBadRequest, {}, {}},
        RequestCase{"WrongState", callback("state=other&ticket=T"), kBadRequest, {}, {}},
        RequestCase{"MissingState", callback("ticket=T"), kBadRequest, {}, {}},
        RequestCase{"StateInAnotherCase", callback("state=s0ft6x&ticket=T"), kBadRequest, {}, {}},
        RequestCase{"Post", "POST /discord/callback?state=S0fT6x&ticket=T HTTP/1.1\r\n\r\n", kBadRequest, {}, {}},
        RequestCase{"LowerCaseGet", "get /discord/callback?state=S0fT6x&ticket=T HTTP/1.1\r\n\r\n", kBadRequest, {},
                    {}},
        RequestCase{"OtherPath", get_request("/discord/callback/x?state=S0fT6x&ticket=T"), kBadRequest, {}, {}},
        RequestCase{"TargetThatDoesNotParse", "GET :x?state=S0fT6x&ticket=T HTTP/1.1\r\n\r\n", "", {}, {}},
        RequestCase{"HeadWithoutBlankLine", "GET /discord/callback?state=S0fT6x&ticket=T HTTP/1.1\r\n", "", {}, {}},
        RequestCase{"Nothing", "", "", {}, {}},
        RequestCase{"Ticket", callback("state=S0fT6x&ticket=T-1"), discord_page_reply(true), "T-1", {}},
        RequestCase{"TicketWithError", callback("ticket=T&error=access_denied&state=S0fT6x"), discord_page_reply(false), {},
                    kCancelled},
        RequestCase{"EmptyError", callback("state=S0fT6x&ticket=T&error="), discord_page_reply(false), {}, kCancelled},
        RequestCase{"NoTicket", callback("state=S0fT6x"), discord_page_reply(false), {}, kCancelled},
        RequestCase{"EscapedPlus", callback("state=S0fT6x&ticket=a%2Bb"), discord_page_reply(true), "a+b", {}},
        RequestCase{"BarePlus", callback("state=S0fT6x&ticket=a+b"), discord_page_reply(true), "a b", {}},
        RequestCase{"RepeatedTicket", callback("ticket=first&state=S0fT6x&ticket=last"), discord_page_reply(true), "last",
                    {}},
        RequestCase{"EmptyTicket", callback("state=S0fT6x&ticket="), discord_page_reply(true), "", {}},
        // the head is read with ill-formed bytes replaced, not refused
        RequestCase{"IllFormedByteInTheHead", "GET /discord/callback?state=S0fT6x&ticket=T HTTP/1.1\r\nX: \xff\r\n\r\n",
                    discord_page_reply(true), "T", {}},
        RequestCase{"FragmentIsNotQuery", callback("state=S0fT6x&ticket=T#&ticket=U"), discord_page_reply(true), "T", {}}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// One raw connection stays open and silent while the real return arrives on a second connection;
// the wait must still end with T.
TEST_F(DiscordCallbackTest, ASilentConnectionDoesNotHoldUpTheReturn) {
  // Long per-connection limits: serving one connection after the other would stall behind the silent one.
  ScopedDiscordCallbackSettings slow{DiscordCallbackSettings{0, 60s, 60s, 60s}};
  std::uint16_t port = 0;
  auto pending = start(&port);
  // Opened before the return is sent, so the listener already holds this connection when the
  // return arrives.
  const int silent = test::connect_loopback(port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(send_raw(port, callback("state=S0fT6x&ticket=T")), discord_page_reply(true));
  EXPECT_EQ(pending.get().value(), "T");
  ::close(silent);
}

// Waits (bounded) until the listener closes `fd`, sending a byte every 20 ms when `trickle` is set; true
// once it did, without having written anything.
bool closed_unanswered(int fd, bool trickle) {
  // Up to 500 rounds of a 20 ms poll, so about ten seconds before giving up with false.
  for (int i = 0; i < 500; ++i) {
    // MSG_NOSIGNAL keeps a send to a socket the listener already closed from raising SIGPIPE and
    // ending the test process.
    if (trickle) ::send(fd, "G", 1, MSG_NOSIGNAL);
    pollfd ready{fd, POLLIN, 0};
    // Readable means either data or the peer's close; the recv below tells which.
    if (::poll(&ready, 1, 20) == 1) {
      char byte = 0;
      return ::recv(fd, &byte, 1, 0) <= 0;  // end of stream, or a reset for bytes it did not read
    }
  }
  return false;
}

// In each case the listener must drop the connection without a reply, the wait must go on, and a
// later valid return must still end it with T.
TEST_F(DiscordCallbackTest, AConnectionIsClosedUnansweredByItsIdleLimitOrItsBudget) {
  struct Case {
    const char* name;
    DiscordCallbackSettings settings;
    bool trickle;  // a byte every 20 ms keeps the idle limit away, but not the whole budget
  } cases[] = {
      {"silent", {0, 30s, 100ms, 60s}, false},
      {"trickling", {0, 30s, 60s, 300ms}, true},
  };
  // "silent" is closed by its 100 ms idle limit. "trickling" keeps idle time under 20 ms against a
  // 60 s limit, so only its 300 ms whole budget can close it.
  for (const Case& c : cases) {
    ScopedDiscordCallbackSettings limits{c.settings};
    std::uint16_t port = 0;
    auto pending = start(&port);
    const int fd = test::connect_loopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_unanswered(fd, c.trickle)) << c.name;
    ::close(fd);
    EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout) << c.name;
    EXPECT_EQ(send_raw(port, callback("state=S0fT6x&ticket=T")), discord_page_reply(true)) << c.name;
    EXPECT_EQ(pending.get().value(), "T") << c.name;
  }
}

TEST_F(DiscordCallbackTest, AHeadIsReadUpToAboutNineKilobytes) {
  // The blank line is looked for until more than 8191 bytes were collected, reading 1024 at a time.
  const auto padded = [](std::size_t head_size) {
    // The head is padded with an X-Pad header to exactly head_size bytes, leaving four bytes for
    // the final CRLF CRLF.
    std::string head = "GET /discord/callback?state=S0fT6x&ticket=T HTTP/1.1\r\nX-Pad: ";
    head += std::string(head_size - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  std::uint16_t port = 0;
  auto pending = start(&port);
  // Heads of 9216 and 20000 bytes put the blank line past the first 8192 bytes and get no reply,
  // and the wait goes on.
  EXPECT_EQ(send_raw(port, padded(9216)), "");
  EXPECT_EQ(send_raw(port, padded(20000)), "");
  EXPECT_EQ(pending.wait_for(0ms), std::future_status::timeout);
  // An 8192-byte head ends its blank line within the bytes collected and is served.
  EXPECT_EQ(send_raw(port, padded(8192)), discord_page_reply(true));
  EXPECT_EQ(pending.get().value(), "T");
}

// Checks that Content-Length counts bytes rather than characters, using a page that holds
// multibyte UTF-8 text.
TEST_F(DiscordCallbackTest, ContentLengthCountsBytes) {
  const std::string page = discord_page(true);
  ASSERT_NE(page.find("\xC3"), std::string::npos);  // the page has accented text
  std::uint16_t port = 0;
  auto pending = start(&port);
  const std::string got = send_raw(port, callback("state=S0fT6x&ticket=T"));
  const auto length_at = got.find("Content-Length: ");
  ASSERT_NE(length_at, std::string::npos);
  // 16 is the length of "Content-Length: "; stoul stops at the CR that ends the value.
  const std::size_t length = std::stoul(got.substr(length_at + 16));
  const auto body_at = got.find("\r\n\r\n");
  ASSERT_NE(body_at, std::string::npos);
  // The 4 skips the CRLF CRLF that ends the head.
  EXPECT_EQ(length, got.size() - body_at - 4);
  EXPECT_EQ(got.substr(body_at + 4), page);
  EXPECT_TRUE(pending.get().ok());
}

// With a 150 ms wait, an open but silent connection does not keep the listener alive. The wait
// fails with the expiry text and the port refuses connections afterwards.
TEST_F(DiscordCallbackTest, TheWaitExpiresAndFreesThePort) {
  ScopedDiscordCallbackSettings short_wait{DiscordCallbackSettings{0, 150ms, 2s, 5s}};
  std::uint16_t port = 0;
  auto pending = start(&port);
  const int silent = test::connect_loopback(port);
  EXPECT_EQ(pending.get().error(), kDiscordExpiredText);
  ::close(silent);
  EXPECT_EQ(send_raw(port, callback("state=S0fT6x&ticket=T")), "<connect failed>");
}

// Binds once to learn a free port and lets the probe go out of scope, then has another socket hold
// that port. Binding to the fixed port must fail with the busy text rather than pick another port.
TEST_F(DiscordCallbackTest, APortHeldByAnotherProgramIsBusy) {
  std::uint16_t port = 0;
  {
    auto probe = bind_discord_callback_listener();
    ASSERT_TRUE(probe.ok());
    port = probe.value()->port();
  }
  const int other = test::occupy_loopback_port(port);
  ASSERT_GE(other, 0);
  ScopedDiscordCallbackSettings fixed{DiscordCallbackSettings{port, 30s, 2s, 5s}};
  EXPECT_EQ(bind_discord_callback_listener().error(), kDiscordPortBusyText);
  ::close(other);
}

// A second Discord attempt on the same fixed port ends the first with the replaced text and takes
// over the port. A Microsoft redirect listener waiting at the same time is neither ended nor
// blocked and still receives its code.
TEST_F(DiscordCallbackTest, ANewerSignInTakesThePortAndLeavesMicrosoftAlone) {
  ScopedRedirectListenerSettings microsoft_settings{RedirectListenerSettings{0, 30s, 2s}};
  auto microsoft = bind_microsoft_redirect_listener();
  ASSERT_TRUE(microsoft.ok());
  const std::uint16_t microsoft_port = microsoft.value()->port();
  auto microsoft_wait = std::async(std::launch::async, [l = std::move(microsoft.value())]() mutable {
    return await_microsoft_redirect(std::move(l), "MS");
  });

  // Both Discord attempts on one fixed port, as the real listener is.
  std::uint16_t port = 0;
  {
    auto probe = bind_discord_callback_listener();
    ASSERT_TRUE(probe.ok());
    port = probe.value()->port();
  }
  ScopedDiscordCallbackSettings fixed{DiscordCallbackSettings{port, 30s, 2s, 5s}};
  std::uint16_t first_port = 0;
  auto first = start(&first_port, "FIRST");
  // Both attempts must report the fixed port, so the second one really takes over the first one's
  // port instead of binding elsewhere.
  ASSERT_EQ(first_port, port);
  std::uint16_t second_port = 0;
  auto second = start(&second_port, "SECOND");
  EXPECT_EQ(second_port, port);
  EXPECT_EQ(first.get().error(), kDiscordReplacedText);

  // Checked before the Discord return is sent, so ending the first Discord wait must not have
  // touched the Microsoft wait.
  EXPECT_EQ(microsoft_wait.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(send_raw(port, callback("state=SECOND&ticket=T2")), discord_page_reply(true));
  EXPECT_EQ(second.get().value(), "T2");
  EXPECT_NE(send_raw(microsoft_port, get_request("/redirect?code=C&state=MS")), "<connect failed>");
  EXPECT_EQ(microsoft_wait.get().value().code, "C");
}

// The wait runs under a runtime context carrying a stop token. Requesting stop ends it with the
// replaced text and closes the port.
TEST_F(DiscordCallbackTest, ADiscardedCommandFreesThePort) {
  std::stop_source stop;
  auto listener = bind_discord_callback_listener();
  ASSERT_TRUE(listener.ok());
  const std::uint16_t port = listener.value()->port();
  auto pending = std::async(std::launch::async, [l = std::move(listener.value()), token = stop.get_token()]() mutable {
    // The context is set inside the async task, so it applies to the thread that runs the wait.
    runtime::ScopedContext scope(runtime::Context{token, nullptr});
    return await_discord_callback(std::move(l), kState);
  });
  stop.request_stop();
  EXPECT_EQ(pending.get().error(), kDiscordReplacedText);
  EXPECT_EQ(send_raw(port, callback("state=S0fT6x&ticket=T")), "<connect failed>");
}

}  // namespace
}  // namespace quillon::auth::discord_callback_test
