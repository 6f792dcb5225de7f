#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "run_support.h"
#include "support.h"

// What the launcher keeps for itself in the game folder (the pack cache, the managed marker, the preset
// markers) is never a pack's: a pack that names it (an author who exported their own game folder ships such
// files) has that entry skipped with a WARN line before anything is downloaded, and the rest installs; no
// run writes, replaces or removes such a file.
namespace quillon::packwiz::launcher_files_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::sha256_of;
using testing::PackwizRunFixture;
using testing::kRefused;
using testing::reply_of;
using testing::row_name;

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

// A metafile at `path` that stores `filename` from a download outside the pack, "/downloads/{download}".
PackEntry metafile_entry(PackwizRunFixture& f, const std::string& path, const std::string& filename,
                         const std::string& bytes, bool flagged = false, const std::string& download = "payload.bin") {
  const std::string meta = metafile_text(filename, f.host().put_download(download, bytes), bytes);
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

// The launcher's own files as a game folder holds them before the run.
const std::map<std::string, std::string> kLaunchersFiles = {
    {".quillon-teclas", "the launcher's key marker"},
    {".quillon-performance-0.1.25", "0.1.25\n"},
    {"quillon-updater/managed-by-launcher", "QUILLON Launcher\n"},
};

struct SkipRow {
  std::string name;
  // Publishes the pack; gives the files it must install (with their bytes) besides the player's.
  std::function<std::map<std::string, std::string>(PackwizRunFixture&)> publish;
  std::vector<std::string> skipped;  // the paths the WARN lines name, in order
  std::vector<std::string> never_requested;  // pack paths (or "/downloads/..." addresses) never fetched
};

void PrintTo(const SkipRow& row, std::ostream* os) { *os << row.name; }

class LauncherFileSkipped : public ::testing::TestWithParam<SkipRow> {};

TEST_P(LauncherFileSkipped, WithAWarningWhileTheRestInstalls) {
  const SkipRow& row = GetParam();
  PackwizRunFixture f;
  place_player_files(f);
  for (const auto& [path, bytes] : kLaunchersFiles) f.write_game_file(path, bytes);
  const std::map<std::string, std::string> installed = row.publish(f);
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(std::holds_alternative<PackwizUpdated>(*result)) << reply_of(result);

  std::map<std::string, std::string> expected = kPlayerFiles;
  for (const auto& [path, bytes] : kLaunchersFiles) expected[path] = bytes;
  for (const auto& [path, bytes] : installed) expected[path] = bytes;
  expected[".packwiz/cache.json"] = f.cache_text();
  EXPECT_EQ(game_files(f), expected);
  // Only the pack's own files are managed.
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  std::vector<std::string> managed;
  for (const auto& [path, bytes] : installed) managed.push_back(path);
  std::vector<std::string> cached = cache->managed_files;
  std::sort(cached.begin(), cached.end());
  EXPECT_EQ(cached, managed);

  // One WARN line for each, naming it.
  const std::string log = f.log_text();
  std::size_t lines = 0;
  for (std::size_t at = log.find("event=launcher_file_skipped"); at != std::string::npos;
       at = log.find("event=launcher_file_skipped", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, row.skipped.size()) << log;
  std::size_t from = 0;
  for (const std::string& path : row.skipped) {
    const std::string line =
        "[WARN] [packwiz] event=launcher_file_skipped instance=quillon-cobble file=" + path + "\n";
    from = log.find(line, from);
    EXPECT_NE(from, std::string::npos) << line << log;
  }
  // Nothing of what is skipped is fetched.
  const std::vector<std::string> asked = requested(f);
  for (const std::string& path : row.never_requested) {
    const std::string wanted = path.starts_with("/") ? path : "/pack/" + path;
    EXPECT_EQ(std::count(asked.begin(), asked.end(), wanted), 0) << wanted;
  }

  // The next run of the same pack is up to date.
  const auto again = f.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<PackwizUpToDate>(*again)) << reply_of(again);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LauncherFileSkipped,
    ::testing::Values(
        SkipRow{"index entry naming the cache after an ordinary mod",
                [](PackwizRunFixture& f) {
                  f.host().publish("Cobble", "1.0.0",
                                   {plain_entry(f, "mods/a.jar", "a mod"),
                                    plain_entry(f, ".packwiz/cache.json", forged_cache())});
                  return std::map<std::string, std::string>{{"mods/a.jar", "a mod"}};
                },
                {".packwiz/cache.json"},
                {".packwiz/cache.json"}},
        SkipRow{"index entry naming the cache with a dot and backslashes",
                [](PackwizRunFixture& f) {
                  f.host().put(".packwiz/cache.json", forged_cache());
                  f.host().publish("Cobble", "1.0.0",
                                   {{".\\\\.packwiz\\\\cache.json", sha256_of(forged_cache())},
                                    plain_entry(f, "config/a.toml", "a config")});
                  return std::map<std::string, std::string>{{"config/a.toml", "a config"}};
                },
                {".packwiz/cache.json"},
                {".packwiz/cache.json"}},
        SkipRow{"an exported game folder with the launcher's markers",
                [](PackwizRunFixture& f) {
                  f.host().publish("Cobble", "1.0.0",
                                   {plain_entry(f, ".quillon-teclas", "the author's keys"),
                                    plain_entry(f, "mods/a.jar", "a mod"),
                                    plain_entry(f, ".QUILLON-PERFORMANCE-0.1.30", "0.1.30\n"),
                                    plain_entry(f, "quillon-updater/managed-by-launcher", "not ours"),
                                    plain_entry(f, "options.txt", "fov:90\n")});
                  return std::map<std::string, std::string>{{"mods/a.jar", "a mod"}, {"options.txt", "fov:90\n"}};
                },
                {".quillon-teclas", ".QUILLON-PERFORMANCE-0.1.30", "quillon-updater/managed-by-launcher"},
                {".quillon-teclas", ".QUILLON-PERFORMANCE-0.1.30", "quillon-updater/managed-by-launcher"}},
        SkipRow{"metafiles under the cache folder, flagged or named so",
                [](PackwizRunFixture& f) {
                  f.host().publish(
                      "Cobble", "1.0.0",
                      {plain_entry(f, "mods/a.jar", "a mod"),
                       metafile_entry(f, ".packwiz/cache.pw.toml", "cache.json", forged_cache()),
                       metafile_entry(f, ".packwiz/cache.toml", "cache.json", forged_cache(), true)});
                  return std::map<std::string, std::string>{{"mods/a.jar", "a mod"}};
                },
                {".packwiz/cache.pw.toml", ".packwiz/cache.toml"},
                {".packwiz/cache.pw.toml", ".packwiz/cache.toml", "/downloads/payload.bin"}},
        SkipRow{"top level metafiles storing the markers after ordinary mods",
                [](PackwizRunFixture& f) {
                  f.host().publish(
                      "Cobble", "1.0.0",
                      {plain_entry(f, "mods/a.jar", "a mod"),
                       metafile_entry(f, "mods/b.pw.toml", "b.jar", "b mod", false, "b.jar"),
                       metafile_entry(f, "keys.pw.toml", ".quillon-teclas", "0000", false, "keys.bin"),
                       metafile_entry(f, "marker.pw.toml", ".quillon-performance-0.1.25", "0.1.25\n", false,
                                      "marker.bin"),
                       metafile_entry(f, "folder.pw.toml", ".packwiz", "a file", false, "folder.bin"),
                       metafile_entry(f, "shared.pw.toml", "shared.txt", "a top level file", false, "shared.bin")});
                  return std::map<std::string, std::string>{
                      {"mods/a.jar", "a mod"}, {"mods/b.jar", "b mod"}, {"shared.txt", "a top level file"}};
                },
                {".quillon-teclas", ".quillon-performance-0.1.25", ".packwiz"},
                {"/downloads/keys.bin", "/downloads/marker.bin", "/downloads/folder.bin"}}),
    [](const auto& info) { return row_name(info.param.name); });

// A top-level metafile whose file name is no plain name is refused before any entry's file is fetched,
// whatever the spelling, even after ordinary entries: only pack.toml, index.toml and the top-level
// metafiles are asked for, and nothing is placed.
struct EarlyRefusalRow {
  std::string name;
  std::string filename;  // as the TOML text writes it
  std::string refused;
};

void PrintTo(const EarlyRefusalRow& row, std::ostream* os) { *os << row.name; }

class TopLevelMetafileRefusal : public ::testing::TestWithParam<EarlyRefusalRow> {};

TEST_P(TopLevelMetafileRefusal, BeforeAnyFileIsFetched) {
  PackwizRunFixture f;
  place_player_files(f);
  f.host().publish("Cobble", "1.0.0",
                   {plain_entry(f, "mods/a.jar", "a mod"),
                    metafile_entry(f, "ok.pw.toml", "ok.jar", "ok", false, "ok.jar"),
                    metafile_entry(f, "bad.pw.toml", GetParam().filename, "bad", false, "bad.bin")});
  f.point_at_pack();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + kRefused + GetParam().refused);
  EXPECT_EQ(requested(f), (std::vector<std::string>{"/pack/pack.toml", "/pack/index.toml", "/pack/ok.pw.toml",
                                                    "/pack/bad.pw.toml"}));
  EXPECT_EQ(game_files(f), kPlayerFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TopLevelMetafileRefusal,
    ::testing::Values(EarlyRefusalRow{"the cache by its folder", ".packwiz/cache.json", ".packwiz/cache.json"},
                      EarlyRefusalRow{"the parent folder", "..", ".."},
                      EarlyRefusalRow{"a backslash", "a\\\\b", "a\\b"},
                      EarlyRefusalRow{"a climbing name", "../outside", "../outside"}),
    [](const auto& info) { return row_name(info.param.name); });

// A pack that slips a forged cache in, then fails on a corrupt file, must not lead the next ordinary sync to
// delete the player's files the forged cache names: the forged entry is skipped, never written.
struct ForgedCacheRow {
  std::string name;
  std::function<PackEntry(PackwizRunFixture&)> forged_entry;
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
  EXPECT_EQ(reply_of(attack).rfind("error: hash corrupto para mods/corrupt.jar: ", 0), 0u) << reply_of(attack);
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
                       [](PackwizRunFixture& f) { return plain_entry(f, ".packwiz/cache.json", forged_cache()); }},
        ForgedCacheRow{"metafile",
                       [](PackwizRunFixture& f) {
                         return metafile_entry(f, ".packwiz/cache.pw.toml", "cache.json", forged_cache());
                       }},
        ForgedCacheRow{"top level metafile storing the cache folder",
                       [](PackwizRunFixture& f) { return metafile_entry(f, "cache.pw.toml", ".packwiz", "x"); }}),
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
}  // namespace quillon::packwiz::launcher_files_test
