// Modpack files named as long as a file system allows are placed and replaced like any other, the temporaries of
// an interrupted placement are known by their form (the shortened one and the one earlier launchers wrote) and
// nothing else is taken for one, and a name no file system takes ends the run before anything is fetched.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "files/temporary_name.h"
#include "local_state_support.h"
#include "modpack/sync.h"
#include "modpack/update_steps.h"
#include "support.h"
#include "update_support.h"

namespace quillon::modpack::long_names_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using testing::contents;
using testing::outcome;
using testing::PackFile;
using testing::pack_files_below;
using testing::PackServer;
using testing::row_name;

using testing::kId;
constexpr std::string_view kUuid = "0b5a6c8e-2f4d-4c1a-9e3b-7d2f1a6c5e40";

std::string long_name(const std::string& unit, std::size_t bytes) { return ::quillon::testing::long_file_name(unit, bytes); }

// A file of a version served under a short plain name: the address never holds the long one.
PackFile served(PackServer& server, const std::string& path, const std::string& bytes) {
  static int served_files = 0;
  const std::string name = "long-" + std::to_string(++served_files);
  return {path, bytes, {{"type", "url"}, {"url", server.backend.add_file(name, bytes)}}};
}

std::set<std::string> names_in(const fs::path& folder) {
  const std::vector<std::string> names = ::quillon::testing::names_in_folder(folder);
  return {names.begin(), names.end()};
}

class LongModpackNames : public ::testing::Test {
 protected:
  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, server.settings());
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path instance = home.data_dir() / "instances" / kId;
  fs::path game = instance / "game";
  fs::path modpack = instance / "modpack";
};

struct PlacedRow {
  std::string name;
  std::string file;  // 240 bytes
  bool shared = false;  // a second path with the same content, so the long-named one gets a copy, never the object
  bool linked = false;  // mods/ is the player's link to a folder outside the instance
};
void PrintTo(const PlacedRow& row, std::ostream* os) { *os << row.name; }

class LongModpackPlacement : public LongModpackNames, public ::testing::WithParamInterface<PlacedRow> {};

// 240 bytes: a placement's temporary would be 290. A first install renames the object there at once; an update
// goes through the shortened temporary, as does a copy of an object another path takes.
TEST_P(LongModpackPlacement, InstallsAndUpdatesWithNothingLeftBeside) {
  const PlacedRow& row = GetParam();
  ASSERT_EQ(row.file.size(), 240u);
  const std::string path = "mods/" + row.file;
  const fs::path mods = row.linked ? home.data_dir() / "shared-mods" : game / "mods";
  if (row.linked) {
    fs::create_directories(mods);
    fs::create_directories(game);
    fs::create_directory_symlink(mods, game / "mods");
  }
  const auto version = [&](const std::string& bytes) {
    std::vector<PackFile> files{served(server, path, bytes)};
    if (row.shared) files.push_back(served(server, "mods/z-copy.jar", bytes));
    return files;
  };
  std::vector<PackFile> files = version("first");
  server.publish("1.0.0", 1, files);
  EXPECT_EQ(outcome(sync()).rfind(R"({"estado":"actualizado")", 0), 0u);
  for (const PackFile& f : files) EXPECT_EQ(read_file(game / f.path), f.bytes) << f.path;

  files = version("second, replacing the first");
  server.publish("1.1.0", 2, files);
  const ModpackSyncResult second = sync();
  EXPECT_EQ(outcome(second).rfind(R"({"estado":"actualizado","version":"1.1.0","descargados":)" +
                                      std::string(row.shared ? "2" : "1"),
                                  0),
            0u)
      << outcome(second);
  for (const PackFile& f : files) EXPECT_EQ(read_file(game / f.path), f.bytes) << f.path;
  const std::set<std::string> expected = row.shared ? std::set<std::string>{row.file, "z-copy.jar"}
                                                     : std::set<std::string>{row.file};
  EXPECT_EQ(names_in(mods), expected);
  EXPECT_EQ(fs::is_symlink(game / "mods"), row.linked);
  EXPECT_TRUE(read_modpack_local_state(modpack).files.contains(path));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongModpackPlacement,
    ::testing::Values(PlacedRow{"ascii", long_name("a", 240)},
                      PlacedRow{"three byte characters", long_name("\xE2\x82\xAC", 240)},
                      PlacedRow{"four byte characters copied from a shared object", long_name("\xF0\x9F\x8E\xAE", 240), true},
                      PlacedRow{"into a folder the player linked", long_name("\xC3\xB1", 240), false, true}),
    [](const ::testing::TestParamInfo<PlacedRow>& info) { return row_name(info.param.name); });

// The next placement into the folder takes the temporaries an interrupted one left, of every form a launcher
// wrote, and nothing the player keeps there.
TEST_F(LongModpackNames, LeftoversOfEveryFormGoAndLookAlikesStay) {
  const std::string file = long_name("\xE2\x82\xAC", 240);
  server.publish("1.0.0", 1, {served(server, "mods/" + file, "first")});
  ASSERT_TRUE(sync());
  const std::vector<std::string> leftovers{files::temporary_name(file, files::kPlacementForm, kUuid),
                                           files::temporary_name(long_name("b", 250), files::kPlacementForm, kUuid),
                                           ".a.jar." + std::string(kUuid) + ".quillon-tmp", ".a.jar.Ab3xYz.quillon-tmp"};
  const std::vector<std::string> kept{".diary.txt.(2024).quillon-tmp", ".a.jar.Ab3x-z.quillon-tmp", "a.jar.Ab3xYz.quillon-tmp"};
  for (const std::string& name : leftovers) testing::write_text(game / "mods" / name, "half");
  for (const std::string& name : kept) testing::write_text(game / "mods" / name, "the player's");

  server.publish("1.1.0", 2, {served(server, "mods/" + file, "second")});
  ASSERT_TRUE(sync());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(file);
  EXPECT_EQ(names_in(game / "mods"), expected);
  EXPECT_EQ(read_file(game / "mods" / file), "second");
}

struct LeftoverRow {
  std::string name;
  std::string candidate;
  bool leftover = false;
};
void PrintTo(const LeftoverRow& row, std::ostream* os) { *os << row.name; }

class PlacementLeftoverNames : public ::testing::TestWithParam<LeftoverRow> {};

TEST_P(PlacementLeftoverNames, OnlyWhatALauncherWrote) {
  EXPECT_EQ(is_placement_leftover(GetParam().candidate), GetParam().leftover);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlacementLeftoverNames,
    ::testing::Values(
        LeftoverRow{"uuid form", ".a.jar." + std::string(kUuid) + ".quillon-tmp", true},
        LeftoverRow{"shortened uuid form", files::temporary_name(long_name("n", 255), files::kPlacementForm, kUuid), true},
        LeftoverRow{"earlier six letters and digits", ".a.jar.Ab3xYz.quillon-tmp", true},
        LeftoverRow{"earlier form of a one letter name", ".a.012345.quillon-tmp", true},
        LeftoverRow{"a player's year in brackets", ".diary.txt.(2024).quillon-tmp", false},
        LeftoverRow{"six characters with a hyphen", ".a.jar.Ab3x-z.quillon-tmp", false},
        LeftoverRow{"six characters with a non ASCII letter", ".a.jar.Ab3x\xC3\xB1.quillon-tmp", false},
        LeftoverRow{"seven characters", ".a.jar.Ab3xYzq.quillon-tmp", false},
        LeftoverRow{"no name before the six", "..Ab3xYz.quillon-tmp", false},
        LeftoverRow{"no leading dot", "a.jar.Ab3xYz.quillon-tmp", false},
        LeftoverRow{"something after the suffix", ".a.jar.Ab3xYz.quillon-tmp.bak", false},
        LeftoverRow{"a uuid without its last digit", ".a.jar." + std::string(kUuid.substr(0, 35)) + ".quillon-tmp", false}),
    [](const ::testing::TestParamInfo<LeftoverRow>& info) { return row_name(info.param.name); });

// A new version naming a file of 256 bytes (a name, or a folder on its way): the run ends with the sentence
// naming it before anything is downloaded, and the installed version stays as it was, files and state.
TEST_F(LongModpackNames, ANameNoFileSystemTakesEndsTheRunBeforeAnythingIsFetched) {
  const std::vector<PackFile> installed{served(server, "mods/a.jar", "a")};
  server.publish("1.0.0", 1, installed);
  ASSERT_TRUE(sync());
  const std::string state = read_file(modpack / "estado.json");

  for (const std::string& path : {"mods/" + long_name("l", 256), "config/" + std::string(256, 'd') + "/x.txt"}) {
    SCOPED_TRACE(path);
    server.publish("1.1.0", 2, {served(server, "mods/a.jar", "a, changed"), served(server, path, "long")});
    const std::size_t downloads = server.download_count();
    EXPECT_EQ(outcome(sync()), "error: " + std::string(files::kNameTooLongText) + path);
    EXPECT_EQ(server.download_count(), downloads);
    EXPECT_EQ(pack_files_below(game), contents(installed));
    EXPECT_EQ(read_file(modpack / "estado.json"), state);
  }
}

}  // namespace
}  // namespace quillon::modpack::long_names_test
