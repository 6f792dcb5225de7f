#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "common/digest.h"
#include "common/fd_io.h"
#include "common/os_error.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/write_fault.h"
#include "net/download.h"
#include "net/download_streams.h"
#include "net_test_support.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::net::streams_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using namespace std::chrono_literals;
using test::sha1_of;

std::size_t count_entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Answers every path with its own name as body after `delay`, counting how many requests are in flight.
struct ConcurrencyProbe {
  std::atomic<int> in_flight{0};
  std::atomic<int> peak{0};
  quillon::testing::Handler handler(std::chrono::milliseconds delay) {
    return [this, delay](const RecordedRequest& request) {
      int now = ++in_flight;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(delay);
      --in_flight;
      return ScriptedResponse{.body = request.path, .content_type = "application/octet-stream"};
    };
  }
};

// Holds the answers of its handler until the test opens it (or a generous bound passes, so that a faulty
// stream fails instead of hanging), and lets the test wait until a number of requests are held.
struct AnswerGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int held = 0;
  quillon::testing::Handler handler() {
    return [this](const RecordedRequest& request) {
      std::unique_lock lock(mutex);
      ++held;
      cv.notify_all();
      cv.wait_for(lock, 30s, [&] { return open; });
      return ScriptedResponse{.body = request.path, .content_type = "application/octet-stream"};
    };
  }
  bool wait_held(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return held >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(StreamTest, BoundedInFlightAndResultsInCompletionOrder) {
  FakeHttpServer server;
  ConcurrencyProbe probe;
  AnswerGate first_object;  // the first task's answer is held until every other result came out
  HttpClient client(test::loopback_options());
  TempDir dir;
  std::vector<AssetTask> tasks;
  for (int i = 0; i < 24; ++i) {
    std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, i == 0 ? first_object.handler() : probe.handler(10ms));
    tasks.push_back(AssetTask{sha1_of(path), server.base_url() + path, dir / std::to_string(i), false});
  }
  auto stream = asset_object_stream(tasks, client, 4);
  std::vector<std::string> order;
  while (auto result = stream->next()) {
    ASSERT_TRUE(result->ok()) << result->error;
    order.push_back(result->task->target.filename().string());
    if (order.size() == 23) first_object.release();
  }
  first_object.release();
  ASSERT_EQ(order.size(), 24u);
  // The first task was in flight while the 23 others ran past it on the other three slots.
  EXPECT_EQ(order.back(), "0");
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 24u);
  EXPECT_LE(probe.peak.load(), 3);  // the held first task takes one of the four slots
}

// A stream is one download step: eight objects of 3000 bytes/s each, each under the floor of 4 KiB/s, are
// measured together and all arrive, where one of them fetched alone ends as too slow. (Together they are six
// times the floor, over a window of two seconds, so that a busy machine's pauses never bring them under it.)
TEST(StreamTest, TheObjectsOfAStreamShareOneSpeedFloor) {
  FakeHttpServer server;
  ClientOptions options = test::loopback_options();
  options.file_low_speed = {4096, 2000ms};
  HttpClient client(options);
  TempDir dir;
  std::vector<AssetTask> tasks;
  for (int i = 0; i < 8; ++i) {
    const std::string path = "/objects/" + std::to_string(i);
    const std::string body(9000, static_cast<char>('a' + i));
    server.on("GET", path, ScriptedResponse{.body = body, .content_type = "", .pace_bytes = 300, .pace_gap = 100ms});
    tasks.push_back(AssetTask{sha1_of(body), server.base_url() + path, dir / std::to_string(i), false});
  }
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  for (const AssetResult& result : asset_object_stream(tasks, client)->collect()) {
    EXPECT_TRUE(result.ok()) << result.error;
  }

  AssetTask alone = tasks[0];
  alone.target = dir / "alone";
  EXPECT_EQ(fetch_asset_object(client, alone).error,
            "descarga binaria fallo: la descarga es demasiado lenta: menos de 4 KiB/s durante 2 s");
}

TEST(StreamTest, LibraryStreamRunsEveryTaskDespiteAFailure) {
  FakeHttpServer server;
  server.on("GET", "/lib/a.jar", ScriptedResponse{.body = "aaaa"});
  server.on("GET", "/lib/c.jar", ScriptedResponse{.body = "cc"});
  HttpClient client(test::loopback_options());
  TempDir dir;
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  std::vector<LibraryTask> tasks = {
      {"a", server.base_url() + "/lib/a.jar", dir / "a.jar", sha1_of("aaaa"), 4},
      {"b", server.base_url() + "/lib/b.jar", dir / "b.jar", std::nullopt, 0},
      {"c", server.base_url() + "/lib/c.jar", dir / "c.jar", std::nullopt, 0},
  };
  auto results = library_stream(tasks, client)->collect();
  ASSERT_EQ(results.size(), 3u);
  std::vector<DownloadedFileEntry> entries;
  std::vector<std::string> errors;
  for (auto& r : results) {
    if (r.ok()) {
      entries.push_back(*r.entry);
    } else {
      errors.push_back(r.error);
    }
  }
  EXPECT_EQ(errors, std::vector<std::string>{"descarga fallo 404 Not Found: no scripted answer for GET /lib/b.jar"});
  std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.id < y.id; });
  EXPECT_EQ(entries, (std::vector<DownloadedFileEntry>{{"a", (dir / "a.jar").string(), 4, sha1_of("aaaa")},
                                                       {"c", (dir / "c.jar").string(), 0, std::nullopt}}));
}

TEST(StreamTest, DroppingTheObjectStreamStopsTheRest) {
  FakeHttpServer server;
  AnswerGate gate;  // every object's answer is held, so no job can end while the stream is dropped
  HttpClient client(test::loopback_options());
  TempDir dir;
  std::vector<AssetTask> tasks;
  server.on("GET", "/objects/bad", ScriptedResponse{.status = 404});
  tasks.push_back(AssetTask{sha1_of("x"), server.base_url() + "/objects/bad", dir / "bad", false});
  for (int i = 0; i < 60; ++i) {
    std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, gate.handler());
    tasks.push_back(AssetTask{sha1_of(path), server.base_url() + path, dir / std::to_string(i), false});
  }
  auto stream = asset_object_stream(tasks, client, 4);
  auto first = stream->next();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->ok());
  // The three other jobs of the first four are in flight, held by the fake.
  ASSERT_TRUE(gate.wait_held(3));

  // The drop returns while the answers are still held: it stops the jobs in flight instead of waiting for
  // them. It runs on its own thread so that a stream that does wait fails here instead of hanging.
  std::promise<void> dropped;
  std::thread dropper([&] {
    stream.reset();
    dropped.set_value();
  });
  const bool returned = dropped.get_future().wait_for(30s) == std::future_status::ready;
  gate.release();
  dropper.join();
  ASSERT_TRUE(returned) << "dropping the stream waited for its downloads";

  // The stream's threads are joined, so every request it ever sends has been sent: the failed task, the
  // three held ones and at most the one started when the failure freed its slot. A request can reach the
  // fake after the drop returned, which can only make this count smaller.
  std::set<std::string> expected = {"/objects/bad", "/objects/0", "/objects/1", "/objects/2", "/objects/3"};
  const auto requests = server.requests();
  EXPECT_LE(requests.size(), expected.size());
  for (const auto& request : requests) EXPECT_TRUE(expected.contains(request.path)) << request.path;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(e.path().filename().string().find(".quillon-dl-"), std::string::npos) << e.path();
  }
}

TEST(StreamTest, LoaderLibrariesReportWhatLiesOnDisk) {
  FakeHttpServer server;
  server.on("GET", "/maven/x.jar", ScriptedResponse{.body = "fresh jar"});
  HttpClient client(test::loopback_options());
  TempDir dir;
  std::ofstream(dir / "present.jar") << "stale content";
  auto present = fetch_loader_library(client, {"p", server.base_url() + "/maven/x.jar", dir / "present.jar",
                                               sha1_of("fresh jar"), 9});
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(*present.entry, (DownloadedFileEntry{"p", (dir / "present.jar").string(), 13, sha1_of("stale content")}));
  EXPECT_EQ(server.requests().size(), 0u);

  auto fetched = fetch_loader_library(client, {"x", server.base_url() + "/maven/x.jar", dir / "x.jar", std::nullopt, 0});
  ASSERT_TRUE(fetched.ok()) << fetched.error;
  EXPECT_EQ(*fetched.entry, (DownloadedFileEntry{"x", (dir / "x.jar").string(), 9, sha1_of("fresh jar")}));

  auto no_url = fetch_loader_library(client, {"net.example:lib:1", "", dir / "absent.jar", std::nullopt, 0});
  EXPECT_EQ(no_url.error, "libreria sin URL y no instalada: net.example:lib:1");
}

TEST(CancellationStressTest, ThousandStoppedDownloadsLeaveNothingBehind) {
  FakeHttpServer server;
  const std::string body(256 * 1024, 'b');
  const std::string checksum = sha1_of(body);
  server.on("GET", "/big", ScriptedResponse{.body = body, .content_type = "application/octet-stream"});
  server.on("GET", "/slow", ScriptedResponse{.body = body, .content_type = "application/octet-stream", .delay = 2ms});
  TempDir dir;
  // Warm the fake up so that its own threads exist before the baseline is taken.
  {
    HttpClient warm(test::loopback_options());
    ASSERT_TRUE(warm.send(Request{.url = server.base_url() + "/big"}).ok());
  }
  std::this_thread::sleep_for(200ms);
  const std::size_t threads_before = count_entries("/proc/self/task");
  const std::size_t fds_before = count_entries("/proc/self/fd");

  std::atomic<int> discarded{0}, completed{0}, failed{0};
  {
    HttpClient client(test::loopback_options());
    runtime::ThreadPool pool("stress", 0, 20ms);
    std::vector<std::thread> runners;
    for (int r = 0; r < 8; ++r) {
      runners.emplace_back([&, r] {
        std::mt19937 random(1234 + r);
        for (int i = 0; i < 125; ++i) {
          const std::string name = "f" + std::to_string(r) + "_" + std::to_string(i);
          const std::string path = (i % 2) ? "/big" : "/slow";
          auto task = runtime::spawn(pool, [&, name, path] {
            return download_verified_file(client, server.base_url() + path, dir / name, checksum, false);
          });
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
          task.cancel();
          try {
            auto status = task.get();
            (status.ok() ? completed : failed)++;
          } catch (const runtime::OperationDiscarded&) {
            ++discarded;
          }
        }
      });
    }
    for (auto& t : runners) t.join();
  }
  RecordProperty("discarded", discarded.load());
  RecordProperty("completed", completed.load());
  EXPECT_EQ(discarded + completed + failed, 1000);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(discarded, 100);  // the random points really hit running transfers

  // Every name in the folder is a complete download; nothing temporary is left.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".quillon-dl-"), std::string::npos) << name;
    EXPECT_EQ(e.file_size(), body.size()) << name;
  }
  // Threads and descriptors go back to where they were (the fake closes its side of the connections
  // once the client has closed them).
  std::size_t threads_after = 0, fds_after = 0;
  quillon::testing::wait_until([&] {
    threads_after = count_entries("/proc/self/task");
    fds_after = count_entries("/proc/self/fd");
    return threads_after <= threads_before && fds_after <= fds_before;
  });
  EXPECT_LE(threads_after, threads_before);
  EXPECT_LE(fds_after, fds_before);
}


// One library's temporary file finds the disk full (injected at the writer) once another library is in
// place and a slow one is on its way. A full disk ends the whole step: the slow transfer ends too, with
// the same text, each library is asked for once, and no temporary file stays; the library already in place
// stays. Any other write error fails only its own library, as before.
struct FullDiskRow {
  int error;
  bool step_ends;
};

class LibraryStreamOnAFullDisk : public ::testing::TestWithParam<FullDiskRow> {};

TEST_P(LibraryStreamOnAFullDisk, EndsTheStepOrOnlyItsLibrary) {
  const FullDiskRow row = GetParam();
  const std::string slow_bytes(200'000, 's');
  FakeHttpServer server;
  server.on("GET", "/lib/done.jar", ScriptedResponse{.body = "done", .content_type = ""});
  server.on("GET", "/lib/full.jar", ScriptedResponse{.body = std::string(50'000, 'f'), .content_type = ""});
  // About five seconds: 2 KiB each 50 ms.
  server.on("GET", "/lib/slow.jar",
            ScriptedResponse{.body = slow_bytes, .content_type = "", .pace_bytes = 2048, .pace_gap = 50ms});
  HttpClient client(test::loopback_options());
  TempDir dir;
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});

  // The temporary file of a target in `dir`, by the target's name; none when there is none.
  const auto temporary_of = [&](const std::string& name) -> std::optional<std::filesystem::path> {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
      if (entry.path().filename().string().starts_with("." + name + ".quillon-dl-")) return entry.path();
    }
    return std::nullopt;
  };
  const quillon::testing::ScopedWriteFault fault([&](const std::filesystem::path& path) {
    if (!path.filename().string().starts_with(".full.jar.quillon-dl-")) return 0;
    quillon::testing::wait_until([&] {
      const auto slow = temporary_of("slow.jar");
      std::error_code size_ec;
      return std::filesystem::exists(dir / "done.jar") && slow && std::filesystem::file_size(*slow, size_ec) > 0;
    });
    return row.error;
  });

  std::vector<LibraryTask> tasks;
  for (const char* name : {"done", "full", "slow"}) {
    tasks.push_back({name, server.base_url() + "/lib/" + name + ".jar", dir / (std::string(name) + ".jar"),
                     std::nullopt, 0});
  }
  std::vector<std::string> placed;
  std::vector<std::string> errors;
  for (LibraryResult& result : library_stream(tasks, client)->collect()) {
    if (result.ok()) {
      placed.push_back(result.entry->id);
    } else {
      errors.push_back(result.error);
    }
  }
  std::sort(placed.begin(), placed.end());
  if (row.step_ends) {
    EXPECT_EQ(placed, std::vector<std::string>{"done"});
    EXPECT_EQ(errors, std::vector<std::string>(2, no_space_text(dir.path())));
  } else {
    EXPECT_EQ(placed, (std::vector<std::string>{"done", "slow"}));
    EXPECT_EQ(errors, std::vector<std::string>{"no se pudo escribir descarga " + (dir / "full.jar").string() + ": " +
                                               os_error_text(EIO)});
    EXPECT_EQ(quillon::testing::read_file(dir / "slow.jar"), slow_bytes);
  }
  for (const char* name : {"done", "full", "slow"}) {
    EXPECT_EQ(server.hit_count("GET", std::string("/lib/") + name + ".jar"), 1u) << name;
    EXPECT_FALSE(temporary_of(std::string(name) + ".jar")) << name;
  }
  EXPECT_EQ(quillon::testing::read_file(dir / "done.jar"), "done");
  EXPECT_FALSE(std::filesystem::exists(dir / "full.jar"));
}

INSTANTIATE_TEST_SUITE_P(Rows, LibraryStreamOnAFullDisk,
                         ::testing::Values(FullDiskRow{ENOSPC, true}, FullDiskRow{EDQUOT, true}, FullDiskRow{EIO, false}),
                         [](const ::testing::TestParamInfo<FullDiskRow>& info) {
                           return info.param.error == ENOSPC ? std::string("ENOSPC")
                                  : info.param.error == EDQUOT ? std::string("EDQUOT")
                                                               : std::string("EIO");
                         });

}  // namespace
}  // namespace quillon::net::streams_test
