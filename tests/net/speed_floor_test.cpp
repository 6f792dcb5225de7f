// The speed floor of a download step: what all the step's transfers move together is measured over a window
// of the time they receive bodies, a stall is left to the idle limit and out of the measure, which carries
// on across it, and the floor's end ends every transfer of the step. First the measure alone on a clock the
// test moves, then transfers against paced and far loopback servers.
#include "net/speed_floor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "net/download.h"
#include "net/http_client.h"
#include "net_test_support.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::net::speed_floor_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RawSocketServer;
using quillon::testing::RawStep;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using namespace std::chrono_literals;

constexpr LowSpeedLimit kOneSecond{4096, 1000ms};

// A floor on a clock that only the test moves, fed in steps of 100 ms.
struct MeteredStep {
  std::chrono::steady_clock::time_point now{};
  SpeedFloor floor{kOneSecond, [this] { return now; }};

  // `duration` of transfers moving `rates` bytes per second each (one moved() per transfer and step); the
  // time into this stretch when the floor said no, if it did.
  std::optional<std::chrono::milliseconds> feed(const std::vector<std::uint64_t>& rates,
                                                std::chrono::milliseconds duration) {
    for (auto t = 100ms; t <= duration; t += 100ms) {
      now += 100ms;
      for (std::uint64_t rate : rates) {
        if (!floor.moved(rate / 10)) return t;
      }
    }
    return std::nullopt;
  }
};

struct MeasureRow {
  std::string name;
  std::vector<std::uint64_t> rates;  // bytes per second of each transfer
  bool expires = false;              // else it never does within five windows
};

class FloorMeasure : public ::testing::TestWithParam<MeasureRow> {};

TEST_P(FloorMeasure, TakesTheTransfersTogether) {
  const MeasureRow& row = GetParam();
  MeteredStep step;
  for (std::size_t i = 0; i < row.rates.size(); ++i) step.floor.body_started();
  const auto ended = step.feed(row.rates, 5000ms);
  if (!row.expires) {
    EXPECT_FALSE(ended) << ended->count();
    EXPECT_FALSE(step.floor.expired());
    return;
  }
  ASSERT_TRUE(ended);
  // A whole window under the floor, give or take one mark (a sixteenth of it) and one feeding step.
  EXPECT_GE(*ended, 1000ms);
  EXPECT_LE(*ended, 1200ms);
  EXPECT_TRUE(step.floor.expired());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FloorMeasure,
    ::testing::Values(MeasureRow{"OneTransferUnderTheFloor", {1000}, true},
                      MeasureRow{"OneTransferAtTheFloor", {4100}, false},
                      // Each far under the floor, all twelve together well above it: a shared slow line.
                      MeasureRow{"TwelveTransfersTogetherAbove", std::vector<std::uint64_t>(12, 2000), false},
                      MeasureRow{"ThreeTransfersTogetherUnder", {1000, 1000, 1000}, true}),
    [](const ::testing::TestParamInfo<MeasureRow>& info) { return info.param.name; });

// Time in which no transfer of the step runs (hashing, writing between files) is no slow time.
TEST(SpeedFloor, GapsBetweenTransfersDoNotCount) {
  MeteredStep step;
  step.floor.body_started();
  ASSERT_FALSE(step.feed({1000}, 500ms));
  step.floor.body_ended();
  step.now += 10min;
  step.floor.body_started();
  EXPECT_FALSE(step.feed({1000}, 400ms));
  const auto ended = step.feed({1000}, 1000ms);
  ASSERT_TRUE(ended);
  EXPECT_LE(*ended, 300ms);  // a whole window of running, half of it before the gap
}

// A step that receives nothing is stalled, not slow, however long: that is the idle limit's to end. The
// stall's time is left out of the measure, but what came before it still counts after it: fast bytes before
// a stall carry a resumed attempt that is slow until they leave the window, and a trickle before it makes a
// resumed trickle too slow at once, not after a fresh window.
struct StallRow {
  std::string name;
  std::uint64_t before = 0;                  // bytes per second before the stall
  std::chrono::milliseconds before_for{};    // for this long
  std::uint64_t after = 0;                   // bytes per second of the attempt after it
  std::optional<std::chrono::milliseconds> too_slow_after{};  // into that attempt; nothing: never
  std::chrono::milliseconds silence = 3000ms;  // until the attempt ends
  bool ends_idle = false;                      // the attempt ends as idle (the client tells the floor)
};

class FloorAcrossAStall : public ::testing::TestWithParam<StallRow> {};

TEST_P(FloorAcrossAStall, CarriesTheMeasure) {
  const StallRow& row = GetParam();
  MeteredStep step;
  step.floor.body_started();
  ASSERT_FALSE(step.feed({row.before}, row.before_for));
  // Silent (a transfer's idle limit may be longer than the window) until the attempt ends; a pause, a new head.
  EXPECT_FALSE(step.feed({0}, row.silence));
  if (row.ends_idle) step.floor.stalled();
  step.floor.body_ended();
  step.now += 2s;
  EXPECT_FALSE(step.floor.expired());
  step.floor.body_started();

  const auto ended = step.feed({row.after}, 5000ms);
  if (!row.too_slow_after) {
    EXPECT_FALSE(ended) << ended->count();
    return;
  }
  ASSERT_TRUE(ended);
  // Give or take one mark (a sixteenth of the window) and one feeding step.
  EXPECT_GE(*ended, *row.too_slow_after - 100ms);
  EXPECT_LE(*ended, *row.too_slow_after + 200ms);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FloorAcrossAStall,
    // Just above the floor after the stall: had the silence counted, the first bytes would end the step.
    ::testing::Values(StallRow{"FastThenAboveTheFloor", 100'000, 200ms, 5000, std::nullopt},
                      StallRow{"SilenceAloneThenAboveTheFloor", 0, 0ms, 5000, std::nullopt},
                      // 20,000 bytes before the stall: the slow attempt passes until they leave the window.
                      StallRow{"FastThenSlow", 100'000, 200ms, 1000, 1000ms},
                      // A trickle for most of a window, silence, the same trickle: too slow once the two
                      // trickles together fill a window, within two windows of the first byte.
                      StallRow{"TrickleThenTrickle", 40, 900ms, 40, 100ms},
                      // An idle end whose silence the floor saw as a little under a window is a stall all the
                      // same: the fast bytes before it carry the resumed attempt, as after a longer silence.
                      StallRow{"FastThenAnIdleEndJustUnderAWindow", 100'000, 200ms, 5000, std::nullopt, 800ms, true}),
    [](const ::testing::TestParamInfo<StallRow>& info) { return info.param.name; });

// The waits for heads of a far server are no body time: four hundred answers of 600 bytes, each after a wait
// of 250 ms and each body in 10 ms, are far above the floor, window after window.
TEST(SpeedFloor, WaitsForHeadsDoNotCount) {
  MeteredStep step;
  for (int i = 0; i < 400; ++i) {
    step.now += 250ms;
    step.floor.body_started();
    step.now += 10ms;
    ASSERT_TRUE(step.floor.moved(600)) << i;
    step.floor.body_ended();
  }
  EXPECT_FALSE(step.floor.expired());
}

// Answers whose bodies follow their heads late, one after another, as the client reports them: it starts a
// body at its first bytes, so the wait for them, like the wait for the head, is no body time. Each transfer
// waits 40 ms (the floor is told nothing), receives a first piece of `first` bytes, then `more` pieces of
// `piece` bytes `piece_gap` apart, and ends. Thousands of tiny bodies, each whole in its first piece, are
// never too slow; a slow line behind the same waits still is, within a window of its bytes, and so is a
// body whose first piece is a burst and the rest a trickle: it is measured from those first bytes on, which
// count (a far server's first flight of a body comes at once).
struct LateBodyRow {
  std::string name;
  int transfers = 0;
  std::uint64_t first = 0;
  int more = 0;
  std::uint64_t piece = 0;
  std::chrono::milliseconds piece_gap{0};
  std::optional<int> too_slow_in{};  // the transfer (from 0) in which the floor says no; nothing: never
};

class LateBodies : public ::testing::TestWithParam<LateBodyRow> {};

TEST_P(LateBodies, AreMeasuredFromTheirFirstBytes) {
  const LateBodyRow& row = GetParam();
  MeteredStep step;
  std::optional<int> ended;
  for (int i = 0; i < row.transfers && !ended; ++i) {
    step.now += 40ms;
    step.floor.body_started();
    bool moving = step.floor.moved(row.first);
    for (int k = 0; k < row.more && moving; ++k) {
      step.now += row.piece_gap;
      moving = step.floor.moved(row.piece);
    }
    step.floor.body_ended();
    if (!moving) ended = i;
  }
  EXPECT_EQ(ended, row.too_slow_in);
  EXPECT_EQ(step.floor.expired(), row.too_slow_in.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LateBodies,
    ::testing::Values(LateBodyRow{"ThreeThousandTinyBodies", 3000, 40},
                      // 500 bytes/s from the first bytes on: a second of it is under the floor.
                      LateBodyRow{"ASlowLineBehindTheSameWaits", 5, 50, 19, 50, 100ms, 0},
                      // 3,000 bytes at once, then 10 bytes every 100 ms: 3,100 in the window from the burst on.
                      LateBodyRow{"ABurstThenATrickle", 5, 3000, 19, 10, 100ms, 0},
                      // A far server's first flight at once, the last 500 bytes a round trip later: the first
                      // piece counts, or 500 bytes each 200 ms would be under the floor.
                      LateBodyRow{"FirstFlightsThenTheRestARoundTripLater", 20, 14000, 1, 500, 200ms}),
    [](const ::testing::TestParamInfo<LateBodyRow>& info) { return info.param.name; });

TEST(SpeedFloor, OnceTooSlowEveryTransferIsRefused) {
  MeteredStep step;
  step.floor.body_started();
  ASSERT_TRUE(step.feed({10}, 2000ms));
  EXPECT_FALSE(step.floor.moved(0));
  EXPECT_FALSE(step.floor.moved(1'000'000));
  step.floor.body_ended();
  step.floor.body_started();
  EXPECT_TRUE(step.floor.expired());
}

TEST(SpeedFloor, TextNamesTheFloor) {
  EXPECT_EQ(too_slow_text(kFileLowSpeed), "la descarga es demasiado lenta: menos de 4 KiB/s durante 60 s");
  EXPECT_EQ(too_slow_text({1000, 300ms}), "la descarga es demasiado lenta: menos de 1000 bytes/s durante 300 ms");
}

// ---- transfers

// The head of a `length`-byte body, then `pieces` pieces of `piece` bytes, `gap` apart, then `end`.
std::vector<RawStep> paced(std::size_t length, std::size_t pieces, std::size_t piece, std::chrono::milliseconds gap,
                           RawStep end = RawStep::close()) {
  std::vector<RawStep> steps{
      RawStep::read_request(),
      RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n")};
  for (std::size_t i = 0; i < pieces; ++i) {
    steps.push_back(RawStep::send(std::string(piece, 'p')));
    steps.push_back(RawStep::wait(gap));
  }
  steps.push_back(std::move(end));
  return steps;
}

// The same script with its body's first bytes `late` after its head.
std::vector<RawStep> late_body(std::vector<RawStep> steps, std::chrono::milliseconds late) {
  steps.insert(steps.begin() + 2, RawStep::wait(late));
  return steps;
}

BodySink counting_sink(bool& head_seen, std::size_t& received) {
  return BodySink{[&](const Response&) {
                    head_seen = true;
                    return true;
                  },
                  [&](std::string_view chunk) {
                    received += chunk.size();
                    return true;
                  }};
}

struct TransferRow {
  std::string name;
  std::vector<RawStep> script;
  LowSpeedLimit limit;
  std::optional<TransportErrorKind> failure;  // nothing: the whole body arrives
  bool head_seen = false;
  // The transfer's own idle limit; without one the floor's window is its idle limit.
  std::optional<std::chrono::milliseconds> idle{};
};

// The body of the steady row: 8 KiB every 50 ms for two seconds, 40 times the floor, so that any window of a
// busy machine that receives a piece at all is above it (and a whole window without one is a stall).
constexpr std::size_t kSteadyPiece = 8 * 1024;
constexpr std::size_t kSteadyLength = 40 * kSteadyPiece;

std::vector<TransferRow> transfer_rows() {
  return {
      // One byte every 25 ms: too slow, whatever pauses a busy machine puts between the bytes (the idle
      // limit is left out of it).
      {"Trickle", paced(1'000'000, 2000, 1, 25ms), {4096, 400ms}, TransportErrorKind::too_slow, true, 30s},
      // The wait for the first bytes is no body time; the trickle after it is, as any other.
      {"TrickleAfterALateBody", late_body(paced(1'000'000, 2000, 1, 25ms), 40ms), {4096, 400ms},
       TransportErrorKind::too_slow, true, 30s},
      // About 160 KiB/s for two seconds: longer than the window, never under the floor within one.
      {"SteadyAboveTheFloor", paced(kSteadyLength, 40, kSteadyPiece, 50ms), kOneSecond, std::nullopt, true, 30s},
      // Nothing at all is a stall: the floor's window becomes the idle limit, and that is worth another attempt.
      {"StoppedBody",
       {RawStep::read_request(), RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabcde"),
        RawStep::stall()},
       {4096, 400ms}, TransportErrorKind::idle, true},
      {"NoHead", {RawStep::read_request(), RawStep::stall()}, {4096, 400ms}, TransportErrorKind::idle, false},
      // A body that never starts is no slow time either: the idle limit ends the wait for its first bytes.
      {"HeadThenNoBody",
       {RawStep::read_request(), RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"), RawStep::stall()},
       {4096, 400ms}, TransportErrorKind::idle, true},
  };
}

class OneTransferStep : public ::testing::TestWithParam<TransferRow> {};

TEST_P(OneTransferStep, EndsAsTooSlowOnlyWhileItMoves) {
  const TransferRow& row = GetParam();
  RawSocketServer server(row.script);
  HttpClient client(test::loopback_options());
  bool head_seen = false;
  std::size_t received = 0;
  const BodySink sink = counting_sink(head_seen, received);
  const auto started = std::chrono::steady_clock::now();
  const SendResult result = client.send(Request{.url = server.base_url() + "/file",
                                                .idle_timeout = row.idle,
                                                .speed_floor = std::make_shared<SpeedFloor>(row.limit)},
                                        &sink);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(head_seen, row.head_seen);
  if (!row.failure) {
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_EQ(received, kSteadyLength);
    EXPECT_GT(elapsed, row.limit.window);
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, *row.failure) << result.error->message;
  EXPECT_EQ(result.error->retryable(), *row.failure == TransportErrorKind::idle);
  if (*row.failure == TransportErrorKind::too_slow) {
    EXPECT_EQ(result.error->message, too_slow_text(row.limit));
  }
  EXPECT_GE(elapsed, row.limit.window);
  EXPECT_LT(elapsed, 20s);
  EXPECT_LT(received, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Rows, OneTransferStep, ::testing::ValuesIn(transfer_rows()),
                         [](const ::testing::TestParamInfo<TransferRow>& info) { return info.param.name; });

// Five bodies of 3000 bytes/s each, each under the floor of 4096 bytes/s over two seconds: as one step they
// are well above it (a busy machine's pauses would have to take most of the line for a whole window) and all
// arrive; each measured alone, each is too slow. The server answers once all five have asked, so that the
// bodies run side by side however late a busy machine starts one of the transfers.
class SharedLine : public ::testing::TestWithParam<bool> {};

TEST_P(SharedLine, IsMeasuredOverTheWholeStep) {
  constexpr int kTransfers = 5;
  constexpr LowSpeedLimit kFloor{4096, 2s};
  const bool one_step = GetParam();
  FakeHttpServer server;
  const std::string body(9000, 'b');
  std::mutex mutex;
  std::condition_variable all_asked;
  int asked = 0;
  server.on("GET", "/file", [&](const quillon::testing::RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++asked;
    all_asked.notify_all();
    all_asked.wait_for(lock, 20s, [&] { return asked >= kTransfers; });
    return ScriptedResponse{.body = body, .content_type = "", .pace_bytes = 300, .pace_gap = 100ms};
  });
  HttpClient client(test::loopback_options());
  const auto shared = std::make_shared<SpeedFloor>(kFloor);

  std::vector<SendResult> results(kTransfers);
  std::vector<std::thread> transfers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    transfers.emplace_back([&, i] {
      const auto floor = one_step ? shared : std::make_shared<SpeedFloor>(kFloor);
      results[i] = client.send(Request{.url = server.base_url() + "/file", .speed_floor = floor});
    });
  }
  for (auto& t : transfers) t.join();
  for (const SendResult& result : results) {
    if (one_step) {
      ASSERT_TRUE(result.ok()) << result.error->message;
      EXPECT_EQ(result.response->body, body);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error->kind, TransportErrorKind::too_slow);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SharedLine, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OneStep" : "EachItsOwn";
                         });

// The trickle runs the floor out; the other transfer of the step, silent but within its own idle limit, ends
// with it, and a transfer started afterwards never reaches the server.
TEST(SpeedFloorTransfers, TheFloorsEndEndsEveryTransferOfTheStep) {
  FakeHttpServer server;
  server.on("GET", "/trickle",
            ScriptedResponse{.body = std::string(100'000, 't'), .content_type = "", .pace_bytes = 1, .pace_gap = 25ms});
  server.on("GET", "/silent",
            ScriptedResponse{.body = std::string(100'000, 's'), .content_type = "", .stall_after = 10});
  HttpClient client(test::loopback_options());
  const auto floor = std::make_shared<SpeedFloor>(LowSpeedLimit{4096, 500ms});

  SendResult silent;
  std::thread waiting([&] {
    silent = client.send(Request{.url = server.base_url() + "/silent", .idle_timeout = 60s, .speed_floor = floor});
  });
  // The trickle's own idle limit keeps a busy machine's pauses between its bytes from ending it as idle.
  const SendResult trickle =
      client.send(Request{.url = server.base_url() + "/trickle", .idle_timeout = 60s, .speed_floor = floor});
  waiting.join();

  ASSERT_FALSE(trickle.ok());
  EXPECT_EQ(trickle.error->kind, TransportErrorKind::too_slow);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error->kind, TransportErrorKind::too_slow) << silent.error->message;

  const std::size_t requests = server.requests().size();
  const SendResult late = client.send(Request{.url = server.base_url() + "/trickle", .speed_floor = floor});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error->kind, TransportErrorKind::too_slow);
  EXPECT_EQ(late.error->message, too_slow_text({4096, 500ms}));
  EXPECT_EQ(server.requests().size(), requests);
}

// A file download is a step of its own: a trickle ends it on the first attempt with the floor's text; a
// server that answers nothing is tried again, as any stalled transfer; one that trickles for most of a window
// and then falls silent, on every attempt, fails an attempt as idle, but the measure carries into the next,
// whose trickle ends the download as too slow (not each attempt passing the floor anew and the last failing
// as idle). How many attempts that takes depends on how the trickle's bytes reach a busy client (a burst
// counts as no time), so only the ending is checked; the floor's own tests count the windows on their clock.
// No temporary file stays either way.
TEST(SpeedFloorTransfers, AFileDownloadIsAStepOfItsOwn) {
  ClientOptions options = test::loopback_options();
  options.file_low_speed = {4096, 1000ms};  // a window no pause of a busy machine reaches
  HttpClient client(options);
  TempDir dir;
  {
    runtime::RecordingSleeper sleeper;
    runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
    RawSocketServer trickle(paced(1'000'000, 2000, 1, 25ms));
    const DownloadStatus status =
        download_instance_file(client, trickle.base_url() + "/lib.jar", dir / "lib.jar", std::nullopt);
    EXPECT_EQ(status.error, "descarga binaria fallo: la descarga es demasiado lenta: menos de 4 KiB/s durante 1 s");
    EXPECT_EQ(trickle.connection_count(), 1u);
    EXPECT_TRUE(sleeper.waits().empty());
  }
  {
    runtime::RecordingSleeper sleeper;
    runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
    RawSocketServer silent({RawStep::read_request(), RawStep::stall()});
    const DownloadStatus status =
        download_instance_file(client, silent.base_url() + "/lib.jar", dir / "lib.jar", std::nullopt);
    EXPECT_NE(status.error.find("no progress for 1000 ms"), std::string::npos) << status.error;
    EXPECT_TRUE(quillon::testing::wait_until([&] { return silent.connection_count() == kMaxAttempts; }));
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds>{600ms, 1200ms}));
  }
  {
    runtime::RecordingSleeper sleeper;
    runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
    RawSocketServer falls_silent(paced(100'000, 34, 1, 25ms, RawStep::stall()));
    const DownloadStatus status =
        download_instance_file(client, falls_silent.base_url() + "/lib.jar", dir / "lib.jar", std::nullopt);
    EXPECT_EQ(status.error, "descarga binaria fallo: la descarga es demasiado lenta: menos de 4 KiB/s durante 1 s");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A far server: every answer comes 600 ms after its request (within the idle limit, the floor's window),
// each body of 2000 bytes at once. One transfer after another, the step waits far longer than it receives
// (counting the waits it would be under the floor by the third answer); the waits are no slow time, so all
// arrive, even where a busy machine takes most of half a second over each body. Behind two redirects each
// transfer waits three times as long for its body, within the idle limit of all its hops together (the window
// grows with the waits, so that counting them would still be under the floor). A server whose heads come at
// once and whose bodies follow them 600 ms later is as far: the wait for a body's first bytes is no slow time
// either.
struct FarRow {
  std::string name;
  int redirects = 0;
  LowSpeedLimit limit;
  std::chrono::milliseconds answer_delay{0};  // before each head
  std::chrono::milliseconds body_delay{0};    // from each head to its body
};
void PrintTo(const FarRow& row, std::ostream* os) { *os << row.name; }

class FarServer : public ::testing::TestWithParam<FarRow> {};

TEST_P(FarServer, WaitsForAnswersAreNoSlowTime) {
  const FarRow& row = GetParam();
  FakeHttpServer server;
  const std::string body(2000, 'f');
  server.on("GET", "/file", ScriptedResponse{.body = body, .content_type = ""});
  for (int i = 0; i < row.redirects; ++i) {
    const std::string next = i + 1 < row.redirects ? "/hop" + std::to_string(i + 1) : "/file";
    server.on("GET", "/hop" + std::to_string(i),
              ScriptedResponse{.status = 302, .headers = {{"Location", next}}, .content_type = ""});
  }
  server.set_answer_delay(row.answer_delay);
  server.set_body_delay(row.body_delay);
  HttpClient client(test::loopback_options());
  const auto floor = std::make_shared<SpeedFloor>(row.limit);
  const std::string url = server.base_url() + (row.redirects > 0 ? "/hop0" : "/file");
  for (int i = 0; i < 4; ++i) {
    const SendResult result = client.send(Request{.url = url, .speed_floor = floor});
    ASSERT_TRUE(result.ok()) << i << ": " << result.error->message;
    EXPECT_EQ(result.response->body, body);
  }
  EXPECT_FALSE(floor->expired());
}

INSTANTIATE_TEST_SUITE_P(Rows, FarServer,
                         ::testing::Values(FarRow{"EachAnswerLate", 0, kOneSecond, 600ms},
                                           FarRow{"EachOfThreeHopsLate", 2, {4096, 4000ms}, 600ms},
                                           FarRow{"EachBodyLateAfterItsHead", 0, kOneSecond, 0ms, 600ms}),
                         [](const ::testing::TestParamInfo<FarRow>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::net::speed_floor_test
