/*
 * Tests the removal stage of a sync through run_removal, which runs the steps the way the sync
 * does: it reads the previous install state, counts unrecorded package files as written, then
 * removes stale package files and stale managed files, and last sweeps the strict folders. The
 * RemovalTable rows build a plain game folder from a state made by state_with. The LinkedRemoval
 * rows build trees where the player linked folders or files, and compare a full listing of the
 * tree before and after removal. The other tests cover bad state JSON, a low open-file limit,
 * read-only files and folders, unrecorded package checksums and managed_key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "fakes/client_home.h"
#include "fakes/deep_paths.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "common/launcher_log.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "instances/linked_places.h"
#include "sync/removal.h"
#include "sync/sync_kit.h"

namespace quillon::sync::removal_test {
namespace {

namespace fs = std::filesystem;
using kit::write_text;
using Paths = std::set<std::string>;

// Instance name passed to the PlaceRule and to every removal step; it shows up in the expected
// WARN lines as instance=removal-rows.
constexpr std::string_view kRemovalInstance = "removal-rows";

// The removal stage as the sync runs it, after a manifest without packages.
std::optional<std::string> run_removal(const fs::path& installation, const Paths& current, const Paths& ignore,
                                       const Paths& strict) {
  // Every step works on the game folder below the installation, while the install state is read
  // from the installation itself.
  const fs::path game = installation / "game";
  // The lists are read first, so a state that cannot be read returns its error before any file is
  // touched (see StateThatIsNotJsonFailsBeforeAnythingIsDeleted).
  auto lists = read_managed_lists(installation);
  if (!lists.ok()) return lists.error();
  // The empty package list stands for a manifest that carries no packages, so every recorded
  // package counts as dropped when its unrecorded files are weighed.
  count_unrecorded_as_written(game, {}, current, *lists);
  instances::PlaceRule rule(game, kLogTargetInstaller, std::string(kRemovalInstance), ignore);
  // The three steps run in a fixed order: package files, then managed files, then the strict
  // policy. The first error stops the run, and the steps after it never run.
  if (auto e = remove_old_package_files(game, *lists, current, rule, kRemovalInstance)) return e;
  if (auto e = remove_old_managed_files(game, *lists, current, rule, kRemovalInstance)) return e;
  return enforce_strict_policy(game, strict, current, rule, kRemovalInstance);
}

// An install state naming `managed` (each with its recorded checksum from `checksums`, where it has one) and one
// package of `package_files` (with the checksums of what was written at them from `checksums`, where it has
// one, or none at all when it has none for any of them, as states were written before).
std::string state_with(const std::vector<std::string>& managed, const std::vector<std::string>& package_files,
                       const std::map<std::string, std::string>& checksums = {}) {
  // For example, state_with({"mods/a.jar"}, {}) yields managed_files
  // [{"path":"mods/a.jar","size":1,"action":"unchanged"}] and packages
  // [{"id":"p","files":[7]},{"id":"q","written_checksums":[]}].
  std::string text = R"({"status":"ready","downloads":{"managed_files":[)";
  for (std::size_t i = 0; i < managed.size(); ++i) {
    const auto checksum = checksums.find(managed[i]);
    // A path with no entry in checksums gets no "checksum" key at all, rather than an empty one.
    const std::string recorded = checksum == checksums.end() ? "" : R"(,"checksum":")" + checksum->second + "\"";
    text += (i ? "," : "") + std::string(R"({"path":")") + managed[i] + R"(","size":1,"action":"unchanged")" +
            recorded + "}";
  }
  text += R"(],"packages":[{"id":"p","files":[)";
  std::string written;
  for (const auto& file : package_files) {
    // Each file is written with a trailing comma, and the closing 7 below completes the array. The
    // array therefore always ends with a number entry among the path strings.
    text += "\"" + file + "\",";
    if (const auto checksum = checksums.find(file); checksum != checksums.end()) {
      // The first entry opens with a bare quote and later ones with a comma. With checksums
      // {"mods/p.jar": "X"}, written becomes "mods/p.jar":"X".
      written += (written.empty() ? "\"" : ",\"") + file + R"(":")" + checksum->second + "\"";
    }
  }
  text += "7]";
  // The written_checksums object is added only when some package file has a checksum. It always
  // ends with a numeric entry for mods/other.jar.
  if (!written.empty()) text += R"(,"written_checksums":{)" + written + R"(,"mods/other.jar":7})";
  // The second package "q" carries written_checksums as an array instead of an object. Every row
  // built on this state still expects the listed outcome.
  return text + R"(},{"id":"q","written_checksums":[]}]}})";
}

// One row of RemovalTable: files under game, the removal's inputs, and the outcome expected from
// them.
struct RemovalCase {
  std::string name;
  std::string install_state;  // "" for none
  // Paths below the game folder; each is written with its own path as its contents.
  Paths on_disk;
  Paths current;
  Paths ignore;
  Paths strict;
  // Files that must survive still holding their own path, which shows they are the same files and
  // were not rewritten.
  Paths kept;
  Paths deleted;
  std::string error;  // "" for success
};

// Parameterised over RemovalCase; the row's name becomes the test's name.
class RemovalTable : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalTable, DeletesExactlyTheStaleAndOutOfPolicyFiles) {
  const RemovalCase& c = GetParam();
  testing::TempDir dir;
  // An empty install_state leaves no state file at all, which is how the first_preparation rows
  // model a first sync.
  if (!c.install_state.empty()) write_text(dir / "install_state.json", c.install_state);
  for (const auto& file : c.on_disk) write_text(dir / "game" / file, file);
  // outside.txt sits beside the game folder. The check after the run shows that no row, including
  // the ones whose paths climb with "..", reaches it.
  write_text(dir / "outside.txt", "outside");

  const auto error = run_removal(dir.path(), c.current, c.ignore, c.strict);

  EXPECT_EQ(error.value_or(""), c.error);
  for (const auto& file : c.kept) EXPECT_EQ(testing::read_file(dir / "game" / file), file) << file;
  for (const auto& file : c.deleted) EXPECT_FALSE(fs::exists(dir / "game" / file)) << file;
  EXPECT_EQ(testing::read_file(dir / "outside.txt"), "outside");
}

// With no state, merge keeps extra files and strict removes every file not current, nested ones
// included. Recorded launcher files such as .packwiz and .quillon-* are kept, while stale pack
// files go. A nested ignore key protects nothing, but a nested strict key is enforced. A strict
// key spelled "./mods/" acts as "mods". Paths that leave the game folder fail with "path fuera de
// la instancia: " and the path. A state whose lists have the wrong JSON types removes nothing and
// succeeds.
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
        RemovalCase{"strict_key_with_dot_and_trailing_separator", "", {"mods/a.jar", "mods/extra.jar"},
                    {"mods/a.jar"}, {}, {"./mods/"}, {"mods/a.jar"}, {"mods/extra.jar"}, ""},
        RemovalCase{"missing_strict_folder", "", {"mods/a.jar"}, {}, {}, {"shaderpacks"}, {"mods/a.jar"}, {}, ""},
        RemovalCase{"recorded_path_leaving_the_game_folder", state_with({"../outside.txt"}, {}), {"mods/a.jar"},
                    {}, {}, {"mods"}, {"mods/a.jar"}, {}, "path fuera de la instancia: ../outside.txt"},
        RemovalCase{"strict_folder_leaving_the_game_folder", "", {}, {}, {}, {".."}, {}, {},
                    "path fuera de la instancia: .."},
        RemovalCase{"state_without_lists", R"({"downloads":{"managed_files":{"path":"mods/a.jar"},"packages":7}})",
                    {"mods/a.jar"}, {}, {}, {}, {"mods/a.jar"}, {}, ""}),
    [](const auto& info) { return info.param.name; });

// Malformed JSON must come back as a non-empty error, and the strict "mods" sweep must not run.
TEST(Removal, StateThatIsNotJsonFailsBeforeAnythingIsDeleted) {
  testing::TempDir dir;
  write_text(dir / "install_state.json", "{not json");
  write_text(dir / "game/mods/extra.jar", "x");
  const auto error = run_removal(dir.path(), {}, {}, {"mods"});
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(fs::exists(dir / "game/mods/extra.jar"));
}

// A strict folder as wide as it is deep (1,200 folders side by side, a chain of 1,500 below one of them) is swept with
// fewer descriptors than either: every stale file goes, wherever it lies, and the current ones stay.
TEST(Removal, StrictSweepOfAWideAndDeepFolderHoldsFewDescriptors) {
  // Each of the 1,200 side folders gets one stale and one current file. The deep chain below
  // side-7 adds one more pair.
  testing::TempDir dir;
  const fs::path game = dir / "game";
  Paths current;
  for (int i = 0; i < 1200; ++i) {
    const std::string folder = "config/side-" + std::to_string(i);
    testing::write_nested_file(game, folder + "/stale.cfg", "stale");
    testing::write_nested_file(game, folder + "/kept.cfg", "kept");
    current.insert(folder + "/kept.cfg");
  }
  const std::string deep = "config/side-7/" + testing::nested_path("d", 1500, "");
  testing::write_nested_file(game, deep + "/stale.cfg", "stale");
  testing::write_nested_file(game, deep + "/kept.cfg", "kept");
  current.insert(deep + "/kept.cfg");

  {
    // The limit of 256 open files is below both the 1,200 siblings and the 1,500-folder depth. A
    // sweep that held one descriptor per folder would fail here. The scope ends the limit before
    // the checks below.
    const testing::ScopedOpenFileLimit limit(256);
    EXPECT_EQ(run_removal(dir.path(), current, {}, {"config"}), std::nullopt);
  }
  for (const std::string& kept : current) EXPECT_EQ(testing::read_nested_file(game, kept), "kept") << kept;
  EXPECT_FALSE(testing::nested_entry_exists(game, deep + "/stale.cfg"));
  // Samples every 199th folder: 0, 199, 398, 597, 796, 995 and 1194, which is seven folders spread
  // across the range.
  for (int i = 0; i < 1200; i += 199) {
    EXPECT_FALSE(testing::nested_entry_exists(game, "config/side-" + std::to_string(i) + "/stale.cfg")) << i;
  }
}

TEST(Removal, ReadOnlyStaleFileIsDeleted) {
  testing::TempDir dir;
  write_text(dir / "install_state.json", state_with({"mods/old.jar"}, {}));
  write_text(dir / "game/mods/old.jar", "x");
  // Only the owner's read bit is left, yet the run must succeed. As the comment in the next test
  // notes, removing a file depends on the folder's rights and not on the file's.
  fs::permissions(dir / "game/mods/old.jar", fs::perms::owner_read);
  ASSERT_EQ(run_removal(dir.path(), {}, {}, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "game/mods/old.jar"));
}

TEST(Removal, UndeletableFileNamesPathAndSystemText) {
  testing::TempDir dir;
  write_text(dir / "install_state.json", state_with({"mods/old.jar"}, {}));
  write_text(dir / "game/mods/old.jar", "x");
  // Deleting from a folder needs the right to change the folder; clearing the file's attributes does not help.
  std::optional<std::string> error;
  std::string refusal;
  {
    // The mods folder is read-only only inside this scope. refusal is the system text it gives for
    // a denied delete, and the test skips with ready()'s reason when the folder cannot be set up.
    testing::ReadOnlyFolder mods(dir / "game/mods");
    if (!mods.ready()) GTEST_SKIP() << mods.why();
    refusal = mods.refusal();
    error = run_removal(dir.path(), {}, {}, {});
  }
  // The expected error names the full path of the file, then the refusal text. The file must still
  // hold its bytes.
  EXPECT_EQ(error, "no se pudo eliminar archivo antiguo " + (dir / "game/mods/old.jar").string() + ": " + refusal);
  EXPECT_EQ(testing::read_file(dir / "game/mods/old.jar"), "x");
}

// ---- Through the player's links

// A game folder whose player linked folders or files, the previous sync's lists, and the removal's answer:
// exactly the `removed` entries are gone from the whole tree (below "root": "game", "outside",
// "install_state.json"), every other file, folder and link is as it was.
struct LinkedRemovalCase {
  // The row name, also printed by PrintTo below.
  std::string name;
  // Builds the tree under the root before the state is written, so recorded checksums can be taken
  // from what it placed.
  std::function<void(const fs::path& root)> arrange;
  std::vector<std::string> managed;
  std::vector<std::string> package_files;
  Paths strict;
  Paths ignore;
  // Paths relative to the root, such as "outside/a.jar" for a file removed through a link, or
  // "game/mods/a.jar" for a link removed itself.
  std::vector<std::string> removed;  // paths below the root
  std::string error;                 // "" for success
  std::string warned = "";           // the event of a WARN line the removal leaves, "" for none
  // The bytes the launcher placed at a managed path or wrote at a package file, as recorded ("" records no
  // checksum); a path not named here is recorded as what is there now.
  std::map<std::string, std::string> placed = {};
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const LinkedRemovalCase& c, std::ostream* os) { *os << c.name; }

// Below `root`: "outside" holding a.jar (the sync's, placed through a link), own.jar (the player's) and
// sub/deep.jar (the player's).
void outside_folder(const fs::path& root) {
  write_text(root / "outside/a.jar", "a");
  write_text(root / "outside/own.jar", "own");
  write_text(root / "outside/sub/deep.jar", "deep");
}

// Parent folders are created first, since a link cannot be made in a missing folder. A relative
// target resolves from the link's own folder.
void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

const LinkedRemovalCase kLinkedRemovalCases[] = {
    {"managed_files_behind_a_linked_mods_are_removed_there",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "outside/p.jar", "p");
       // mods is itself a link to outside, so both recorded files are removed there. The player's
       // own.jar and sub/deep.jar stay.
       link(root / "outside", root / "game/mods");
     },
     {"mods/a.jar"}, {"mods/p.jar"}, {}, {}, {"outside/a.jar", "outside/p.jar"}, ""},
    {"a_managed_file_that_is_a_link_is_removed_as_the_link",
     [](const fs::path& root) {
       outside_folder(root);
       link(root / "outside/a.jar", root / "game/mods/a.jar");
       // The relative target climbs from game/config to root/outside/own.jar. Only the link goes,
       // and the player's file stays.
       link("../../outside/own.jar", root / "game/config/relative.txt");
     },
     {"mods/a.jar", "config/relative.txt"}, {}, {}, {}, {"game/mods/a.jar", "game/config/relative.txt"}, ""},
    {"a_strict_folder_that_is_a_link_removes_nothing_behind_it",
     [](const fs::path& root) {
       outside_folder(root);
       // A strict policy on a linked folder removes nothing it reaches, and logs
       // strict_policy_behind_link.
       link(root / "outside", root / "game/mods");
     },
     {}, {}, {"mods"}, {}, {}, "", "linked_folder_kept instance=removal-rows file=mods reason=strict_policy_behind_link"},
    {"a_strict_folder_behind_a_link_removes_nothing_there",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/shared/sub/deep.jar", "deep");
       // "shared" resolves to game/shared, so the strict mods/sub reaches game/shared/sub through
       // the link, and nothing there is removed.
       link("shared", root / "game/mods");  // a folder of the game folder shared under another name
     },
     {}, {}, {"mods/sub"}, {}, {}, "",
     "linked_folder_kept instance=removal-rows file=mods/sub reason=strict_policy_behind_link"},
    {"links_in_a_strict_folder_stay_with_what_they_lead_to",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/mods/extra.jar", "extra");
       link(root / "outside/sub", root / "game/mods/linked-dir");
       link(root / "outside/own.jar", root / "game/mods/linked.jar");
     },
     {}, {}, {"mods"}, {}, {"game/mods/extra.jar"}, ""},
    {"a_stale_file_behind_a_link_inside_a_strict_folder_is_removed_the_link_kept",
     [](const fs::path& root) {
       outside_folder(root);
       // The recorded mods/linked-dir/a.jar is removed at outside/a.jar, and the link linked-dir
       // itself stays.
       link(root / "outside", root / "game/mods/linked-dir");
     },
     {"mods/linked-dir/a.jar"}, {}, {"mods"}, {}, {"outside/a.jar"}, ""},
    {"a_link_into_the_players_world_keeps_it",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/saves/World/level.dat", "level");
       // The relative target makes mods lead to game/saves/World. The recorded mods/level.dat
       // lands on the player's world and is kept with a player_data_skipped warning.
       link("saves/World", root / "game/mods");
     },
     {"mods/level.dat"}, {}, {}, {}, {}, "",
     "player_data_skipped instance=removal-rows file=mods/level.dat at=saves/World/level.dat"},
    {"a_link_into_an_ignore_folder_keeps_it",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/options/x.cfg", "x");
       link(root / "game/options", root / "game/config");
     },
     {"config/x.cfg"}, {}, {}, {"options"}, {}, ""},
    {"a_link_into_the_launchers_own_folder_keeps_it",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/.packwiz/cache.json", "cache");
       // The link leads into the launcher's .packwiz, so mods/cache.json is kept with
       // launcher_file_skipped.
       link(".packwiz", root / "game/mods");
     },
     {"mods/cache.json"}, {}, {}, {}, {}, "",
     "launcher_file_skipped instance=removal-rows file=mods/cache.json at=.packwiz/cache.json"},
    // The player pointed the linked config at another folder, which holds a b.cfg of its own.
    {"a_repointed_linked_folder_keeps_the_other_folders_file",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "outside/b.cfg", "the player's own b");
       // The recorded checksum is that of "the pack's b", which differs from what outside/b.cfg
       // now holds, so the file is kept with reason=changed.
       link(root / "outside", root / "game/config");
     },
     {"config/b.cfg"}, {}, {}, {}, {}, "",
     "linked_file_kept instance=removal-rows file=config/b.cfg reason=changed",
     {{"config/b.cfg", "the pack's b"}}},
    {"a_record_without_its_checksum_keeps_what_a_linked_folder_holds",
     [](const fs::path& root) {
       outside_folder(root);
       // The empty placed value records no checksum, so a file reached through a linked folder is
       // kept with reason=unrecorded.
       link(root / "outside", root / "game/mods");
     },
     {"mods/a.jar"}, {}, {}, {}, {}, "",
     "linked_file_kept instance=removal-rows file=mods/a.jar reason=unrecorded", {{"mods/a.jar", ""}}},
    {"in_a_plain_folder_a_changed_file_is_removed_as_before",
     [](const fs::path& root) {
       outside_folder(root);
       // Here the recorded checksum does not match either, yet the file goes, because no link lies
       // on its path.
       write_text(root / "game/mods/x.jar", "changed since");
     },
     {"mods/x.jar"}, {}, {}, {}, {"game/mods/x.jar"}, "", "", {{"mods/x.jar", "as placed"}}},
    // The same for the files of a package.
    {"a_repointed_linked_folder_keeps_the_other_folders_package_file",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "outside/b.cfg", "the player's own b");
       link(root / "outside", root / "game/config");
     },
     {}, {"config/b.cfg"}, {}, {}, {}, "",
     "linked_file_kept instance=removal-rows file=config/b.cfg reason=changed",
     {{"config/b.cfg", "the pack's b"}}},
    {"a_package_file_that_is_a_link_goes_as_the_link_while_it_leads_to_what_was_written",
     [](const fs::path& root) {
       outside_folder(root);
       // The link's target still holds the bytes recorded as written, so the link goes and
       // outside/a.jar stays.
       link(root / "outside/a.jar", root / "game/mods/p.jar");
     },
     {}, {"mods/p.jar"}, {}, {}, {"game/mods/p.jar"}, ""},
    {"a_package_file_that_is_a_link_to_the_players_own_file_stays",
     [](const fs::path& root) {
       outside_folder(root);
       // The link leads to own.jar, whose bytes differ from the recorded "the pack's p", so it
       // stays with reason=changed.
       link(root / "outside/own.jar", root / "game/mods/p.jar");
     },
     {}, {"mods/p.jar"}, {}, {}, {}, "",
     "linked_file_kept instance=removal-rows file=mods/p.jar reason=changed",
     {{"mods/p.jar", "the pack's p"}}},
    // A game folder moved to another drive and linked back is the game folder: plain, as any.
    {"a_game_folder_that_is_a_link_is_the_game_folder_moved",
     [](const fs::path& root) {
       outside_folder(root);
       // game is replaced by a link to drive/game. All three package files go whatever they hold
       // or had recorded, as in a plain game folder.
       fs::remove_all(root / "game");
       write_text(root / "drive/game/mods/p.jar", "the pack's p");
       write_text(root / "drive/game/mods/q.jar", "changed since");
       write_text(root / "drive/game/config/older.cfg", "recorded before checksums were kept");
       link(root / "drive/game", root / "game");
     },
     {}, {"mods/p.jar", "mods/q.jar", "config/older.cfg"}, {}, {},
     {"drive/game/mods/p.jar", "drive/game/mods/q.jar", "drive/game/config/older.cfg"}, "", "",
     {{"mods/p.jar", "the pack's p"}, {"mods/q.jar", "the pack's q"}, {"config/older.cfg", ""}}},
    // A state written before the package checksums were kept: its files count as the launcher's, as they did for
    // the release that wrote it.
    {"an_older_state_without_package_checksums_removes_what_a_link_reaches",
     [](const fs::path& root) {
       outside_folder(root);
       // With no package checksum recorded, the removal still deletes outside/a.jar through the
       // linked mods.
       link(root / "outside", root / "game/mods");
     },
     {}, {"mods/a.jar"}, {}, {}, {"outside/a.jar"}, "", "", {{"mods/a.jar", ""}}},
    {"in_a_plain_folder_a_package_file_goes_whatever_it_holds_and_whatever_was_recorded",
     [](const fs::path& root) {
       outside_folder(root);
       write_text(root / "game/mods/changed.jar", "changed since");
       // In a plain folder a package file goes even when its contents changed, or when no checksum
       // was recorded for it.
       write_text(root / "game/config/older.cfg", "recorded before checksums were kept");
     },
     {}, {"mods/changed.jar", "config/older.cfg"}, {}, {}, {"game/mods/changed.jar", "game/config/older.cfg"}, "",
     "", {{"mods/changed.jar", "as written"}, {"config/older.cfg", ""}}},
    {"a_linked_folder_leading_nowhere_names_itself",
     [](const fs::path& root) {
       outside_folder(root);
       // The target does not exist. The error is kLinkLeadsNowhereText followed by the link's
       // path, and the test body also checks that unplugged was not created.
       link(root / "unplugged", root / "game/mods");
     },
     {"mods/a.jar"}, {}, {}, {}, {}, std::string(files::kLinkLeadsNowhereText) + "mods"},
    {"a_linked_folder_leading_to_a_file_names_itself",
     [](const fs::path& root) {
       outside_folder(root);
       // A link standing where a folder is expected but leading to a file fails the same way,
       // naming "resourcepacks".
       link(root / "outside/own.jar", root / "game/resourcepacks");
     },
     {}, {"resourcepacks/old.zip"}, {}, {}, {}, std::string(files::kLinkLeadsNowhereText) + "resourcepacks"},
};

// `listing` without the lines of `removed` and of everything below them.
std::string without(const std::string& listing, const std::vector<std::string>& removed) {
  // Each listing line is kept unless it is one of the removed paths followed by a space, or lies
  // below one of them. For example, removed "outside/sub" drops "outside/sub ..." and
  // "outside/sub/deep.jar ...", but not "outside/subx ...".
  std::string kept;
  for (std::size_t at = 0; at < listing.size();) {
    const std::size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    const bool gone = std::any_of(removed.begin(), removed.end(), [&](const std::string& path) {
      return line.starts_with(path + " ") || line.starts_with(path + "/");
    });
    if (!gone) kept += line + "\n";
    at = end + 1;
  }
  return kept;
}

class LinkedRemoval : public ::testing::TestWithParam<LinkedRemovalCase> {};

TEST_P(LinkedRemoval, RemovesThePacksFilesThroughLinksAndNothingElse) {
  const LinkedRemovalCase& c = GetParam();
  // The removal's WARN lines are written to this home's logs, which are read at the end.
  testing::TempClientHome home;  // the WARN lines go to its logs
  testing::TempDir root;
  fs::create_directories(root / "game");
  c.arrange(root.path());
  // Managed files recorded as manifests name them, package files as their extraction does.
  const auto sha256_spec = [](const std::string& bytes) { return "sha256:" + files::sha256_hex(bytes); };
  std::map<std::string, std::string> checksums;
  // A placed entry overrides what is on disk, and an empty one records nothing. Otherwise a
  // regular file, followed through links, is recorded by its current bytes, and anything else gets
  // no checksum.
  const auto record = [&](const std::vector<std::string>& paths, const auto& spec) {
    for (const std::string& path : paths) {
      const auto placed = c.placed.find(path);
      if (placed != c.placed.end()) {
        if (!placed->second.empty()) checksums[path] = spec(placed->second);
      } else if (fs::is_regular_file(root / "game" / path)) {
        checksums[path] = spec(testing::read_file(root / "game" / path));
      }
    }
  };
  // Managed files use the sha1 spec and package files the sha256 one, matching how each kind is
  // recorded.
  record(c.managed, kit::sha1_spec);
  record(c.package_files, sha256_spec);
  write_text(root / "install_state.json", state_with(c.managed, c.package_files, checksums));
  // The expected listing is taken before the run, with the removed entries and everything under
  // them cut out.
  const std::string expected = without(kit::listing(root.path()), c.removed);

  const auto error = run_removal(root.path(), {}, c.ignore, c.strict);

  EXPECT_EQ(error.value_or(""), c.error);
  EXPECT_EQ(kit::listing(root.path()), expected);
  // symlink_status does not follow links, so this shows that no row creates anything at the
  // dangling target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "unplugged")));
  if (!c.warned.empty()) {
    const std::string logs = home.log_text();
    // The warning must appear as a whole line, tagged WARN and installer.
    EXPECT_NE(logs.find("[WARN] [installer] event=" + c.warned + "\n"), std::string::npos) << logs;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LinkedRemoval, ::testing::ValuesIn(kLinkedRemovalCases),
                         [](const auto& info) { return info.param.name; });

// Which files of a package recorded without checksums are read, and counted as written with what they hold now:
// only those a link below the game folder reaches, of a package the manifest no longer carries as it was, that no
// current managed file takes over; nothing that is not a regular file is waited on.
struct UnrecordedCase {
  // Name shown through SCOPED_TRACE when one case fails.
  std::string name;
  std::function<void(const fs::path& game)> arrange;  // mods/a.jar holds "a" in a plain mods/ unless changed here
  std::string manifest_checksum;                      // the manifest's package "p" in mods, "" for none
  Paths current;
  // True when package_checksums must end up holding exactly mods/a.jar with the sha256 of "a", and
  // false when it must stay empty.
  bool counted;  // mods/a.jar gains sha256:{digest of "a"}
};

void linked_mods(const fs::path& game) {
  write_text(game.parent_path() / "outside/a.jar", "a");
  fs::create_directory_symlink(game.parent_path() / "outside", game / "mods");
}

TEST(Removal, UnrecordedPackageFilesAreCountedWhereALinkCouldHideAnotherFile) {
  // The recorded package checksum, which differs from the one in the "new version" case. The
  // "other letters" case spells the same value in upper case.
  const std::string recorded = "sha256:" + std::string(64, 'a');
  const std::vector<UnrecordedCase> cases{
      {"dropped package behind a linked folder", linked_mods, "", {}, true},
      {"new version of the package behind a linked folder", linked_mods, "sha256:" + std::string(64, 'b'), {}, true},
      {"file that is itself a link", [](const fs::path& game) {
         write_text(game.parent_path() / "outside/a.jar", "a");
         fs::create_directories(game / "mods");
         fs::create_symlink(game.parent_path() / "outside/a.jar", game / "mods/a.jar");
       }, "", {}, true},
      {"plain folder", [](const fs::path& game) { write_text(game / "mods/a.jar", "a"); }, "", {}, false},
      {"package carried unchanged, its checksum in other letters", linked_mods, "SHA256:" + std::string(64, 'A'), {},
       false},
      {"a current managed file at its path", linked_mods, "", {"mods/a.jar"}, false},
      {"a FIFO behind the link", [](const fs::path& game) {
         fs::create_directories(game.parent_path() / "outside");
         // Opening a FIFO for reading can block; the expected false shows the counting step does
         // not read it.
         ASSERT_EQ(::mkfifo((game.parent_path() / "outside/a.jar").c_str(), 0600), 0);
         fs::create_directory_symlink(game.parent_path() / "outside", game / "mods");
       }, "", {}, false},
  };
  for (const UnrecordedCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path game = root / "game";
    fs::create_directories(game);
    c.arrange(game);
    // The package records a checksum and its file list, but no written_checksums, so mods/a.jar
    // starts out unrecorded.
    write_text(root / "install_state.json",
               R"({"downloads":{"managed_files":[],"packages":[{"id":"p","folder":"mods","checksum":")" + recorded +
                   R"(","files":["mods/a.jar"]}]}})");
    auto lists = read_managed_lists(root.path());
    ASSERT_TRUE(lists.ok()) << lists.error();
    std::vector<instances::ManifestPackage> packages;
    // An empty manifest_checksum leaves the package out of the manifest altogether, which is the
    // dropped-package case.
    if (!c.manifest_checksum.empty()) packages.push_back({"p", "mods", "p.zip", "", 1, c.manifest_checksum});

    // Only the lists are checked here; no file is removed by this call.
    count_unrecorded_as_written(game, packages, c.current, *lists);

    const RecordedContent expected =
        c.counted ? RecordedContent{{"mods/a.jar", "sha256:" + files::sha256_hex("a")}} : RecordedContent{};
    EXPECT_EQ(lists->package_checksums, expected);
  }
}

TEST(Removal, ManagedKeyDropsDotAndEmptySegments) {
  // managed_key removes "." segments, runs of separators and a trailing separator, and leaves an
  // already plain key as it is.
  EXPECT_EQ(managed_key("mods/./a.jar"), "mods/a.jar");
  EXPECT_EQ(managed_key("mods//a.jar"), "mods/a.jar");
  EXPECT_EQ(managed_key("./mods/a.jar/"), "mods/a.jar");
  EXPECT_EQ(managed_key("mods/a.jar"), "mods/a.jar");
}

}  // namespace
}  // namespace quillon::sync::removal_test
