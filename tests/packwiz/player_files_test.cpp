// A pack never writes through a link planted in the game folder, and never touches the player's worlds or
// screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/player_links.h"
#include "fakes/packwiz_host.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "packwiz/cache.h"
#include "packwiz/sync_run.h"

namespace quillon::packwiz::player_files_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::FakePackwizHost;
using quillon::testing::PlayerLinkRow;
using quillon::testing::PlayerLinkScene;
using quillon::testing::read_file;
using quillon::testing::sha256_of;
using quillon::testing::TempDir;

// Runs one sync of the fake host's pack into `game` with an empty first argument; proxy variables
// from the environment are turned off so they cannot redirect requests meant for the fake host.
Outcome<PackwizSyncOutcome> run(const FakePackwizHost& host, const fs::path& game) {
  PackwizRunSettings settings;
  settings.net.use_proxy_env = false;
  return sync_packwiz_pack({}, "quillon-cobble", host.file_pack_url(), game, settings);
}

// Each row from player_link_rows sets up one kind of link in a fresh temporary folder, which the
// fixture's TempDir holds.
class PackFileThroughLinks : public ::testing::TestWithParam<PlayerLinkRow> {
 protected:
  TempDir dir;
};

TEST_P(PackFileThroughLinks, IsPlacedWhereThePlayersLinkLeads) {
  PlayerLinkScene scene(dir.path(), GetParam().link);
  FakePackwizHost host;
  host.put("mods/x.jar", "new");
  // The index lists the jar with the hash of "new", so a jar written with the host's bytes matches
  // the index.
  host.publish("Cobble", "1.0.0", {{"mods/x.jar", sha256_of("new")}});

  const auto result = run(host, scene.game());

  // An ok result becomes "<ok>", so one comparison covers rows that expect success and rows that
  // expect a particular error text.
  EXPECT_EQ(result.ok() ? "<ok>" : result.error(), scene.expected_answer());
  EXPECT_EQ(scene.listing(), scene.expected_listing("new"));
}

// Rows are named by their `name` field, so a failure names the link layout that caused it.
INSTANTIATE_TEST_SUITE_P(Rows, PackFileThroughLinks, ::testing::ValuesIn(::quillon::testing::player_link_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackPlayerData, WorldsAndScreenshotsAreLeftAsThePlayerHasThem) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "saves/MyWorld");
  fs::create_directories(game / "screenshots");
  std::ofstream(game / "saves/MyWorld/level.dat", std::ios::binary) << "the player's world";
  std::ofstream(game / "screenshots/2026.png", std::ios::binary) << "the player's screenshot";

  FakePackwizHost host;
  host.put("saves/MyWorld/level.dat", "overwritten");
  // This path differs from the player's folder only by the case of its first letter; the check
  // below that no "Screenshots" folder exists shows the entry was skipped, not written beside the
  // player's folder.
  host.put("Screenshots/2026.png", "overwritten");
  host.put("mods/a.jar", "a");
  host.publish("Cobble", "1.0.0",
               {{"saves/MyWorld/level.dat", sha256_of("overwritten")},
                {"Screenshots/2026.png", sha256_of("overwritten")},
                {"mods/a.jar", sha256_of("a")}});

  const auto result = run(host, game);

  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(read_file(game / "saves/MyWorld/level.dat"), "the player's world");
  EXPECT_EQ(read_file(game / "screenshots/2026.png"), "the player's screenshot");
  EXPECT_FALSE(fs::exists(game / "Screenshots"));
  EXPECT_EQ(read_file(game / "mods/a.jar"), "a");
  // Skipped files are not the pack's: a later version can never remove them as obsolete.
  const auto cache = load_packwiz_cache(game);
  ASSERT_TRUE(cache.has_value());
  // Only the jar is recorded as managed; the two skipped entries are left out of the cache.
  EXPECT_EQ(cache->managed_files, std::vector<std::string>{"mods/a.jar"});
}

}  // namespace
}  // namespace quillon::packwiz::player_files_test
