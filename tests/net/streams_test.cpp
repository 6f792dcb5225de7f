#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "common/digest.h"
#include "fakes/http_fake.h"
#include "fakes/temp_dir.h"
#include "net/download.h"
#include "net/download_streams.h"
#include "net_test_support.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::net {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using namespace std::chrono_literals;

std::string sha1_of(std::string_view bytes) { return digest_hex(DigestAlgorithm::Sha1, bytes); }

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

TEST(StreamTest, BoundedInFlightAndResultsInCompletionOrder) {
  FakeHttpServer server;
  ConcurrencyProbe probe;
  HttpClient client(test::loopback_options());
  TempDir dir;
  std::vector<AssetTask> tasks;
  for (int i = 0; i < 24; ++i) {
    std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, probe.handler(i == 0 ? 300ms : 10ms));
    tasks.push_back(AssetTask{sha1_of(path), server.base_url() + path, dir / std::to_string(i), false});
  }
  auto stream = asset_object_stream(tasks, client, 4);
  std::vector<std::string> order;
  while (auto result = stream->next()) {
    ASSERT_TRUE(result->ok()) << result->error;
    order.push_back(result->task->target.filename().string());
  }
  ASSERT_EQ(order.size(), 24u);
  EXPECT_NE(order.front(), "0");  // the slow first task finishes after later ones
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 24u);
  EXPECT_LE(probe.peak.load(), 4);
  EXPECT_GE(probe.peak.load(), 2);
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
  ConcurrencyProbe probe;
  HttpClient client(test::loopback_options());
  TempDir dir;
  std::vector<AssetTask> tasks;
  server.on("GET", "/objects/bad", ScriptedResponse{.status = 404});
  tasks.push_back(AssetTask{sha1_of("x"), server.base_url() + "/objects/bad", dir / "bad", false});
  for (int i = 0; i < 60; ++i) {
    std::string path = "/objects/" + std::to_string(i);
    server.on("GET", path, probe.handler(30ms));
    tasks.push_back(AssetTask{sha1_of(path), server.base_url() + path, dir / std::to_string(i), false});
  }
  {
    auto stream = asset_object_stream(tasks, client, 4);
    // Results come in completion order: under load a quick object may finish before the failing one.
    for (;;) {
      auto result = stream->next();
      ASSERT_TRUE(result);
      if (!result->ok()) break;
    }
  }
  // Requests sent just before the drop may reach the fake a moment later; let them land first.
  std::this_thread::sleep_for(100ms);
  const auto requests = server.requests().size();
  EXPECT_LT(requests, 20u);
  // A stream still running would fetch about 25 more objects in this time.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.requests().size(), requests);  // nothing started after the drop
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
  for (int i = 0; i < 100; ++i) {
    threads_after = count_entries("/proc/self/task");
    fds_after = count_entries("/proc/self/fd");
    if (threads_after <= threads_before && fds_after <= fds_before) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LE(threads_after, threads_before);
  EXPECT_LE(fds_after, fds_before);
}

}  // namespace
}  // namespace quillon::net
