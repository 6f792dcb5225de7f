// The per-request idle limit: a transfer ends when neither the response head nor a piece of the body
// arrives in time, however long the whole transfer takes otherwise; the wait for the final head is one
// measure over all the redirect hops, as the overall limit is one over all of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"
#include "net/http_client.h"
#include "net_test_support.h"

namespace quillon::net::idle_limit_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RawSocketServer;
using quillon::testing::RawStep;
using quillon::testing::ScriptedResponse;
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
      // The wait for the body's first bytes is bounded like the wait for any other piece.
      {"HeadThenNoBody", {RawStep::read_request(), RawStep::send(kHead100), RawStep::stall()}, 300ms, true, true, ""},
      // ... and on its own: the wait for the head does not use it up.
      {"HeadAndBodyEachLateWithinTheLimit",
       {RawStep::read_request(), RawStep::wait(600ms),
        RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"), RawStep::wait(600ms),
        RawStep::send("hello"), RawStep::close()},
       1000ms, false, true, "hello"},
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

// A chain of redirects "/hop0", "/hop1", ... to "/file", each answer after its own wait, under a limit of
// 1.5 s: the idle one, or the overall one.
struct ChainRow {
  std::string name;
  std::vector<std::chrono::milliseconds> redirects;  // the wait before each redirect's answer
  std::chrono::milliseconds final_wait{0};           // the wait before the final answer
  std::chrono::milliseconds body_gap{0};             // between the final body's bytes
  bool trickled_redirect_body = false;               // the first redirect's body comes a byte every 100 ms
  bool overall = false;                              // Request::timeout, else Request::idle_timeout
  std::string runs_out_at{};                         // the hop at which the limit runs out; "": the body arrives
};
void PrintTo(const ChainRow& row, std::ostream* os) { *os << row.name; }

constexpr std::chrono::milliseconds kChainLimit = 1500ms;

std::vector<ChainRow> chain_rows() {
  return {
      // Each wait well under the limit, the two together over it.
      {.name = "TwoWaitsTogetherOverTheIdleLimit", .redirects = {900ms}, .final_wait = 900ms, .runs_out_at = "/file"},
      // A redirect's body is thrown away: its bytes are no progress towards the answer.
      {.name = "ARedirectsTrickledBodyIsWaiting", .redirects = {0ms}, .trickled_redirect_body = true,
       .runs_out_at = "/hop0"},
      {.name = "AChainWithinTheIdleLimit", .redirects = {100ms, 100ms, 100ms}, .final_wait = 100ms},
      // Once the final head is in, each piece of the body has the whole limit again, whatever the hops used.
      {.name = "TheBodyAfterTheHopsHasThePerPieceRule", .redirects = {800ms}, .body_gap = 1000ms},
      {.name = "TwoWaitsTogetherOverTheOverallLimit", .redirects = {900ms}, .final_wait = 900ms, .overall = true,
       .runs_out_at = "/file"},
      {.name = "AChainWithinTheOverallLimit", .redirects = {100ms, 100ms, 100ms}, .final_wait = 100ms,
       .overall = true},
  };
}

class RedirectChainLimit : public ::testing::TestWithParam<ChainRow> {};

TEST_P(RedirectChainLimit, CoversEveryHopOfTheSend) {
  const ChainRow& row = GetParam();
  FakeHttpServer server;
  const std::string body = "abc";
  for (std::size_t i = 0; i < row.redirects.size(); ++i) {
    const std::string next = i + 1 < row.redirects.size() ? "/hop" + std::to_string(i + 1) : "/file";
    ScriptedResponse redirect{.status = 302, .headers = {{"Location", next}}, .content_type = "",
                              .delay = row.redirects[i]};
    if (i == 0 && row.trickled_redirect_body) {
      redirect.body = std::string(60, 'r');
      redirect.pace_bytes = 1;
      redirect.pace_gap = 100ms;
    }
    server.on("GET", "/hop" + std::to_string(i), std::move(redirect));
  }
  server.on("GET", "/file",
            ScriptedResponse{.body = body, .content_type = "", .delay = row.final_wait,
                             .pace_bytes = row.body_gap.count() > 0 ? 1u : 0u, .pace_gap = row.body_gap});
  ClientOptions options = test::loopback_options();
  options.low_speed_limit = 0;  // only the limit under test can end a quiet transfer here
  HttpClient client(options);

  bool head_seen = false;
  std::string received;
  BodySink sink{[&](const Response&) {
                  head_seen = true;
                  return true;
                },
                [&](std::string_view chunk) {
                  received.append(chunk);
                  return true;
                }};
  Request request{.url = server.base_url() + (row.redirects.empty() ? "/file" : "/hop0")};
  (row.overall ? request.timeout : request.idle_timeout) = kChainLimit;
  const auto started = std::chrono::steady_clock::now();
  const SendResult result = client.send(request, &sink);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  if (row.runs_out_at.empty()) {
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_EQ(result.response->url, server.base_url() + "/file");
    EXPECT_EQ(received, body);
    return;
  }
  ASSERT_FALSE(result.ok()) << "body: " << received;
  EXPECT_FALSE(head_seen);
  const std::string at = "error sending request for url (" + server.base_url() + row.runs_out_at + "): ";
  if (row.overall) {
    EXPECT_EQ(result.error->kind, TransportErrorKind::timeout);
    EXPECT_EQ(result.error->message, at + "operation timed out");
  } else {
    EXPECT_EQ(result.error->kind, TransportErrorKind::idle);
    EXPECT_EQ(result.error->message, at + "no progress for 1500 ms");
  }
  EXPECT_TRUE(result.error->retryable());
  EXPECT_GE(elapsed, kChainLimit);
  EXPECT_LT(elapsed, 30s);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedirectChainLimit, ::testing::ValuesIn(chain_rows()),
                         [](const ::testing::TestParamInfo<ChainRow>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::net::idle_limit_test
