#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "modpack/sync.h"
#include "support.h"
#include "update_support.h"

// A published version whose files name what the launcher keeps for itself in the game folder is refused before
// anything is downloaded; names that only look like the launcher's install like any other.
namespace quillon::modpack {
namespace {

namespace fs = std::filesystem;
using testing::contents;
using testing::outcome;
using testing::pack_files_below;
using testing::PackFile;
using testing::PackServer;

constexpr const char* kId = "inst";

const std::map<std::string, std::string> kPlayerFiles = {{"config/player.cfg", "the player's settings"},
                                                         {"mods/player.jar", "the player's mod"}};

class LauncherFilesTest : public ::testing::Test {
 protected:
  LauncherFilesTest() {
    for (const auto& [path, bytes] : kPlayerFiles) {
      fs::create_directories((game / path).parent_path());
      std::ofstream(game / path, std::ios::binary) << bytes;
    }
  }

  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, server.settings());
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path game = home.data_dir() / "instances" / kId / "game";
};

struct RefusalRow {
  std::string name;
  std::function<std::vector<PackFile>(PackServer&)> files;
  std::string expected;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class LauncherFileRefusal : public LauncherFilesTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(LauncherFileRefusal, RefusedWithNothingDownloadedOrPlaced) {
  server.publish("1.0.0", 1, GetParam().files(server));
  EXPECT_EQ(outcome(sync()), "error: " + GetParam().expected);
  EXPECT_EQ(server.download_count(), 0u);
  EXPECT_EQ(pack_files_below(game), kPlayerFiles);
}

const std::string kForgedCache =
    R"({"pack_name":"x","version":"0","index_hash":"forged","managed_files":["mods/player.jar"],)"
    R"("updated_at":"2025-01-01T00:00:00+00:00"})";

INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherFileRefusal,
    ::testing::Values(
        RefusalRow{"file on the pack cache after an ordinary mod",
                   [](PackServer& s) {
                     return std::vector<PackFile>{s.url_file("mods/a.jar", "a mod"),
                                                  s.url_file(".packwiz/cache.json", kForgedCache)};
                   },
                   "Ruta inválida en el modpack: .packwiz/cache.json"},
        RefusalRow{"bundle file on the managed marker",
                   [](PackServer& s) {
                     return s.bundle_files("base", {{"config/x.txt", "x=1\n"},
                                                    {"quillon-updater/managed-by-launcher", "not ours\n"}});
                   },
                   "Ruta inválida en el modpack: quillon-updater/managed-by-launcher"},
        RefusalRow{".mrpack file on the key preset's marker",
                   [](PackServer& s) { return s.mrpack_files({{".quillon-teclas", std::string(64, 'a')}}); },
                   "Ruta inválida en el modpack: .quillon-teclas"},
        RefusalRow{".mrpack override of the pack cache placed under an ordinary name",
                   [](PackServer& s) {
                     std::vector<PackFile> files = s.mrpack_files({{".packwiz/cache.json", kForgedCache}});
                     files[0].path = "config/pack.json";
                     return files;
                   },
                   "Entrada MRPACK insegura"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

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
}

}  // namespace
}  // namespace quillon::modpack
