#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "sync/removal.h"
#include "sync/sync_kit.h"

namespace quillon::sync {
namespace {

namespace fs = std::filesystem;
using kit::write_text;
using Paths = std::set<std::string>;

// The removal stage as the sync runs it.
std::optional<std::string> run_removal(const fs::path& installation, const Paths& current, const Paths& ignore,
                                       const Paths& strict) {
  const fs::path game = installation / "game";
  auto lists = read_managed_lists(installation);
  if (!lists.ok()) return lists.error();
  if (auto e = remove_old_package_files(game, lists->package_files, current, ignore)) return e;
  if (auto e = remove_old_managed_files(game, *lists, current, ignore)) return e;
  return enforce_strict_policy(game, strict, current, ignore);
}

std::string state_with(const std::vector<std::string>& managed, const std::vector<std::string>& package_files) {
  std::string text = R"({"status":"ready","downloads":{"managed_files":[)";
  for (std::size_t i = 0; i < managed.size(); ++i) {
    text += (i ? "," : "") + std::string(R"({"path":")") + managed[i] + R"(","size":1,"action":"unchanged"})";
  }
  text += R"(],"packages":[{"id":"p","files":[)";
  for (const auto& file : package_files) text += "\"" + file + "\",";
  return text + R"(7]},{"id":"q"}]}})";
}

struct RemovalCase {
  std::string name;
  std::string install_state;  // "" for none
  Paths on_disk;
  Paths current;
  Paths ignore;
  Paths strict;
  Paths kept;
  Paths deleted;
  std::string error;  // "" for success
};

class RemovalTable : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalTable, DeletesExactlyTheStaleAndOutOfPolicyFiles) {
  const RemovalCase& c = GetParam();
  testing::TempDir dir;
  if (!c.install_state.empty()) write_text(dir / "install_state.json", c.install_state);
  for (const auto& file : c.on_disk) write_text(dir / "game" / file, file);
  write_text(dir / "outside.txt", "outside");

  const auto error = run_removal(dir.path(), c.current, c.ignore, c.strict);

  EXPECT_EQ(error.value_or(""), c.error);
  for (const auto& file : c.kept) EXPECT_EQ(testing::read_file(dir / "game" / file), file) << file;
  for (const auto& file : c.deleted) EXPECT_FALSE(fs::exists(dir / "game" / file)) << file;
  EXPECT_EQ(testing::read_file(dir / "outside.txt"), "outside");
}

INSTANTIATE_TEST_SUITE_P(
    Removal, RemovalTable,
    ::testing::Values(
        RemovalCase{"first_preparation_merge", "", {"mods/a.jar", "mods/extra.jar"}, {"mods/a.jar"}, {}, {},
                    {"mods/a.jar", "mods/extra.jar"}, {}, ""},
        RemovalCase{"first_preparation_strict", "", {"mods/a.jar", "mods/extra.jar", "mods/sub/deep.jar"},
                    {"mods/a.jar"}, {}, {"mods"}, {"mods/a.jar"}, {"mods/extra.jar", "mods/sub/deep.jar"}, ""},
        RemovalCase{"renamed_file", state_with({"mods/a.jar"}, {}), {"mods/a.jar", "mods/b.jar"}, {"mods/b.jar"},
                    {}, {}, {"mods/b.jar"}, {"mods/a.jar"}, ""},
        RemovalCase{"player_file_under_merge", state_with({"mods/a.jar"}, {}), {"mods/a.jar", "mods/extra.jar"},
                    {"mods/a.jar"}, {}, {}, {"mods/a.jar", "mods/extra.jar"}, {}, ""},
        RemovalCase{"player_file_under_strict", state_with({"mods/a.jar"}, {}), {"mods/a.jar", "mods/extra.jar"},
                    {"mods/a.jar"}, {}, {"mods"}, {"mods/a.jar"}, {"mods/extra.jar"}, ""},
        RemovalCase{"old_package_file_now_in_manifest", state_with({}, {"mods/p.jar", "mods/q.jar"}),
                    {"mods/p.jar", "mods/q.jar"}, {"mods/p.jar"}, {}, {}, {"mods/p.jar"}, {"mods/q.jar"}, ""},
        RemovalCase{"ignore_folder_kept", state_with({"saves/x.dat"}, {"saves/y.dat"}),
                    {"saves/x.dat", "saves/y.dat"}, {}, {"saves"}, {}, {"saves/x.dat", "saves/y.dat"}, {}, ""},
        RemovalCase{"nested_ignore_key_ignores_nothing", state_with({"config/sub/x.cfg"}, {}),
                    {"config/sub/x.cfg"}, {}, {"config/sub"}, {}, {}, {"config/sub/x.cfg"}, ""},
        RemovalCase{"nested_strict_key_enforced", "", {"config/sub/p.txt", "config/other.txt"}, {}, {},
                    {"config/sub"}, {"config/other.txt"}, {"config/sub/p.txt"}, ""},
        RemovalCase{"strict_inside_ignore_folder_skipped", "", {"config/sub/p.txt"}, {}, {"config"},
                    {"config/sub"}, {"config/sub/p.txt"}, {}, ""},
        RemovalCase{"launcher_files_recorded_as_stale",
                    state_with({".packwiz/cache.json", ".quillon-teclas", "mods/old.jar"},
                               {"quillon-updater/managed-by-launcher", ".quillon-performance-0.1.25"}),
                    {".packwiz/cache.json", ".quillon-teclas", "quillon-updater/managed-by-launcher",
                     ".quillon-performance-0.1.25", "mods/old.jar"},
                    {}, {}, {},
                    {".packwiz/cache.json", ".quillon-teclas", "quillon-updater/managed-by-launcher",
                     ".quillon-performance-0.1.25"},
                    {"mods/old.jar"}, ""},
        RemovalCase{"strict_policy_on_the_launchers_folders", "",
                    {".packwiz/cache.json", "quillon-updater/managed-by-launcher", "config/.packwiz/x"}, {}, {},
                    {".packwiz", "./Quillon-Updater", "config/.packwiz"},
                    {".packwiz/cache.json", "quillon-updater/managed-by-launcher"}, {"config/.packwiz/x"}, ""},
        RemovalCase{"missing_strict_folder", "", {"mods/a.jar"}, {}, {}, {"shaderpacks"}, {"mods/a.jar"}, {}, ""},
        RemovalCase{"recorded_path_leaving_the_game_folder", state_with({"../outside.txt"}, {}), {"mods/a.jar"},
                    {}, {}, {"mods"}, {"mods/a.jar"}, {}, "path fuera de la instancia: ../outside.txt"},
        RemovalCase{"strict_folder_leaving_the_game_folder", "", {}, {}, {}, {".."}, {}, {},
                    "path fuera de la instancia: .."},
        RemovalCase{"state_without_lists", R"({"downloads":{"managed_files":{"path":"mods/a.jar"},"packages":7}})",
                    {"mods/a.jar"}, {}, {}, {}, {"mods/a.jar"}, {}, ""}),
    [](const auto& info) { return info.param.name; });

TEST(Removal, StateThatIsNotJsonFailsBeforeAnythingIsDeleted) {
  testing::TempDir dir;
  write_text(dir / "install_state.json", "{not json");
  write_text(dir / "game/mods/extra.jar", "x");
  const auto error = run_removal(dir.path(), {}, {}, {"mods"});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(fs::exists(dir / "game/mods/extra.jar"));
}

TEST(Removal, ReadOnlyStaleFileIsDeleted) {
  testing::TempDir dir;
  write_text(dir / "install_state.json", state_with({"mods/old.jar"}, {}));
  write_text(dir / "game/mods/old.jar", "x");
  fs::permissions(dir / "game/mods/old.jar", fs::perms::owner_read);
  ASSERT_EQ(run_removal(dir.path(), {}, {}, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "game/mods/old.jar"));
}

TEST(Removal, UndeletableFileNamesPathAndSystemText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes regardless of folder permissions";
  testing::TempDir dir;
  write_text(dir / "install_state.json", state_with({"mods/old.jar"}, {}));
  write_text(dir / "game/mods/old.jar", "x");
  // Deleting from a folder needs write access to the folder; attribute clearing works on the file only.
  fs::permissions(dir / "game/mods", fs::perms::owner_read | fs::perms::owner_exec);
  const auto error = run_removal(dir.path(), {}, {}, {});
  fs::permissions(dir / "game/mods", fs::perms::owner_all);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->rfind("no se pudo eliminar archivo antiguo " + (dir / "game/mods/old.jar").string() + ": ", 0), 0u)
      << *error;
}

TEST(Removal, LinkedModsFolderKeepsEverythingInItsTarget) {
  testing::TempDir dir;
  write_text(dir / "shared/a.jar", "a");
  write_text(dir / "shared/extra.jar", "extra");
  fs::create_directories(dir / "game");
  fs::create_directory_symlink(dir / "shared", dir / "game/mods");
  write_text(dir / "install_state.json", state_with({"mods/a.jar"}, {"mods/extra.jar"}));

  EXPECT_EQ(run_removal(dir.path(), {}, {}, {"mods"}), std::nullopt);

  EXPECT_EQ(testing::read_file(dir / "shared/a.jar"), "a");
  EXPECT_EQ(testing::read_file(dir / "shared/extra.jar"), "extra");
  EXPECT_TRUE(fs::is_symlink(dir / "game/mods"));
}

TEST(Removal, LinksInsideStrictFolderAreKeptWithTheirTargets) {
  testing::TempDir dir;
  write_text(dir / "outside/dir/inner.jar", "inner");
  write_text(dir / "outside/file.jar", "file");
  write_text(dir / "game/mods/extra.jar", "x");
  fs::create_directory_symlink(dir / "outside/dir", dir / "game/mods/linked-dir");
  fs::create_symlink(dir / "outside/file.jar", dir / "game/mods/linked.jar");
  write_text(dir / "install_state.json", state_with({"mods/linked.jar", "mods/linked-dir/inner.jar"}, {}));

  EXPECT_EQ(run_removal(dir.path(), {}, {}, {"mods"}), std::nullopt);

  EXPECT_FALSE(fs::exists(dir / "game/mods/extra.jar"));
  EXPECT_TRUE(fs::is_symlink(dir / "game/mods/linked-dir"));
  EXPECT_TRUE(fs::is_symlink(dir / "game/mods/linked.jar"));
  EXPECT_EQ(testing::read_file(dir / "outside/dir/inner.jar"), "inner");
  EXPECT_EQ(testing::read_file(dir / "outside/file.jar"), "file");
}

TEST(Removal, ManagedKeyDropsDotAndEmptySegments) {
  EXPECT_EQ(managed_key("mods/./a.jar"), "mods/a.jar");
  EXPECT_EQ(managed_key("mods//a.jar"), "mods/a.jar");
  EXPECT_EQ(managed_key("./mods/a.jar/"), "mods/a.jar");
  EXPECT_EQ(managed_key("mods/a.jar"), "mods/a.jar");
}

}  // namespace
}  // namespace quillon::sync
