// The per-request idle limit: a transfer ends when neither the response head nor a piece of the body
// arrives in time, however long the whole transfer takes otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/raw_socket_fake.h"
#include "net/http_client.h"
#include "net_test_support.h"

namespace quillon::net {
namespace {

using quillon::testing::RawSocketServer;
using quillon::testing::RawStep;
using namespace std::chrono_literals;

struct IdleRow {
  std::string name;
  std::vector<RawStep> script;
  std::chrono::milliseconds limit;
  bool expect_idle = false;  // else the transfer completes
  bool head_seen = false;
  std::string body{};  // what reached the sink
};

std::vector<RawStep> trickled(std::string head, const std::string& body, std::chrono::milliseconds gap) {
  std::vector<RawStep> steps{RawStep::read_request(), RawStep::wait(gap), RawStep::send(std::move(head))};
  for (char c : body) {
    steps.push_back(RawStep::wait(gap));
    steps.push_back(RawStep::send(std::string(1, c)));
  }
  steps.push_back(RawStep::close());
  return steps;
}

const std::string kHead100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";

std::vector<IdleRow> idle_rows() {
  return {
      {"NoHeadEver", {RawStep::read_request(), RawStep::stall()}, 300ms, true, false, ""},
      {"BodyStopsAfterAPiece", {RawStep::read_request(), RawStep::send(kHead100 + "abcde"), RawStep::stall()}, 300ms,
       true, true, "abcde"},
      // Twelve gaps of 150 ms: the whole transfer takes longer than the limit, no single wait does.
      {"EveryWaitUnderTheLimit",
       trickled("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n", "hello world", 150ms), 1000ms,
       false, true, "hello world"},
  };
}

class IdleLimitTest : public ::testing::TestWithParam<IdleRow> {};

TEST_P(IdleLimitTest, EndsOnlyWhenOneWaitRunsOut) {
  const IdleRow& row = GetParam();
  RawSocketServer server(row.script);
  ClientOptions options = test::loopback_options();
  options.low_speed_limit = 0;  // only the idle limit can end a quiet transfer here
  HttpClient client(options);

  bool head_seen = false;
  std::string body;
  BodySink sink{[&](const Response&) {
                  head_seen = true;
                  return true;
                },
                [&](std::string_view chunk) {
                  body.append(chunk);
                  return true;
                }};
  const std::string url = server.base_url() + "/file";
  const auto started = std::chrono::steady_clock::now();
  const SendResult result = client.send(Request{.url = url, .idle_timeout = row.limit}, &sink);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(head_seen, row.head_seen);
  EXPECT_EQ(body, row.body);
  if (!row.expect_idle) {
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_GT(elapsed, row.limit);
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TransportErrorKind::idle);
  EXPECT_TRUE(result.error->retryable());
  const std::string prefix = row.head_seen ? "error reading response body" : "error sending request";
  EXPECT_EQ(result.error->message, prefix + " for url (" + url + "): no progress for " +
                                       std::to_string(row.limit.count()) + " ms");
  EXPECT_GE(elapsed, row.limit);
  EXPECT_LT(elapsed, 30s);
}

INSTANTIATE_TEST_SUITE_P(Rows, IdleLimitTest, ::testing::ValuesIn(idle_rows()),
                         [](const ::testing::TestParamInfo<IdleRow>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::net
