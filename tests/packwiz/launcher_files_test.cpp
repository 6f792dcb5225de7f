#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "run_support.h"
#include "support.h"

// What the launcher keeps for itself in the game folder (the pack cache, the managed marker, the preset
// markers) is never a pack's: a pack that names it is refused before anything of it is downloaded, and no
// run removes it as an obsolete file.
namespace quillon::packwiz {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::sha256_of;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

const std::string kRefused = "ruta con componentes no permitidos: ";

// Every regular file below the game folder with its content.
std::map<std::string, std::string> game_files(const PackwizRunFixture& f) {
  std::map<std::string, std::string> out;
  if (!fs::exists(f.game())) return out;
  for (const auto& entry : fs::recursive_directory_iterator(f.game())) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), f.game()).generic_string()] = quillon::testing::read_file(entry.path());
    }
  }
  return out;
}

// The paths the pack host was asked for, in order.
std::vector<std::string> requested(PackwizRunFixture& f) {
  std::vector<std::string> out;
  for (const auto& request : f.host().requests()) out.push_back(request.path);
  return out;
}

// A cache the way a forged one reads: a valid record whose managed files are the player's own.
std::string forged_cache() {
  return serialize_packwiz_cache({"Forged", "0", "forged", {"mods/player.jar", "config/player.cfg"},
                                  "2025-01-01T00:00:00+00:00", kPackReading});
}

std::string metafile_text(const std::string& filename, const std::string& url, const std::string& bytes) {
  return "name = \"x\"\nfilename = \"" + filename + "\"\nside = \"both\"\n\n[download]\nurl = \"" + url +
         "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of(bytes) + "\"\n";
}

// A metafile at `path` that stores `filename` from a download outside the pack.
PackEntry metafile_entry(PackwizRunFixture& f, const std::string& path, const std::string& filename,
                         const std::string& bytes, bool flagged = false) {
  const std::string meta = metafile_text(filename, f.host().put_download("payload.bin", bytes), bytes);
  f.host().put(path, meta);
  return {path, sha256_of(meta), flagged};
}

PackEntry plain_entry(PackwizRunFixture& f, const std::string& path, const std::string& bytes) {
  f.host().put(path, bytes);
  return {path, sha256_of(bytes)};
}

void place_player_files(PackwizRunFixture& f) {
  f.write_game_file("mods/player.jar", "the player's mod");
  f.write_game_file("config/player.cfg", "the player's settings");
}

const std::map<std::string, std::string> kPlayerFiles = {{"config/player.cfg", "the player's settings"},
                                                         {"mods/player.jar", "the player's mod"}};

struct RefusalRow {
  std::string name;
  // Publishes the pack; gives the entry files the run may fetch besides pack.toml and index.toml.
  std::function<std::vector<std::string>(PackwizRunFixture&)> publish;
  std::string expected;
};

void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

class LauncherFileRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(LauncherFileRefusal, RefusedWithNothingDownloadedOrPlaced) {
  PackwizRunFixture f;
  place_player_files(f);
  const std::vector<std::string> read = GetParam().publish(f);
  f.point_at_pack();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + GetParam().expected);
  std::vector<std::string> expected_requests = {"/pack/pack.toml", "/pack/index.toml"};
  for (const std::string& path : read) expected_requests.push_back("/pack/" + path);
  EXPECT_EQ(requested(f), expected_requests);
  EXPECT_EQ(game_files(f), kPlayerFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherFileRefusal,
    ::testing::Values(
        RefusalRow{"index entry naming the cache after an ordinary mod",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {plain_entry(f, "mods/a.jar", "a mod"),
                                       plain_entry(f, ".packwiz/cache.json", forged_cache())});
                     return std::vector<std::string>{};
                   },
                   kRefused + ".packwiz/cache.json"},
        RefusalRow{"index entry naming the cache with a dot and backslashes",
                   [](PackwizRunFixture& f) {
                     f.host().put(".packwiz/cache.json", forged_cache());
                     f.host().publish("Cobble", "1.0.0", {{".\\\\.packwiz\\\\cache.json", sha256_of(forged_cache())}});
                     return std::vector<std::string>{};
                   },
                   kRefused + ".\\.packwiz\\cache.json"},
        RefusalRow{"index entry naming the managed marker",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {plain_entry(f, "quillon-updater/managed-by-launcher", "not ours")});
                     return std::vector<std::string>{};
                   },
                   kRefused + "quillon-updater/managed-by-launcher"},
        RefusalRow{"index entry naming the key preset's marker",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0", {plain_entry(f, ".quillon-teclas", "0000")});
                     return std::vector<std::string>{};
                   },
                   kRefused + ".quillon-teclas"},
        RefusalRow{"metafile under the cache folder storing the cache",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {plain_entry(f, "mods/a.jar", "a mod"),
                                       metafile_entry(f, ".packwiz/cache.pw.toml", "cache.json", forged_cache())});
                     return std::vector<std::string>{};
                   },
                   kRefused + ".packwiz/cache.pw.toml"},
        RefusalRow{"flagged metafile under the cache folder",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {metafile_entry(f, ".packwiz/cache.toml", "cache.json", forged_cache(), true)});
                     return std::vector<std::string>{};
                   },
                   kRefused + ".packwiz/cache.toml"},
        RefusalRow{"metafile storing the performance marker",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {metafile_entry(f, "marker.pw.toml", ".quillon-performance-0.1.25", "0.1.25\n")});
                     return std::vector<std::string>{"marker.pw.toml"};
                   },
                   kRefused + ".quillon-performance-0.1.25"},
        RefusalRow{"metafile storing the key preset's marker after an ordinary mod",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0",
                                      {plain_entry(f, "mods/a.jar", "a mod"),
                                       metafile_entry(f, "mods/b.pw.toml", "b.jar", "b mod"),
                                       metafile_entry(f, "keys.pw.toml", ".quillon-teclas", "0000")});
                     return std::vector<std::string>{"keys.pw.toml"};
                   },
                   kRefused + ".quillon-teclas"},
        RefusalRow{"metafile storing a file in the cache folder's place",
                   [](PackwizRunFixture& f) {
                     f.host().publish("Cobble", "1.0.0", {metafile_entry(f, "x.pw.toml", ".packwiz", "a file")});
                     return std::vector<std::string>{"x.pw.toml"};
                   },
                   kRefused + ".packwiz"}),
    [](const auto& info) { return row_name(info.param.name); });

// A pack that slips a forged cache in, then fails on a corrupt file, must not lead the next ordinary sync to
// delete the player's files the forged cache names.
struct ForgedCacheRow {
  std::string name;
  std::function<PackEntry(PackwizRunFixture&)> forged_entry;
  std::string refused;
};

void PrintTo(const ForgedCacheRow& row, std::ostream* os) { *os << row.name; }

class ForgedCache : public ::testing::TestWithParam<ForgedCacheRow> {};

TEST_P(ForgedCache, ThePlayersFilesOutliveTheAttackAndTheNextSync) {
  PackwizRunFixture f;
  place_player_files(f);
  f.host().put("mods/corrupt.jar", "not what the index says");
  f.host().publish("Attack", "1.0.0",
                   {GetParam().forged_entry(f), {"mods/corrupt.jar", sha256_of("other bytes")}});
  f.point_at_pack();

  const auto attack = f.run();
  EXPECT_EQ(reply_of(attack), "error: " + kRefused + GetParam().refused);
  EXPECT_FALSE(fs::exists(packwiz_cache_path(f.game())));

  f.host().publish("Cobble", "2.0.0", {plain_entry(f, "mods/ordinary.jar", "an ordinary mod")});
  const auto ordinary = f.run();
  ASSERT_TRUE(ordinary) << ordinary.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*ordinary)) << reply_of(ordinary);
  EXPECT_TRUE(std::get<PackwizUpdated>(*ordinary).removed.empty());
  std::map<std::string, std::string> expected = kPlayerFiles;
  expected["mods/ordinary.jar"] = "an ordinary mod";
  expected[".packwiz/cache.json"] = f.cache_text();
  EXPECT_EQ(game_files(f), expected);
  EXPECT_NE(f.cache_text().find("\"mods/ordinary.jar\""), std::string::npos) << f.cache_text();
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ForgedCache,
    ::testing::Values(
        ForgedCacheRow{"index entry",
                       [](PackwizRunFixture& f) { return plain_entry(f, ".packwiz/cache.json", forged_cache()); },
                       ".packwiz/cache.json"},
        ForgedCacheRow{"metafile",
                       [](PackwizRunFixture& f) {
                         return metafile_entry(f, ".packwiz/cache.pw.toml", "cache.json", forged_cache());
                       },
                       ".packwiz/cache.pw.toml"}),
    [](const auto& info) { return row_name(info.param.name); });

// An old cache may name the launcher's own files (one written before they were refused, or a forged one):
// they are never removed as obsolete, while the pack's own old file goes.
TEST(LauncherFiles, AnOldCacheNamingThemRemovesNoneOfThem) {
  PackwizRunFixture f;
  const std::map<std::string, std::string> launchers = {
      {".packwiz/notes.txt", "kept by the launcher"},
      {".quillon-performance-0.1.25", "0.1.25\n"},
      {".quillon-teclas", std::string(64, 'a')},
      {"quillon-updater/managed-by-launcher", "QUILLON Launcher\n"},
  };
  std::vector<std::string> cached = {"mods/old.jar"};
  for (const auto& [path, bytes] : launchers) {
    f.write_game_file(path, bytes);
    cached.push_back(path);
  }
  f.write_game_file("mods/old.jar", "the pack's old mod");
  f.write_cache("old", cached);
  f.host().publish("Cobble", "2.0.0", {plain_entry(f, "mods/new.jar", "the pack's new mod")});
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*result)) << reply_of(result);
  EXPECT_EQ(std::get<PackwizUpdated>(*result).removed, (std::vector<std::string>{"mods/old.jar"}));
  for (const auto& [path, bytes] : launchers) EXPECT_EQ(f.game_file(path), bytes) << path;
  EXPECT_FALSE(f.game_file("mods/old.jar"));
}

// Names that only look like the launcher's are a pack's like any other: installed, managed, up to date.
TEST(LauncherFiles, LookAlikeNamesOfAPublishedPackInstall) {
  PackwizRunFixture f;
  const std::map<std::string, std::string> plain = {
      {"packwiz/readme.txt", "about the pack"},
      {".packwiz-notes.txt", "notes"},
      {"config/.packwiz/settings.json", "{}"},
      {"config/.quillon-teclas", "a mod's own file"},
      {"config/quillon-updater/managed-by-launcher", "a mod's own file"},
  };
  std::vector<PackEntry> entries;
  for (const auto& [path, bytes] : plain) entries.push_back(plain_entry(f, path, bytes));
  entries.push_back(metafile_entry(f, "mods/engine.pw.toml", "quillon_motor-1.0.jar", "engine jar"));
  f.host().publish("Cobble", "1.0.0", entries);
  f.point_at_pack();

  const auto first = f.run();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*first)) << reply_of(first);
  EXPECT_EQ(std::get<PackwizUpdated>(*first).downloaded.size(), plain.size() + 1);
  for (const auto& [path, bytes] : plain) EXPECT_EQ(f.game_file(path), bytes) << path;
  EXPECT_EQ(f.game_file("mods/quillon_motor-1.0.jar"), "engine jar");

  const auto second = f.run();
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*second)) << reply_of(second);
}

}  // namespace
}  // namespace quillon::packwiz
