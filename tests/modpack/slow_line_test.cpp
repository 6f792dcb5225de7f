// Whole syncs on the sizes a manifest declares and on the line the files come over: a declared size of 0 is
// unknown and the digest decides, a size above 0 still ends an overrun at once; the download step is measured
// on what all its transfers move together over the back-end's one line, and a transfer that goes silent is
// tried again from its part file, the step's measure carried across. Windows are cut from a minute to about a
// second.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/http_fake.h"
#include "modpack/sync.h"
#include "update_support.h"

namespace quillon::modpack::slow_line_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::ScriptedResponse;
using ::quillon::testing::TempClientHome;
using testing::bytes_of;
using testing::files_below;
using testing::contents;
using testing::outcome;
using testing::pack_files_below;
using testing::kManagedMarker;
using testing::PackFile;
using testing::PackServer;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using testing::kId;

std::string floor_text(std::chrono::milliseconds window) {
  return net::too_slow_text({4096, window});
}

class SlowLineTest : public ::testing::Test {
 protected:
  SlowLineTest() { settings.timeouts.backoff_step = 200ms; }

  // A whole sync; each download event is kept with the moment it came.
  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[this](const std::string&, const std::string& payload) {
                                             const nlohmann::json event = nlohmann::json::parse(payload);
                                             std::lock_guard lock(mutex);
                                             events.emplace_back(SteadyClock::now(), event);
                                           },
                                           kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, settings);
  }


  // When the download events first counted `jobs` finished jobs.
  std::optional<SteadyClock::time_point> when_finished(std::uint64_t jobs) {
    std::lock_guard lock(mutex);
    for (const auto& [at, event] : events) {
      if (event["fase"] == "descargando" && event["actual"].get<std::uint64_t>() >= jobs) return at;
    }
    return std::nullopt;
  }

  // Requests for one file's address.
  std::vector<std::string> ranges_asked(const PackFile& file) {
    const std::string url = file.source["url"];
    const std::string path = url.substr(server.base_url().size());
    std::vector<std::string> ranges;
    for (const auto& request : server.backend.server().requests()) {
      if (request.path == path) ranges.push_back(request.header("range"));
    }
    return ranges;
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  TempClientHome home;
  ModpackNetSettings settings = server.settings();
  fs::path game = home.data_dir() / "instances" / kId / "game";
  fs::path store = home.data_dir() / "instances" / kId / "modpack" / "descargas";
  std::mutex mutex;
  std::vector<std::pair<SteadyClock::time_point, nlohmann::json>> events;
};

// A back-end that does not know its sizes declares 0: every file, the bundle and the package install by their
// digests.
TEST_F(SlowLineTest, FilesBundlesAndPackagesDeclaredWithSizeZeroInstall) {
  std::vector<PackFile> files;
  for (char c : std::string("abc")) {
    PackFile file = server.url_file(std::string("mods/m0") + c + ".jar", bytes_of(100'000, c));
    file.declared_size = 0;
    files.push_back(std::move(file));
  }
  for (PackFile& f : server.bundle_files("base", {{"config/x.txt", "x=1\n"}}, 0)) files.push_back(f);
  for (PackFile& f : server.mrpack_files({{"config/pack.txt", "from the package\n"}}, 0)) files.push_back(f);
  server.publish("1.0.0", 1, files);

  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":5,"borrados":0,"conservados":[]})");
  EXPECT_TRUE(pack_files_below(game) == contents(files));  // not printed: the contents are binary
}

// A size above 0 is a hard limit: the first piece past it ends that download for good (one request), whatever
// its neighbours declare, and nothing of it is kept.
TEST_F(SlowLineTest, ADeclaredSizeStillStopsAnOverrunAtOnce) {
  PackFile unknown = server.url_file("mods/unknown.jar", bytes_of(50'000, 'u'));
  unknown.declared_size = 0;
  PackFile overrun = server.url_file("mods/overrun.jar", bytes_of(50'000, 'o'));
  overrun.declared_size = 1000;
  server.publish("1.0.0", 1, {unknown, overrun});

  EXPECT_EQ(outcome(sync()),
            "error: No se pudo descargar mods/overrun.jar: mods/overrun.jar no coincide con su sha512");
  EXPECT_EQ(ranges_asked(overrun), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(store / "partes" / (sha512_hex(overrun.bytes) + ".part")));
}

// Twelve transfers share a line of 24 KiB/s, about 2 KiB/s each: each alone is far under the floor of
// 4 KiB/s, all together well above it, so everything installs.
TEST_F(SlowLineTest, ManyTransfersUnderTheFloorEachInstallWhenTheLineIsAboveIt) {
  settings.timeouts.file_low_speed = {4096, 1000ms};
  std::vector<PackFile> files;
  for (char c : std::string("abcdefghijkl")) {
    files.push_back(server.url_file(std::string("mods/") + c + ".jar", bytes_of(8 * 1024, c)));
  }
  server.publish("1.0.0", 1, files);
  server.backend.server().set_line_rate(24 * 1024);

  const auto started = SteadyClock::now();
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":12,"borrados":0,"conservados":[]})");
  EXPECT_GE(SteadyClock::now() - started, 3500ms);  // the line, not the transfers, set the pace
  EXPECT_TRUE(pack_files_below(game) == contents(files));  // not printed: the contents are binary
}

// A line of 2 KiB/s in all is under the floor: the step ends about a window in, with the text that says the
// download is too slow, and no file is asked for twice. What came stays in the part files for the next run.
TEST_F(SlowLineTest, ALineUnderTheFloorEndsTheStepWithItsText) {
  settings.timeouts.file_low_speed = {4096, 1000ms};
  std::vector<PackFile> files;
  for (char c : std::string("abcd")) {
    files.push_back(server.url_file(std::string("mods/") + c + ".jar", bytes_of(16 * 1024, c)));
  }
  server.publish("1.0.0", 1, files);
  server.backend.server().set_line_rate(2 * 1024);

  const auto started = SteadyClock::now();
  const ModpackSyncResult result = sync();
  EXPECT_LT(SteadyClock::now() - started, 20s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("No se pudo descargar mods/")) << result.error().message;
  EXPECT_TRUE(result.error().message.ends_with(": " + floor_text(1000ms))) << result.error().message;
  for (const PackFile& f : files) EXPECT_LE(ranges_asked(f).size(), 1u) << f.path;
  std::uintmax_t kept = 0;
  for (const auto& part : fs::directory_iterator(store / "partes")) kept += fs::file_size(part.path());
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(fs::exists(game / "mods"));
}

// One file trickled at 2 bytes/s among five fast ones: the fast ones finish and stay in the store, and the step
// ends about one window after them.
TEST_F(SlowLineTest, OneTrickledFileEndsTheStepAboutAWindowAfterTheOthers) {
  settings.timeouts.file_low_speed = {4096, 2000ms};
  std::vector<PackFile> files;
  for (char c : std::string("abcde")) {
    files.push_back(server.url_file(std::string("mods/") + c + ".jar", bytes_of(4096, c)));
  }
  files.push_back(server.served_file("mods/slow.jar", bytes_of(4096, 's'),
                                     {ScriptedResponse{.content_type = "", .pace_bytes = 1, .pace_gap = 500ms}}));
  server.publish("1.0.0", 1, files);

  const ModpackSyncResult result = sync();
  const auto ended = SteadyClock::now();
  EXPECT_EQ(outcome(result), "error: No se pudo descargar mods/slow.jar: " + floor_text(2000ms));
  const auto others = when_finished(5);
  ASSERT_TRUE(others);
  EXPECT_GE(ended - *others, 1500ms);
  EXPECT_LT(ended - *others, 7s);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(fs::exists(store / "objetos" / sha512_hex(files[i].bytes))) << files[i].path;
  }
}

// A transfer that comes at 40 KiB/s, above the floor, then receives nothing for the download wait fails its
// attempt; the next attempt asks for the rest of its part file and is judged on a window of its own, not on the
// silence before it: the step goes on to install everything. Each piece alone is more than a window's floor, so
// a busy machine's pause between two pieces never reads as a slow line.
TEST_F(SlowLineTest, ASilentTransferIsTriedAgainAndResumesFromItsPartFile) {
  settings.timeouts.download_wait = 600ms;
  settings.timeouts.file_low_speed = {4096, 400ms};
  const ScriptedResponse paced{.content_type = "", .honour_range = true, .pace_bytes = 4096, .pace_gap = 100ms};
  ScriptedResponse stalls = paced;
  stalls.stall_after = 5120;
  const std::vector<PackFile> files{server.url_file("mods/a.jar", bytes_of(40'000, 'a')),
                                    server.served_file("mods/stalls.jar", bytes_of(20'000, 's'), {stalls, paced}),
                                    server.url_file("mods/b.jar", bytes_of(40'000, 'b'))};
  server.publish("1.0.0", 1, files);

  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":3,"borrados":0,"conservados":[]})");
  EXPECT_EQ(ranges_asked(files[1]), (std::vector<std::string>{"", "bytes=5120-"}));
  EXPECT_TRUE(pack_files_below(game) == contents(files));  // not printed: the contents are binary
}

// A file that trickles for most of a window and then falls silent, on every attempt: the silence fails the
// attempt and the next resumes, but the measure goes on across them, so the trickles together end the step
// as too slow (in the second attempt on a quiet machine, where no trickle arrives as one burst) instead of
// five silent attempts each passing the floor anew.
TEST_F(SlowLineTest, ATrickleThatFallsSilentEndsAsTooSlowAcrossItsAttempts) {
  settings.timeouts.download_wait = 400ms;
  settings.timeouts.file_low_speed = {4096, 400ms};
  const ScriptedResponse trickle{
      .content_type = "", .stall_after = 14, .honour_range = true, .pace_bytes = 1, .pace_gap = 25ms};
  const PackFile file = server.served_file("mods/t.jar", bytes_of(4096, 't'), {trickle});
  server.publish("1.0.0", 1, {file});

  EXPECT_EQ(outcome(sync()), "error: No se pudo descargar mods/t.jar: " + floor_text(400ms));
  EXPECT_LT(ranges_asked(file).size(), 5u);
}

}  // namespace
}  // namespace quillon::modpack::slow_line_test
