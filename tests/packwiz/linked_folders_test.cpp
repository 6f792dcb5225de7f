// A player who shares folders between instances links mods/, config/, resourcepacks/ and shaderpacks/ (and
// options.txt) of the game folder to folders elsewhere. A pack installs, updates and removes its files there as
// in any folder, leaves the player's own files and the links as they are, and meets whatever a link may lead
// to (nowhere, a FIFO, a device, a huge file) without hanging or reading it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/beneath.h"
#include "packwiz/game_files.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::linked_folders_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::read_file;
using quillon::testing::sha256_of;
using testing::listing_by_path;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::write_file;
using testing::row_name;

// The paths below `folder` that a download left behind as a temporary.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& [path, line] : listing_by_path(folder)) {
    if (path.find(".quillon-tmp-") != std::string::npos) out.push_back(path);
  }
  return out;
}

// The links of the game folder with what they lead to.
std::map<std::string, std::string> links_of(const fs::path& game) {
  std::map<std::string, std::string> out;
  for (const auto& [path, line] : listing_by_path(game)) {
    if (line.find(" link->") != std::string::npos) out[path] = line;
  }
  return out;
}

std::string map_mod_metafile(const std::string& filename, const std::string& url, const std::string& bytes) {
  return "name = \"Map\"\nfilename = \"" + filename + "\"\nside = \"client\"\n\n[download]\nurl = \"" + url +
         "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of(bytes) +
         "\"\n\n[update]\n[update.modrinth]\nmod-id = \"MiNiMaP1\"\nversion = \"a1\"\n";
}

// One release of the pack: its plain files with their bytes, and the map mod's jar.
struct Release {
  std::string version;
  std::map<std::string, std::string> plain;
  std::string map_jar;
  std::string map_bytes;
};

void publish(PackwizRunFixture& f, const Release& release) {
  std::vector<PackEntry> entries;
  for (const auto& [path, bytes] : release.plain) {
    f.host().put(path, bytes);
    entries.push_back({path, sha256_of(bytes)});
  }
  const std::string meta =
      map_mod_metafile(release.map_jar, f.host().put_download(release.map_jar, release.map_bytes), release.map_bytes);
  f.host().put("mods/map.pw.toml", meta);
  entries.push_back({"mods/map.pw.toml", sha256_of(meta), true});
  f.host().publish("Cobble", release.version, entries);
}

TEST(LinkedFolders, TwoReleasesInstallThroughThePlayersLinks) {
  PackwizRunFixture f;
  // The player's shared folders, each with a file of the player's, and the options file shared by instances.
  const fs::path shared = f.home().data_dir() / "shared";
  write_file(shared / "mods/players-own.jar", "the player's own mod");
  write_file(shared / "config/players.cfg", "the player's settings");
  write_file(shared / "resourcepacks/Mine.zip", "the player's resource pack");
  write_file(shared / "shaderpacks/MyShader.zip", "the player's shader");
  write_file(shared / "options.txt", "fov:70\n");
  fs::create_directories(f.game());
  for (const std::string folder : {"mods", "config", "resourcepacks", "shaderpacks"}) {
    fs::create_directory_symlink(shared / folder, f.game() / folder);
  }
  fs::create_symlink(shared / "options.txt", f.game() / "options.txt");
  const std::map<std::string, std::string> links = links_of(f.game());
  ASSERT_EQ(links.size(), 5u);
  const std::map<std::string, std::string> players = listing_by_path(shared);

  // What the shared folders must hold after a release: the player's entries as they were, the pack's files
  // with their digests, nothing else; the links as they were; no temporary anywhere.
  const auto check = [&](const std::map<std::string, std::string>& pack_files) {
    const std::map<std::string, std::string> now = listing_by_path(shared);
    std::set<std::string> expected_paths;
    for (const auto& [path, line] : players) {
      expected_paths.insert(path);
      if (!pack_files.contains(path)) {
        EXPECT_EQ(now.count(path) ? now.at(path) : "gone", line) << path;
      }
    }
    for (const auto& [path, bytes] : pack_files) {
      expected_paths.insert(path);
      EXPECT_EQ(sha256_of(read_file(shared / path)), sha256_of(bytes)) << path;
    }
    std::set<std::string> paths;
    for (const auto& [path, line] : now) paths.insert(path);
    EXPECT_EQ(paths, expected_paths);
    EXPECT_EQ(links_of(f.game()), links);
    EXPECT_EQ(temporaries(shared), std::vector<std::string>{});
    EXPECT_EQ(temporaries(f.game()), std::vector<std::string>{});
  };

  const Release first{"1.0.0",
                      {{"resourcepacks/Faithful.zip", "faithful v1"},
                       {"shaderpacks/Complementary.zip", "complementary v1"},
                       {"config/sodium.json", "{\"v\":1}"},
                       {"options.txt", "lang:es_es\nfov:90\n"}},
                      "map-1.0.jar",
                      "map v1"};
  publish(f, first);
  f.point_at_pack();
  const auto one = f.run();
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*one)) << reply_of(one);
  EXPECT_EQ(std::get<PackwizUpdated>(*one).downloaded.size(), 5u);
  check({{"resourcepacks/Faithful.zip", "faithful v1"},
         {"shaderpacks/Complementary.zip", "complementary v1"},
         {"config/sodium.json", "{\"v\":1}"},
         {"options.txt", "lang:es_es\nfov:90\n"},
         {"mods/map-1.0.jar", "map v1"}});

  // The next release renames the mod's jar, updates the rest and drops the resource pack.
  const Release second{"1.1.0",
                       {{"shaderpacks/Complementary.zip", "complementary v2"},
                        {"config/sodium.json", "{\"v\":2}"},
                        {"options.txt", "lang:es_es\nfov:100\n"}},
                       "map-1.1.jar",
                       "map v2"};
  publish(f, second);
  const auto two = f.run();
  ASSERT_TRUE(two) << two.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*two)) << reply_of(two);
  EXPECT_EQ(std::get<PackwizUpdated>(*two).removed, (std::vector<std::string>{"mods/map-1.0.jar"}));
  check({{"resourcepacks/Faithful.zip", "faithful v1"},  // dropped, but resource packs are the player's to keep
         {"shaderpacks/Complementary.zip", "complementary v2"},
         {"config/sodium.json", "{\"v\":2}"},
         {"options.txt", "lang:es_es\nfov:100\n"},
         {"mods/map-1.1.jar", "map v2"}});

  const auto again = f.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*again)) << reply_of(again);
}

// A game folder that is itself a link (the player moved the instance's game to another drive) is the game
// folder: the pack installs there, and the next run finds it up to date.
TEST(LinkedFolders, AGameFolderThatIsALinkWorks) {
  PackwizRunFixture f;
  const fs::path moved = f.home().data_dir() / "other-drive" / "game";
  fs::create_directories(moved);
  fs::create_directories(f.instance());
  fs::create_directory_symlink(moved, f.game());
  f.host().put("mods/a.jar", "a mod");
  f.host().put("config/a.toml", "a config");
  f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a mod")}, {"config/a.toml", sha256_of("a config")}});
  f.point_at_pack();

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(fs::is_symlink(f.game()));
  EXPECT_EQ(read_file(moved / "mods/a.jar"), "a mod");
  EXPECT_EQ(read_file(moved / "config/a.toml"), "a config");
  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*second)) << reply_of(second);
}

// A file the pack dropped behind a linked folder whose drive is not plugged in cannot be removed yet: the run
// names the folder and keeps the old cache, so the file goes once the drive is back.
TEST(LinkedFolders, ADroppedFileBehindAnUnpluggedLinkGoesOnceItIsBack) {
  PackwizRunFixture f;
  const fs::path drive = f.home().data_dir() / "drive";
  write_file(drive / "config/players.cfg", "the player's settings");
  fs::create_directories(f.game());
  fs::create_directory_symlink(drive / "config", f.game() / "config");
  f.host().put("mods/a.jar", "a mod");
  f.host().put("config/old.cfg", "old settings");
  f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a mod")}, {"config/old.cfg", sha256_of("old settings")}});
  f.point_at_pack();
  ASSERT_TRUE(f.run());
  EXPECT_EQ(read_file(drive / "config/old.cfg"), "old settings");

  // The next release drops the file and brings a new one: nothing of it is fetched or placed while the old
  // file can be neither checked nor removed.
  f.host().put("mods/b.jar", "b mod");
  f.host().publish("Cobble", "1.1.0", {{"mods/a.jar", sha256_of("a mod")}, {"mods/b.jar", sha256_of("b mod")}});
  fs::rename(drive, f.home().data_dir() / "drive-away");
  const auto unplugged = f.run();
  ASSERT_FALSE(unplugged);
  EXPECT_EQ(unplugged.error(), std::string(files::kLinkLeadsNowhereText) + "config");
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_EQ(f.host().hits("mods/b.jar"), 0u);
  EXPECT_FALSE(fs::exists(f.game() / "mods/b.jar"));

  fs::rename(f.home().data_dir() / "drive-away", drive);
  const auto back = f.run();
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*back)) << reply_of(back);
  EXPECT_EQ(std::get<PackwizUpdated>(*back).removed, (std::vector<std::string>{"config/old.cfg"}));
  EXPECT_FALSE(fs::exists(drive / "config/old.cfg"));
  EXPECT_EQ(read_file(drive / "config/players.cfg"), "the player's settings");
  EXPECT_TRUE(fs::is_symlink(f.game() / "config"));
}

// The temporaries an interrupted download left in a linked folder are swept as in any folder, but only the
// launcher's own, and never one that a writer still holds: a folder shared with another instance may hold that
// instance's download in progress.
TEST(LinkedFolders, LeftoverSweepsReachLinkedFoldersButNotAHeldTemporary) {
  PackwizRunFixture f;
  const fs::path shared = f.home().data_dir() / "shared";
  const std::string leftover = ".old.jar.quillon-tmp-0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b10";
  const std::string look_alike = ".old.jar.quillon-tmp-not-a-uuid";
  write_file(shared / "mods" / leftover, std::string(1024 * 1024, 'x'));
  write_file(shared / "mods" / look_alike, "the player's");
  write_file(shared / "config" / leftover, "a leftover in a folder of the last release's files");
  fs::create_directories(f.game());
  fs::create_directory_symlink(shared / "mods", f.game() / "mods");
  fs::create_directory_symlink(shared / "config", f.game() / "config");
  // Another instance's run, writing into the shared folder right now.
  auto entry = files::open_entry_beneath(shared, "mods/other.jar", false, files::Links::refuse);
  ASSERT_TRUE(entry) << entry.error();
  auto held = files::StagedFile::create(std::move(entry).value(),
                                        ".other.jar.quillon-tmp-6f1d2c3b-4a5e-4f70-8192-a3b4c5d6e7f8");
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(write_all(held->fd(), "another instance's download"));
  f.write_cache("old", {"config/old.cfg"});
  publish(f, {"1.0.0", {{"config/a.toml", "a config"}}, "map.jar", "map"});
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(shared / "mods/map.jar"), "map");
  EXPECT_FALSE(fs::exists(shared / "mods" / leftover));
  EXPECT_FALSE(fs::exists(shared / "config" / leftover));
  EXPECT_EQ(read_file(shared / "mods" / look_alike), "the player's");
  EXPECT_EQ(read_file(shared / "mods" / held->temporary()), "another instance's download");
  ASSERT_EQ(held->commit(true), 0);
  EXPECT_EQ(read_file(shared / "mods/other.jar"), "another instance's download");
}

// What a linked config folder (or a shaderpacks link) may hold where the pack's file goes. `shared` holds the
// folders config/ and shaderpacks/ lead to; the pack lists config/x.cfg, then shaderpacks/s.zip.
struct HazardRow {
  std::string name;
  std::function<void(const fs::path& game, const fs::path& shared)> setup;
  std::string expected;             // "<ok>", or the failure text
  std::vector<std::string> placed;  // the pack's files that then hold the pack's bytes in `shared`
};

void PrintTo(const HazardRow& row, std::ostream* os) { *os << row.name; }

class WhatALinkLeadsTo : public ::testing::TestWithParam<HazardRow> {};

TEST_P(WhatALinkLeadsTo, NeitherHangsNorIsReadNorCreatesAnything) {
  const HazardRow& row = GetParam();
  PackwizRunFixture f;
  const fs::path shared = f.home().data_dir() / "shared";
  write_file(shared / "config/players.cfg", "the player's settings");
  write_file(shared / "shaderpacks/MyShader.zip", "the player's shader");
  fs::create_directories(f.game());
  row.setup(f.game(), shared);
  for (const std::string folder : {"config", "shaderpacks"}) {
    if (!fs::exists(fs::symlink_status(f.game() / folder))) {
      fs::create_directory_symlink(shared / folder, f.game() / folder);
    }
  }
  const std::map<std::string, std::string> pack = {{"config/x.cfg", "the pack's settings"},
                                                   {"shaderpacks/s.zip", "a shader"}};
  for (const auto& [path, bytes] : pack) f.host().put(path, bytes);
  f.host().publish("Cobble", "1.0.0",
                   {{"config/x.cfg", sha256_of(pack.at("config/x.cfg"))},
                    {"shaderpacks/s.zip", sha256_of(pack.at("shaderpacks/s.zip"))}});
  f.point_at_pack();
  const std::map<std::string, std::string> game_before = listing_by_path(f.game());
  std::map<std::string, std::string> shared_expected = listing_by_path(shared);

  const auto result = f.run();

  EXPECT_EQ(result ? "<ok>" : result.error(), row.expected);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(0644 & ~mask));
  for (const std::string& path : row.placed) shared_expected[path] = std::string(mode) + " file=" + pack.at(path);
  EXPECT_EQ(listing_by_path(shared), shared_expected);
  std::map<std::string, std::string> game_after = listing_by_path(f.game());
  game_after.erase(".packwiz");
  game_after.erase(".packwiz/cache.json");
  EXPECT_EQ(game_after, game_before);
  EXPECT_FALSE(fs::exists(f.home().data_dir() / "unplugged")) << "nothing is created where a link leads nowhere";
  if (!result) {
    EXPECT_EQ(f.host().hits(row.placed.empty() ? "config/x.cfg" : "shaderpacks/s.zip"), 0u)
        << "nothing is fetched for a file that cannot be placed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WhatALinkLeadsTo,
    ::testing::Values(
        HazardRow{"shaderpacks linked to a drive not plugged in",
                  [](const fs::path& game, const fs::path& shared) {
                    fs::create_directory_symlink(shared.parent_path() / "unplugged", game / "shaderpacks");
                  },
                  std::string(files::kLinkLeadsNowhereText) + "shaderpacks",
                  {"config/x.cfg"}},
        HazardRow{"a fifo at the pack file's name",
                  [](const fs::path&, const fs::path& shared) {
                    ASSERT_EQ(::mkfifo((shared / "config/x.cfg").c_str(), 0644), 0);
                  },
                  "<ok>",
                  {"config/x.cfg", "shaderpacks/s.zip"}},
        HazardRow{"a link to a device at the pack file's name",
                  [](const fs::path&, const fs::path& shared) {
                    fs::create_symlink("/dev/zero", shared / "config/x.cfg");
                  },
                  std::string(files::kFileLinkLeadsNowhereText) + "config/x.cfg",
                  {}},
        HazardRow{"a sparse file larger than any pack file at its name",
                  [](const fs::path&, const fs::path& shared) {
                    // Reading a terabyte would never end; it must not be read at all.
                    const int fd = ::open((shared / "config/x.cfg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    ASSERT_GE(fd, 0);
                    const bool grown = ::ftruncate(fd, off_t{1} << 40) == 0 ||
                                       ::ftruncate(fd, static_cast<off_t>(kMaxPackFileBytes + 1)) == 0;
                    ::close(fd);
                    ASSERT_TRUE(grown);
                  },
                  "<ok>",
                  {"config/x.cfg", "shaderpacks/s.zip"}}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::linked_folders_test
