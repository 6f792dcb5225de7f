#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "files/beneath.h"
#include "local_state_support.h"
#include "modpack/local_state.h"
#include "modpack/sync.h"
#include "update_support.h"

// A player who shares "mods" and "config" between instances: both folders of the game folder are links to
// folders outside the instance, holding files of the player's. Whole syncs against the loopback services place,
// replace and remove the pack's own files there as in any folder, and touch nothing else.
namespace quillon::modpack::player_links_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::tree_listing;
using testing::outcome;
using testing::PackFile;
using testing::PackServer;
using testing::write_text;

using testing::kId;

class PlayerLinksTest : public ::testing::Test {
 protected:
  PlayerLinksTest() {
    fs::create_directories(game);
    write_text(shared / "mods/mine.jar", "the player's mod");
    write_text(shared / "config/mine.toml", "the player's settings");
    fs::create_directory_symlink(shared / "mods", game / "mods");
    fs::create_directory_symlink(shared / "config", game / "config");
  }

  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, server.settings());
  }

  // The game folder's own entries: the two links and the launcher's marker, nothing else.
  std::string game_entries() {
    std::string text;
    for (const std::string name : {"config", "mods"}) {
      text += name + (fs::is_symlink(game / name) ? " -> " + fs::read_symlink(game / name).string() : " not a link");
      text += "\n";
    }
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(game)) ++count;
    return text + std::to_string(count) + " entries\n";
  }
  std::string expected_game_entries() const {
    return "config -> " + (shared / "config").string() + "\nmods -> " + (shared / "mods").string() + "\n3 entries\n";
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path game = home.data_dir() / "instances" / kId / "game";
  fs::path shared = home.data_dir() / "shared";
  fs::path elsewhere = home.data_dir() / "elsewhere";
};

TEST_F(PlayerLinksTest, TwoVersionsPlaceReplaceAndRemoveThroughTheLinks) {
  // A file of the pack's that the player made a link to a file shared by instances.
  write_text(elsewhere / "shared.toml", "the player's shared copy");
  fs::create_symlink(elsewhere / "shared.toml", shared / "config/shared.toml");

  std::vector<PackFile> first{server.url_file("mods/a.jar", "a1"), server.url_file("mods/dropped.jar", "dropped"),
                              server.modrinth_file("mods/sub/b.jar", "b1"),
                              server.url_file("config/shared.toml", "pack settings")};
  for (PackFile& f : server.mrpack_files({{"config/pack.toml", "x=1"}})) first.push_back(f);
  server.publish("1.0.0", 1, first);
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":5,"borrados":0,"conservados":[]})");
  EXPECT_EQ(tree_listing(shared),
            "config 0755 folder\n"
            "config/mine.toml 0644 file=the player's settings\n"
            "config/pack.toml 0644 file=x=1\n"
            "config/shared.toml 0777 link->" + (elsewhere / "shared.toml").string() + "\n"
            "mods 0755 folder\n"
            "mods/a.jar 0644 file=a1\n"
            "mods/dropped.jar 0644 file=dropped\n"
            "mods/mine.jar 0644 file=the player's mod\n"
            "mods/sub 0755 folder\n"
            "mods/sub/b.jar 0644 file=b1\n");
  EXPECT_EQ(tree_listing(elsewhere), "shared.toml 0644 file=pack settings\n");  // written through the link
  EXPECT_EQ(game_entries(), expected_game_entries());

  // The next version changes a.jar and the package's override, keeps b.jar, and drops dropped.jar and the
  // linked file: the first goes from the shared folder, the second as the link alone.
  std::vector<PackFile> next{server.url_file("mods/a.jar", "a2"), server.modrinth_file("mods/sub/b.jar", "b1")};
  for (PackFile& f : server.mrpack_files({{"config/pack.toml", "x=2"}})) next.push_back(f);
  server.publish("2.0.0", 2, next);
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":2,"borrados":2,"conservados":[]})");
  EXPECT_EQ(tree_listing(shared),
            "config 0755 folder\n"
            "config/mine.toml 0644 file=the player's settings\n"
            "config/pack.toml 0644 file=x=2\n"
            "mods 0755 folder\n"
            "mods/a.jar 0644 file=a2\n"
            "mods/mine.jar 0644 file=the player's mod\n"
            "mods/sub 0755 folder\n"
            "mods/sub/b.jar 0644 file=b1\n");
  EXPECT_EQ(tree_listing(elsewhere), "shared.toml 0644 file=pack settings\n");
  EXPECT_EQ(game_entries(), expected_game_entries());

  std::vector<std::string> recorded;
  for (const auto& [path, record] : read_modpack_local_state(game.parent_path() / "modpack").files) {
    recorded.push_back(path);
  }
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"config/pack.toml", "mods/a.jar", "mods/sub/b.jar"}));

  // Nothing changed since: the next sync finds the installation up to date through the links.
  EXPECT_EQ(outcome(sync()), R"({"estado":"al_dia","version":"2.0.0"})");
}

TEST_F(PlayerLinksTest, ALinkedFolderLeadingNowhereFailsNamingItBeforeAnyDownload) {
  fs::rename(shared / "mods", home.data_dir() / "unplugged");  // the drive the link leads to is not there
  const std::string shared_before = tree_listing(shared);
  server.publish("1.0.0", 1, {server.url_file("config/pack.toml", "x=1"), server.url_file("mods/a.jar", "a1")});

  EXPECT_EQ(outcome(sync()),
            "error: " + std::string(files::kLinkLeadsNowhereText) + "mods");
  EXPECT_EQ(server.download_count(), 0u);
  EXPECT_EQ(tree_listing(shared), shared_before);  // nothing created where the link leads, nor placed beside it
  EXPECT_EQ(game_entries(), expected_game_entries());
  EXPECT_FALSE(fs::exists(game.parent_path() / "modpack/estado.json"));
}

}  // namespace
}  // namespace quillon::modpack::player_links_test
