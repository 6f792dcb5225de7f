/*
 * Tests the jobs that download content-addressed objects and zip bundles into one shared objects
 * folder. Each test builds a DownloadJobContext over a loopback HTTP server and runs
 * run_object_job or run_bundle_job. It then checks the stored bytes, the partials folder, the
 * shared byte counter and the verification index entries, which are keyed by each object's path.
 * stamp_delivered_objects is checked directly against an index. A stress test drives 200
 * interrupted transfers through a stream that runs 12 jobs at once, using a recording sleeper so
 * each retry wait can be counted.
 */
#include "modpack/object_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "download_support.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "files/verification_index.h"
#include "mrpack_support.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "runtime/stream.h"

namespace quillon::modpack::object_jobs_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::FakeHttpServer;
using ::quillon::testing::names_in_folder;
using ::quillon::testing::read_file;
using ::quillon::testing::RecordedRequest;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempDir;
using testing::sha512_of;
using testing::upper;
using testing::verdict;

// References to the shared sample payloads; their sha512 digests name the objects stored below.
const std::string& kA = testing::kFileA;
const std::string& kB = testing::kFileB;

// One apply step's shared state over a loopback server: "partes", "objetos", the counter and the index.
class DownloadJobsTest : public ::testing::Test {
 protected:
  // Both folders exist before any job runs, so names_in_folder can inspect them even when a job
  // leaves them empty.
  DownloadJobsTest() {
    fs::create_directories(partials);
    fs::create_directories(objects);
  }

  TempDir dir;
  FakeHttpServer server;
  fs::path partials = dir / "descargas" / "partes";
  fs::path objects = dir / "descargas" / "objetos";
  // Shared byte counter; the tests expect it to end at the sum of delivered object sizes, with
  // resumed transfers counted once.
  std::atomic<std::uint64_t> downloaded{0};
  files::VerificationIndex index;
  ModpackClient client = testing::loopback_client();
  // Binds references to the members above; members initialise in declaration order, so it must
  // stay declared after all of them.
  DownloadJobContext context{client, partials, objects, downloaded, index};
  runtime::RecordingSleeper sleeper;
  // Installs the recording sleeper for the fixture's lifetime, so retry waits inside the jobs show
  // up in sleeper.waits().
  runtime::ScopedContext scope{runtime::Context{{}, &sleeper}};

  std::map<std::string, files::Record> stamps() { return index.snapshot().value(); }
  // Index keys come from the object's full path in the objects folder, which is named by its
  // sha512.
  std::string key(const std::string& sha) { return files::index_key(objects / sha); }
};

TEST_F(DownloadJobsTest, ADamagedObjectIsReplacedAfterAVerifiedDownload) {
  const std::string sha = sha512_of(kA);
  // A file already sits at the object's name with the wrong bytes, so the job must not trust its
  // presence.
  std::ofstream(objects / sha) << "damaged copy";
  server.on("GET", "/files/mods/a.jar", ScriptedResponse{.body = kA, .content_type = ""});

  const ObjectJob job{testing::download_request(server.base_url(), "/files/mods/a.jar"), sha, kA.size(), "mods/a.jar"};
  ASSERT_EQ(verdict(run_object_job(job, context)), "<ok>");

  EXPECT_EQ(read_file(objects / sha), kA);
  EXPECT_TRUE(names_in_folder(partials).empty());
  // Only the fresh download counts; the damaged copy adds nothing.
  EXPECT_EQ(downloaded.load(), kA.size());
  const auto index_now = stamps();
  ASSERT_EQ(index_now.size(), 1u);
  EXPECT_EQ(index_now.begin()->first, key(sha));
  // The identity has the form "sha512:<hex>:<size>", joining the digest and the byte count.
  EXPECT_EQ(index_now.begin()->second.identity, "sha512:" + sha + ":" + std::to_string(kA.size()));
  EXPECT_EQ(index_now.begin()->second.size, kA.size());
}

TEST_F(DownloadJobsTest, ABundleInCapitalsUsesALowerCasePartFileAndStampsEachObject) {
  // unused.txt is in the archive but not in the job's list, so it is neither extracted nor
  // stamped.
  const std::string archive = ::quillon::testing::zip_bytes(
      {{.name = "config/a.txt", .bytes = kA}, {.name = "options.txt", .bytes = kB}, {.name = "unused.txt"}});
  const std::string bundle_sha = sha512_of(archive);
  server.on("GET", "/files/bundles/base.zip", ScriptedResponse{.body = archive, .content_type = ""});

  const BundleJob job{"base",
                      testing::download_request(server.base_url(), "/files/bundles/base.zip"),
                      upper(bundle_sha),
                      archive.size(),
                      {{"config/a.txt", sha512_of(kA), kA.size()}, {"options.txt", sha512_of(kB), kB.size()}}};
  ASSERT_EQ(verdict(run_bundle_job(job, context)), "<ok>");

  // Unlike an object job, a successful bundle job leaves its part file, named "<sha>.zip.part".
  EXPECT_EQ(names_in_folder(partials), std::vector<std::string>{bundle_sha + ".zip.part"});
  EXPECT_EQ(read_file(objects / sha512_of(kA)), kA);
  EXPECT_EQ(read_file(objects / sha512_of(kB)), kB);
  const auto index_now = stamps();
  ASSERT_EQ(index_now.size(), 2u);
  EXPECT_EQ(index_now.at(key(sha512_of(kA))).identity, "sha512:" + sha512_of(kA) + ":" + std::to_string(kA.size()));
  EXPECT_EQ(index_now.at(key(sha512_of(kB))).identity, "sha512:" + sha512_of(kB) + ":" + std::to_string(kB.size()));
}

TEST_F(DownloadJobsTest, AFailedExtractionPassesItsTextAndKeepsThePartFile) {
  // The entry's name differs from the wanted "config/a.txt" only in case, and the lookup does not
  // match it.
  const std::string archive = ::quillon::testing::zip_bytes({{.name = "Config/A.txt", .bytes = kA}});
  const std::string bundle_sha = sha512_of(archive);
  server.on("GET", "/files/bundles/base.zip", ScriptedResponse{.body = archive, .content_type = ""});

  const BundleJob job{"base", testing::download_request(server.base_url(), "/files/bundles/base.zip"), bundle_sha,
                      archive.size(), {{"config/a.txt", sha512_of(kA), kA.size()}}};
  EXPECT_EQ(verdict(run_bundle_job(job, context)), "El paquete no contiene config/a.txt");
  // The part file still holds the whole archive after the extraction fails.
  EXPECT_EQ(read_file(partials / (bundle_sha + ".zip.part")), archive);
  EXPECT_TRUE(stamps().empty());
}

// A bundle declared empty whose address never stops sending: the first byte ends it, once, and nothing stays.
TEST_F(DownloadJobsTest, ABundleDeclaredEmptyStopsAnEndlessBodyAtOnce) {
  ::quillon::testing::RawSocketServer endless = ::quillon::testing::endless_body_server();
  // A declared size of 0 with the digest of empty content, against a server whose body never ends.
  const BundleJob job{"base", testing::download_request(endless.base_url(), "/files/bundles/base.zip"),
                      sha512_of(""), 0, {{"config/a.txt", sha512_of(kA), kA.size()}}};
  EXPECT_EQ(verdict(run_bundle_job(job, context)),
            "No se pudo descargar paquete base: paquete base no coincide con su sha512");
  // A digest mismatch is not retried: one connection and, below, no recorded waits.
  EXPECT_EQ(endless.connection_count(), 1u);
  EXPECT_TRUE(names_in_folder(partials).empty());
  EXPECT_TRUE(names_in_folder(objects).empty());
  EXPECT_EQ(downloaded.load(), 0u);
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(DownloadJobsTest, CompletionSkipsAMissingObjectAndStopsAtAPoisonedIndex) {
  std::ofstream(objects / sha512_of(kA)) << kA;
  // The second object's name is taken by a directory.
  fs::create_directory(objects / sha512_of(kB));  // not a regular file
  // Entry "x" has no file on disk, and entry "b" is a directory; both are passed over without an
  // error, so only "a" is stamped.
  const std::vector<mrpack::EntryRequest> delivered{{"x", sha512_of("gone"), 4},
                                                    {"a", sha512_of(kA), kA.size()},
                                                    {"b", sha512_of(kB), kB.size()}};
  EXPECT_EQ(verdict(stamp_delivered_objects(index, objects, delivered)), "<ok>");
  const auto index_now = stamps();
  ASSERT_EQ(index_now.size(), 1u);
  EXPECT_EQ(index_now.begin()->first, key(sha512_of(kA)));

  files::VerificationIndex poisoned;
  // A poisoned index lock makes stamping fail with the lock's own text instead of writing.
  poisoned.entries().poison();
  EXPECT_EQ(verdict(stamp_delivered_objects(poisoned, objects, delivered)),
            "poisoned lock: another task failed inside");
}

// 200 downloads, each cut at a random point once (a third of them twice), resumed by their own retries
// through 12 jobs at once.
TEST_F(DownloadJobsTest, TwoHundredDroppedDownloadsResumeAndEndVerified) {
  // A fixed seed keeps the sizes, contents and cut points the same on every run.
  std::mt19937 random(41);
  struct Served {
    std::string bytes;
    // How many responses for this path are cut before one is served whole.
    int cuts = 1;
    int requests = 0;
  };
  // Handlers can run concurrently; this guards files_by_path, the request counters and the shared
  // random engine.
  std::mutex mutex;
  std::map<std::string, Served> files_by_path;
  std::vector<std::function<std::string()>> jobs;
  std::vector<std::string> digests;
  std::uint64_t total = 0;
  int planned_cuts = 0;
  std::vector<ObjectJob> object_jobs;
  for (int i = 0; i < 200; ++i) {
    // Sizes run from 2 bytes to 64 KiB; at least 2 bytes lets the first answer be cut after one
    // byte with at least one byte still missing.
    std::string bytes(std::uniform_int_distribution<std::size_t>(2, 64 * 1024)(random), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const std::string path = "/files/objects/" + std::to_string(i) + ".bin";
    // Every third file (i = 0, 3, …, 198) is cut twice, giving 67 extra cuts, so planned_cuts ends
    // at 267.
    Served served{bytes, i % 3 == 0 ? 2 : 1};
    planned_cuts += served.cuts;
    total += bytes.size();
    digests.push_back(sha512_of(bytes));
    files_by_path.emplace(path, std::move(served));
    // The path is captured by value because it changes each iteration; the other captures are
    // locals that outlive the drained stream.
    server.on("GET", path, [&, path](const RecordedRequest& request) {
      std::lock_guard lock(mutex);
      Served& s = files_by_path.at(path);
      ScriptedResponse answer{.body = s.bytes, .content_type = "", .honour_range = true};
      // The first `cuts` requests are cut, and the requests after them get the whole remaining
      // body.
      if (s.requests++ < s.cuts) {
        // Cut somewhere inside what this answer will carry, after at least one byte when it can.
        const std::string range = request.header("range");
        // A header "bytes=1000-" gives substr(6) = "1000-", and stoull stops at the dash, so from
        // = 1000.
        const std::size_t from = range.empty() ? 0 : std::stoull(range.substr(6));
        const std::size_t left = s.bytes.size() - from;
        // The cut lands in [1, left-1], so some bytes arrive and some stay missing; for example,
        // left = 5 cuts after 1 to 4 bytes. With left ≤ 1 it is 0.
        answer.drop_after = left > 1 ? std::uniform_int_distribution<std::size_t>(1, left - 1)(random) : 0;
      }
      return answer;
    });
    object_jobs.push_back({testing::download_request(server.base_url(), path), digests.back(), bytes.size(),
                           "objects/" + std::to_string(i) + ".bin"});
  }
  for (const ObjectJob& job : object_jobs) {
    // Captures each job by reference into object_jobs, which is not resized after this point.
    jobs.push_back([this, &job] { return verdict(run_object_job(job, context)); });
  }

  // Runs at most 12 jobs at once; next() yields each result until all 200 have finished.
  runtime::BoundedStream<std::string> stream(12, std::move(jobs));
  while (auto result = stream.next()) EXPECT_EQ(*result, "<ok>");

  for (std::size_t i = 0; i < digests.size(); ++i) {
    EXPECT_EQ(sha512_of(read_file(objects / digests[i])), digests[i]) << i;
  }
  EXPECT_EQ(stamps().size(), 200u);
  EXPECT_TRUE(names_in_folder(partials).empty());
  EXPECT_EQ(downloaded.load(), total);
  // One recorded wait per planned cut: each cut leads to exactly one retry.
  EXPECT_EQ(sleeper.waits().size(), static_cast<std::size_t>(planned_cuts));
  // Every request after a cut resumed from what the cut left on disk.
  const auto requests = server.requests();
  // One first request per file plus one more per cut: 200 + 267 = 467.
  EXPECT_EQ(requests.size(), 200u + static_cast<std::size_t>(planned_cuts));
  // Each retry carries a Range header, and first requests never do.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const RecordedRequest& r) { return !r.header("range").empty(); }),
            planned_cuts);
  // No file descriptors under the temporary folder remain open once every job has finished.
  EXPECT_EQ(testing::descriptors_inside(dir.path()), 0);
}

}  // namespace
}  // namespace quillon::modpack::object_jobs_test
