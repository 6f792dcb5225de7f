#include "modpack/resumable_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "common/os_error.h"
#include "download_support.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/write_fault.h"
#include "files/checksum.h"
#include "mrpack_support.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::modpack::resumable_download_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::FakeHttpServer;
using ::quillon::testing::RawSocketServer;
using ::quillon::testing::RawStep;
using ::quillon::testing::RecordedRequest;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempDir;
using testing::sha512_of;
using testing::upper;
using testing::verdict;
using namespace std::chrono_literals;

const std::string kName = "mods/a.jar";
const std::string kPath = "/files/mods/a.jar";

const std::string& body() {
  static const std::string bytes = [] {
    std::string b(5000, '\0');
    unsigned state = 7;
    for (char& c : b) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 16);
    }
    return b;
  }();
  return bytes;
}
std::string prefix(std::size_t n) { return body().substr(0, n); }

std::uint64_t bytes_on_disk(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

ScriptedResponse whole(std::string bytes = body()) { return {.body = std::move(bytes), .content_type = ""}; }
ScriptedResponse ranged() { return {.body = body(), .content_type = "", .honour_range = true}; }
ScriptedResponse status(int code) { return {.status = code, .body = "no", .content_type = "text/plain"}; }

// The "Range" value of a raw request ("" when it has none).
std::string range_of_raw(const std::string& request) {
  const std::string name = "\r\nrange: ";
  std::string lowered = request;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lowered.find(name);
  if (at == std::string::npos) return "";
  const auto start = at + name.size();
  return request.substr(start, request.find("\r\n", start) - start);
}

enum class Server { scripted, silent, endless };

struct ResumeRow {
  std::string name;
  std::optional<std::string> part{};       // the part file before the call
  std::vector<ScriptedResponse> answers{};  // in request order; the last one answers every later request
  Server server = Server::scripted;
  std::uint64_t expected_size = 5000;  // 0: unknown
  bool upper_digest = false;
  std::size_t grow_part_at_first_request = 0;  // bytes appended to the part file behind the download's back
  std::chrono::milliseconds wait = 30s;
  int write_fault = 0;  // every write into the part file fails with this error number
  // What must come of it ("<no space>": the full disk's text for the part file's folder):
  std::string result = "<ok>";
  std::vector<std::string> ranges{};  // per request, "" without "Range"
  std::vector<int> waits_ms{};
  std::optional<std::string> part_after = body();  // nothing: no part file left
};
void PrintTo(const ResumeRow& row, std::ostream* os) { *os << row.name; }

const std::string kFailed = "No se pudo descargar " + kName + ": ";

std::vector<ResumeRow> resume_rows() {
  const std::vector<std::string> five_plain(5, "");
  return {
      {.name = "Resume1000With206", .part = prefix(1000), .answers = {ranged()}, .ranges = {"bytes=1000-"}},
      {.name = "Resume1000With200", .part = prefix(1000), .answers = {whole()}, .ranges = {"bytes=1000-"}},
      {.name = "ExactSizeRightDigestSendsNothing", .part = body(), .ranges = {}},
      {.name = "ExactSizeWrongDigestRestartsAtOnce", .part = std::string(5000, 'x'), .answers = {whole()},
       .ranges = {""}},
      {.name = "OversizedPartIsDroppedFirst", .part = body() + "tail", .answers = {whole()}, .ranges = {""}},
      {.name = "RangeRefusedThenWhole", .part = prefix(1000), .answers = {status(416), whole()},
       .ranges = {"bytes=1000-", ""}, .waits_ms = {800}},
      {.name = "SilentServer", .server = Server::silent, .wait = 100ms,
       .result = kFailed + "El servidor de descarga no respondió", .ranges = five_plain,
       .waits_ms = {800, 1600, 2400, 3200}, .part_after = std::nullopt},
      {.name = "NotFoundEveryTime", .part = prefix(1000), .answers = {status(404)}, .result = kFailed + "HTTP 404 Not Found",
       .ranges = std::vector<std::string>(5, "bytes=1000-"), .waits_ms = {800, 1600, 2400, 3200},
       .part_after = prefix(1000)},
      {.name = "LastStatusWithoutPhrase", .answers = {status(404), status(404), status(404), status(404), status(599)},
       .result = kFailed + "HTTP 599 <unknown status code>", .ranges = five_plain,
       .waits_ms = {800, 1600, 2400, 3200}, .part_after = std::nullopt},
      {.name = "StallAfter2000Bytes",
       .answers = {ScriptedResponse{.body = body(), .content_type = "", .stall_after = 2000, .honour_range = true},
                   ranged()},
       .wait = 1000ms, .ranges = {"", "bytes=2000-"}, .waits_ms = {800}},
      // A body past the declared size is certain to be wrong: no second request.
      {.name = "BodyLongerThanExpected", .answers = {whole(body() + std::string(3000, 'j')), whole()},
       .result = kFailed + kName + " no coincide con su sha512", .ranges = {""}, .part_after = std::nullopt},
      {.name = "EndlessBodyNeverFillsTheDisk", .server = Server::endless,
       .result = kFailed + kName + " no coincide con su sha512", .ranges = {""}, .part_after = std::nullopt},
      // A declared 0 is an unknown size: the digest alone decides, whatever the length.
      {.name = "DeclaredZeroTakesTheWholeBody", .answers = {whole()}, .expected_size = 0, .ranges = {""}},
      {.name = "DeclaredZeroResumesAndPasses", .part = prefix(1000), .answers = {ranged()}, .expected_size = 0,
       .ranges = {"bytes=1000-"}},
      {.name = "DeclaredZeroWrongBodyIsDroppedAndFetchedAgain", .answers = {whole(std::string(7000, 'w')), whole()},
       .expected_size = 0, .ranges = {"", ""}},
      // Each wrong body of unknown size may have been up to the unsized cap on disk: two tries in all.
      {.name = "DeclaredZeroWrongEveryTimeIsFetchedTwice", .answers = {whole(std::string(7000, 'w'))},
       .expected_size = 0, .result = kFailed + kName + " no coincide con su sha512", .ranges = {"", ""},
       .part_after = std::nullopt},
      {.name = "DeclaredSizeWrongEveryTimeIsFetchedFiveTimes", .answers = {whole(std::string(5000, 'w'))},
       .result = kFailed + kName + " no coincide con su sha512", .ranges = five_plain, .part_after = std::nullopt},
      // A full disk ends the download at once and gives the space of its part file back, resumed bytes too.
      {.name = "NoSpaceEndsAtOnce", .answers = {whole()}, .write_fault = ENOSPC, .result = "<no space>",
       .ranges = {""}, .part_after = std::nullopt},
      {.name = "QuotaEndsAtOnceAndDropsTheResumedPart", .part = prefix(1000), .answers = {ranged()},
       .write_fault = EDQUOT, .result = "<no space>", .ranges = {"bytes=1000-"}, .part_after = std::nullopt},
      {.name = "NoSpaceOfAnUnknownSize", .answers = {whole()}, .expected_size = 0, .write_fault = ENOSPC,
       .result = "<no space>", .ranges = {""}, .part_after = std::nullopt},
      // Any other write failure is worth another attempt, as a failed transfer is.
      {.name = "OtherWriteErrorIsTriedAgain", .answers = {whole()}, .write_fault = EIO,
       .result = kFailed + os_error_text(EIO), .ranges = five_plain, .waits_ms = {800, 1600, 2400, 3200},
       .part_after = ""},
      // A hop the allow-list refuses is refused again on every attempt.
      {.name = "RefusedRedirectIsFinal",
       .answers = {ScriptedResponse{.status = 302, .headers = {{"Location", "https://elsewhere.invalid/a.jar"}},
                                    .content_type = ""}},
       .result = kFailed + "Origen de descarga no permitido: elsewhere.invalid", .ranges = {""},
       .part_after = std::nullopt},
      {.name = "UpperCaseDigest", .answers = {whole()}, .upper_digest = true, .ranges = {""}},
      // The part file grew by 2000 bytes the counter never saw; the rewrite after an ignored range gives
      // back more than was counted.
      {.name = "PartGrewBehindTheCounter", .part = prefix(1000), .answers = {status(404), whole()},
       .grow_part_at_first_request = 2000, .ranges = {"bytes=1000-", "bytes=3000-"}, .waits_ms = {800}},
  };
}

class ResumeTable : public ::testing::TestWithParam<ResumeRow> {};

TEST_P(ResumeTable, RequestsRangesWaitsAndCounter) {
  const ResumeRow& row = GetParam();
  TempDir dir;
  const fs::path part = dir / (sha512_of(body()) + ".part");
  if (row.part) std::ofstream(part, std::ios::binary) << *row.part;
  std::atomic<std::uint64_t> downloaded{0};

  // Before each request: the counter against the bytes then on disk.
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> at_request;
  std::size_t served = 0;
  FakeHttpServer http;
  http.on("GET", kPath, [&](const RecordedRequest&) {
    std::lock_guard lock(mutex);
    if (served == 0 && row.grow_part_at_first_request > 0) {
      std::ofstream(part, std::ios::binary | std::ios::app) << std::string(row.grow_part_at_first_request, 'g');
    }
    at_request.emplace_back(downloaded.load(), bytes_on_disk(part));
    const std::size_t index = std::min(served++, row.answers.size() - 1);
    return row.answers.empty() ? status(500) : row.answers[index];
  });
  // The raw servers: one that reads the request and never answers, one whose body never ends.
  std::vector<std::string> raw_requests;
  std::unique_ptr<RawSocketServer> raw;
  if (row.server != Server::scripted) {
    raw = std::make_unique<RawSocketServer>([&](int fd) {
      const std::string request = ::quillon::testing::read_http_request(fd);
      {
        std::lock_guard lock(mutex);
        raw_requests.push_back(request);
      }
      if (row.server == Server::silent) {
        ::quillon::testing::read_http_request(fd);  // until the client gives up
        return;
      }
      if (!::quillon::testing::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
      const std::string piece = "1000\r\n" + std::string(0x1000, 'e') + "\r\n";
      while (::quillon::testing::send_all(fd, piece)) {
      }
    });
  }
  const std::string base = raw ? raw->base_url() : http.base_url();

  std::optional<::quillon::testing::ScopedWriteFault> fault;
  if (row.write_fault != 0) {
    fault.emplace([&part, error = row.write_fault](const fs::path& path) {
      return path.filename() == part.filename() ? error : 0;
    });
  }

  const ModpackClient client = testing::loopback_client(row.wait);
  runtime::RecordingSleeper sleeper;
  const std::string digest = row.upper_digest ? upper(sha512_of(body())) : sha512_of(body());
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable({testing::download_request(base, kPath), part, digest, kName, row.expected_size},
                                client, downloaded);
  }

  EXPECT_EQ(verdict(result), row.result == "<no space>" ? no_space_text(dir.path()) : row.result);
  std::vector<std::string> ranges;
  if (raw) {
    // A silent server answers nothing, so the client can give up on a connection before the server has even
    // taken it from its queue: wait until every connection the row expects has been read.
    ::quillon::testing::wait_until([&] {
      std::lock_guard lock(mutex);
      return raw_requests.size() >= row.ranges.size();
    });
    std::lock_guard lock(mutex);
    for (const std::string& request : raw_requests) ranges.push_back(range_of_raw(request));
  } else {
    for (const RecordedRequest& request : http.requests()) ranges.push_back(request.header("range"));
  }
  EXPECT_EQ(ranges, row.ranges);
  std::vector<int> waits;
  for (const auto wait : sleeper.waits()) waits.push_back(static_cast<int>(wait.count()));
  EXPECT_EQ(waits, row.waits_ms);
  if (row.part_after) {
    EXPECT_EQ(::quillon::testing::read_file(part), *row.part_after);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  }
  // The counter holds exactly the bytes on disk, and never held more at any request.
  EXPECT_EQ(downloaded.load(), bytes_on_disk(part));
  std::lock_guard lock(mutex);
  for (const auto& [counted, on_disk] : at_request) EXPECT_LE(counted, on_disk);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResumeTable, ::testing::ValuesIn(resume_rows()),
                         [](const ::testing::TestParamInfo<ResumeRow>& info) { return info.param.name; });

class ResumableDownloadTest : public ::testing::Test {
 protected:
  TempDir dir;
  FakeHttpServer server;
  fs::path part = dir / (sha512_of(body()) + ".part");
  std::atomic<std::uint64_t> downloaded{0};
  runtime::RecordingSleeper sleeper;

  ResumableDownload job() {
    return {testing::download_request(server.base_url(), kPath), part, sha512_of(body()), kName, body().size()};
  }
};

TEST_F(ResumableDownloadTest, AFailedDigestJobEndsAtOnceWithItsText) {
  server.on("GET", kPath, whole());
  ::quillon::files::detail::set_digest_hook([](const fs::path&) { throw std::runtime_error("disco roto"); });
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable(job(), testing::loopback_client(), downloaded);
  }
  ::quillon::files::detail::set_digest_hook({});
  EXPECT_EQ(verdict(result), "disco roto");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(sleeper.waits().empty());
  // Nothing is left for a later run to trip over.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_EQ(downloaded.load(), 0u);
}

// The address now redirects where downloads may not go: the failure is final, and what an earlier run left
// of the file is not kept for a resume that cannot come.
TEST_F(ResumableDownloadTest, ARefusedRedirectEndsAtOnceAndDropsThePartFile) {
  FakeHttpServer elsewhere;
  const std::string hop = "http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/x.jar";
  server.on("GET", kPath, ScriptedResponse{.status = 307, .headers = {{"Location", hop}}});
  elsewhere.on("GET", "/x.jar", ScriptedResponse{.body = body()});
  std::ofstream(part, std::ios::binary) << prefix(1000);
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable(job(), testing::loopback_client(), downloaded);
  }
  EXPECT_EQ(verdict(result), kFailed + "Origen de descarga no permitido: 127.0.0.1");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
  EXPECT_EQ(downloaded.load(), 0u);
}

// An attempt has one idle limit for the waits of all its hops. The first attempt's answers, each within it,
// together run it out before the file's head; the next attempt waits anew, and its hops, the first two prompt
// this time, bring the file. (Each wait leaves a busy machine most of a second of the limit.)
TEST_F(ResumableDownloadTest, EachAttemptHasOneIdleLimitForAllItsHops) {
  const std::string moved = "/files/moved/a.jar";
  const std::string stored = "/files/store/a.jar";
  server.on("GET", kPath, ScriptedResponse{.status = 302, .headers = {{"Location", moved}}, .content_type = ""});
  server.enqueue(
      "GET", moved,
      ScriptedResponse{.status = 302, .headers = {{"Location", stored}}, .content_type = "", .delay = 900ms});
  server.on("GET", moved, ScriptedResponse{.status = 302, .headers = {{"Location", stored}}, .content_type = ""});
  server.enqueue("GET", stored, ScriptedResponse{.body = body(), .content_type = "", .delay = 1500ms});
  server.on("GET", stored, ScriptedResponse{.body = body(), .content_type = "", .delay = 900ms});
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable(job(), testing::loopback_client(2000ms), downloaded);
  }
  EXPECT_EQ(verdict(result), "<ok>");
  std::vector<std::string> paths;
  for (const RecordedRequest& request : server.requests()) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{kPath, moved, stored, kPath, moved, stored}));
  EXPECT_EQ(sleeper.waits(), std::vector<std::chrono::milliseconds>{800ms});
  EXPECT_EQ(::quillon::testing::read_file(part), body());
  EXPECT_EQ(downloaded.load(), body().size());
}

TEST_F(ResumableDownloadTest, ALinkInPlaceOfThePartFileIsNeverWrittenThrough) {
  server.on("GET", kPath, whole());
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "keep me";
  fs::create_symlink(victim, part);
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable(job(), testing::loopback_client(), downloaded);
  }
  EXPECT_EQ(verdict(result), kFailed + os_error_text(ELOOP));
  EXPECT_EQ(::quillon::testing::read_file(victim), "keep me");
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(downloaded.load(), 0u);
}

TEST_F(ResumableDownloadTest, ACancelClosesThePartFileAndKeepsIt) {
  server.on("GET", kPath,
            ScriptedResponse{.body = body(), .content_type = "", .stall_after = 1500, .honour_range = true});
  const ModpackClient client = testing::loopback_client();
  auto task = runtime::spawn(runtime::task_pool(), [&] {
    runtime::ScopedContext context(runtime::Context{runtime::current_context().stop, &sleeper});
    return verdict(download_resumable(job(), client, downloaded));
  });
  ASSERT_TRUE(::quillon::testing::wait_until([&] { return bytes_on_disk(part) == 1500; }));
  task.cancel();
  EXPECT_THROW(task.get(), runtime::OperationDiscarded);
  EXPECT_EQ(::quillon::testing::read_file(part), prefix(1500));
  EXPECT_EQ(downloaded.load(), 1500u);
  EXPECT_EQ(testing::descriptors_inside(dir.path()), 0);

  // The next call resumes where the cancelled one stopped.
  server.on("GET", kPath, ranged());
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  EXPECT_EQ(verdict(download_resumable(job(), client, downloaded)), "<ok>");
  EXPECT_EQ(server.requests().back().header("range"), "bytes=1500-");
  EXPECT_EQ(::quillon::testing::read_file(part), body());
}

// Head of a large file, then one byte of it every 25 ms: far under the file low-speed limit.
std::vector<RawStep> trickle_script(std::size_t bytes) {
  std::vector<RawStep> steps{RawStep::read_request(),
                             RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")};
  for (std::size_t i = 0; i < bytes; ++i) {
    steps.push_back(RawStep::send(body().substr(i, 1)));
    steps.push_back(RawStep::wait(25ms));
  }
  return steps;
}

// The trickle ends once its step has been under the speed floor for a window, with the floor's text and
// without another attempt; what it sent stays in the part file for the next run.
TEST_F(ResumableDownloadTest, ATrickleEndsAfterOneWindowWithoutAnotherAttempt) {
  RawSocketServer trickle(trickle_script(2000));
  const ModpackClient client = testing::loopback_client(30s, {4096, 500ms});
  const ResumableDownload download{testing::download_request(trickle.base_url(), kPath), part, sha512_of(body()),
                                   kName, 1'000'000};
  const auto started = std::chrono::steady_clock::now();
  Check result = Passed{};
  {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    result = download_resumable(download, client, downloaded);
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(verdict(result), kFailed + "la descarga es demasiado lenta: menos de 4 KiB/s durante 500 ms");
  EXPECT_EQ(trickle.connection_count(), 1u);
  EXPECT_TRUE(sleeper.waits().empty());
  EXPECT_GE(elapsed, 500ms);
  EXPECT_LT(elapsed, 20s);
  const std::uint64_t kept = bytes_on_disk(part);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 2000u);
  EXPECT_EQ(::quillon::testing::read_file(part), prefix(kept));
  EXPECT_EQ(downloaded.load(), kept);
}

}  // namespace
}  // namespace quillon::modpack::resumable_download_test
