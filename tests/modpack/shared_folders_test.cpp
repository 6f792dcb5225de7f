#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "fakes/client_home.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "files/beneath.h"
#include "local_state_support.h"
#include "modpack/local_state.h"
#include "modpack/sync.h"
#include "support.h"
#include "update_support.h"

// Whole syncs against the loopback services where the player's links change under a pack: a linked folder
// pointed at another folder, a link that leads back into a world or the launcher's own files, a game folder
// that is a link to a drive not plugged in, a drive behind a link that is full or read-only, a folder shared
// with another instance. The launcher removes only what it placed, touches nothing a link leads it to that no
// sync may touch, and names what is wrong.
namespace quillon::modpack::shared_folders_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using ::quillon::testing::SmallDrive;
using ::quillon::testing::tree_listing;
using testing::kOfflineAnswer;
using testing::outcome;
using testing::PackFile;
using testing::PackServer;
using testing::write_text;

using testing::kId;

class SharedFoldersTest : public ::testing::Test {
 public:
  ModpackSyncResult sync(const std::string& id = kId) {
    const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, id};
    return sync_versioned_modpack(id, server.base_url(), reporter, server.settings());
  }

  std::string warn_lines() { return testing::warn_lines(home); }

  std::vector<std::string> recorded(const std::string& id = kId) {
    std::vector<std::string> paths;
    for (const auto& [path, record] : read_modpack_local_state(home.data_dir() / "instances" / id / "modpack").files) {
      paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path game = home.data_dir() / "instances" / kId / "game";
  fs::path shared = home.data_dir() / "shared";
  fs::path other = home.data_dir() / "other";
};

// ---- Behind a link, only what the launcher placed is removed

// Release 1 places config/b.cfg; between the releases the row changes the player's folders or the record;
// release 2 drops b.cfg.
struct DropRow {
  std::string name;
  bool linked;  // config/ a link to shared/config from the start
  std::function<void(SharedFoldersTest&)> between;
  std::string outcome;         // of release 2
  std::string config_listing;  // of the folder config/ leads to after release 2
  std::string warn;            // the WARN lines of both syncs
};
void PrintTo(const DropRow& row, std::ostream* os) { *os << row.name; }

class DroppedFileTest : public SharedFoldersTest, public ::testing::WithParamInterface<DropRow> {};

TEST_P(DroppedFileTest, RemovesOnlyWhatItPlaced) {
  const DropRow& row = GetParam();
  fs::create_directories(game);
  if (row.linked) {
    fs::create_directories(shared / "config");
    fs::create_directory_symlink(shared / "config", game / "config");
  }
  server.publish("1.0.0", 1, {server.url_file("config/b.cfg", "the pack's b"), server.url_file("mods/a.jar", "a")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":2,"borrados":0,"conservados":[]})");
  row.between(*this);

  server.publish("2.0.0", 2, {server.url_file("mods/a.jar", "a")});
  EXPECT_EQ(outcome(sync()), row.outcome);
  EXPECT_EQ(tree_listing(game / "config/"), row.config_listing);
  EXPECT_EQ(warn_lines(), row.warn);
  EXPECT_EQ(recorded(), std::vector<std::string>{"mods/a.jar"});
}

const std::string kRemoved =
    R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,"conservados":[]})";
const std::string kKept =
    R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":0,"conservados":["config/b.cfg"]})";
const std::string kKeptLine = "[WARN] [modpack] event=linked_file_kept instance=inst file=config/b.cfg "
                              "reason=changed\n";

// config/ pointed at another folder that holds a b.cfg of its own.
void repoint_config(SharedFoldersTest& t, const fs::path& to, const std::string& own) {
  write_text(to / "config/b.cfg", own);
  fs::remove(t.game / "config");
  fs::create_directory_symlink(to / "config", t.game / "config");
}

// estado.json with its b.cfg record changed as `change` says.
void rewrite_record(SharedFoldersTest& t, const std::function<void(LocalFileRecord&)>& change) {
  const fs::path folder = t.home.data_dir() / "instances" / kId / "modpack";
  LocalState state = read_modpack_local_state(folder);
  change(state.files.at("config/b.cfg"));
  ASSERT_FALSE(write_modpack_local_state(folder, state));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DroppedFileTest,
    ::testing::Values(
        DropRow{"a plain folder removes it", false, [](SharedFoldersTest&) {}, kRemoved, "", ""},
        DropRow{"a linked folder removes it where the link leads", true, [](SharedFoldersTest&) {}, kRemoved, "", ""},
        DropRow{"a linked folder pointed elsewhere keeps the other folder's own file", true,
                [](SharedFoldersTest& t) { repoint_config(t, t.other, "the other folder's own b"); }, kKept,
                "b.cfg 0644 file=the other folder's own b\n", kKeptLine},
        DropRow{"nor does a forced record with stamps copied from it stand for it", true,
                [](SharedFoldersTest& t) {
                  repoint_config(t, t.other, "the other's b");
                  const fs::path victim = t.other / "config/b.cfg";
                  rewrite_record(t, [&](LocalFileRecord& record) {
                    auto metadata = read_file_metadata(victim);
                    ASSERT_TRUE(metadata.ok());
                    record = make_local_file_record(metadata.value(), record.sha512, true, record.sha512);
                  });
                },
                kKept, "b.cfg 0644 file=the other's b\n", kKeptLine},
        DropRow{"a file the player changed behind a link is kept", true,
                [](SharedFoldersTest& t) { write_text(t.shared / "config/b.cfg", "the player's edit"); }, kKept,
                "b.cfg 0644 file=the player's edit\n", kKeptLine}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// ---- A folder shared with another instance

// Two installations link mods/ to one shared folder and both list mods/common.jar. When one version drops it,
// its sync removes it (that pack placed it there too); the other's next sync finds its file gone and brings it
// back. With the shared drive not plugged in, the unchanged pack fails naming the link, creating nothing where
// it leads, and is up to date once the drive is back.
TEST_F(SharedFoldersTest, AJarAnotherInstanceDroppedIsBroughtBack) {
  const fs::path second = home.data_dir() / "instances/second/game";
  for (const fs::path& folder : {game, second}) {
    fs::create_directories(folder);
    fs::create_directories(shared / "mods");
    fs::create_directory_symlink(shared / "mods", folder / "mods");
  }
  const PackFile common = server.url_file("mods/common.jar", "common");
  server.publish("1.0.0", 1, {common, server.url_file("mods/a.jar", "a")});
  server.publish_for("second", "1.0.0", 1, {common, server.url_file("mods/b.jar", "b")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":2,"borrados":0,"conservados":[]})");
  ASSERT_EQ(outcome(sync("second")),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");

  server.publish("2.0.0", 2, {server.url_file("mods/a.jar", "a")});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,"conservados":[]})");
  EXPECT_FALSE(fs::exists(shared / "mods/common.jar"));

  EXPECT_EQ(outcome(sync("second")),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_file(shared / "mods/common.jar"), "common");
  EXPECT_EQ(outcome(sync("second")), R"({"estado":"al_dia","version":"1.0.0"})");

  fs::rename(shared, home.data_dir() / "unplugged");
  EXPECT_EQ(outcome(sync("second")), "error: " + std::string(files::kLinkLeadsNowhereText) + "mods");
  EXPECT_FALSE(fs::exists(shared));
  fs::rename(home.data_dir() / "unplugged", shared);
  EXPECT_EQ(outcome(sync("second")), R"({"estado":"al_dia","version":"1.0.0"})");
}

// ---- Offline, only while the version's files are in place

// This installation and "second" link mods/ to one shared folder; the row changes what is there, then this
// installation's back-end stops answering (a server error falls back, as no answer does). The installed version
// goes on while every file the state records is in place, an unforced one aside (the player's once placed); a
// missing one fails the run naming it and the unreachable back-end, with nothing written, and once the back-end
// answers again the full pass restores what is missing.
struct OfflineRow {
  std::string name;
  std::function<void(SharedFoldersTest&)> between;
  std::string outcome;  // of the sync that cannot reach the back-end
  bool written_back = false;  // the offline start went on without a file the next full pass writes again
};
void PrintTo(const OfflineRow& row, std::ostream* os) { *os << row.name; }

const std::string kOfflineMissing =
    "error: Sin conexión con QUILLON (el servidor respondió 503 Service Unavailable) y falta un archivo del modpack: ";

class OfflineTest : public SharedFoldersTest, public ::testing::WithParamInterface<OfflineRow> {};

TEST_P(OfflineTest, GoesOnOnlyWhileTheRecordedFilesAreInPlace) {
  const OfflineRow& row = GetParam();
  for (const fs::path& folder : {game, home.data_dir() / "instances/second/game"}) {
    fs::create_directories(folder);
    fs::create_directories(shared / "mods");
    fs::create_directory_symlink(shared / "mods", folder / "mods");
  }
  const PackFile common = server.url_file("mods/common.jar", "common");
  const std::vector<PackFile> release{common, server.url_file("mods/a.jar", "a"),
                                     server.url_file("config/a.cfg", "a settings", false)};
  server.publish("1.0.0", 1, release);
  server.publish_for("second", "1.0.0", 1, {common, server.url_file("mods/b.jar", "b")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":3,"borrados":0,"conservados":[]})");
  ASSERT_EQ(outcome(sync("second")),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");
  row.between(*this);
  const std::string version_route = "/v1/instances/" + std::string(kId) + "/version";
  server.backend.server().on("GET", version_route, ::quillon::testing::ScriptedResponse{.status = 503});
  const fs::path state = home.data_dir() / "instances" / kId / "modpack" / kLocalStateFile;
  const std::string stored = read_file(state);
  // The client home's folders, the launcher log and the install states the progress reports record aside.
  const auto listing = [this] {
    ::quillon::testing::TreeListingOptions options;
    options.skipped = {"logs", "local_backend.json"};
    return ::quillon::testing::tree_by_path(home.data_dir(), options);
  };
  const auto before = listing();

  EXPECT_EQ(outcome(sync()), row.outcome);
  EXPECT_EQ(listing(), before) << "nothing is written";
  EXPECT_EQ(read_file(state), stored);
  if (!row.outcome.starts_with(kOfflineMissing) && !row.written_back) return;

  // The back-end answers again: the full pass brings the files back, and the next offline start goes on.
  server.publish("1.0.0", 1, release);
  EXPECT_EQ(outcome(sync()).rfind(R"({"estado":"actualizado","version":"1.0.0",)", 0), 0u);
  EXPECT_EQ(read_file(game / "mods/common.jar"), "common");
  EXPECT_EQ(read_file(game / "mods/a.jar"), "a");
  EXPECT_EQ(read_file(game / "config/a.cfg"), "a settings");
  server.backend.server().on("GET", version_route, ::quillon::testing::ScriptedResponse{.status = 503});
  EXPECT_EQ(outcome(sync()), kOfflineAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OfflineTest,
    ::testing::Values(
        OfflineRow{"every file in place", [](SharedFoldersTest&) {}, kOfflineAnswer},
        OfflineRow{"a config file the player edited is still in place",
                   [](SharedFoldersTest& t) { write_text(t.game / "config/a.cfg", "the player's settings"); },
                   kOfflineAnswer},
        OfflineRow{"a jar the other installation's version removed from the shared folder",
                   [](SharedFoldersTest& t) {
                     t.server.publish_for("second", "2.0.0", 2, {t.server.url_file("mods/b.jar", "b")});
                     ASSERT_EQ(outcome(t.sync("second")),
                               R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,)"
                               R"("conservados":[]})");
                   },
                   kOfflineMissing + "mods/common.jar"},
        OfflineRow{"mods linked to an emptied folder",
                   [](SharedFoldersTest& t) {
                     fs::create_directories(t.other / "emptied");
                     fs::remove(t.game / "mods");
                     fs::create_directory_symlink(t.other / "emptied", t.game / "mods");
                   },
                   kOfflineMissing + "mods/a.jar"},
        OfflineRow{"an unforced config file the player deleted",
                   [](SharedFoldersTest& t) { fs::remove(t.game / "config/a.cfg"); }, kOfflineAnswer, true},
        OfflineRow{"an unforced config file and a jar the player deleted",
                   [](SharedFoldersTest& t) {
                     fs::remove(t.game / "config/a.cfg");
                     fs::remove(t.game / "mods/a.jar");
                   },
                   kOfflineMissing + "mods/a.jar"},
        OfflineRow{"mods linked to a drive not plugged in",
                   [](SharedFoldersTest& t) { fs::rename(t.shared, t.other); },
                   "error: " + std::string(files::kLinkLeadsNowhereText) + "mods"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// ---- Links that lead back inside the game folder

// "w" leads into a world, "q" into the launcher's pack cache: what a version lists there, by a file or by an
// .mrpack's override, is left alone with one WARN line each, and the rest installs. A file placed while "w"
// was a plain folder is not removed once "w" leads into the world, even where the world's file holds the very
// bytes the launcher placed.
TEST_F(SharedFoldersTest, LinksIntoAWorldOrTheLaunchersFilesAreLeftAlone) {
  write_text(game / "saves/World/level.dat", "the world");
  write_text(game / ".packwiz/cache.json", "the launcher's cache");
  fs::create_directory_symlink(game / "saves/World", game / "q-world");
  fs::create_directory_symlink(game / ".packwiz", game / "q");
  fs::create_directories(game / "w");
  std::vector<PackFile> first{server.url_file("w/placed.dat", "placed"), server.url_file("q/cache.json", "forged"),
                              server.url_file("q-world/level.dat", "pack level"), server.url_file("mods/a.jar", "a")};
  for (PackFile& f : server.mrpack_files({{"q/other.json", "x"}, {"q-world/region.mca", "r"}, {"config/p.toml", "p"}})) {
    first.push_back(f);
  }
  server.publish("1.0.0", 1, first);
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":3,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_file(game / "w/placed.dat"), "placed");
  EXPECT_EQ(read_file(game / "mods/a.jar"), "a");
  EXPECT_EQ(read_file(game / "config/p.toml"), "p");
  EXPECT_EQ(tree_listing(game / "saves"), "World 0755 folder\nWorld/level.dat 0644 file=the world\n");
  EXPECT_EQ(tree_listing(game / ".packwiz"), "cache.json 0644 file=the launcher's cache\n");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"config/p.toml", "mods/a.jar", "w/placed.dat"}));

  // The player moves the world's files into "w": now a link into the world, holding placed.dat's very bytes.
  write_text(game / "saves/World/placed.dat", "placed");
  fs::remove_all(game / "w");
  fs::create_directory_symlink(game / "saves/World", game / "w");
  server.publish("2.0.0", 2, {server.url_file("mods/a.jar", "a")});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,"conservados":[]})");
  EXPECT_EQ(tree_listing(game / "saves"),
            "World 0755 folder\nWorld/level.dat 0644 file=the world\nWorld/placed.dat 0644 file=placed\n");
  EXPECT_FALSE(fs::exists(game / "config/p.toml"));
  EXPECT_EQ(recorded(), std::vector<std::string>{"mods/a.jar"});

  EXPECT_EQ(warn_lines(),
            "[WARN] [modpack] event=launcher_file_skipped instance=inst file=q/cache.json at=.packwiz/cache.json\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=q-world/level.dat "
            "at=saves/World/level.dat\n"
            "[WARN] [modpack] event=launcher_file_skipped instance=inst file=q/other.json at=.packwiz/other.json\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=q-world/region.mca "
            "at=saves/World/region.mca\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=w/placed.dat at=saves/World/placed.dat\n");
}

// A link the player makes while the files download is judged where it leads when the files are placed and
// removed: "w" made a link into the world meanwhile gets neither the new file nor loses the dropped one.
TEST_F(SharedFoldersTest, ALinkMadeWhileTheFilesDownloadIsJudgedWhenTheyArePlaced) {
  write_text(game / "saves/World/level.dat", "the world");
  server.publish("1.0.0", 1, {server.url_file("w/old.dat", "old"), server.url_file("mods/a.jar", "a")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":2,"borrados":0,"conservados":[]})");

  const std::string mod = "/files/b-during";
  server.backend.server().on("GET", mod, [this](const ::quillon::testing::RecordedRequest&) {
    if (!fs::is_symlink(game / "w")) {
      fs::rename(game / "w/old.dat", game / "saves/World/old.dat");
      fs::remove_all(game / "w");
      fs::create_directory_symlink(game / "saves/World", game / "w");
    }
    return ::quillon::testing::ScriptedResponse{.body = "b", .content_type = "application/octet-stream"};
  });
  PackFile b{"mods/b.jar", "b", {{"type", "url"}, {"url", server.base_url() + mod}}};
  server.publish("2.0.0", 2, {server.url_file("w/level.dat", "pack level"), server.url_file("mods/a.jar", "a"), b});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(tree_listing(game / "saves"),
            "World 0755 folder\nWorld/level.dat 0644 file=the world\nWorld/old.dat 0644 file=old\n");
  EXPECT_EQ(read_file(game / "mods/b.jar"), "b");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"mods/a.jar", "mods/b.jar"}));
  EXPECT_EQ(warn_lines(),
            "[WARN] [modpack] event=player_data_skipped instance=inst file=w/level.dat at=saves/World/level.dat\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=w/old.dat at=saves/World/old.dat\n");
}

// What a version lists among the player's own files is named once each, however often it is listed.
TEST_F(SharedFoldersTest, ThePlayersFilesAVersionListsAreEachNamedOnce) {
  write_text(game / "options.txt", "fov:90\n");
  server.publish("1.0.0", 1,
                 {server.url_file("options.txt", "pack options"), server.url_file("saves/x/level.dat", "level"),
                  server.url_file("logs/latest.log", "log"), server.url_file("saves/x/level.dat", "level"),
                  server.url_file("mods/a.jar", "a")});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(warn_lines(),
            "[WARN] [modpack] event=player_data_skipped instance=inst file=options.txt\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=saves/x/level.dat\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=logs/latest.log\n");
  EXPECT_EQ(read_file(game / "options.txt"), "fov:90\n");
  EXPECT_FALSE(fs::exists(game / "saves"));
}

// ---- The game folder a link to a drive that is not plugged in

TEST_F(SharedFoldersTest, AGameFolderLeadingNowhereIsNamedAndNothingIsCreatedThere) {
  const fs::path drive = home.data_dir() / "drive";
  fs::create_directories(drive);
  fs::create_directories(game.parent_path());
  fs::create_directory_symlink(drive, game);
  server.publish("1.0.0", 1, {server.url_file("mods/a.jar", "a")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");

  fs::rename(drive, home.data_dir() / "away");  // unplugged
  const std::string text = "error: " + std::string(files::kGameFolderLinkLeadsNowhereText) + game.string();
  EXPECT_EQ(outcome(sync()), text);
  server.publish("2.0.0", 2, {server.url_file("mods/b.jar", "b")});
  EXPECT_EQ(outcome(sync()), text);
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_TRUE(fs::is_symlink(game));

  fs::rename(home.data_dir() / "away", drive);  // back
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":1,"borrados":1,"conservados":[]})");
  EXPECT_EQ(read_file(drive / "mods/b.jar"), "b");
}

// ---- A drive behind a link that is full or read-only

struct DriveRow {
  std::string name;
  SmallDrive::Kind kind;
  bool linked;           // mods/ a link to the drive; else the drive mounted at mods/ itself
  std::string next;      // the file release 2 brings
  std::string expected;  // followed by "mods" when linked, else by the mods folder's path
};
void PrintTo(const DriveRow& row, std::ostream* os) { *os << row.name; }

class DriveTest : public SharedFoldersTest, public ::testing::WithParamInterface<DriveRow> {};

// The drive holds "seeded" (and, when full, "filler"): release 1 finds mods/seeded already as it lists it;
// release 2 brings a new file and drops mods/seeded. Nothing of the pack is half-placed on the drive, no
// temporary stays anywhere, and the seeded file keeps its record.
TEST_P(DriveTest, NamesTheDriveAndLeavesNothingOnIt) {
  const DriveRow& row = GetParam();
  fs::create_directories(game);
  const fs::path place = row.linked ? home.data_dir() / "stick" : game / "mods";
  const SmallDrive drive(place, row.kind);
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  if (row.linked) fs::create_directory_symlink(place, game / "mods");
  server.publish("1.0.0", 1, {server.url_file("mods/seeded", "seed")});
  ASSERT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":0,"borrados":0,"conservados":[]})");
  const std::string before = tree_listing(place);

  server.publish("2.0.0", 2, {server.url_file(row.next, testing::bytes_of(200'000, 'n'))});
  EXPECT_EQ(outcome(sync()), "error: " + row.expected + (row.linked ? "mods" : (game / "mods").string()));
  EXPECT_EQ(tree_listing(place), before);
  const std::vector<std::string> paths = recorded();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "mods/seeded"), paths.end());
  std::size_t temporaries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    temporaries += entry.path().filename().string().find("quillon-tmp") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(temporaries, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DriveTest,
    ::testing::Values(DriveRow{"a full drive behind a link names the link", SmallDrive::Kind::full, true,
                               "mods/new.jar", std::string(files::kLinkedDiskFullText)},
                      DriveRow{"a read-only drive behind a link names the link", SmallDrive::Kind::read_only, true,
                               "mods/new.jar", std::string(files::kLinkedReadOnlyText)},
                      DriveRow{"a removal from a read-only drive behind a link names the link",
                               SmallDrive::Kind::read_only, true, "config/new.cfg",
                               std::string(files::kLinkedReadOnlyText)},
                      DriveRow{"a full plain folder names the folder", SmallDrive::Kind::full, false, "mods/new.jar",
                               "No hay espacio suficiente en el disco: "}),
    [](const auto& info) { return testing::row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::shared_folders_test
