/*
 * Tests sync_instance_files, which brings an installation's game folder in line with an instance
 * manifest of files and ZIP packages, reports each file with its action, removes files by resource
 * policy and by what install_state.json listed as managed, saves verification-index.json, and logs
 * content-stage progress. The FileSync fixture runs inside a temporary client home with a loopback
 * fake server and a recording sleeper. serve scripts one route per file, while file_at only builds
 * the manifest entry for tests that install their own handlers. content_progress_lines reads
 * progress back from the launcher logs, so those checks see what was actually written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "common/encoding.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "files/checksum.h"
#include "net/http_client.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "sync/file_sync.h"
#include "sync/sync_kit.h"

namespace quillon::sync::file_sync_test {
namespace {

namespace fs = std::filesystem;
using kit::loopback_options;
using kit::sha1_spec;
using kit::write_text;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

using kit::kInstallation;

// The "progress=N message=M" of every content-stage progress line in the launcher logs, in order.
std::vector<std::pair<unsigned, std::string>> content_progress_lines() {
  std::vector<std::pair<unsigned, std::string>> lines;
  const auto logs = client_logs_dir();
  // No logs folder yields no lines rather than a failure.
  if (!logs.ok()) return lines;
  std::string all;
  for (const auto& entry : fs::directory_iterator(*logs.path)) all += testing::read_file(entry.path());
  const std::string marker = " progress=";
  // The number after " progress=" runs to the next space and the message to the end of that line;
  // lines whose message does not start with "message=Descargando" belong to other stages and are
  // skipped.
  for (std::size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1)) {
    const std::size_t space = all.find(' ', at + marker.size());
    const std::size_t end = all.find('\n', space);
    std::string message = all.substr(space + 1, end - space - 1);
    if (!message.starts_with("message=Descargando")) continue;
    lines.emplace_back(std::stoul(all.substr(at + marker.size(), space - at - marker.size())),
                       message.substr(std::string("message=").size()));
  }
  return lines;
}

std::vector<std::string> paths_of(const std::vector<ContentEntry>& content) {
  std::vector<std::string> paths;
  // Paths are paired with their action and sorted, so checks do not depend on the order in which
  // fetches finished.
  for (const auto& entry : content) paths.push_back(entry.path + ":" + entry.action);
  std::sort(paths.begin(), paths.end());
  return paths;
}

class FileSync : public ::testing::Test {
 protected:
  // A manifest file at `path` served by the fake at /f/<n> with `bytes`.
  instances::ManifestFile serve(const std::string& path, const std::string& bytes) {
    // Routes are numbered in the order serve is called, which is how tests name "/f/0" or "/f/4".
    const std::string route = "/f/" + std::to_string(next_route_++);
    server.on("GET", route, ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"});
    return file_at(path, route, bytes);
  }

  // A manifest file at `path` whose address is the fake's `route` and whose size and checksum are those of
  // `bytes`.
  instances::ManifestFile file_at(const std::string& path, const std::string& route, const std::string& bytes) {
    instances::ManifestFile file;
    file.path = path;
    file.url = server.base_url() + route;
    file.size = bytes.size();
    file.checksum = sha1_spec(bytes);
    return file;
  }

  Outcome<FileSyncOutcome> sync() {
    // The origin is elsewhere, so no session header is added to these requests.
    return sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);
  }

  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  testing::TempClientHome home;
  FakeHttpServer server;
  net::HttpClient client{loopback_options()};
  const fs::path installation = home.root() / "instances" / std::string(kInstallation);
  const fs::path game = installation / "game";
  instances::InstanceManifest manifest;
  int next_route_ = 0;
};

TEST(ContentProgress, PercentAndMessage) {
  struct Row {
    std::uint64_t fetched, total;
    unsigned percent;
    std::string message;
  };
  // The rows show 96 percent at 12.5 of 80 MB, 97 from half the total up to just below it, and 98
  // once the total is reached or passed; a zero total stays at 96 even with bytes. Megabytes are
  // 10^6 bytes with one decimal, so 79,999,999 bytes already shows as 80.0.
  for (const Row& row : std::vector<Row>{{0, 0, 96, "Descargando: 0.0 / 0.0 MB"},
                                         {12'500'000, 80'000'000, 96, "Descargando: 12.5 / 80.0 MB"},
                                         {40'000'000, 80'000'000, 97, "Descargando: 40.0 / 80.0 MB"},
                                         {79'999'999, 80'000'000, 97, "Descargando: 80.0 / 80.0 MB"},
                                         {80'000'000, 80'000'000, 98, "Descargando: 80.0 / 80.0 MB"},
                                         {200'000'000, 80'000'000, 98, "Descargando: 200.0 / 80.0 MB"},
                                         {5, 0, 96, "Descargando: 0.0 / 0.0 MB"}}) {
    EXPECT_EQ(content_progress(row.fetched, row.total), row.percent) << row.fetched << "/" << row.total;
    EXPECT_EQ(content_progress_message(row.fetched, row.total), row.message);
  }
}

TEST_F(FileSync, EmptyManifestRecordsNinetySixAndWritesTheIndex) {
  auto outcome = sync();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->content.empty());
  EXPECT_TRUE(outcome->packages.empty());
  EXPECT_TRUE(fs::is_regular_file(installation / "verification-index.json"));
  const auto lines = content_progress_lines();
  ASSERT_FALSE(lines.empty());
  // With nothing to fetch, the last recorded progress line is still the stage's 96 percent.
  EXPECT_EQ(lines.back(), (std::pair<unsigned, std::string>{96, "Descargando: 0.0 / 0.0 MB"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileSync, UnchangedInstanceIsSyncedWithoutRequestsOrHashing) {
  for (int i = 0; i < 300; ++i) {
    manifest.files.push_back(serve("mods/m" + std::to_string(i) + ".jar", "bytes of mod " + std::to_string(i)));
  }
  for (const std::string id : {"one", "two"}) {
    const std::string zip = testing::zip_bytes({{id + ".txt", id}});
    server.on("GET", "/" + id + ".zip", ScriptedResponse{.body = zip, .content_type = "application/zip"});
    // A package has an id, the folder it unpacks into, a file name, its address, its size and a
    // "sha256:" checksum.
    manifest.packages.push_back({id, "config/" + id, id + ".zip", server.base_url() + "/" + id + ".zip", zip.size(),
                                 "sha256:" + files::sha256_hex(zip)});
  }

  auto first = sync();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->content.size(), 300u);
  ASSERT_EQ(first->packages.size(), 2u);
  // 300 files and 2 packages take 302 requests on the first sync.
  EXPECT_EQ(server.requests().size(), 302u);
  EXPECT_EQ(testing::read_file(game / "mods/m7.jar"), "bytes of mod 7");
  // Package two was unpacked into config/two.
  EXPECT_EQ(testing::read_file(game / "config/two/two.txt"), "two");

  server.clear_requests();
  const std::uint64_t hashed_before = files::bytes_hashed();
  auto second = sync();
  // The counter is shared by the process, so only the difference across the second sync is
  // checked.
  const std::uint64_t hashed = files::bytes_hashed() - hashed_before;

  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(server.requests().size(), 0u);
  // Neither a content file nor a cached ZIP is read again.
  EXPECT_EQ(hashed, 0u);
  ASSERT_EQ(second->content.size(), 300u);
  for (const auto& entry : second->content) EXPECT_EQ(entry.action, "unchanged") << entry.path;
  // The packages, too, are all reported as unchanged.
  for (const auto& entry : second->packages) EXPECT_EQ(entry.action, PackageAction::unchanged) << entry.id;
  EXPECT_EQ(content_progress_lines().back(), (std::pair<unsigned, std::string>{96, "Descargando: 0.0 / 0.0 MB"}));
}

TEST_F(FileSync, LaterFileWithTheSamePathAfterSeparatorsWins) {
  // The backslash is read as a separator, so both entries name mods/a.jar and the later one wins.
  manifest.files = {serve("mods\\a.jar", "first"), serve("mods/a.jar", "second")};
  auto outcome = sync();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(paths_of(outcome->content), (std::vector<std::string>{"mods/a.jar:downloaded"}));
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "second");
  // The losing entry's route is never requested.
  EXPECT_EQ(server.hit_count("GET", "/f/0"), 0u);
}

TEST_F(FileSync, FilesInIgnoreFoldersAreNeitherFetchedNorReportedNorDeleted) {
  manifest.resource_policies["saves"] = instances::ResourcePolicyMode::Ignore;
  manifest.files = {serve("saves/x.dat", "managed save"), serve("mods/a.jar", "a")};
  write_text(game / "saves/x.dat", "player's save");
  // The save was listed as managed by the last install, yet the Ignore policy keeps it from being
  // deleted or replaced.
  write_text(installation / "install_state.json",
             R"({"downloads":{"managed_files":[{"path":"saves/x.dat"}],"packages":[]}})");

  auto outcome = sync();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(paths_of(outcome->content), (std::vector<std::string>{"mods/a.jar:downloaded"}));
  EXPECT_EQ(server.hit_count("GET", "/f/0"), 0u);
  EXPECT_EQ(testing::read_file(game / "saves/x.dat"), "player's save");
}

TEST_F(FileSync, StaleFilesAreRemovedAndDotSegmentsKeptUnderStrict) {
  manifest.resource_policies["mods"] = instances::ResourcePolicyMode::Strict;
  // "mods/./a.jar" and "config//c.toml" are normalised to mods/a.jar and config/c.toml.
  manifest.files = {serve("mods/./a.jar", "a"), serve("config//c.toml", "c")};
  write_text(game / "mods/player.jar", "p");
  write_text(game / "config/old.toml", "o");
  write_text(game / "config/player.toml", "p");
  write_text(installation / "install_state.json",
             R"({"downloads":{"managed_files":[{"path":"config/old.toml"}],"packages":[]}})");

  auto outcome = sync();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(paths_of(outcome->content),
            (std::vector<std::string>{"config/c.toml:downloaded", "mods/a.jar:downloaded"}));
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  // Under Strict, a file in mods that the manifest does not list is removed.
  EXPECT_FALSE(fs::exists(game / "mods/player.jar"));
  // config has no Strict policy: old.toml goes because the last install listed it as managed,
  // while player.toml, never managed, stays.
  EXPECT_FALSE(fs::exists(game / "config/old.toml"));
  EXPECT_TRUE(fs::exists(game / "config/player.toml"));

  server.clear_requests();
  auto again = sync();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  // The second sync neither refetches nor removes a.jar, so the normalised path is not treated as
  // stale.
  EXPECT_EQ(server.requests().size(), 0u);
}

struct BadPathCase {
  std::string name;
  std::string path;
  std::string error;
  bool before_any_write;  // refused before the index is even loaded
};

class BadPaths : public FileSync, public ::testing::WithParamInterface<BadPathCase> {};

TEST_P(BadPaths, EndTheSyncWithTheirText) {
  const BadPathCase& c = GetParam();
  // The valid entry comes first, so the checks below show that a bad path is caught before any
  // fetch begins.
  manifest.files = {serve("mods/a.jar", "a"), serve(c.path, "x")};
  auto outcome = sync();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), c.error);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
  // "../x.jar" would land next to the installation folder; nothing is written there.
  EXPECT_FALSE(fs::exists(installation.parent_path() / "x.jar"));
  if (c.before_any_write) {
    // Absolute and drive paths are refused before the installation folder exists; a parent path is
    // caught later, once the folder may exist.
    EXPECT_FALSE(fs::exists(installation));
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileSync, BadPaths,
    ::testing::Values(BadPathCase{"absolute", "/abs/x.jar", "path de manifest invalido: /abs/x.jar", true},
                      BadPathCase{"drive", "C:x.jar", "path de manifest invalido: C:x.jar", true},
                      BadPathCase{"parent", "../x.jar", "path fuera de la instancia: ../x.jar", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileSync, ThirteenthFetchStartsOnlyAfterOneEnds) {
  std::mutex mutex;
  std::condition_variable cv;
  bool gate_open = false;
  std::atomic<int> arrived{0};
  std::atomic<bool> thirteenth_saw_gate_open{false};
  // Every handler blocks until the gate opens, so at most as many requests as the sync runs at
  // once can be waiting.
  for (int i = 0; i < 13; ++i) {
    const std::string bytes = "file " + std::to_string(i);
    const std::string route = "/g/" + std::to_string(i);
    server.on("GET", route, [&, bytes](const testing::RecordedRequest&) {
      std::unique_lock lock(mutex);
      // The 13th arrival records whether the gate was already open; it could only see it closed if
      // a 13th fetch started while 12 were held.
      if (++arrived == 13) thirteenth_saw_gate_open = gate_open;
      // The 60-second bound keeps a broken run from hanging the test forever.
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate_open; });
      return ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"};
    });
    manifest.files.push_back(file_at("mods/g" + std::to_string(100 + i) + ".jar", route, bytes));
  }

  std::thread opener([&] {
    // The gate opens only after 12 requests are held, so the 13th can arrive only once one of them
    // has finished.
    testing::wait_until([&] { return arrived.load() >= 12; });
    std::lock_guard lock(mutex);
    gate_open = true;
    cv.notify_all();
  });
  auto outcome = sync();
  opener.join();

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->content.size(), 13u);
  EXPECT_EQ(arrived.load(), 13);
  EXPECT_TRUE(thirteenth_saw_gate_open.load());
}

TEST_F(FileSync, FailingFetchEndsTheSyncKeepingOtherFilesAndWhatTheIndexLearned) {
  for (int i = 0; i < 4; ++i) manifest.files.push_back(serve("mods/ok" + std::to_string(i) + ".jar", "ok"));
  instances::ManifestFile failing = serve("mods/zz.jar", "late");
  // The failing route answers 404 only after the four other files are placed, so the failure comes
  // after work the index can keep.
  server.on("GET", "/f/4", [&](const testing::RecordedRequest&) {
    testing::wait_until([&] {
      for (int i = 0; i < 4; ++i)
        if (!fs::exists(game / ("mods/ok" + std::to_string(i) + ".jar"))) return false;
      return true;
    });
    return ScriptedResponse{.status = 404};
  });
  manifest.files.push_back(failing);

  auto outcome = sync();
  ASSERT_FALSE(outcome.ok());
  // The sync's error text includes the 404 status.
  EXPECT_NE(outcome.error().find("404"), std::string::npos) << outcome.error();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(testing::read_file(game / ("mods/ok" + std::to_string(i) + ".jar")), "ok");
  EXPECT_TRUE(fs::is_regular_file(installation / "verification-index.json"));

  // The saved index spares the next sync every completed file: one request, and only its bytes hashed.
  server.on("GET", "/f/4", ScriptedResponse{.body = "late", .content_type = "application/octet-stream"});
  server.clear_requests();
  const std::uint64_t hashed_before = files::bytes_hashed();
  auto again = sync();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server.requests().size(), 1u);
  // Only the 4 bytes of "late" are hashed: the four completed files are trusted from the saved
  // index.
  EXPECT_EQ(files::bytes_hashed() - hashed_before, std::string("late").size());
}

TEST_F(FileSync, ProgressStaysAtMostNinetyEightWhenMoreBytesComeThanAnnounced) {
  instances::ManifestFile unsized = serve("mods/unsized.jar", std::string(5000, 'u'));
  // With size 0 the unsized file announces no bytes, so the total counts only the 4 bytes of a.jar
  // while 5004 arrive.
  unsized.size = 0;
  manifest.files = {serve("mods/a.jar", "aaaa"), unsized};

  auto outcome = sync();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  const auto lines = content_progress_lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& [percent, message] : lines) EXPECT_LE(percent, 98u) << message;
  // Once more bytes arrived than announced, progress caps at 98, and both 5004 and 4 bytes show as
  // 0.0 MB.
  EXPECT_EQ(lines.back(), (std::pair<unsigned, std::string>{98, "Descargando: 0.0 / 0.0 MB"}));
}

TEST_F(FileSync, ProgressThatCannotBeRecordedEndsTheSync) {
  manifest.files = {serve("mods/a.jar", "a")};
  auto data = client_data_dir();
  ASSERT_TRUE(data.ok());
  fs::create_directories(*data.path / "local_backend.json");  // a folder: the database cannot be read

  auto outcome = sync();
  // A progress record that cannot be written fails the whole sync.
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("no se pudo leer db local ")) << outcome.error();
  EXPECT_TRUE(fs::is_regular_file(installation / "verification-index.json")) << "saved by the guard";
}

TEST_F(FileSync, StoppedSyncRunAgainFetchesOnlyTheMissingFiles) {
  constexpr int kFiles = 60;
  std::stop_source stop;
  std::atomic<int> served{0};
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = "content " + std::to_string(i);
    const std::string route = "/s/" + std::to_string(i);
    server.on("GET", route, [&, bytes](const testing::RecordedRequest&) {
      // The 20th response requests the stop, so some files are placed and others never start.
      if (++served == 20) stop.request_stop();
      return ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"};
    });
    manifest.files.push_back(file_at("mods/s" + std::to_string(1000 + i) + ".jar", route, bytes));
  }

  manifest.resource_policies["mods"] = instances::ResourcePolicyMode::Strict;
  // A player file under Strict would be removed by a completed sync.
  write_text(game / "mods/player.jar", "p");
  {
    runtime::ScopedContext stoppable(runtime::Context{stop.get_token(), &sleeper});
    // The stop is raised through this scoped context; the sync ends by throwing
    // OperationDiscarded.
    EXPECT_THROW((void)sync(), runtime::OperationDiscarded);
  }
  EXPECT_TRUE(fs::exists(game / "mods/player.jar")) << "a discarded sync removes nothing";
  std::set<std::string> missing;
  for (const auto& file : manifest.files)
    if (!fs::exists(game / file.path)) missing.insert(file.url.substr(server.base_url().size()));
  ASSERT_FALSE(missing.empty());
  // The stop landed mid-sync: some files are missing but not all 60.
  ASSERT_LT(missing.size(), static_cast<std::size_t>(kFiles));
  EXPECT_TRUE(fs::is_regular_file(installation / "verification-index.json"));

  // A transfer abandoned by the stopped sync may still reach the fake late, so the second sync marks its
  // own requests with a query (routes ignore it).
  for (auto& file : manifest.files) file.url += "?run=2";
  auto again = sync();
  ASSERT_TRUE(again.ok()) << again.error();
  std::multiset<std::string> requested;
  for (const auto& request : server.requests())
    if (request.target.ends_with("?run=2")) requested.insert(request.path);
  EXPECT_EQ(requested, std::multiset<std::string>(missing.begin(), missing.end()));
}

}  // namespace
}  // namespace quillon::sync::file_sync_test
