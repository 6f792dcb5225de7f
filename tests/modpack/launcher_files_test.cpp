/*
 * Runs whole syncs of a published version into a game folder that the fixture has already seeded
 * with the player's files, including a launcher marker. Each SkipRow publishes launcher-owned
 * paths, through plain addresses, a bundle or .mrpack overrides, followed by the pack's own files.
 * The test then checks four results: the game folder holds exactly the player's files plus the
 * pack's own; the local state records only the pack's own paths; the log has one skip line per
 * named file; and every skip line comes before the first downloading status. A last test publishes
 * names that only resemble the launcher's and expects them all installed with no skip logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "modpack/local_state.h"
#include "modpack/sync.h"
#include "support.h"
#include "update_support.h"

// A published version whose files name what the launcher keeps for itself in the game folder (an author who
// exported the game folder of their own instance ships them) installs everything else: each such file is left
// out with one WARN line naming it, before anything is downloaded, and nothing of the launcher's is written or
// recorded. Names that only look like the launcher's install like any other.
namespace quillon::modpack::launcher_files_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using testing::contents;
using testing::outcome;
using testing::pack_files_below;
using testing::PackFile;
using testing::PackServer;

using testing::kId;

// The player's files, and the key preset's marker as the launcher left it in the player's instance.
const std::map<std::string, std::string> kPlayerFiles = {{"config/player.cfg", "the player's settings"},
                                                         {"mods/player.jar", "the player's mod"},
                                                         {".quillon-teclas", "es\n"}};

class LauncherFilesTest : public ::testing::Test {
 protected:
  // The seeded files let the test see whether a skipped file, such as the pack's own
  // .quillon-teclas, would overwrite the player's copy.
  LauncherFilesTest() {
    for (const auto& [path, bytes] : kPlayerFiles) {
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
    }
  }

  // The reporter ignores every status, so the log files are the only record of the order of
  // events.
  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, server.settings());
  }

  // Joins every log file into one string and returns an empty string when no log folder was
  // created. The searches below then fail with the whole log shown.
  std::string log_text() {
    std::string all;
    if (!fs::exists(home.logs_dir())) return all;
    for (const auto& entry : fs::directory_iterator(home.logs_dir())) all += read_file(entry.path());
    return all;
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path game = home.data_dir() / "instances" / kId / "game";
};

// Claims mods/player.jar, the player's own mod, as a managed file. The rows that ship it check
// that .packwiz never appears and that player.jar keeps the player's bytes.
const std::string kForgedCache =
    R"({"pack_name":"x","version":"0","index_hash":"forged","managed_files":["mods/player.jar"],)"
    R"("updated_at":"2025-01-01T00:00:00+00:00"})";

struct SkipRow {
  std::string name;
  // The published files: the launcher's first, `installed` of them at the end are the pack's own.
  std::function<std::vector<PackFile>(PackServer&)> files;
  std::size_t installed;
  std::vector<std::string> named;  // what each WARN line names, in the manifest's order
};

void PrintTo(const SkipRow& row, std::ostream* os) { *os << row.name; }

class LauncherFileSkip : public LauncherFilesTest, public ::testing::WithParamInterface<SkipRow> {};

TEST_P(LauncherFileSkip, TheRestInstallsAndNothingOfTheLaunchersIsWritten) {
  const SkipRow& row = GetParam();
  const std::vector<PackFile> files = row.files(server);
  server.publish("1.0.0", 1, files);
  const ModpackSyncResult result = sync();
  ASSERT_TRUE(result) << result.error().message;

  // The pack's own files are the last `installed` entries. Every entry before them is a launcher
  // path that must be skipped.
  const std::vector<PackFile> own(files.end() - static_cast<std::ptrdiff_t>(row.installed), files.end());
  std::map<std::string, std::string> expected = kPlayerFiles;
  // std::map::merge keeps the existing entry on a duplicate key, so the expected map keeps the
  // player's files as they were seeded.
  expected.merge(contents(own));
  EXPECT_EQ(pack_files_below(game), expected);
  EXPECT_FALSE(fs::exists(game / ".packwiz"));

  // Only the pack's own paths may appear in the recorded state. `recorded` is sorted to match
  // `wanted`, which comes out of a map in key order.
  std::vector<std::string> recorded;
  for (const auto& [path, record] : read_modpack_local_state(game.parent_path() / "modpack").files) {
    recorded.push_back(path);
  }
  std::vector<std::string> wanted;
  for (const auto& [path, bytes] : contents(own)) wanted.push_back(path);
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, wanted);

  // One WARN line each, written before the first download began.
  const std::string log = log_text();
  // The first downloading status marks the point that every skip line must come before.
  const std::size_t downloading = log.find("status=downloading");
  ASSERT_NE(downloading, std::string::npos) << log;
  std::size_t lines = 0;
  // Searching again from `at + 1` counts each occurrence once. This catches both a missing and a
  // repeated skip line.
  for (std::size_t at = log.find("event=launcher_file_skipped"); at != std::string::npos;
       at = log.find("event=launcher_file_skipped", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, row.named.size()) << log;
  for (const std::string& named : row.named) {
    // The whole line is matched, including its trailing newline, so the file name must be exact
    // and not just a prefix of a longer one.
    const std::size_t line = log.find("[WARN] [modpack] event=launcher_file_skipped instance=inst file=" + named + "\n");
    EXPECT_NE(line, std::string::npos) << named << "\n" << log;
    EXPECT_LT(line, downloading) << named;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherFileSkip,
    ::testing::Values(
        SkipRow{"an exported instance's markers and pack cache from addresses",
                [](PackServer& s) {
                  // The pack's .quillon-teclas carries different bytes from the player's. Because
                  // the game folder must still hold "es\n", the pack's copy is proven to be
                  // skipped, not written.
                  return std::vector<PackFile>{s.url_file(".quillon-teclas", "en\n"),
                                               s.url_file(".quillon-performance-0.1.25", "marker"),
                                               s.url_file(".packwiz/cache.json", kForgedCache),
                                               s.url_file("mods/a.jar", "a mod")};
                },
                1,
                {".quillon-teclas", ".quillon-performance-0.1.25", ".packwiz/cache.json"}},
        SkipRow{"the managed marker in a bundle",
                [](PackServer& s) {
                  // Inside a bundle, the skip line names the file by its path in the bundle.
                  std::vector<PackFile> files = s.bundle_files(
                      "base", {{"quillon-updater/managed-by-launcher", "not ours\n"}, {"config/x.txt", "x=1\n"}});
                  return files;
                },
                1,
                {"quillon-updater/managed-by-launcher"}},
        SkipRow{".mrpack files on the markers",
                [](PackServer& s) {
                  return s.mrpack_files(
                      {{".quillon-teclas", "en\n"}, {".quillon-performance-x", "marker"}, {"config/y.txt", "y"}});
                },
                1,
                {".quillon-teclas", ".quillon-performance-x"}},
        SkipRow{".mrpack override of the pack cache placed under an ordinary name, named by its entry",
                [](PackServer& s) {
                  std::vector<PackFile> files =
                      s.mrpack_files({{".packwiz/cache.json", kForgedCache}, {"config/z.txt", "z"}});
                  // The published path is replaced with an ordinary one, yet the expected skip
                  // line names the archive entry overrides/.packwiz/cache.json. The skip is
                  // decided by the entry inside the package, not by the published path.
                  files[0].path = "config/pack.json";
                  return files;
                },
                1,
                {"overrides/.packwiz/cache.json"}}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// Each name differs from a launcher path in one way: no leading dot, a nested folder, a longer
// name, or a different folder. All of them must install, and no skip line may appear.
TEST_F(LauncherFilesTest, LookAlikeNamesOfAPublishedVersionInstall) {
  std::vector<PackFile> files{server.url_file("packwiz/readme.txt", "about the pack"),
                              server.url_file("mods/quillon_motor-1.0.jar", "engine jar")};
  for (PackFile& f : server.bundle_files("base", {{"config/.packwiz/settings.json", "{}"}})) files.push_back(f);
  for (PackFile& f : server.mrpack_files({{".packwiz-notes.txt", "notes\n"}, {"config/.quillon-teclas", "mine\n"}})) {
    files.push_back(f);
  }
  server.publish("1.0.0", 1, files);

  const ModpackSyncResult result = sync();
  ASSERT_TRUE(result) << result.error().message;
  std::map<std::string, std::string> expected = kPlayerFiles;
  expected.merge(contents(files));
  EXPECT_EQ(pack_files_below(game), expected);
  EXPECT_EQ(log_text().find("launcher_file_skipped"), std::string::npos);
}

}  // namespace
}  // namespace quillon::modpack::launcher_files_test
