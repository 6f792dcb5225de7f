#include "instances/linked_places.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/deep_paths.h"
#include "fakes/temp_dir.h"
#include "support.h"

namespace quillon::instances::linked_places_test {
namespace {

namespace fs = std::filesystem;
using test::write;

// A game folder with the player's world and the launcher's cache, a folder and files outside it, and the
// player's links: "w" to the world, "q" and "p" (relative) to the cache folder, "shared" to a folder outside, "out-saves" to an
// outside folder that happens to be called "saves", "config/x.cfg" to the world's level.dat, "config/y.cfg" to
// a file outside, "c" into the ignored folder "custom", "gone" to nothing.
class LinkedPlacesScene : public ::testing::Test {
 protected:
  void SetUp() override {
    write(game() / "saves" / "World" / "level.dat", "world");
    write(game() / ".packwiz" / "cache.json", "{}");
    write(game() / "custom" / "sub" / "a.txt", "custom");
    write(outside() / "shared" / "a.jar", "shared");
    write(outside() / "saves" / "level.dat", "not a world of this game");
    write(outside() / "file.cfg", "outside");
    fs::create_directory_symlink(game() / "saves" / "World", game() / "w");
    fs::create_directory_symlink(".packwiz", game() / "p");  // relative, from the game folder
    fs::create_directories(game() / "config");
    fs::create_directory_symlink(game() / ".packwiz", game() / "q");
    fs::create_directory_symlink(outside() / "shared", game() / "shared");
    fs::create_directory_symlink(outside() / "saves", game() / "out-saves");
    fs::create_symlink("../saves/World/level.dat", game() / "config" / "x.cfg");
    fs::create_symlink(outside() / "file.cfg", game() / "config" / "y.cfg");
    fs::create_directory_symlink(game() / "custom" / "sub", game() / "c");
    fs::create_directory_symlink(outside() / "unplugged", game() / "gone");
  }

  fs::path game() const { return dir_.path() / "game"; }
  fs::path outside() const { return dir_.path() / "outside"; }

  testing::TempClientHome home_;
  testing::TempDir dir_;
};

TEST_F(LinkedPlacesScene, RedirectedFollowsTheFoldersOnTheWayAndTheFileOnlyWhenAsked) {
  struct Row {
    std::string path;
    bool through_file;
    std::optional<std::string> place;
  };
  const std::vector<Row> rows{
      {"mods/a.jar", false, std::nullopt},                       // nothing linked on the way
      {"w/level.dat", false, "saves/World/level.dat"},           // a folder link back inside
      {"w\\sub\\new.dat", false, "saves/World/sub/new.dat"},     // still to be made behind it
      {"q/cache.json", true, ".packwiz/cache.json"},             // into the launcher's own folder
      {"shared/a.jar", true, std::nullopt},                      // outside: the place the player chose
      {"out-saves/level.dat", false, std::nullopt},              // an outside "saves" is no world here
      {"config/x.cfg", false, std::nullopt},                     // removed as the link: stays where it is
      {"config/x.cfg", true, "saves/World/level.dat"},           // written through: lands in the world
      {"config/y.cfg", true, std::nullopt},                      // written through to a file outside
      {"gone/a.jar", true, std::nullopt},                        // leads nowhere: the writer names it
      {"../saves/a", false, std::nullopt},                       // refused paths are never judged here
  };
  LinkedPlaces places(game());
  for (const Row& row : rows) {
    EXPECT_EQ(places.redirected(row.path, row.through_file), row.place) << row.path << " " << row.through_file;
  }
}

TEST_F(LinkedPlacesScene, RuleLeavesAlonePlayerDataAndTheLaunchersFilesWhereverTheLinksLeadThem) {
  struct Row {
    std::string path;
    Reach reach;
    bool left_alone;
    std::string line;  // the WARN line's text after the level and target, "" for none
  };
  const std::vector<Row> rows{
      {"mods/a.jar", Reach::write, false, ""},
      {"saves/World/level.dat", Reach::remove, true,
       "event=player_data_skipped instance=inst file=saves/World/level.dat"},
      {"w/level.dat", Reach::write, true,
       "event=player_data_skipped instance=inst file=w/level.dat at=saves/World/level.dat"},
      {"w/level.dat", Reach::remove, true,
       "event=player_data_skipped instance=inst file=w/level.dat at=saves/World/level.dat"},
      {"q/cache.json", Reach::write, true,
       "event=launcher_file_skipped instance=inst file=q/cache.json at=.packwiz/cache.json"},
      {"p/cache.json", Reach::remove, true,
       "event=launcher_file_skipped instance=inst file=p/cache.json at=.packwiz/cache.json"},
      {".packwiz/cache.json", Reach::write, true,
       "event=launcher_file_skipped instance=inst file=.packwiz/cache.json"},
      {"config/x.cfg", Reach::write, true,
       "event=player_data_skipped instance=inst file=config/x.cfg at=saves/World/level.dat"},
      {"config/x.cfg", Reach::remove, false, ""},  // the link goes, the world's file stays
      {"shared/a.jar", Reach::write, false, ""},
      {"out-saves/level.dat", Reach::write, false, ""},
      {"custom/sub/a.txt", Reach::write, true, ""},  // an ignored folder: silently
      {"c/a.txt", Reach::remove, true, ""},          // and where a link leads into one
  };
  for (const Row& row : rows) {
    testing::TempClientHome home;  // a log of the row's own
    PlaceRule rule(game(), "packwiz", "inst", {"custom"});
    EXPECT_EQ(rule.leaves_alone(row.path, row.reach), row.left_alone) << row.path;
    const std::string log = home.log_text();
    if (row.line.empty()) {
      EXPECT_EQ(log, "") << row.path;
    } else {
      EXPECT_NE(log.find("[WARN] [packwiz] " + row.line + "\n"), std::string::npos) << row.path << "\n" << log;
    }
  }
}

TEST_F(LinkedPlacesScene, RuleLogsOneLinePerPathAndKindInARun) {
  PlaceRule rule(game(), "modpack", "inst");
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_TRUE(rule.leaves_alone("w/level.dat", Reach::write));
    EXPECT_TRUE(rule.leaves_alone("w/level.dat", Reach::remove));
    EXPECT_TRUE(rule.leaves_alone_by_path("screenshots/a.png"));
  }
  const auto count = [this](const std::string& needle) {
    const std::string log = home_.log_text();
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("file=w/level.dat"), 1u) << home_.log_text();
  EXPECT_EQ(count("file=screenshots/a.png"), 1u) << home_.log_text();
  // A new run says it again.
  PlaceRule next(game(), "modpack", "inst");
  EXPECT_TRUE(next.leaves_alone("w/level.dat", Reach::write));
  EXPECT_EQ(count("file=w/level.dat"), 2u) << home_.log_text();
}

// Deep below the game folder, past what the system takes in one call and with fewer descriptors than folders, the
// links still lead where they lead: back into the world, out and in again, or round in a loop that cannot be told.
TEST_F(LinkedPlacesScene, DeepPathsAreFollowedNameByName) {
  const std::string folder(100, 'd');
  const std::string deep = testing::nested_path(folder, 30, "");
  testing::write_nested_file(game(), deep + "/placeholder", "");
  fs::create_directory_symlink(game() / "saves" / "World", game() / deep / "to-world");
  fs::create_directory_symlink(testing::nested_path("..", 30, "custom"), game() / deep / "up-to-custom");
  fs::create_directory_symlink(outside() / "shared", game() / deep / "out");
  fs::create_directory_symlink("loop-b", game() / deep / "loop-a");
  fs::create_directory_symlink("loop-a", game() / deep / "loop-b");
  const std::string below = testing::nested_path(folder, 15, "a.dat");
  struct Row {
    std::string path;
    std::optional<std::string> place;
  };
  const std::vector<Row> rows{
      {deep + "/to-world/" + below, "saves/World/" + below},
      {deep + "/up-to-custom/" + below, "custom/" + below},
      {deep + "/out/" + below, std::nullopt},     // outside: the place the player chose
      {deep + "/loop-a/" + below, std::nullopt},  // cannot be told
      {deep + "/" + below, std::nullopt},         // nothing linked on the way
  };
  const testing::ScopedOpenFileLimit limit(64);
  LinkedPlaces places(game());
  for (const Row& row : rows) {
    ASSERT_GT((game() / row.path).string().size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(places.redirected(row.path, true), row.place) << row.path.substr(deep.size());
  }
  PlaceRule rule(game(), "packwiz", "inst");
  EXPECT_TRUE(rule.leaves_alone(deep + "/to-world/" + below, Reach::write));
  EXPECT_FALSE(rule.leaves_alone(deep + "/" + below, Reach::write));
}

TEST(LinkedPlaces, AGameFolderThatIsItselfALinkIsJudgedFromWhereItLeads) {
  testing::TempClientHome home;
  testing::TempDir dir;
  write(dir.path() / "real" / "saves" / "World" / "level.dat", "world");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "game");
  fs::create_directory_symlink("saves/World", dir.path() / "real" / "w");
  PlaceRule rule(dir.path() / "game", "packwiz", "inst");
  EXPECT_TRUE(rule.leaves_alone("w/level.dat", Reach::write));
  EXPECT_FALSE(rule.leaves_alone("mods/a.jar", Reach::write));
}

}  // namespace
}  // namespace quillon::instances::linked_places_test
