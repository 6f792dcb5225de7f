#include "files/beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "fakes/files.h"
#include "fakes/link_hazards.h"
#include "fakes/temp_dir.h"

namespace quillon::files {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::LinkHazardRow;
using ::quillon::testing::LinkHazardScene;
using ::quillon::testing::read_file;
using ::quillon::testing::TempDir;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes `content` to `relative` below `game` the way every writer does; "<ok>" or the failure.
std::string stage_and_commit(const fs::path& game, const std::string& relative, const std::string& content) {
  auto entry = open_entry_beneath(game, relative, true);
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

class StagedFileHazards : public ::testing::TestWithParam<LinkHazardRow> {
 protected:
  TempDir dir;
};

TEST_P(StagedFileHazards, NothingIsWrittenOutsideTheBase) {
  LinkHazardScene scene(dir.path(), GetParam().hazard);
  const std::string answer = stage_and_commit(scene.game(), LinkHazardScene::target(), "new");
  if (scene.refusal_expected()) {
    EXPECT_EQ(answer, std::string(kLinkInTheWayText) + "mods/x.jar");
  } else {
    EXPECT_EQ(answer, "<ok>");
    EXPECT_TRUE(scene.placed("new"));
  }
  EXPECT_TRUE(scene.untouched()) << scene.listing();
}

INSTANTIATE_TEST_SUITE_P(Rows, StagedFileHazards, ::testing::ValuesIn(::quillon::testing::link_hazard_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StagedFile, CreatesMissingFoldersAndLeavesNoTemporaryWhenDropped) {
  TempDir dir;
  const fs::path game = dir / "game";
  EXPECT_EQ(stage_and_commit(game, "config/deep/a.txt", "a"), "<ok>");
  EXPECT_EQ(read_file(game / "config/deep/a.txt"), "a");
  {
    auto entry = open_entry_beneath(game, "config/deep/b.txt", false);
    ASSERT_TRUE(entry.ok()) << entry.error();
    auto staged = StagedFile::create(std::move(entry).value(), ".b.tmp");
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_TRUE(write_all(staged->fd(), "half"));
  }
  EXPECT_EQ(names_in(game / "config/deep"), std::vector<std::string>{"a.txt"});
  // Without `create`, a missing folder is the system's refusal and nothing is made.
  EXPECT_FALSE(open_entry_beneath(game, "absent/x.txt", false).ok());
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
    const Removal removal = remove_beneath(game, row.relative);
    EXPECT_EQ(removal.status, row.status);
    if (row.error != 0 && row.status != RemovalStatus::linked) {
      EXPECT_EQ(removal.error, row.error);
    }
  }
  const Removal injected =
      remove_beneath(game, "mods/held.jar", [](int, const std::string&) { return EBUSY; });
  EXPECT_EQ(injected.status, RemovalStatus::failed);
  EXPECT_EQ(injected.error, EBUSY);
  EXPECT_EQ(read_file(game / "mods/held.jar"), "held");
  EXPECT_EQ(read_file(outside / "victim.jar"), "outside");
  EXPECT_TRUE(fs::is_directory(game / "config/folder"));
  EXPECT_FALSE(fs::exists(game / "mods/a.jar"));
  EXPECT_FALSE(fs::is_symlink(game / "mods/link.jar"));
}

}  // namespace
}  // namespace quillon::files
