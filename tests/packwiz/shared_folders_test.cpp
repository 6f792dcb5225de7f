// Folders shared between instances, and links the player changes under a pack: another instance's release
// removes a file both packs list, a linked folder's drive is not plugged in, a linked folder is pointed at
// another folder, a link leads back into the player's worlds or the launcher's own files. A pack is up to date
// only while its files are there, removes behind a link only what it placed there, and judges a path by where
// the player's links lead it.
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

#include "fakes/drives.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::shared_folders_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::FakePackwizHost;
using quillon::testing::PackEntry;
using quillon::testing::read_file;
using quillon::testing::sha256_of;
using testing::listing_by_path;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::write_file;
using testing::row_name;

// One release of plain files on `host`, those named in `preserved` with `preserve = true`.
void publish(FakePackwizHost& host, const std::string& version, const std::map<std::string, std::string>& files,
             const std::set<std::string>& preserved = {}) {
  std::vector<PackEntry> entries;
  for (const auto& [path, bytes] : files) {
    host.put(path, bytes);
    entries.push_back({path, sha256_of(bytes), false, preserved.contains(path)});
  }
  host.publish("Cobble", version, entries);
}

const PackwizUpdated* updated(const Outcome<PackwizSyncOutcome>& result) {
  return result ? std::get_if<PackwizUpdated>(&*result) : nullptr;
}

bool up_to_date(const Outcome<PackwizSyncOutcome>& result) {
  return result && std::holds_alternative<PackwizUpToDate>(*result);
}

// How many times `line` stands in the log.
std::size_t count_of(const std::string& log, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

// The cache as a reading-3 launcher wrote it: no digests of the files it placed.
void make_cache_older(const fs::path& game) {
  std::optional<PackwizCache> cache = load_packwiz_cache(game);
  ASSERT_TRUE(cache);
  cache->reading = 3;
  cache->placed_digests.clear();
  std::ofstream(packwiz_cache_path(game), std::ios::binary | std::ios::trunc) << serialize_packwiz_cache(*cache);
}

// Two instances link mods/ and config/ to one shared folder, each synced from its own pack, both listing
// mods/common.jar. When one release drops the jar, that pack removes it (it placed it); the other instance's
// next sync finds its pack incomplete and brings the jar back, then is up to date again, and so is the first.
TEST(SharedFolders, AJarOneReleaseDropsIsBroughtBackForTheOtherInstance) {
  PackwizRunFixture a;
  FakePackwizHost host_b;
  const fs::path shared = a.home().data_dir() / "shared";
  const fs::path game_b = a.home().data_dir() / "instances" / "quillon-rpg" / "game";
  for (const fs::path& game : {a.game(), game_b}) {
    fs::create_directories(game);
    for (const std::string folder : {"mods", "config"}) {
      fs::create_directories(shared / folder);
      fs::create_directory_symlink(shared / folder, game / folder);
    }
  }
  write_file(shared / "mods/players-own.jar", "the player's own mod");
  const auto sync_b = [&] { return sync_packwiz_pack({}, "quillon-rpg", host_b.pack_url(), game_b, a.settings()); };

  publish(a.host(), "1.0.0", {{"mods/common.jar", "common"}, {"mods/a.jar", "a"}, {"config/a.cfg", "a settings"}});
  publish(host_b, "1.0.0",
          {{"mods/common.jar", "common"}, {"mods/b.jar", "b"}, {"config/b.cfg", "b settings"},
           {"config/common.cfg", "shared settings"}});
  a.point_at_pack();
  ASSERT_TRUE(updated(a.run()));
  ASSERT_TRUE(updated(sync_b()));
  const auto settled = sync_b();
  ASSERT_TRUE(up_to_date(settled)) << reply_of(settled);
  EXPECT_EQ(std::get<PackwizUpToDate>(*settled).unchanged, 4u);

  publish(a.host(), "1.1.0", {{"mods/a.jar", "a"}, {"config/a.cfg", "a settings"}});
  const auto dropped = a.run();
  ASSERT_TRUE(updated(dropped)) << reply_of(dropped);
  EXPECT_EQ(updated(dropped)->removed, std::vector<std::string>{"mods/common.jar"});
  EXPECT_FALSE(fs::exists(shared / "mods/common.jar"));

  const auto restored = sync_b();
  ASSERT_TRUE(updated(restored)) << reply_of(restored);
  EXPECT_EQ(updated(restored)->version, "1.0.0");
  EXPECT_EQ(updated(restored)->downloaded, std::vector<std::string>{"mods/common.jar"});
  EXPECT_EQ(updated(restored)->unchanged, 3u);
  EXPECT_TRUE(updated(restored)->removed.empty());
  EXPECT_EQ(sha256_of(read_file(shared / "mods/common.jar")), sha256_of("common"));
  EXPECT_EQ(count_of(a.log_text(), "[packwiz] event=pack_file_missing instance=quillon-rpg file=mods/common.jar\n"), 1u)
      << a.log_text();

  EXPECT_TRUE(up_to_date(sync_b()));
  EXPECT_TRUE(up_to_date(a.run()));
  EXPECT_EQ(read_file(shared / "mods/players-own.jar"), "the player's own mod");
  EXPECT_EQ(host_b.hits("mods/common.jar"), 1u);
}

// A drive that is not plugged in behind a linked mods/: the unchanged pack is not up to date, the run fails
// naming the link before the index is fetched and creates nothing where it leads; once the drive is back the
// pack is up to date again.
TEST(SharedFolders, AnUnpluggedDriveIsNamedAndNothingIsCreatedUntilItIsBack) {
  PackwizRunFixture f;
  const fs::path drive = f.home().data_dir() / "drive";
  fs::create_directories(drive / "mods");
  fs::create_directories(f.game());
  fs::create_directory_symlink(drive / "mods", f.game() / "mods");
  publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}, {"config/a.cfg", "a config"}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  const std::string cache = f.cache_text();

  fs::rename(drive, f.home().data_dir() / "drive-away");
  const auto unplugged = f.run();
  EXPECT_EQ(reply_of(unplugged), "error: " + std::string(files::kLinkLeadsNowhereText) + "mods");
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_EQ(f.host().hits("index.toml"), 1u);
  EXPECT_EQ(f.cache_text(), cache);

  fs::rename(f.home().data_dir() / "drive-away", drive);
  const auto back = f.run();
  EXPECT_TRUE(up_to_date(back)) << reply_of(back);
  EXPECT_EQ(read_file(drive / "mods/a.jar"), "a mod");
  EXPECT_EQ(f.host().hits("index.toml"), 1u);
}

// Offline the game would start with what is in place: a linked folder of the pack's files whose drive is not
// plugged in is named instead, and once the drive is back the offline start goes on as before.
TEST(SharedFolders, OfflineAnUnpluggedDriveIsNamedInsteadOfStartingWithoutIt) {
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "with the last release's cache" : "with only a linked mods folder");
    PackwizRunFixture f;
    const fs::path drive = f.home().data_dir() / "drive";
    fs::create_directories(drive / "mods");
    fs::create_directories(f.game());
    fs::create_directory_symlink(drive / "mods", f.game() / "mods");
    publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}});
    f.point_at_pack();
    if (cached) {
      ASSERT_TRUE(updated(f.run()));
    }
    f.host().fail("pack.toml", 404);

    fs::rename(drive, f.home().data_dir() / "drive-away");
    const auto unplugged = f.run();
    EXPECT_EQ(reply_of(unplugged), "error: " + std::string(files::kLinkLeadsNowhereText) + "mods");
    EXPECT_FALSE(fs::exists(drive));

    fs::rename(f.home().data_dir() / "drive-away", drive);
    const auto back = f.run();
    EXPECT_TRUE(back && std::holds_alternative<PackwizOffline>(*back)) << reply_of(back);
  }
}

// Offline the game starts with what is in place, so only while every file the last complete run placed is there,
// a preserved one aside (the player's once placed: deleting it is how they get the pack's default back): this
// instance and another one link mods/ to one shared folder, each with its own pack, and the row changes what is
// there before this instance's pack server stops answering. A missing file fails the run naming it and the
// unreachable server, with nothing written; once the server answers again the full pass restores what is missing,
// and the next offline start goes on, also once the player deletes the preserved file again.
struct OfflineScene {
  PackwizRunFixture& f;
  FakePackwizHost& other_host;
  fs::path other_game;
  fs::path shared;

  Outcome<PackwizSyncOutcome> sync_other() {
    return sync_packwiz_pack({}, "quillon-rpg", other_host.pack_url(), other_game, f.settings());
  }
};

struct OfflineRow {
  std::string name;
  std::function<void(OfflineScene&)> between;
  std::optional<std::string> missing;  // the file the failure names; none: offline as before
  std::vector<std::string> written_back{};  // besides `missing`, what the next full pass writes again
};

void PrintTo(const OfflineRow& row, std::ostream* os) { *os << row.name; }

class OfflineStart : public ::testing::TestWithParam<OfflineRow> {};

const std::map<std::string, std::string> kOwnRelease{{"config/b.cfg", "b settings"},
                                                     {"config/kept.cfg", "the pack's defaults"},
                                                     {"mods/b.jar", "b"},
                                                     {"mods/common.jar", "common"}};
const std::string kPreserved = "config/kept.cfg";

void publish_own_release(FakePackwizHost& host) { publish(host, "1.0.0", kOwnRelease, {kPreserved}); }

// The cache as the launcher of the reading before wrote it: no record of which files are preserved ones.
void make_cache_before_preserved(const fs::path& game) {
  std::optional<PackwizCache> cache = load_packwiz_cache(game);
  ASSERT_TRUE(cache);
  cache->reading = kFirstReadingWithPreserved - 1;
  cache->preserved_files.clear();
  std::ofstream(packwiz_cache_path(game), std::ios::binary | std::ios::trunc) << serialize_packwiz_cache(*cache);
}

TEST_P(OfflineStart, GoesOnOnlyWhileThePacksFilesAreInPlace) {
  const OfflineRow& row = GetParam();
  PackwizRunFixture f;
  FakePackwizHost other_host;
  OfflineScene scene{f, other_host, f.home().data_dir() / "instances" / "quillon-rpg" / "game",
                     f.home().data_dir() / "shared"};
  fs::create_directories(scene.shared / "mods");
  for (const fs::path& game : {f.game(), scene.other_game}) {
    fs::create_directories(game);
    fs::create_directory_symlink(scene.shared / "mods", game / "mods");
  }
  publish_own_release(f.host());
  publish(other_host, "1.0.0", {{"mods/common.jar", "common"}, {"mods/a.jar", "a"}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  ASSERT_TRUE(updated(scene.sync_other()));
  row.between(scene);
  f.host().fail("pack.toml", 503);
  const std::string cache = f.cache_text();
  // The client home's folders, the launcher log aside.
  const auto listing = [&f] {
    quillon::testing::TreeListingOptions options;
    options.skipped = {"logs"};
    return quillon::testing::tree_by_path(f.home().data_dir(), options);
  };
  const auto before = listing();

  const auto result = f.run();
  const std::string unreachable = "HTTP 503 Service Unavailable descargando " + f.host().pack_url();
  const std::string offline_message =
      "Sin conexión al servidor de modpacks (" + unreachable + "). Continuando en modo offline con archivos locales.";
  const std::string offline_reply =
      R"({"status":"offline","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,"message":")" +
      offline_message + R"("})";
  const std::string checking =
      testing::event(f.id(), "checking", 0, 1, 5, "Buscando actualizaciones del modpack...");
  const std::string offline_line = "[WARN] [packwiz] event=offline_mode instance=quillon-cobble error=";
  if (!row.missing) {
    EXPECT_EQ(reply_of(result), offline_reply);
    EXPECT_EQ(f.events(),
              (std::vector<std::string>{checking, testing::event(f.id(), "offline", 1, 1, 100, offline_message)}));
    EXPECT_EQ(count_of(f.log_text(), offline_line), 1u) << f.log_text();
    EXPECT_EQ(count_of(f.log_text(), "event=pack_file_missing"), 0u) << f.log_text();
    EXPECT_EQ(listing(), before) << "nothing is written";
    EXPECT_EQ(f.cache_text(), cache);
    if (row.written_back.empty()) return;
  } else {
    EXPECT_EQ(reply_of(result), "error: Sin conexión al servidor de modpacks (" + unreachable +
                                    ") y falta un archivo del modpack: " + *row.missing);
    EXPECT_EQ(f.events(), std::vector<std::string>{checking});
    EXPECT_EQ(count_of(f.log_text(), "[INFO] [packwiz] event=pack_file_missing instance=quillon-cobble file=" +
                                         *row.missing + "\n"),
              1u)
        << f.log_text();
    EXPECT_EQ(count_of(f.log_text(), offline_line), 0u) << f.log_text();
    EXPECT_EQ(listing(), before) << "nothing is written";
    EXPECT_EQ(f.cache_text(), cache);
  }

  // Connected again: the full pass writes back what is missing, and the next offline start goes on, also without
  // the preserved file the player deletes once more.
  publish_own_release(f.host());
  const auto mended = f.run();
  ASSERT_TRUE(updated(mended)) << reply_of(mended);
  std::vector<std::string> missing = row.written_back;
  if (row.missing) missing.push_back(*row.missing);
  for (const std::string& path : missing) {
    EXPECT_EQ(f.game_file(path), kOwnRelease.at(path)) << path;
    EXPECT_NE(std::ranges::find(updated(mended)->downloaded, path), updated(mended)->downloaded.end()) << path;
  }
  f.host().fail("pack.toml", 503);
  EXPECT_EQ(reply_of(f.run()), offline_reply);
  fs::remove(f.game() / kPreserved);
  EXPECT_EQ(reply_of(f.run()), offline_reply);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OfflineStart,
    ::testing::Values(
        OfflineRow{"every file in place", [](OfflineScene&) {}, std::nullopt},
        OfflineRow{"a config file the player edited is still in place",
                   [](OfflineScene& s) { s.f.write_game_file("config/b.cfg", "the player's settings"); },
                   std::nullopt},
        OfflineRow{"a jar the other instance's release removed from the shared folder",
                   [](OfflineScene& s) {
                     publish(s.other_host, "2.0.0", {{"mods/a.jar", "a"}});
                     const auto dropped = s.sync_other();
                     ASSERT_TRUE(updated(dropped)) << reply_of(dropped);
                     ASSERT_EQ(updated(dropped)->removed, std::vector<std::string>{"mods/common.jar"});
                   },
                   "mods/common.jar"},
        OfflineRow{"mods linked to an emptied folder",
                   [](OfflineScene& s) {
                     fs::create_directories(s.f.home().data_dir() / "emptied");
                     fs::remove(s.f.game() / "mods");
                     fs::create_directory_symlink(s.f.home().data_dir() / "emptied", s.f.game() / "mods");
                   },
                   "mods/b.jar"},
        OfflineRow{"a config file the player deleted", [](OfflineScene& s) { fs::remove(s.f.game() / "config/b.cfg"); },
                   "config/b.cfg"},
        OfflineRow{"a preserved config file the player deleted",
                   [](OfflineScene& s) { fs::remove(s.f.game() / kPreserved); }, std::nullopt, {kPreserved}},
        OfflineRow{"a preserved config file and a jar the player deleted",
                   [](OfflineScene& s) {
                     fs::remove(s.f.game() / kPreserved);
                     fs::remove(s.f.game() / "mods/b.jar");
                   },
                   "mods/b.jar", {kPreserved}},
        OfflineRow{"a cache without the record of preserved files and the preserved file deleted",
                   [](OfflineScene& s) {
                     make_cache_before_preserved(s.f.game());
                     fs::remove(s.f.game() / kPreserved);
                   },
                   kPreserved}),
    [](const auto& info) { return row_name(info.param.name); });

// A file that a preserved entry and a plain one both name is written over by the plain one whatever the player
// left there, so it is needed offline like any other: the cache records as preserved only what preserved entries
// alone name.
TEST(SharedFolders, AFileAPlainEntryAlsoNamesIsNeededOffline) {
  PackwizRunFixture f;
  f.host().put("config/both.cfg", "both");
  f.host().put("config/kept.cfg", "kept");
  f.host().publish("Cobble", "1.0.0",
                   {{"config/both.cfg", sha256_of("both"), false, true},
                    {"config/kept.cfg", sha256_of("kept"), false, true},
                    {"config/both.cfg", sha256_of("both")}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->preserved_files, std::vector<std::string>{"config/kept.cfg"});

  fs::remove(f.game() / "config/both.cfg");
  fs::remove(f.game() / "config/kept.cfg");
  f.host().fail("pack.toml", 503);
  EXPECT_EQ(reply_of(f.run()), "error: Sin conexión al servidor de modpacks (HTTP 503 Service Unavailable descargando " +
                                   f.host().pack_url() + ") y falta un archivo del modpack: config/both.cfg");
}

// What the cache lists that may be absent without the pack being broken: a preserved file the player deleted is
// restored by one full pass (that is what preserve means), an optional file the player deleted is not, and in
// both cases the cache that pass writes is one the next check passes.
TEST(SharedFolders, FilesThatMayBeAbsentCostOneFullPassAtMost) {
  PackwizRunFixture f;
  const std::string minimap = "minimap mod";
  const auto publish_release = [&](const std::string& version, const std::string& option_default) {
    const std::string meta = "name = \"Minimap\"\nfilename = \"minimap.jar\"\nside = \"client\"\n\n[option]\n"
                             "optional = true\ndefault = " + option_default + "\n\n[download]\nurl = \"" +
                             f.host().put_download("minimap.jar", minimap) + "\"\nhash-format = \"sha256\"\nhash = \"" +
                             sha256_of(minimap) + "\"\n";
    f.host().put("mods/minimap.pw.toml", meta);
    f.host().put("config/kept.toml", "pack settings");
    f.host().put("mods/a.jar", "a mod");
    const std::string index = "hash-format = \"sha256\"\n\n[[files]]\nfile = \"config/kept.toml\"\nhash = \"" +
                              sha256_of("pack settings") + "\"\npreserve = true\n\n[[files]]\nfile = \"mods/a.jar\"\n"
                              "hash = \"" + sha256_of("a mod") + "\"\n\n[[files]]\nfile = \"mods/minimap.pw.toml\"\n"
                              "hash = \"" + sha256_of(meta) + "\"\nmetafile = true\n";
    f.host().put("index.toml", index);
    f.host().put("pack.toml", "name = \"Cobble\"\nversion = \"" + version +
                                  "\"\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = \"" +
                                  sha256_of(index) + "\"\n");
  };
  // The optional mod placed while on by default, then kept as the player's choice when its default turns off.
  publish_release("1.0.0", "true");
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  publish_release("1.1.0", "false");
  ASSERT_TRUE(updated(f.run()));
  ASSERT_EQ(f.game_file("mods/minimap.jar"), minimap);
  ASSERT_TRUE(up_to_date(f.run()));

  fs::remove(f.game() / "config/kept.toml");
  fs::remove(f.game() / "mods/minimap.jar");
  const auto repaired = f.run();
  ASSERT_TRUE(updated(repaired)) << reply_of(repaired);
  EXPECT_EQ(updated(repaired)->downloaded, std::vector<std::string>{"config/kept.toml"});
  EXPECT_EQ(f.game_file("config/kept.toml"), "pack settings");
  EXPECT_FALSE(fs::exists(f.game() / "mods/minimap.jar")) << "an optional file the player deleted stays deleted";
  const auto again = f.run();
  EXPECT_TRUE(up_to_date(again)) << reply_of(again);
  EXPECT_EQ(f.host().hits("index.toml"), 3u);
}

// A file the pack drops, and what the launcher can tell about the file at its place when the second release
// comes. Release 1 places config/b.cfg (config/ a plain folder, or a link to "config-one"); between the releases
// the row changes what the player has; release 2 drops b.cfg.
struct DropRow {
  std::string name;
  bool linked = false;
  std::function<void(PackwizRunFixture&, const fs::path& data)> between;
  std::optional<std::string> reason;  // the WARN line's reason when b.cfg is kept; none: removed
  std::string left;                   // what remains where config/b.cfg now leads ("" for nothing)
};

void PrintTo(const DropRow& row, std::ostream* os) { *os << row.name; }

class DroppedFile : public ::testing::TestWithParam<DropRow> {};

TEST_P(DroppedFile, BehindALinkGoesOnlyWhileItIsTheFilePlacedThere) {
  const DropRow& row = GetParam();
  PackwizRunFixture f;
  const fs::path data = f.home().data_dir();
  fs::create_directories(f.game());
  if (row.linked) {
    fs::create_directories(data / "config-one");
    fs::create_directory_symlink(data / "config-one", f.game() / "config");
  }
  write_file(data / "config-two/b.cfg", "the other folder's own b.cfg");
  write_file(data / "mine.cfg", "the player's own settings");
  publish(f.host(), "1.0.0", {{"config/a.cfg", "a"}, {"config/b.cfg", "the pack's b.cfg"}, {"mods/m.jar", "m"}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  if (row.between) row.between(f, data);

  publish(f.host(), "2.0.0", {{"config/a.cfg", "a"}, {"mods/m.jar", "m"}});
  const auto result = f.run();
  ASSERT_TRUE(updated(result)) << reply_of(result);
  const fs::path place = f.game() / "config/b.cfg";
  const std::string left = fs::exists(place) ? read_file(place) : "";
  EXPECT_EQ(left, row.left);
  const std::string kept = "[WARN] [packwiz] event=linked_file_kept instance=quillon-cobble file=config/b.cfg reason=";
  if (row.reason) {
    EXPECT_TRUE(updated(result)->removed.empty());
    EXPECT_EQ(count_of(f.log_text(), kept + *row.reason + "\n"), 1u) << f.log_text();
  } else {
    EXPECT_EQ(updated(result)->removed, std::vector<std::string>{"config/b.cfg"});
    EXPECT_EQ(count_of(f.log_text(), kept), 0u) << f.log_text();
  }
  EXPECT_EQ(read_file(data / "mine.cfg"), "the player's own settings");
  // The new cache records what the next removal needs, for every file, whatever the old one held.
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->reading, kPackReading);
  EXPECT_EQ(cache->managed_files, (std::vector<std::string>{"config/a.cfg", "mods/m.jar"}));
  EXPECT_EQ(cache->placed_digests,
            (std::vector<std::string>{"sha256:" + sha256_of("a"), "sha256:" + sha256_of("m")}));
}

void repoint_config(PackwizRunFixture& f, const fs::path& data) {
  fs::remove(f.game() / "config");
  fs::create_directory_symlink(data / "config-two", f.game() / "config");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DroppedFile,
    ::testing::Values(
        DropRow{"plain folder", false, nullptr, std::nullopt, ""},
        DropRow{"linked folder still holding the placed file", true, nullptr, std::nullopt, ""},
        DropRow{"linked folder pointed at another folder with its own b cfg", true, repoint_config, "changed",
                "the other folder's own b.cfg"},
        DropRow{"linked folder whose b cfg the player changed", true,
                [](PackwizRunFixture&, const fs::path& data) { write_file(data / "config-one/b.cfg", "edited"); },
                "changed", "edited"},
        DropRow{"placed file the player made a link to a file of theirs", false,
                [](PackwizRunFixture& f, const fs::path& data) {
                  fs::remove(f.game() / "config/b.cfg");
                  fs::create_symlink(data / "mine.cfg", f.game() / "config/b.cfg");
                },
                "changed", "the player's own settings"},
        DropRow{"placed file the player made a link to a copy of it", false,
                [](PackwizRunFixture& f, const fs::path& data) {
                  fs::remove(f.game() / "config/b.cfg");
                  write_file(data / "copy.cfg", "the pack's b.cfg");
                  fs::create_symlink(data / "copy.cfg", f.game() / "config/b.cfg");
                },
                std::nullopt, ""},
        // A cache written before the digests were kept counts what is at its paths as placed, once.
        DropRow{"older cache behind a link", true,
                [](PackwizRunFixture& f, const fs::path&) { make_cache_older(f.game()); }, std::nullopt, ""},
        DropRow{"older cache in a plain folder", false,
                [](PackwizRunFixture& f, const fs::path&) { make_cache_older(f.game()); }, std::nullopt, ""}),
    [](const auto& info) { return row_name(info.param.name); });

// A cache an older launcher wrote, with an unchanged index: one full pass that downloads nothing (every file is
// found in place by its digest) and writes the new cache, then up to date.
TEST(SharedFolders, AnOlderCacheGainsTheRecordWithoutADownload) {
  PackwizRunFixture f;
  publish(f.host(), "1.0.0", {{"config/a.cfg", "a"}, {"mods/m.jar", "m"}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  make_cache_older(f.game());

  const auto upgraded = f.run();
  ASSERT_TRUE(updated(upgraded)) << reply_of(upgraded);
  EXPECT_TRUE(updated(upgraded)->downloaded.empty());
  EXPECT_EQ(updated(upgraded)->unchanged, 2u);
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->placed_digests.size(), 2u);
  EXPECT_TRUE(up_to_date(f.run()));
  EXPECT_EQ(f.host().hits("mods/m.jar"), 1u);
}

// A metafile at `path` whose file `filename` holds `bytes`, downloaded from outside the pack.
PackEntry mod_entry(FakePackwizHost& host, const std::string& path, const std::string& filename,
                    const std::string& bytes) {
  const std::string meta = "name = \"" + filename + "\"\nfilename = \"" + filename + "\"\nside = \"both\"\n\n" +
                           "[download]\nurl = \"" + host.put_download(filename, bytes) +
                           "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of(bytes) + "\"\n";
  host.put(path, meta);
  return {path, sha256_of(meta), true};
}

// The cache as a launcher that kept no digests wrote it (no "reading", no "placed_digests"), by hand.
void write_oldest_cache(const fs::path& game, const std::vector<std::string>& managed) {
  std::string listed;
  for (const std::string& path : managed) listed += std::string(listed.empty() ? "" : ",") + "\n    \"" + path + "\"";
  write_file(packwiz_cache_path(game), "{\n  \"pack_name\": \"Cobble\",\n  \"version\": \"1.0.0\",\n  \"index_hash\": \"" +
                                           std::string(64, 'e') + "\",\n  \"managed_files\": [" + listed +
                                           "\n  ],\n  \"updated_at\": \"2025-01-01T00:00:00+00:00\"\n}");
}

// A player upgrades with mods/ linked to a folder of theirs and a cache written before digests were kept. The
// first release renames the sodium jar: only the new one is left, beside the player's own jar, and only the files
// behind the link are read to count them as placed. The cache it writes has the digests, so the next release,
// which drops a jar the player patched, keeps that jar with the WARN line and reads nothing to count.
TEST(SharedFolders, AnOlderCacheCountsTheFilesAtItsPathsAsPlacedOnce) {
  PackwizRunFixture f;
  const fs::path mods = f.home().data_dir() / "my-mods";
  fs::create_directories(f.game());
  write_file(mods / "players-own.jar", "the player's own mod");
  write_file(mods / "sodium-0.5.jar", "sodium 0.5");
  write_file(mods / "lithium.jar", "lithium");
  fs::create_directory_symlink(mods, f.game() / "mods");
  f.write_game_file("config/a.cfg", "a");
  write_oldest_cache(f.game(), {"config/a.cfg", "mods/lithium.jar", "mods/sodium-0.5.jar"});
  f.host().put("config/a.cfg", "a");
  const PackEntry config{"config/a.cfg", sha256_of("a")};
  f.host().publish("Cobble", "1.1.0",
                   {config, mod_entry(f.host(), "mods/lithium.pw.toml", "lithium.jar", "lithium"),
                    mod_entry(f.host(), "mods/sodium.pw.toml", "sodium-0.6.jar", "sodium 0.6")});
  f.point_at_pack();
  const std::uint64_t hashed_before = files::bytes_hashed();

  const auto upgraded = f.run();

  ASSERT_TRUE(updated(upgraded)) << reply_of(upgraded);
  EXPECT_EQ(updated(upgraded)->downloaded, std::vector<std::string>{"mods/sodium-0.6.jar"});
  EXPECT_EQ(updated(upgraded)->removed, std::vector<std::string>{"mods/sodium-0.5.jar"});
  quillon::testing::TreeListingOptions contents;
  contents.modes = false;
  EXPECT_EQ(quillon::testing::tree_listing(mods, contents),
            "lithium.jar file=lithium\nplayers-own.jar file=the player's own mod\nsodium-0.6.jar file=sodium 0.6\n");
  EXPECT_EQ(files::bytes_hashed() - hashed_before, std::string("lithium").size() + std::string("sodium 0.5").size());
  EXPECT_EQ(count_of(f.log_text(), "event=linked_file_kept"), 0u) << f.log_text();
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->reading, kPackReading);
  EXPECT_EQ(cache->managed_files,
            (std::vector<std::string>{"config/a.cfg", "mods/lithium.jar", "mods/sodium-0.6.jar"}));
  EXPECT_EQ(cache->placed_digests, (std::vector<std::string>{"sha256:" + sha256_of("a"), "sha256:" + sha256_of("lithium"),
                                                              "sha256:" + sha256_of("sodium 0.6")}));

  write_file(mods / "lithium.jar", "lithium, patched by the player");
  f.host().publish("Cobble", "1.2.0", {config, mod_entry(f.host(), "mods/sodium.pw.toml", "sodium-0.6.jar", "sodium 0.6")});
  const std::uint64_t hashed_between = files::bytes_hashed();

  const auto next = f.run();

  ASSERT_TRUE(updated(next)) << reply_of(next);
  EXPECT_TRUE(updated(next)->removed.empty());
  EXPECT_EQ(read_file(mods / "lithium.jar"), "lithium, patched by the player");
  EXPECT_EQ(read_file(mods / "players-own.jar"), "the player's own mod");
  EXPECT_EQ(files::bytes_hashed(), hashed_between);
  EXPECT_EQ(count_of(f.log_text(),
                     "[WARN] [packwiz] event=linked_file_kept instance=quillon-cobble file=mods/lithium.jar reason=changed\n"),
            1u)
      << f.log_text();
}

// The digests of an older cache's files are taken before anything of the release is placed: here the player made the
// new jar's name a link to the old jar, so placing the new jar writes where the old one was. The old name, dropped,
// now holds the new jar and stays; the new jar is still reachable.
TEST(SharedFolders, AnOlderCacheJudgesItsFilesAsTheyWereBeforeTheReleaseWasPlaced) {
  PackwizRunFixture f;
  const fs::path mods = f.home().data_dir() / "my-mods";
  fs::create_directories(f.game());
  write_file(mods / "sodium-0.5.jar", "sodium 0.5");
  fs::create_symlink("sodium-0.5.jar", mods / "sodium-0.6.jar");
  fs::create_directory_symlink(mods, f.game() / "mods");
  write_oldest_cache(f.game(), {"mods/sodium-0.5.jar"});
  f.host().publish("Cobble", "1.1.0", {mod_entry(f.host(), "mods/sodium.pw.toml", "sodium-0.6.jar", "sodium 0.6")});
  f.point_at_pack();

  const auto upgraded = f.run();

  ASSERT_TRUE(updated(upgraded)) << reply_of(upgraded);
  EXPECT_TRUE(updated(upgraded)->removed.empty());
  EXPECT_EQ(read_file(mods / "sodium-0.6.jar"), "sodium 0.6");
  EXPECT_EQ(count_of(f.log_text(), "event=linked_file_kept instance=quillon-cobble file=mods/sodium-0.5.jar reason=changed"),
            1u)
      << f.log_text();
}

// A player's link that leads back inside the game folder: the path is judged by where it leads. A world's
// level.dat reached through `w` -> saves/World is neither fetched nor written, `q` -> .packwiz never gets a
// pack's cache.json; each with one WARN line naming the entry and where it leads, and the rest installs.
struct InsideRow {
  std::string name;
  std::function<void(PackwizRunFixture&)> publish;  // besides mods/a.jar
  std::string warning;                              // the WARN line, after "[WARN] [packwiz] "
  std::vector<std::string> never_requested;         // pack paths or "/downloads/..." addresses
};

void PrintTo(const InsideRow& row, std::ostream* os) { *os << row.name; }

class LinkBackInside : public ::testing::TestWithParam<InsideRow> {};

TEST_P(LinkBackInside, IsJudgedByWhereItLeads) {
  const InsideRow& row = GetParam();
  PackwizRunFixture f;
  f.write_game_file("saves/World/level.dat", "the world");
  f.write_game_file(".packwiz/notes.txt", "the launcher's");
  fs::create_directory_symlink(f.game() / "saves/World", f.game() / "w");
  fs::create_directory_symlink(f.game() / ".packwiz", f.game() / "q");
  row.publish(f);
  f.point_at_pack();

  const auto result = f.run();
  ASSERT_TRUE(updated(result)) << reply_of(result);
  EXPECT_EQ(updated(result)->downloaded, std::vector<std::string>{"mods/a.jar"});
  EXPECT_EQ(f.game_file("mods/a.jar"), "a mod");
  EXPECT_EQ(f.game_file("saves/World/level.dat"), "the world");
  const std::optional<PackwizCache> cache = load_packwiz_cache(f.game());
  ASSERT_TRUE(cache) << f.cache_text();
  EXPECT_EQ(cache->managed_files, std::vector<std::string>{"mods/a.jar"});
  EXPECT_EQ(count_of(f.log_text(), "[WARN] [packwiz] " + row.warning + "\n"), 1u) << f.log_text();
  for (const std::string& path : row.never_requested) {
    for (const auto& request : f.host().requests()) {
      EXPECT_NE(request.path, path.starts_with("/") ? path : "/pack/" + path);
    }
  }
  EXPECT_TRUE(up_to_date(f.run()));
}

std::string forged_jar_cache() {
  return serialize_packwiz_cache(
      {"Forged", "0", "forged", {"mods/player.jar"}, "2025-01-01T00:00:00+00:00", kPackReading});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkBackInside,
    ::testing::Values(
        InsideRow{"a plain entry through a link to a world",
                  [](PackwizRunFixture& f) {
                    publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}, {"w/level.dat", "the pack's level"}});
                  },
                  "event=player_data_skipped instance=quillon-cobble file=w/level.dat at=saves/World/level.dat",
                  {"w/level.dat"}},
        InsideRow{"a metafile whose file goes through a link to a world",
                  [](PackwizRunFixture& f) {
                    const std::string meta = "name = \"x\"\nfilename = \"level.dat\"\n\n[download]\nurl = \"" +
                                             f.host().put_download("level.bin", "the pack's level") +
                                             "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("the pack's level") +
                                             "\"\n";
                    f.host().put("mods/a.jar", "a mod");
                    f.host().put("w/level.pw.toml", meta);
                    f.host().publish("Cobble", "1.0.0",
                                     {{"mods/a.jar", sha256_of("a mod")}, {"w/level.pw.toml", sha256_of(meta), true}});
                  },
                  "event=player_data_skipped instance=quillon-cobble file=w/level.dat at=saves/World/level.dat",
                  {"/downloads/level.bin"}},
        InsideRow{"a plain entry through a link to the cache folder",
                  [](PackwizRunFixture& f) {
                    publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}, {"q/cache.json", forged_jar_cache()}});
                  },
                  "event=launcher_file_skipped instance=quillon-cobble file=q/cache.json at=.packwiz/cache.json",
                  {"q/cache.json"}}),
    [](const auto& info) { return row_name(info.param.name); });

// A file placed while its folder was plain is judged again when the pack drops it: the player has since made
// that folder a link into their worlds, and what is there now is left alone, by the rule that keeps worlds.
TEST(SharedFolders, ADroppedFileNowReachedThroughALinkIntoAWorldStays) {
  PackwizRunFixture f;
  f.write_game_file("saves/World/region/r.0.0.mca", "the world's region");
  publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}, {"w/region/r.0.0.mca", "the world's region"}});
  f.point_at_pack();
  ASSERT_TRUE(updated(f.run()));
  fs::remove_all(f.game() / "w");
  fs::create_directory_symlink(f.game() / "saves/World", f.game() / "w");

  publish(f.host(), "2.0.0", {{"mods/a.jar", "a mod"}});
  const auto result = f.run();
  ASSERT_TRUE(updated(result)) << reply_of(result);
  EXPECT_TRUE(updated(result)->removed.empty());
  EXPECT_EQ(f.game_file("saves/World/region/r.0.0.mca"), "the world's region");
  const std::string log = f.log_text();
  EXPECT_EQ(count_of(log, "[WARN] [packwiz] event=player_data_skipped instance=quillon-cobble "
                          "file=w/region/r.0.0.mca at=saves/World/region/r.0.0.mca\n"),
            1u)
      << log;
  EXPECT_EQ(count_of(log, "event=linked_file_kept"), 0u) << log;
}

// The launcher's own folder as a link is never followed: the run fails naming it before anything is fetched,
// and the cache behind it is neither read nor written.
TEST(SharedFolders, ACacheFolderThatIsALinkIsNamedAndNeverFollowed) {
  PackwizRunFixture f;
  const fs::path elsewhere = f.home().data_dir() / "elsewhere";
  write_file(elsewhere / "cache.json", forged_jar_cache());
  f.write_game_file("mods/player.jar", "the player's mod");
  fs::create_directory_symlink(elsewhere, f.game() / ".packwiz");
  publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}});
  f.point_at_pack();
  const auto behind = listing_by_path(elsewhere);

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + std::string(files::kLinkInTheWayText) + ".packwiz");
  EXPECT_EQ(listing_by_path(elsewhere), behind);
  EXPECT_EQ(f.game_file("mods/player.jar"), "the player's mod");
  EXPECT_FALSE(fs::exists(f.game() / "mods/a.jar"));
  EXPECT_TRUE(f.host().requests().empty());
}

// A game folder that is itself a link to a drive that is not plugged in is named as such, and nothing is
// created where it leads; a game folder linked to a folder that exists works (linked_folders_test.cpp).
TEST(SharedFolders, AGameFolderLinkLeadingNowhereIsNamed) {
  PackwizRunFixture f;
  fs::create_directories(f.instance());
  fs::create_directory_symlink(f.home().data_dir() / "unplugged" / "game", f.game());
  publish(f.host(), "1.0.0", {{"mods/a.jar", "a mod"}});
  f.point_at_pack();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + std::string(files::kGameFolderLinkLeadsNowhereText) + f.game().string());
  EXPECT_FALSE(fs::exists(f.home().data_dir() / "unplugged"));
  EXPECT_TRUE(f.host().requests().empty());
}

// A full or a read-only drive behind a linked mods/ is named by its link, for a file placed there and for a
// dropped file removed there; nothing of the launcher's is left on the drive.
struct DriveRow {
  std::string name;
  quillon::testing::SmallDrive::Kind kind;
  std::string_view text;
};

void PrintTo(const DriveRow& row, std::ostream* os) { *os << row.name; }

class DriveBehindALink : public ::testing::TestWithParam<DriveRow> {};

TEST_P(DriveBehindALink, IsNamedByItsLink) {
  const DriveRow& row = GetParam();
  PackwizRunFixture f;
  quillon::testing::SmallDrive drive(f.home().data_dir() / "stick", row.kind, "the pack's old mod");
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  fs::create_directories(f.game());
  fs::create_directory_symlink(drive.path(), f.game() / "mods");
  const auto before = listing_by_path(drive.path());
  publish(f.host(), "1.0.0", {{"config/a.cfg", "a"}, {"mods/big.jar", std::string(256 * 1024, 'x')}});
  f.point_at_pack();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + std::string(row.text) + "mods");
  EXPECT_EQ(listing_by_path(drive.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DriveBehindALink,
    ::testing::Values(DriveRow{"read only", quillon::testing::SmallDrive::Kind::read_only, files::kLinkedReadOnlyText},
                      DriveRow{"full", quillon::testing::SmallDrive::Kind::full, files::kLinkedDiskFullText}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(SharedFolders, ARemovalAReadOnlyDriveRefusesIsNamedAndTriedAgainLater) {
  PackwizRunFixture f;
  quillon::testing::SmallDrive drive(f.home().data_dir() / "stick", quillon::testing::SmallDrive::Kind::read_only,
                                     "the pack's old mod");
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  fs::create_directories(f.game());
  fs::create_directory_symlink(drive.path(), f.game() / "mods");
  PackToml old_pack;
  old_pack.name = "Cobble";
  old_pack.version = "0.9.0";
  old_pack.index.hash = "old";
  ASSERT_EQ(store_packwiz_cache(f.game(), old_pack, {"mods/seeded"}, f.clock(), {},
                                {"sha256:" + sha256_of("the pack's old mod")}),
            std::nullopt);
  const std::string cache = f.cache_text();
  publish(f.host(), "1.0.0", {{"config/a.cfg", "a"}});
  f.point_at_pack();

  const auto result = f.run();
  EXPECT_EQ(reply_of(result), "error: " + std::string(files::kLinkedReadOnlyText) + "mods");
  EXPECT_EQ(read_file(drive.path() / "seeded"), "the pack's old mod");
  EXPECT_EQ(f.cache_text(), cache) << "the old cache stays, so the file goes once the drive takes writes";
}

}  // namespace
}  // namespace quillon::packwiz::shared_folders_test
