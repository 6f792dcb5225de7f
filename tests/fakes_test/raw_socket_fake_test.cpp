/*
 * Tests a fake HTTP server that answers each connection either by playing a fixed script of steps
 * (read the request, send bytes, wait, stall, close, reset) or by calling a callback with the
 * connected descriptor. Replies are fetched with curl helpers. Each test then checks curl's result
 * code, status, body or elapsed time, plus what the server recorded: the raw requests received and
 * the number of connections accepted.
 */
#include "fakes/raw_socket_fake.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fakes_test/curl_client.h"

namespace quillon::testing::raw_socket_fake_test {
namespace {

using std::chrono::milliseconds;

// Declares a 5-byte body and closes the connection, so appending "hello" gives a complete reply
// while appending "he" leaves the body 3 bytes short.
const std::string kGoodHead = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n";

TEST(RawSocketServer, PlaysTheScriptAndRecordsTheRequest) {
  // The request is read before anything is sent, so received() holds the whole request, headers
  // and the 3-byte body "abc".
  RawSocketServer server({RawStep::read_request(), RawStep::send(kGoodHead + "hello")});

  const CurlReply reply =
      curl_fetch({.method = "POST", .url = server.base_url() + "/raw?x=1", .body = "abc"});

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
  EXPECT_EQ(server.connection_count(), 1u);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_THAT(received[0], ::testing::StartsWith("POST /raw?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(received[0], ::testing::EndsWith("\r\n\r\nabc"));
}

TEST(RawSocketServer, FaultsReachTheClientAsTheirOwnErrors) {
  struct Case {
    std::string name;
    std::vector<RawStep> script;
    CURLcode expected;
  };
  // Each script ends in a different fault, and each fault must map to a distinct curl error rather
  // than a generic failure.
  const std::vector<Case> cases = {
      {"stall after a short body",
       {RawStep::read_request(), RawStep::send(kGoodHead + "he"), RawStep::stall()},
       CURLE_OPERATION_TIMEDOUT},
      {"stall before any byte",
       {RawStep::read_request(), RawStep::stall()},
       CURLE_OPERATION_TIMEDOUT},
      {"close before any byte", {RawStep::read_request(), RawStep::close()}, CURLE_GOT_NOTHING},
      {"close mid-body",
       {RawStep::read_request(), RawStep::send(kGoodHead + "he"), RawStep::close()},
       CURLE_PARTIAL_FILE},
      {"not HTTP",
       {RawStep::read_request(), RawStep::send("garbage\r\n\r\n"), RawStep::close()},
       CURLE_UNSUPPORTED_PROTOCOL},  // taken for HTTP/0.9, which curl refuses
      {"bad length",
       {RawStep::read_request(), RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"),
        RawStep::close()},
       CURLE_WEIRD_SERVER_REPLY},
      {"reset", {RawStep::read_request(), RawStep::reset()}, CURLE_RECV_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocketServer server(c.script);
    // A short timeout only where the timeout is the expected outcome.
    const long timeout_ms = c.expected == CURLE_OPERATION_TIMEDOUT ? 200 : 10000;
    const CurlReply reply = curl_fetch({.url = server.base_url() + "/x", .timeout_ms = timeout_ms});
    EXPECT_EQ(reply.code, c.expected) << curl_easy_strerror(reply.code);
  }
}

TEST(RawSocketServer, PauseHoldsTheRestOfTheAnswer) {
  // The body is split around the wait: "he" plus "llo" makes the 5 bytes the head declares, so
  // curl only finishes after the pause.
  RawSocketServer server({RawStep::read_request(), RawStep::send(kGoodHead + "he"),
                          RawStep::wait(milliseconds(100)), RawStep::send("llo")});

  const CurlReply reply = curl_get(server.base_url() + "/");

  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, "hello");
  EXPECT_GE(reply.elapsed, milliseconds(100));
}

TEST(RawSocketServer, CallbackGetsEachConnection) {
  RawSocketServer server([](int fd) {
    const std::string request = read_http_request(fd);
    // rfind with position 0 is a prefix test; the trailing space keeps paths such as "/onex" from
    // matching.
    const std::string answer = request.rfind("GET /one ", 0) == 0 ? "first" : "other";
    // Content-Length comes from the answer's size, 5 for both "first" and "other".
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                     "\r\nConnection: close\r\n\r\n" + answer);
  });

  EXPECT_EQ(curl_get(server.base_url() + "/one").body, "first");
  EXPECT_EQ(curl_get(server.base_url() + "/two").body, "other");
  EXPECT_EQ(server.connection_count(), 2u);
}

TEST(RawSocketServer, StopEndsBlockedConnections) {
  // The callback blocks reading a request that never comes; the destructor must still return.
  std::atomic<bool> callback_returned{false};
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  {
    RawSocketServer server([&](int fd) {
      read_http_request(fd);
      callback_returned = true;
    });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    // A raw socket that connects but never writes, so the callback's read_http_request has nothing
    // to return.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    while (server.connection_count() == 0) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_FALSE(callback_returned);
  }  // the client still holds its end open here
  // The destructor has returned and the callback finished, even though the client's end is still
  // open until the next line.
  EXPECT_TRUE(callback_returned);
  ::close(client);
}

}  // namespace
}  // namespace quillon::testing::raw_socket_fake_test
