/*
 * Table-driven tests pin down how pack paths are checked and normalised, which of them name the
 * launcher's own files, which ones the player keeps, and where a metafile's file lands. Each row
 * makes one call and compares its result, as verdict text, an optional or a flag, with the
 * expected value. A refused path comes back as kRefused followed by the path exactly as given, so
 * a row shows both the rule and the untouched input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "packwiz/paths.h"
#include "support.h"

namespace quillon::packwiz::paths_test {
namespace {

using testing::kRefused;
using testing::row_name;
using testing::verdict;
using namespace std::string_literals;

// ---- validate_pack_relative_path -------------------------------------------------------------------------

struct PathRow {
  std::string name;
  std::string path;
  std::string expected;  // "<ok> " + the checked path, or the failure text
};

// Lets gtest print a failing row by its name instead of its raw path, which may hold NUL or a line
// break.
void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class PackPathTable : public ::testing::TestWithParam<PathRow> {};

// verdict folds both outcomes into one string, so success rows and failure rows compare the same
// way.
TEST_P(PackPathTable, ChecksThePath) {
  EXPECT_EQ(verdict(validate_pack_relative_path(GetParam().path)), GetParam().expected);
}

// Accepted paths come back normalised: a leading ./ and inner . segments go, doubled slashes
// collapse, backslashes become slashes and a trailing slash is dropped. A .. segment, a root, a
// drive prefix, a share, NUL or a line break refuses the path. So do the launcher's cache folder
// and anything under it, its marker and the key preset's marker, but only at the top level. A path
// that is empty after normalising, such as ./, gives ruta vacia: plus the original text.
INSTANTIATE_TEST_SUITE_P(
    Rows, PackPathTable,
    ::testing::Values(PathRow{"plain", "mods/a.jar", "<ok> mods/a.jar"},
                      PathRow{"leading dot", "./mods/a.jar", "<ok> mods/a.jar"},
                      PathRow{"double slash", "mods//a.jar", "<ok> mods/a.jar"},
                      PathRow{"backslash", "mods\\a.jar", "<ok> mods/a.jar"},
                      PathRow{"dot inside and trailing slash", "config/./x/", "<ok> config/x"},
                      PathRow{"name with dots and blanks kept", "mods/..a b..jar", "<ok> mods/..a b..jar"},
                      PathRow{"colon inside a name", "config/a:b.txt", "<ok> config/a:b.txt"},
                      PathRow{"parent first", "../a.jar", kRefused + "../a.jar"},
                      PathRow{"parent inside", "mods/../a.jar", kRefused + "mods/../a.jar"},
                      PathRow{"parent by backslash", "mods\\..\\..\\a.jar", kRefused + "mods\\..\\..\\a.jar"},
                      PathRow{"root", "/a.jar", kRefused + "/a.jar"},
                      PathRow{"root by backslash", "\\a.jar", kRefused + "\\a.jar"},
                      PathRow{"drive with slash", "C:/a.jar", kRefused + "C:/a.jar"},
                      PathRow{"drive without slash", "C:a.jar", kRefused + "C:a.jar"},
                      PathRow{"bare drive", "c:", kRefused + "c:"},
                      PathRow{"network share", "//server/share/a.jar", kRefused + "//server/share/a.jar"},
                      PathRow{"network share by backslash", "\\\\server\\share\\a.jar",
                              kRefused + "\\\\server\\share\\a.jar"},
                      PathRow{"nul byte", "mods/a\0.jar"s, kRefused + "mods/a\0.jar"s},
                      PathRow{"line break", "mods/a\n.jar", kRefused + "mods/a\n.jar"},
                      PathRow{"the launcher's cache", ".packwiz/cache.json", kRefused + ".packwiz/cache.json"},
                      PathRow{"the launcher's cache by dot and backslash", ".\\.packwiz\\cache.json",
                              kRefused + ".\\.packwiz\\cache.json"},
                      PathRow{"the launcher's cache folder", ".packwiz", kRefused + ".packwiz"},
                      PathRow{"a metafile under the launcher's cache", ".packwiz/cache.pw.toml",
                              kRefused + ".packwiz/cache.pw.toml"},
                      PathRow{"the launcher's marker", "quillon-updater/managed-by-launcher",
                              kRefused + "quillon-updater/managed-by-launcher"},
                      PathRow{"the key preset's marker", ".quillon-teclas", kRefused + ".quillon-teclas"},
                      PathRow{"a folder named like the cache", "packwiz/x", "<ok> packwiz/x"},
                      PathRow{"a name that begins like the cache", ".packwiz-notes.txt", "<ok> .packwiz-notes.txt"},
                      PathRow{"the cache's name deeper down", "config/.packwiz/x", "<ok> config/.packwiz/x"},
                      PathRow{"empty", "", "ruta vacia: "},
                      PathRow{"dot slash", "./", "ruta vacia: ./"},
                      PathRow{"dot", ".", "ruta vacia: ."}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- launcher_file_of -----------------------------------------------------------------------------------

struct LauncherFileRow {
  std::string path;
  std::optional<std::string> named;  // the launcher's file it names, as checked; none: not one of them
};

void PrintTo(const LauncherFileRow& row, std::ostream* os) { *os << row.path; }

class LauncherFileTable : public ::testing::TestWithParam<LauncherFileRow> {};

// The answer is the normalised path in the case it was given: Quillon-Updater//managed-by-launcher
// is named as Quillon-Updater/managed-by-launcher, while the lower-case form is the one
// validate_pack_relative_path refuses.
TEST_P(LauncherFileTable, NamesTheLaunchersFileOnlyForAPathThatPassesTheOtherChecks) {
  EXPECT_EQ(launcher_file_of(GetParam().path), GetParam().named);
}

// Rows with .., a root or a line break give none even though they end in a launcher file's name,
// and config/.quillon-teclas is none because the name counts only at the top level; rows are named
// by index.
INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherFileTable,
    ::testing::Values(LauncherFileRow{".quillon-teclas", ".quillon-teclas"},
                      LauncherFileRow{".\\.packwiz\\cache.json", ".packwiz/cache.json"},
                      LauncherFileRow{"Quillon-Updater//managed-by-launcher", "Quillon-Updater/managed-by-launcher"},
                      LauncherFileRow{".quillon-performance-0.1.25", ".quillon-performance-0.1.25"},
                      LauncherFileRow{".packwiz", ".packwiz"},
                      LauncherFileRow{"../.quillon-teclas", std::nullopt},
                      LauncherFileRow{"/.packwiz/cache.json", std::nullopt},
                      LauncherFileRow{".packwiz/a\nb", std::nullopt},
                      LauncherFileRow{"config/.quillon-teclas", std::nullopt},
                      LauncherFileRow{"mods/a.jar", std::nullopt}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

// ---- is_packwiz_user_file -------------------------------------------------------------------------------

struct KeepRow {
  std::string path;
  bool claimed;
};

void PrintTo(const KeepRow& row, std::ostream* os) { *os << row.path; }

class KeepListTable : public ::testing::TestWithParam<KeepRow> {};

TEST_P(KeepListTable, ClaimsThePlayersFiles) {
  EXPECT_EQ(is_packwiz_user_file(GetParam().path), GetParam().claimed);
}

// options.txt counts in any folder but options.txt.bak does not, and a .log ending counts anywhere
// while a.log.jar does not. Folders such as saves count only at the top level, so config/saves/x
// is not claimed. The bare name saves is claimed while bare shaderpacks is not.
INSTANTIATE_TEST_SUITE_P(Rows, KeepListTable,
                         ::testing::Values(KeepRow{"OPTIONS.TXT", true}, KeepRow{"config\\options.txt", true},
                                           KeepRow{"logs\\latest.log", true}, KeepRow{"Saves/World/level.dat", true},
                                           KeepRow{"crash-reports/x.txt", true}, KeepRow{"mods/debug.LOG", true},
                                           KeepRow{"servers.dat_old", true}, KeepRow{"realms_persistence.json", true},
                                           KeepRow{"optionsof.txt", true}, KeepRow{"optionsshaders.txt", true},
                                           KeepRow{"resourcepacks/a.zip", true}, KeepRow{"ShaderPacks\\b.zip", true},
                                           KeepRow{"screenshots/a.png", true}, KeepRow{"saves", true},
                                           KeepRow{"shaderpacks", false}, KeepRow{"mods/a.jar", false},
                                           KeepRow{"saves.zip", false}, KeepRow{"config/saves/x", false},
                                           KeepRow{"options.txt.bak", false}, KeepRow{"mods/a.log.jar", false}),
                         [](const auto& info) { return row_name(info.param.path); });

// ---- metafile stored name and target --------------------------------------------------------------------

struct NameRow {
  std::string name;
  std::string entry;     // checked path of the index entry
  std::string filename;  // the metafile's `filename`
  std::string expected;  // "<ok> " + the target path, or the failure text
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

class MetafileNameTable : public ::testing::TestWithParam<NameRow> {};

// Only filename is set; the target path is built only when a stored name comes back, and otherwise
// the error text is compared.
TEST_P(MetafileNameTable, PlacesTheFileBesideItsMetafile) {
  PwModToml metafile;
  metafile.filename = GetParam().filename;
  auto stored = metafile_stored_name(metafile, GetParam().entry);
  // The result behaves like an expected value: it tests true when a name was stored, and otherwise
  // error() gives the failure text.
  const std::string got = stored ? "<ok> " + metafile_target_path(GetParam().entry, *stored) : stored.error();
  EXPECT_EQ(got, GetParam().expected);
}

// An empty filename keeps the metafile's own name, so mods/x.pw.toml is its own target; entry
// a/b/c.pw.toml with c-1.0.jar gives a/b/c-1.0.jar. The filename must be a single name: a slash, a
// backslash, . or .., a drive prefix or NUL refuses it with kRefused and the name as given.
INSTANTIATE_TEST_SUITE_P(
    Rows, MetafileNameTable,
    ::testing::Values(NameRow{"name in the entry folder", "mods/a.pw.toml", "a.jar", "<ok> mods/a.jar"},
                      NameRow{"empty name keeps the metafile name", "mods/x.pw.toml", "", "<ok> mods/x.pw.toml"},
                      NameRow{"top level entry", "x.pw.toml", "x.jar", "<ok> x.jar"},
                      NameRow{"deep entry", "a/b/c.pw.toml", "c-1.0.jar", "<ok> a/b/c-1.0.jar"},
                      NameRow{"climbing name", "mods/a.pw.toml", "../../evil", kRefused + "../../evil"},
                      NameRow{"absolute name", "mods/a.pw.toml", "/tmp/evil", kRefused + "/tmp/evil"},
                      NameRow{"name with a folder", "mods/a.pw.toml", "a/b", kRefused + "a/b"},
                      NameRow{"name with a backslash", "mods/a.pw.toml", "a\\b", kRefused + "a\\b"},
                      NameRow{"parent name", "mods/a.pw.toml", "..", kRefused + ".."},
                      NameRow{"dot name", "mods/a.pw.toml", ".", kRefused + "."},
                      NameRow{"drive name", "mods/a.pw.toml", "C:evil.jar", kRefused + "C:evil.jar"},
                      NameRow{"nul in the name", "mods/a.pw.toml", "a\0.jar"s, kRefused + "a\0.jar"s}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::paths_test
