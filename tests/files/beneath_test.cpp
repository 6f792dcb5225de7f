#include "files/beneath.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fd_io.h"
#include "fakes/deep_paths.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/player_links.h"
#include "fakes/temp_dir.h"

namespace quillon::files::beneath_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::PlayerLinkRow;
using ::quillon::testing::PlayerLinkScene;
using ::quillon::testing::names_in_folder;
using ::quillon::testing::read_file;
using ::quillon::testing::TempDir;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Writes `content` to `relative` below `game` the way every writer does; "<ok>" or the failure.
std::string stage_and_commit(const fs::path& game, const std::string& relative, const std::string& content) {
  auto entry = open_entry_beneath(game, relative, true, Links::follow);
  if (!entry) return entry.error();
  auto staged = StagedFile::create(std::move(entry).value(), ".x.tmp", 0644);
  if (!staged) return staged.error();
  if (!write_all(staged->fd(), content)) return "write failed";
  if (const int error = staged->commit(true); error != 0) return "commit failed: " + std::to_string(error);
  return "<ok>";
}

TEST(RelativeComponents, Table) {
  struct Row {
    std::string text;
    std::optional<std::vector<std::string>> names;
  };
  const std::vector<Row> rows{
      {"mods/a.jar", std::vector<std::string>{"mods", "a.jar"}},
      {"./mods//a.jar", std::vector<std::string>{"mods", "a.jar"}},
      {"mods\\a.jar", std::vector<std::string>{"mods", "a.jar"}},
      {"", std::vector<std::string>{}},
      {"mods/../a.jar", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {std::string("mods/a\0b", 8), std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(relative_components(row.text), row.names) << row.text;
}

class StagedFileThroughLinks : public ::testing::TestWithParam<PlayerLinkRow> {
 protected:
  TempDir dir;
};

TEST_P(StagedFileThroughLinks, LandsWhereThePlayersLinkLeads) {
  PlayerLinkScene scene(dir.path(), GetParam().link);
  const std::string answer = stage_and_commit(scene.game(), PlayerLinkScene::target(), "new");
  EXPECT_EQ(answer, scene.expected_answer());
  EXPECT_EQ(scene.listing(), scene.expected_listing("new"));
}

INSTANTIATE_TEST_SUITE_P(Rows, StagedFileThroughLinks, ::testing::ValuesIn(::quillon::testing::player_link_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StagedFile, CreatesMissingFoldersAndLeavesNoTemporaryWhenDropped) {
  TempDir dir;
  const fs::path game = dir / "game";
  EXPECT_EQ(stage_and_commit(game, "config/deep/a.txt", "a"), "<ok>");
  EXPECT_EQ(read_file(game / "config/deep/a.txt"), "a");
  {
    auto entry = open_entry_beneath(game, "config/deep/b.txt", false, Links::follow);
    ASSERT_TRUE(entry.ok()) << entry.error();
    auto staged = StagedFile::create(std::move(entry).value(), ".b.tmp");
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(write_all(staged->fd(), "half"));
  }
  EXPECT_EQ(names_in_folder(game / "config/deep"), std::vector<std::string>{"a.txt"});
  // Without `create`, a missing folder is the system's refusal and nothing is made.
  EXPECT_FALSE(open_entry_beneath(game, "absent/x.txt", false, Links::follow).ok());
  EXPECT_FALSE(fs::exists(game / "absent"));
}

TEST(RemoveBeneath, OnlyAnUnlinkThatHappenedIsReportedAsRemoved) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  write(outside / "victim.jar", "outside");
  write(game / "mods/a.jar", "a");
  fs::create_symlink(outside / "victim.jar", game / "mods/link.jar");
  fs::create_directory_symlink(outside, game / "linked");
  fs::create_directories(game / "config/folder");
  write(game / "mods/held.jar", "held");
  struct Row {
    const char* name;
    std::string relative;
    RemovalStatus status;
    int error;
  };
  const std::vector<Row> rows{
      {"a file", "mods/a.jar", RemovalStatus::removed, 0},
      {"a link is removed as itself", "mods/link.jar", RemovalStatus::removed, 0},
      {"nothing there", "mods/none.jar", RemovalStatus::missing, 0},
      {"a missing folder", "absent/none.jar", RemovalStatus::missing, 0},
      {"a folder on the way is a link", "linked/victim.jar", RemovalStatus::linked, ELOOP},
      {"a folder is never removed", "config/folder", RemovalStatus::failed, EISDIR},
      {"climbing out", "../outside/victim.jar", RemovalStatus::unreachable, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Removal removal = remove_beneath(game, row.relative, Links::refuse);
    EXPECT_EQ(removal.status, row.status);
    if (row.error != 0 && row.status != RemovalStatus::linked) {
      EXPECT_EQ(removal.error, row.error);
    }
  }
  const Removal injected =
      remove_beneath(game, "mods/held.jar", Links::refuse, [](int, const std::string&) { return EBUSY; });
  EXPECT_EQ(injected.status, RemovalStatus::failed);
  EXPECT_EQ(injected.error, EBUSY);
  EXPECT_EQ(read_file(game / "mods/held.jar"), "held");
  EXPECT_EQ(read_file(outside / "victim.jar"), "outside");
  EXPECT_TRUE(fs::is_directory(game / "config/folder"));
  EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
  EXPECT_FALSE(fs::is_symlink(game / "mods/link.jar"));
}


// Links the player made, met by a walk that follows them: chains and relative targets lead the write to the
// file itself, links stay links, and a link that cannot be followed names itself and creates nothing.
TEST(OpenEntryBeneath, FollowsThePlayersLinksToTheFileItself) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path shared = dir / "shared";
  write(shared / "options.txt", "old");
  fs::create_directories(game / "config");
  fs::create_symlink("shared/options.txt", dir / "middle.txt");  // relative to its own folder
  fs::create_symlink(dir / "middle.txt", game / "options.txt");      // a chain of two
  fs::create_directory_symlink(shared, game / "resourcepacks");
  fs::create_symlink(shared, game / "config" / "folder.txt");        // a file's name leading to a folder
  fs::create_symlink("loop.txt", game / "config" / "loop.txt");
  fs::create_directory_symlink(dir / "game", dir / "game-link");

  EXPECT_EQ(stage_and_commit(game, "options.txt", "new"), "<ok>");
  EXPECT_EQ(read_file(shared / "options.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(game / "options.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "middle.txt"));

  // Folders behind a linked folder are created there, as in any folder.
  EXPECT_EQ(stage_and_commit(game, "resourcepacks/sub/Pack.zip", "zip"), "<ok>");
  EXPECT_EQ(read_file(shared / "sub" / "Pack.zip"), "zip");
  EXPECT_TRUE(fs::is_symlink(game / "resourcepacks"));

  // A game folder that is itself a link is the game folder.
  EXPECT_EQ(stage_and_commit(dir / "game-link", "config/a.txt", "a"), "<ok>");
  EXPECT_EQ(read_file(game / "config" / "a.txt"), "a");

  const std::string before = ::quillon::testing::tree_listing(dir.path());
  EXPECT_EQ(stage_and_commit(game, "config/folder.txt", "x"), std::string(kFileLinkLeadsNowhereText) + "config/folder.txt");
  EXPECT_EQ(stage_and_commit(game, "config/loop.txt", "x"), std::string(kFileLinkLeadsNowhereText) + "config/loop.txt");
  EXPECT_EQ(::quillon::testing::tree_listing(dir.path()), before);
}

// The path an entry gives for its file, and linked_file_place for the same path, name the very file the walk
// reached: each link's text is read from the link's own folder, so a ".." after a linked folder climbs from where
// that folder leads, as the system climbs, and not from the text before it.
TEST(LinkedFilePlace, NamesTheFileTheWalkReached) {
  TempDir dir;
  const fs::path game = dir / "game";
  write(game / "config" / "plain.cfg", "plain");
  write(dir / "shared" / "options.txt", "options");
  fs::create_symlink("shared/options.txt", dir / "middle.txt");
  fs::create_symlink(dir / "middle.txt", game / "options.txt");  // a chain of two, the second relative
  write(dir / "shared" / "x.jar", "shared x");
  write(game / "x.jar", "game x");
  fs::create_directories(dir / "shared" / "mods");
  fs::create_directory_symlink(dir / "shared" / "mods", game / "mods");
  fs::create_symlink("../x.jar", dir / "shared" / "mods" / "x.jar");  // ".." from where mods leads

  const std::vector<std::pair<std::string, std::string>> rows{
      {"config/plain.cfg", "plain"}, {"options.txt", "options"}, {"mods/x.jar", "shared x"}};
  for (const auto& [relative, bytes] : rows) {
    auto entry = open_entry_beneath(game, relative, false, Links::follow);
    ASSERT_TRUE(entry.ok()) << relative << ": " << entry.error();
    struct stat reached {};
    struct stat named {};
    ASSERT_EQ(::fstatat(entry->folder.get(), entry->name.c_str(), &reached, AT_SYMLINK_NOFOLLOW), 0) << relative;
    ASSERT_EQ(::lstat(entry->place.c_str(), &named), 0) << relative << ": " << entry->place;
    EXPECT_EQ(named.st_ino, reached.st_ino) << relative << ": " << entry->place;
    EXPECT_EQ(read_file(entry->place), bytes) << relative;
    EXPECT_EQ(linked_file_place(game / relative), entry->place) << relative;
  }
  // A link that leads nowhere has no other place than its own.
  fs::create_symlink(dir / "unplugged.cfg", game / "config" / "gone.cfg");
  EXPECT_EQ(linked_file_place(game / "config" / "gone.cfg"), game / "config" / "gone.cfg");
}

TEST(OpenFolderBeneath, NamesTheLinkedFolderThatCannotBeEntered) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "config");
  write(dir / "file.txt", "a file");
  fs::create_directory_symlink(dir / "unplugged", game / "shaderpacks");
  fs::create_directory_symlink(dir / "file.txt", game / "config" / "linked");
  fs::create_directory_symlink(dir.path(), game / "elsewhere");
  struct Row {
    const char* name;
    std::string relative;
    Links links;
    std::string failure;
  };
  const std::vector<Row> rows{
      {"leads nowhere", "shaderpacks/sub", Links::follow, std::string(kLinkLeadsNowhereText) + "shaderpacks"},
      {"leads to a file, deeper", "config/linked/a/b", Links::follow, std::string(kLinkLeadsNowhereText) + "config/linked"},
      {"refused", "elsewhere/x", Links::refuse, std::string(kLinkInTheWayText) + "elsewhere"},
  };
  const std::string before = ::quillon::testing::tree_listing(dir.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool create : {false, true}) {
      auto opened = open_folder_beneath(game, row.relative, create, row.relative, row.links);
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error(), row.failure);
      EXPECT_TRUE(is_link_failure("Error al actualizar el modpack: " + opened.error()));
    }
  }
  EXPECT_EQ(::quillon::testing::tree_listing(dir.path()), before);
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
  EXPECT_TRUE(open_folder_beneath(game, "elsewhere", false, "elsewhere", Links::follow).ok());
}

TEST(RemoveBeneath, FollowsLinkedFoldersAndRemovesAFileLinkAsItself) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path shared = dir / "shared";
  write(shared / "old.zip", "old");
  write(shared / "player.zip", "the player's");
  write(dir / "target.txt", "shared options");
  fs::create_directories(game);
  fs::create_directory_symlink(shared, game / "resourcepacks");
  fs::create_directory_symlink(dir / "unplugged", game / "shaderpacks");
  fs::create_symlink(dir / "target.txt", game / "options.txt");

  EXPECT_EQ(remove_beneath(game, "resourcepacks/old.zip", Links::follow).status, RemovalStatus::removed);
  EXPECT_EQ(remove_beneath(game, "options.txt", Links::follow).status, RemovalStatus::removed);
  EXPECT_EQ(remove_beneath(game, "shaderpacks/a.zip", Links::follow).status, RemovalStatus::linked);
  EXPECT_EQ(remove_beneath(game, "resourcepacks/player.zip", Links::refuse).status, RemovalStatus::linked);
  EXPECT_FALSE(fs::exists(shared / "old.zip"));
  EXPECT_EQ(read_file(shared / "player.zip"), "the player's");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game / "options.txt")));
  EXPECT_EQ(read_file(dir / "target.txt"), "shared options");
  EXPECT_TRUE(fs::is_symlink(game / "resourcepacks"));
}

// A sweep removes the files and links its predicate picks, never a folder nor what a link leads to, and never
// a temporary its writer still holds; refusing links it stays out of a linked folder, following them it sweeps
// there as anywhere.
TEST(SweepBeneath, RemovesOnlyUnheldLeftoversAndReachesBehindALinkOnlyWhenFollowing) {
  const auto is_leftover = [](std::string_view name) { return name.ends_with(".tmp"); };
  for (const Links links : {Links::refuse, Links::follow}) {
    SCOPED_TRACE(links == Links::refuse ? "refusing links" : "following links");
    TempDir dir;
    const fs::path game = dir / "game";
    const fs::path shared = dir / "shared";
    write(shared / ".a.tmp", "behind the link");
    write(game / "config" / ".a.tmp", "a leftover");
    write(game / "config" / "a.txt", "kept");
    write(dir / "target.txt", "what a link leads to");
    fs::create_symlink(dir / "target.txt", game / "config" / ".link.tmp");
    fs::create_directories(game / "config" / ".folder.tmp");
    fs::create_directory_symlink(shared, game / "mods");
    auto entry = open_entry_beneath(game, "config/held.txt", false, Links::refuse);
    ASSERT_TRUE(entry.ok()) << entry.error();
    auto held = StagedFile::create(std::move(entry).value(), ".held.tmp");
    ASSERT_TRUE(held.ok()) << held.error();

    sweep_beneath(game, "mods", is_leftover, links);
    sweep_beneath(game, "config", is_leftover, links);

    EXPECT_EQ(fs::exists(shared / ".a.tmp"), links == Links::refuse);
    EXPECT_TRUE(fs::is_symlink(game / "mods"));
    EXPECT_FALSE(fs::exists(game / "config" / ".a.tmp"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "config" / ".link.tmp")));
    EXPECT_EQ(read_file(dir / "target.txt"), "what a link leads to");
    EXPECT_TRUE(fs::is_directory(game / "config" / ".folder.tmp"));
    EXPECT_EQ(read_file(game / "config" / "a.txt"), "kept");
    EXPECT_TRUE(fs::exists(game / "config" / ".held.tmp")) << "a temporary its writer holds is never swept";
    ASSERT_EQ(held->commit(), 0);
    EXPECT_TRUE(fs::exists(game / "config" / "held.txt"));
  }
}

// Once its writer has renamed it or let it go, what is left under a temporary's name is a leftover like any.
TEST(SweepBeneath, TakesATemporaryItsWriterNoLongerHolds) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "mods");
  auto entry = open_entry_beneath(game, "mods/a.jar", false, Links::refuse);
  ASSERT_TRUE(entry.ok()) << entry.error();
  auto staged = StagedFile::create(std::move(entry).value(), ".a.jar.tmp");
  ASSERT_TRUE(staged.ok()) << staged.error();
  const std::string name = staged->temporary();
  staged->release();  // closed, as by a run that was killed: the lock is gone, the file stays
  ASSERT_TRUE(fs::exists(game / "mods" / name));
  sweep_beneath(game, "mods", [](std::string_view n) { return n.ends_with(".tmp"); });
  EXPECT_FALSE(fs::exists(game / "mods" / name));
}

TEST(GameFolderLink, ALinkThatLeadsNowhereIsNamedAndNothingIsCreatedWhereItLeads) {
  TempDir dir;
  const fs::path game = dir / "instance" / "game";
  fs::create_directories(game.parent_path());
  fs::create_directory_symlink(dir / "unplugged" / "game", game);
  const std::string named = std::string(kGameFolderLinkLeadsNowhereText) + game.string();

  EXPECT_EQ(game_folder_link_failure(game), named);
  EXPECT_EQ(ensure_game_folder(game), named);
  for (const bool create : {false, true}) {
    auto entry = open_entry_beneath(game, "mods/a.jar", create, Links::follow);
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), named);
    auto folder = open_folder_beneath(game, "", create, "", Links::follow);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), named);
  }
  EXPECT_EQ(remove_beneath(game, "mods/a.jar", Links::follow).status, RemovalStatus::linked);
  EXPECT_TRUE(is_link_failure("[modpack] " + named));
  EXPECT_FALSE(fs::exists(dir / "unplugged"));

  // Once the drive is back the same calls go on, and a missing game folder is simply made.
  fs::create_directories(dir / "unplugged" / "game");
  EXPECT_EQ(game_folder_link_failure(game), std::nullopt);
  EXPECT_EQ(ensure_game_folder(game), std::nullopt);
  EXPECT_EQ(stage_and_commit(game, "mods/a.jar", "a"), "<ok>");
  EXPECT_EQ(read_file(dir / "unplugged" / "game" / "mods" / "a.jar"), "a");
  const fs::path fresh = dir / "other" / "game";
  EXPECT_EQ(ensure_game_folder(fresh), std::nullopt);
  EXPECT_TRUE(fs::is_directory(fresh));
  // A link to a file is no game folder either.
  write(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "filegame");
  EXPECT_EQ(ensure_game_folder(dir / "filegame"),
            std::string(kGameFolderLinkLeadsNowhereText) + (dir / "filegame").string());
}

TEST(LinkedWriteFailure, NamesTheNearestLinkForAFullOrReadOnlyDrive) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game / "config");
  fs::create_directories(dir / "shared" / "deeper");
  fs::create_directory_symlink(dir / "shared", game / "mods");
  fs::create_directory_symlink(dir / "shared" / "deeper", dir / "shared" / "sub");
  write(dir / "options.txt", "shared");
  fs::create_symlink(dir / "options.txt", game / "options.txt");
  fs::create_directory_symlink(game, dir / "linked-game");

  struct Row {
    fs::path base;
    std::string relative;
    int error;
    std::optional<std::string> text;
  };
  const std::string full(kLinkedDiskFullText);
  const std::string read_only(kLinkedReadOnlyText);
  const std::vector<Row> rows{
      {game, "mods/a.jar", ENOSPC, full + "mods"},
      {game, "mods/a.jar", EDQUOT, full + "mods"},
      {game, "mods/a.jar", EROFS, read_only + "mods"},
      {game, "mods/sub/a.jar", ENOSPC, full + "mods/sub"},  // the link nearest the file decides the drive
      {game, "options.txt", EROFS, read_only + "options.txt"},
      {game, "config/a.cfg", ENOSPC, std::nullopt},  // a plain folder keeps the writer's own text
      {game, "mods/a.jar", EACCES, std::nullopt},    // other failures too
      {dir / "linked-game", "config/a.cfg", ENOSPC, full + (dir / "linked-game").string()},
      {game, "../x", ENOSPC, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(linked_write_failure(row.base, row.relative, row.error), row.text) << row.relative << " " << row.error;
  }
  // Below the base only: a game folder that is itself a link is the game folder moved.
  EXPECT_EQ(link_below(game, "mods/sub/a.jar"), "mods/sub");
  EXPECT_EQ(link_below(game, "options.txt"), "options.txt");
  EXPECT_EQ(link_below(dir / "linked-game", "config/a.cfg"), std::nullopt);
  EXPECT_EQ(link_below(dir / "linked-game", "mods/a.jar"), "mods");
  EXPECT_EQ(link_below(game, "config/a.cfg"), std::nullopt);
}

// Past what the system takes in one call, and deeper than there are descriptors to hold one a folder, the nearest
// link is still found: each name is looked at from the folder before it.
TEST(LinkOnTheWay, FindsTheNearestLinkOfAPathPastTheSystemsLimitWithFewDescriptors) {
  TempDir dir;
  const fs::path game = dir / "game";
  const std::string folder(100, 'd');
  const std::string above = testing::nested_path(folder, 30, "");
  fs::create_directories(game);
  testing::write_nested_file(dir / "shared", testing::nested_path(folder, 15, "a.jar"), "a");
  testing::write_nested_file(game, above + "/placeholder", "");
  fs::create_directory_symlink(dir / "shared", game / above / "linked");
  const std::string behind = above + "/linked/" + testing::nested_path(folder, 15, "a.jar");
  ASSERT_GT((game / behind).string().size(), static_cast<std::size_t>(PATH_MAX));
  // Two thousand plain folders: more than the descriptors the test allows the walk.
  const std::string plain = testing::nested_path("p", 2000, "x.cfg");
  testing::write_nested_file(game, plain, "x");
  fs::create_symlink(dir / "shared" / testing::nested_path(folder, 15, "a.jar"), game / above / "file-link.jar");

  const testing::ScopedOpenFileLimit limit(64);
  EXPECT_EQ(link_on_the_way(game, behind), above + "/linked");
  EXPECT_EQ(linked_write_failure(game, behind, ENOSPC), std::string(kLinkedDiskFullText) + above + "/linked");
  EXPECT_EQ(link_below(game, above + "/file-link.jar"), above + "/file-link.jar");
  EXPECT_EQ(link_on_the_way(game, plain), std::nullopt);
  EXPECT_EQ(link_on_the_way(game, above + "/missing/" + testing::nested_path(folder, 15, "a.jar")), std::nullopt);
}

// A plain game folder on a full drive: the folder that could not be made, or the folder of the temporary, is named
// as a full disk, the way a download that finds the disk full says it (here the drive has no inode left).
TEST(PlainFullDrive, AFolderOrTemporaryThatCannotBeMadeSaysTheDiskIsFull) {
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  if (::mount("quillon-test", game.c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{game};
  fs::create_directories(game / "mods");  // the second inode, the root being the first
  write(game / "mods" / "a.jar", "a");   // the last one
  auto deeper = open_entry_beneath(game, "config/sub/a.cfg", true, Links::follow);
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "No hay espacio suficiente en el disco: " + (game / "config").string());
  auto entry = open_entry_beneath(game, "mods/b.jar", true, Links::follow);
  ASSERT_TRUE(entry.ok()) << entry.error();
  auto staged = StagedFile::create(std::move(entry).value(), ".b.jar.tmp");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), "No hay espacio suficiente en el disco: " + (game / "mods").string());
}

TEST(LinkedWriteFailure, AFullOrReadOnlyDriveBehindALinkIsNamedByEveryStepOfAWrite) {
  TempDir dir;
  ::quillon::testing::SmallDrive read_only(dir / "stick", ::quillon::testing::SmallDrive::Kind::read_only);
  if (!read_only.ready()) GTEST_SKIP() << read_only.why();
  ::quillon::testing::SmallDrive full(dir / "full", ::quillon::testing::SmallDrive::Kind::full);
  if (!full.ready()) GTEST_SKIP() << full.why();
  const fs::path game = dir / "game";
  fs::create_directories(game);
  fs::create_directory_symlink(read_only.path(), game / "resourcepacks");
  fs::create_directory_symlink(full.path(), game / "mods");
  fs::create_symlink(read_only.path() / "seeded", game / "options.txt");

  // A folder to create there, and a temporary to create in the linked folder itself.
  auto deeper = open_entry_beneath(game, "resourcepacks/sub/a.zip", true, Links::follow);
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), std::string(kLinkedReadOnlyText) + "resourcepacks");
  auto entry = open_entry_beneath(game, "resourcepacks/a.zip", true, Links::follow);
  ASSERT_TRUE(entry.ok()) << entry.error();
  auto staged = StagedFile::create(std::move(entry).value(), ".a.tmp");
  ASSERT_FALSE(staged.ok());
  EXPECT_EQ(staged.error(), std::string(kLinkedReadOnlyText) + "resourcepacks");
  auto through = open_entry_beneath(game, "options.txt", true, Links::follow);
  ASSERT_TRUE(through.ok()) << through.error();
  auto beside = StagedFile::create(std::move(through).value(), ".options.tmp");
  ASSERT_FALSE(beside.ok());
  EXPECT_EQ(beside.error(), std::string(kLinkedReadOnlyText) + "options.txt");

  // A full drive takes the temporary but not its bytes.
  auto jar = open_entry_beneath(game, "mods/a.jar", true, Links::follow);
  ASSERT_TRUE(jar.ok()) << jar.error();
  auto file = StagedFile::create(std::move(jar).value(), ".a.jar.tmp");
  ASSERT_TRUE(file.ok()) << file.error();
  const std::string bytes(256 * 1024, 'j');
  ASSERT_FALSE(write_all(file->fd(), bytes));
  const int error = errno;
  EXPECT_EQ(file->linked_failure(error), std::string(kLinkedDiskFullText) + "mods");
  file->discard();
  EXPECT_FALSE(fs::exists(full.path() / ".a.jar.tmp"));
  EXPECT_EQ(read_file(read_only.path() / "seeded"), "seed");
}

}  // namespace
}  // namespace quillon::files::beneath_test
