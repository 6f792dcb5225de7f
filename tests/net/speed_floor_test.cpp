// The per-request low-speed abort: a transfer ends when it moves too few bytes over a whole window, however
// steadily those bytes come, and never while it keeps above the limit, however long it takes in all.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "net/download.h"
#include "net/http_client.h"
#include "net_test_support.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::net {
namespace {

using quillon::testing::RawSocketServer;
using quillon::testing::RawStep;
using quillon::testing::TempDir;
using namespace std::chrono_literals;

// The head of a `length`-byte body, then `pieces` pieces of `piece` bytes, `gap` apart.
std::vector<RawStep> paced(std::size_t length, std::size_t pieces, std::size_t piece, std::chrono::milliseconds gap) {
  std::vector<RawStep> steps{RawStep::read_request(),
                             RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n")};
  for (std::size_t i = 0; i < pieces; ++i) {
    steps.push_back(RawStep::send(std::string(piece, 'p')));
    steps.push_back(RawStep::wait(gap));
  }
  steps.push_back(RawStep::close());
  return steps;
}

struct SlowRow {
  std::string name;
  std::vector<RawStep> script;
  LowSpeedLimit limit;
  bool expect_slow = false;  // else the whole body arrives
  bool head_seen = false;
};

std::vector<SlowRow> slow_rows() {
  return {
      // One byte every 25 ms: progress all the time, so no idle limit would ever end it.
      {"Trickle", paced(1'000'000, 2000, 1, 25ms), {4096, 400ms}, true, true},
      {"NoHeadWithinTheWindow", {RawStep::read_request(), RawStep::stall()}, {4096, 400ms}, true, false},
      // About 20 KiB/s for two seconds: longer than the window, never under the limit within one.
      {"SteadyAboveTheLimit", paced(40 * 1024, 40, 1024, 50ms), {4096, 1000ms}, false, true},
  };
}

class LowSpeedTest : public ::testing::TestWithParam<SlowRow> {};

TEST_P(LowSpeedTest, EndsOnlyAfterAWholeWindowUnderTheLimit) {
  const SlowRow& row = GetParam();
  RawSocketServer server(row.script);
  HttpClient client(test::loopback_options());
  bool head_seen = false;
  std::size_t received = 0;
  BodySink sink{[&](const Response&) {
                  head_seen = true;
                  return true;
                },
                [&](std::string_view chunk) {
                  received += chunk.size();
                  return true;
                }};
  const std::string url = server.base_url() + "/file";
  const auto started = std::chrono::steady_clock::now();
  const SendResult result = client.send(Request{.url = url, .low_speed = row.limit}, &sink);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(head_seen, row.head_seen);
  if (!row.expect_slow) {
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_EQ(received, 40u * 1024u);
    EXPECT_GT(elapsed, row.limit.window);
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TransportErrorKind::too_slow);
  EXPECT_TRUE(result.error->retryable());
  const std::string prefix = row.head_seen ? "error reading response body" : "error sending request";
  EXPECT_EQ(result.error->message, prefix + " for url (" + url + "): operation timed out (slower than 4096 bytes/s for " +
                                       std::to_string(row.limit.window.count()) + " ms)");
  EXPECT_GE(elapsed, row.limit.window);
  EXPECT_LT(elapsed, 20s);
  EXPECT_LT(received, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Rows, LowSpeedTest, ::testing::ValuesIn(slow_rows()),
                         [](const ::testing::TestParamInfo<SlowRow>& info) { return info.param.name; });

// A body that stops altogether is idle, not slow, when both limits run out together: the idle one is worth
// another attempt to the modpack download, the slow one is not.
TEST(LowSpeedAndIdle, AStoppedBodyIsIdle) {
  RawSocketServer server({RawStep::read_request(),
                          RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcde"), RawStep::stall()});
  HttpClient client(test::loopback_options());
  BodySink sink{[](const Response&) { return true; }, [](std::string_view) { return true; }};
  const SendResult result =
      client.send(Request{.url = server.base_url() + "/file", .idle_timeout = 400ms, .low_speed = LowSpeedLimit{4096, 400ms}},
                  &sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, TransportErrorKind::idle) << result.error->message;
}

// A file download takes the client's file low-speed limit on every attempt and leaves no temporary file.
TEST(FileLowSpeedTest, ATrickledFileFailsWithTheDownloadText) {
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  RawSocketServer server(paced(1'000'000, 2000, 1, 25ms));
  ClientOptions options = test::loopback_options();
  options.file_low_speed = {4096, 300ms};
  HttpClient client(options);
  TempDir dir;
  const DownloadStatus status = download_instance_file(client, server.base_url() + "/lib.jar", dir / "lib.jar", std::nullopt);
  EXPECT_EQ(status.error.rfind("descarga binaria fallo: error reading response body for url ", 0), 0u) << status.error;
  EXPECT_NE(status.error.find("slower than 4096 bytes/s for 300 ms"), std::string::npos) << status.error;
  EXPECT_EQ(server.connection_count(), static_cast<std::size_t>(kMaxAttempts));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace quillon::net
