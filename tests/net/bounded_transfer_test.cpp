// Every transfer is bounded: a body cap (at once when the Content-Length exceeds it) and a low-speed abort.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/raw_socket_fake.h"
#include "net/http_client.h"
#include "net_test_support.h"

namespace quillon::net::bounded_transfer_test {
namespace {

using quillon::testing::RawSocketServer;
using quillon::testing::RawStep;
using namespace std::chrono_literals;

ClientOptions capped(std::uint64_t cap) {
  ClientOptions options = test::loopback_options();
  options.max_body_bytes = cap;
  return options;
}

TEST(BoundedTransferTest, AnEndlessBodyEndsAtTheCapInMemoryAndStreamed) {
  RawSocketServer server = testing::endless_body_server();
  HttpClient client(capped(1 << 20));
  const std::string url = server.base_url() + "/forever";
  auto in_memory = client.send(Request{.url = url});
  ASSERT_FALSE(in_memory.ok());
  EXPECT_EQ(in_memory.error->kind, TransportErrorKind::aborted);
  EXPECT_FALSE(in_memory.error->retryable());
  EXPECT_EQ(in_memory.error->message,
            "error reading response body for url (" + url + "): the body is larger than 1048576 bytes");

  std::uint64_t streamed = 0;
  BodySink sink{[](const Response&) { return true; }, [&](std::string_view chunk) {
                  streamed += chunk.size();
                  return true;
                }};
  auto to_sink = client.send(Request{.url = url}, &sink);
  ASSERT_FALSE(to_sink.ok());
  EXPECT_EQ(to_sink.error->kind, TransportErrorKind::aborted);
  EXPECT_LE(streamed, 1u << 20);
}

TEST(BoundedTransferTest, AContentLengthAboveTheCapEndsBeforeTheBody) {
  // The server announces 10 GB and then says nothing: waiting for the body would hang until the low-speed
  // abort, which this client sets far beyond the test's patience.
  RawSocketServer server({RawStep::read_request(),
                          RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n{"), RawStep::stall()});
  ClientOptions options = capped(1 << 20);
  options.low_speed_time = std::chrono::hours(1);
  HttpClient client(options);
  const auto started = std::chrono::steady_clock::now();
  auto result = client.send(Request{.url = server.base_url() + "/big"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TransportErrorKind::aborted);
  EXPECT_NE(result.error->message.find("larger than 1048576 bytes"), std::string::npos) << result.error->message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5min);
}

TEST(BoundedTransferTest, APerRequestCapReplacesTheClients) {
  const std::string body(3 << 20, 'x');
  RawSocketServer server({RawStep::read_request(),
                          RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body),
                          RawStep::close()});
  HttpClient client(capped(1 << 20));
  auto result = client.send(Request{.url = server.base_url() + "/file", .max_body_bytes = 4 << 20});
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->body.size(), body.size());
}

TEST(BoundedTransferTest, ASilentServerEndsAsATimeOutWithoutAnOverallLimit) {
  RawSocketServer server({RawStep::read_request(), RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab"),
                          RawStep::stall()});
  ClientOptions options = test::loopback_options();
  ASSERT_FALSE(options.timeout.has_value());
  options.low_speed_time = 1s;
  HttpClient client(options);
  auto result = client.send(Request{.url = server.base_url() + "/stalls"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TransportErrorKind::timeout);
  EXPECT_TRUE(result.error->retryable());
}

}  // namespace
}  // namespace quillon::net::bounded_transfer_test
