/*
 * Checks the rules that keep relative paths from a manifest inside an instance's game folder.
 * normalize_manifest_path rewrites backslashes as slashes and refuses blank, absolute, UNC, drive
 * and colon-bearing text. resolve_inside_instance joins a path to a base and refuses anything that
 * leaves the base, or is the base itself. check_manifest_path runs both steps, and
 * open_inside_instance also refuses writes that symbolic links would carry outside. The last tests
 * cover the first-segment folder-set match and how player-data and launcher-owned paths are
 * recognised.
 */
#include "instances/safe_path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/temp_dir.h"

namespace quillon::instances {
namespace {

// Normalisation only rewrites separators. Surrounding spaces and ".." segments pass through
// unchanged, and a refused input is quoted verbatim after the fixed prefix.
TEST(ManifestPath, Normalisation) {
  struct Case {
    std::string in;
    std::optional<std::string> out;  // none: refused
  };
  // Here "blank" includes a tab and a non-breaking space. A colon anywhere is refused, not only
  // after a drive letter.
  const std::vector<Case> cases = {
      {"mods/a.jar", "mods/a.jar"},
      {"mods\\sub\\a.jar", "mods/sub/a.jar"},
      {" mods/a.jar ", " mods/a.jar "},  // not trimmed
      {"mods/../x", "mods/../x"},        // left to the resolution below
      {"", std::nullopt},
      {" \t\u00a0", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:/x", std::nullopt},
      {"mods/a:b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = normalize_manifest_path(c.in);
    if (c.out) {
      // The variant holds the normalised text at index 0 and the refusal message at index 1. The
      // ASSERT ends the case before std::get could throw bad_variant_access on the wrong
      // alternative.
      ASSERT_EQ(r.index(), 0u) << c.in;
      EXPECT_EQ(std::get<0>(r), *c.out);
    } else {
      ASSERT_EQ(r.index(), 1u) << c.in;
      EXPECT_EQ(std::get<1>(r), "path de manifest invalido: " + c.in);
    }
  }
}

// Resolution is lexical. "./mods//a.jar" collapses to base/mods/a.jar, while "mods/../../x" climbs
// above the base and is refused. "." and "" are refused, and so is an embedded NUL byte. Segments
// that merely contain dots, such as "..a" or "b..", stay as they are.
TEST(ManifestPath, ResolutionStaysInsideTheBase) {
  const std::filesystem::path base = "/games/i1/game";
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"mods/a.jar", "/games/i1/game/mods/a.jar"},
      {"./mods//a.jar", "/games/i1/game/mods/a.jar"},
      {"mods\\a.jar", "/games/i1/game/mods/a.jar"},
      {"..", std::nullopt},
      {"mods/../../x", std::nullopt},
      {"mods\\..\\x", std::nullopt},
      {"/abs", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {std::string("mods/a\0b", 8), std::nullopt},
      {"mods/..a/b..", "/games/i1/game/mods/..a/b.."},
  };
  for (const auto& c : cases) {
    // The path is dereferenced only after ok(). Every refusal here carries the "fuera de la
    // instancia" text, even for absolute and drive inputs that normalisation alone would reject
    // with its own text.
    CheckedPath r = resolve_inside_instance(base, c.in);
    if (c.out) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error;
      EXPECT_EQ(r.path->string(), *c.out);
    } else {
      EXPECT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error, "path fuera de la instancia: " + c.in);
    }
  }
}

// Inputs that normalisation refuses ("/x") keep its text. Inputs that pass normalisation but
// escape get the resolution text, which quotes the input as given, backslashes included.
TEST(ManifestPath, OneCheckForConsumers) {
  const std::filesystem::path base = "/g";
  EXPECT_EQ(check_manifest_path(base, "config\\x.toml").path->string(), "/g/config/x.toml");
  EXPECT_EQ(check_manifest_path(base, "/x").error, "path de manifest invalido: /x");
  EXPECT_EQ(check_manifest_path(base, "mods\\..\\..\\x").error, "path fuera de la instancia: mods\\..\\..\\x");
}

// Sets up a directory symlink and a file symlink inside the instance, both aiming at a sibling
// folder. Every path that reaches that folder through them or through ".." must be refused, while
// an ordinary new file inside still opens. The final emptiness check shows that no refused open
// created anything outside.
TEST(OpenInsideInstance, NoSymbolicLinkLeadsAWriteOutOfTheInstance) {
  quillon::testing::TempDir dir;
  const auto instance = dir / "instance";
  const auto outside = dir / "outside";
  std::filesystem::create_directories(instance / "mods");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, instance / "config");
  std::filesystem::create_symlink(outside / "file.txt", instance / "mods" / "linked.jar");

  // O_EXCL makes the open fail if mods/new.jar already exists, so success shows the call created
  // it inside the real instance folder.
  const OpenedInside made = open_inside_instance(instance, "mods/new.jar", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_TRUE(made.ok()) << made.error;
  ::close(made.fd);
  EXPECT_TRUE(std::filesystem::is_regular_file(instance / "mods" / "new.jar"));

  // "mods/linked.jar" is a symlink whose target does not exist yet. With O_CREAT, a plain open
  // would create that target outside the instance.
  for (const char* relative : {"config/options.txt", "mods/linked.jar", "../outside/file.txt", "mods/../../x"}) {
    const OpenedInside refused = open_inside_instance(instance, relative, O_WRONLY | O_CREAT, 0644);
    EXPECT_FALSE(refused.ok()) << relative;
    EXPECT_EQ(refused.error, std::string("path fuera de la instancia: ") + relative) << relative;
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// Only the first slash-separated segment is compared, exactly. A different case, a leading slash,
// a backslash separator or a longer name ("modsx") all miss. An empty set matches nothing, and a
// set holding "" matches "/x" because its first segment is empty.
TEST(ManifestPath, FolderSetTakesTheFirstSegmentExactly) {
  const std::set<std::string> mods = {"mods"};
  struct Case {
    std::string path;
    bool in;
  };
  const std::vector<Case> cases = {
      {"mods/a.jar", true}, {"mods", true},          {"mods/sub/a.jar", true}, {"Mods/a.jar", false},
      {"/mods/a.jar", false}, {"mods\\a.jar", false}, {"modsx/a.jar", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_folder_set(c.path, mods), c.in) << c.path;
  EXPECT_FALSE(is_in_folder_set("mods/a.jar", {}));
  EXPECT_TRUE(is_in_folder_set("/x", {""}));
}

// After "./", doubled slashes and backslashes are cleaned up lexically, only the first segment
// decides, compared without case. "saves.zip" and "savesx" miss because the whole segment must
// equal the folder name. A match deeper down ("mods/saves/x") does not count.
TEST(PlayerDataPath, WorldsAndScreenshotsWhateverTheSpelling) {
  struct Row {
    std::string path;
    bool player_data;
  };
  const std::vector<Row> rows{
      {"saves", true},           {"saves/MyWorld/level.dat", true}, {"./saves//MyWorld", true},
      {"saves\\MyWorld", true}, {"SCREENSHOTS/2026.png", true},    {"Saves/x", true},
      {"saves.zip", false},      {"mods/saves/x", false},           {"config/screenshots", false},
      {"savesx/a", false},       {"", false},                       {".", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_player_data_path(row.path), row.player_data) << row.path;
}

// Paths are recognised after lexical clean-up and without case, but only at the top of the game
// folder. A ".." that comes back into the game folder still counts, while one that leaves it names
// nothing owned. The bare performance name is not owned, though versioned ones are, and nothing
// below the keys marker is owned.
TEST(LauncherOwnPath, TheLaunchersFilesWhateverTheSpellingAndNothingThatOnlyLooksLikeThem) {
  struct Row {
    std::string path;
    bool own;
  };
  const std::vector<Row> rows{
      // The packwiz cache, its folder and whatever else is put in it.
      {".packwiz/cache.json", true},
      {".packwiz", true},
      {".packwiz/", true},
      {".packwiz/notes/x.txt", true},
      {"./.packwiz/cache.json", true},
      {".packwiz\\cache.json", true},
      {"mods/../.packwiz/cache.json", true},
      {".//.packwiz//cache.json", true},
      {".PACKWIZ/Cache.json", true},
      // The managed marker and its folder (a file in the folder's place blocks the marker).
      {"quillon-updater/managed-by-launcher", true},
      {"quillon-updater", true},
      {"Quillon-Updater/x", true},
      // The preset markers at the top of the game folder.
      {".quillon-teclas", true},
      {".QUILLON-TECLAS", true},
      {".quillon-performance-0.1.25", true},
      {".quillon-performance-9.9", true},
      // Look-alikes a pack may well ship.
      {"packwiz/x", false},
      {".packwiz-notes.txt", false},
      {".packwizx/a", false},
      {"config/.packwiz/cache.json", false},
      {"config/quillon-updater/managed-by-launcher", false},
      {"quillon-updater2/x", false},
      {"config/.quillon-teclas", false},
      {".quillon-teclas/x", false},
      {".quillon-performance", false},
      {"mods/quillon_motor-1.0.jar", false},
      {"options.txt", false},
      {".packwiz/../mods/a.jar", false},
      // Paths that leave the game folder name nothing in it.
      {"../.packwiz/cache.json", false},
      {"mods/../../.packwiz/cache.json", false},
      {"", false},
      {".", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_launcher_own_path(row.path), row.own) << row.path;
}

}  // namespace
}  // namespace quillon::instances
