/*
 * Tests plan_modpack_sync, which weighs the game folder, the previous LocalState records and the
 * manifest. It sorts each path into keep, fetch, remove, preserved, preserved records or one of
 * the skipped lists, or fails with a message. Table-driven suites set up one file at a time (what
 * is on disk, the old record, the wanted entry) and compare summary() text. Fixture tests cover
 * list order, duplicate and differently written keys, a file changing while it is hashed, and read
 * budgets measured with DigestWatch and files::bytes_hashed. Link tests check that folders and
 * files reached through symlinks are judged by where they lead and that planning leaves the whole
 * tree unchanged. The last suite calls is_preserved_user_path directly.
 */
#include "modpack/plan.h"

#include <sys/stat.h>

#include <functional>
#include <fstream>
#include <ostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/player_links.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "local_state_support.h"
#include "support.h"

namespace quillon::modpack::plan_test {
namespace {

namespace fs = std::filesystem;
using testing::kStamp;
using testing::record_for;
using testing::set_time;
using testing::write_text;
using quillon::testing::read_file;
using quillon::testing::TempDir;

// A later time for files that are not what their record says, so that no stale stamp vouches for them.
constexpr FileTime kLater{kStamp.seconds + 100, 0};

// The size and lower-case sha512 come from the content. Planning never downloads, so the URL
// source only has to be present.
ModpackFile wanted_file(const std::string& path, const std::string& content, bool forced,
                        std::optional<std::string> side = std::nullopt) {
  return ModpackFile{path, content.size(), sha512_hex(content), forced, std::move(side),
                     UrlSource{"https://example.invalid/" + path}};
}

// The non-empty lists of a plan, one "name=[a,b]" each, in the plan's order.
std::string summary(const SyncPlan& plan) {
  // Each non-empty list prints as "name=[a,b]", with lists separated by one space in this fixed
  // order. An empty plan prints "", which is why several rows expect an empty string.
  std::ostringstream out;
  auto list = [&](std::string_view name, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // tellp() is positive once any list was written, so only lists after the first get a leading
    // space.
    if (out.tellp() > 0) out << ' ';
    out << name << "=[";
    for (std::size_t i = 0; i < paths.size(); ++i) out << (i ? "," : "") << paths[i];
    out << ']';
  };
  auto paths_of = [](const auto& entries) {
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    return paths;
  };
  list("keep", paths_of(plan.keep));
  list("fetch", paths_of(plan.fetch));
  list("remove", plan.remove);
  list("preserved", plan.preserved);
  list("records", paths_of(plan.preserved_records));
  list("skipped", plan.skipped_user_paths);
  list("launcher", plan.skipped_launcher_paths);
  list("linked", plan.skipped_linked_paths);
  list("kept", plan.kept_behind_links);
  return out.str();
}

// Turns success and failure into one string, so each row's expected text can be either a plan
// summary or an error message.
std::string verdict(const Outcome<SyncPlan>& plan) { return plan.ok() ? summary(plan.value()) : plan.error(); }

// ---------------------------------------------------------------------------------------------------------
// One file, every decision: what is on disk, what the previous state recorded, what the manifest wants.

struct Old {
  // The old record is made with record_for from this content.
  std::string installed;  // the content the launcher installed (the record's sha512)
  bool forced;
};
struct Want {
  std::string content;
  bool forced;
  std::optional<std::string> side;
};

// A marker value for BranchRow::disk that makes a directory at the path instead of a file.
inline constexpr const char* kFolder = "<folder>";

struct BranchRow {
  std::string name;
  std::string path;                 // the manifest's path and the previous state's key
  std::optional<std::string> disk;  // content at the normalised path; none: missing; kFolder: a folder
  std::optional<Old> old;
  std::optional<Want> want;
  std::string expected;  // summary() of the plan, or the failure text
};
// Makes gtest print the row's name instead of its raw bytes.
void PrintTo(const BranchRow& row, std::ostream* os) { *os << row.name; }

class PlanBranches : public ::testing::TestWithParam<BranchRow> {};

TEST_P(PlanBranches, DecideAsExpected) {
  const BranchRow& row = GetParam();
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  // The disk file goes where the planner looks, at the normalised path; a refused path gets no
  // disk file at all.
  const auto normalized = normalize_relative_path(row.path);
  if (row.disk && normalized.ok()) {
    const fs::path file = game / normalized.value();
    if (*row.disk == kFolder) {
      fs::create_directories(file);
    } else {
      write_text(file, *row.disk);
      // kStamp, the time the records vouch for, only when the disk holds the installed content;
      // any other content gets kLater, so its stamps cannot stand for the record and it must be
      // judged by content.
      set_time(file, row.old && row.old->installed == *row.disk ? kStamp : kLater);
    }
  }
  LocalState old_state;
  old_state.instance_uuid = "inst";
  old_state.version = "1.0";
  if (row.old) {
    LocalFileRecord record = record_for(row.old->installed);
    record.forced = row.old->forced;
    // The record is keyed by the raw row path, so rows with unnormalised paths also test
    // unnormalised keys.
    old_state.files[row.path] = record;
  }
  ModpackManifest manifest;
  // The manifest has at most one entry, so each row decides a single path.
  if (row.want) manifest.files.push_back(wanted_file(row.path, row.want->content, row.want->forced, row.want->side));

  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), row.expected);
}

const Want kWantV2{"v2", false, std::nullopt};
const Want kForceV2{"v2", true, std::nullopt};

// Rows where the manifest lists the path. A "server" side in any case means not wanted here, so an
// old record for it is removed. An options.txt holding only the language line, with any
// surrounding whitespace or CRLF, counts as the launcher's stub and is fetched over. Any other
// line makes it the player's, and launcher files are listed under launcher.
INSTANTIATE_TEST_SUITE_P(
    Wanted, PlanBranches,
    ::testing::Values(
        BranchRow{"server only is ignored", "mods/a.jar", std::nullopt, std::nullopt, Want{"v2", true, "server"}, ""},
        BranchRow{"SERVER in capitals, old record treated as unwanted", "mods/a.jar", "v1", Old{"v1", false},
                  Want{"v2", true, "SERVER"}, "remove=[mods/a.jar]"},
        BranchRow{"other side is wanted", "mods/a.jar", std::nullopt, std::nullopt, Want{"v2", true, "client"},
                  "fetch=[mods/a.jar]"},
        BranchRow{"refused path", "../a.jar", std::nullopt, std::nullopt, kForceV2,
                  "Ruta inválida en el modpack: ../a.jar"},
        BranchRow{"refused path of a server file", "C:/a.jar", std::nullopt, std::nullopt, Want{"v2", true, "server"},
                  "Ruta inválida en el modpack: C:/a.jar"},
        BranchRow{"player data never fetched", "Saves/level.dat", std::nullopt, std::nullopt, kForceV2,
                  "skipped=[Saves/level.dat]"},
        BranchRow{"player data with other content left alone", "options.txt", "mine", Old{"v1", true}, kForceV2,
                  "skipped=[options.txt]"},
        BranchRow{"options of the pack over the launcher's stub", "options.txt", "\n lang:es_es\r\n", std::nullopt,
                  kWantV2, "fetch=[options.txt]"},
        BranchRow{"options of the pack where none are yet", "options.txt", std::nullopt, std::nullopt, kWantV2,
                  "fetch=[options.txt]"},
        BranchRow{"the player's options with the language line and more", "options.txt", "lang:es_es\nfov:70\n",
                  std::nullopt, kWantV2, "skipped=[options.txt]"},
        BranchRow{"a stub under another name is still player data", "OPTIONS.TXT", "lang:es_es\n", std::nullopt,
                  kWantV2, "skipped=[OPTIONS.TXT]"},
        BranchRow{"missing", "mods/a.jar", std::nullopt, std::nullopt, kWantV2, "fetch=[mods/a.jar]"},
        BranchRow{"a folder in its place", "mods/a.jar", kFolder, std::nullopt, kForceV2, "fetch=[mods/a.jar]"},
        BranchRow{"already as published", "mods/a.jar", "v2", std::nullopt, kWantV2, "keep=[mods/a.jar]"},
        BranchRow{"already as published, normalised", "./mods\\a.jar", "v2", std::nullopt, kWantV2,
                  "keep=[mods/a.jar]"},
        BranchRow{"other content, forced", "mods/a.jar", "mine", std::nullopt, kForceV2, "fetch=[mods/a.jar]"},
        BranchRow{"other content, placed by the player", "mods/a.jar", "mine", std::nullopt, kWantV2,
                  "preserved=[mods/a.jar]"},
        BranchRow{"installed by the launcher, new version", "mods/a.jar", "v1", Old{"v1", false}, kWantV2,
                  "fetch=[mods/a.jar]"},
        BranchRow{"changed by the player", "mods/a.jar", "mine", Old{"v1", false}, kWantV2,
                  "preserved=[mods/a.jar] records=[mods/a.jar]"},
        BranchRow{"changed by the player, forced now", "mods/a.jar", "mine", Old{"v1", false}, kForceV2,
                  "fetch=[mods/a.jar]"},
        BranchRow{"the launcher's own file is skipped", ".quillon-teclas", "the player's keys", std::nullopt,
                  kForceV2, "launcher=[.quillon-teclas]"},
        BranchRow{"the launcher's own file in another form, named as normalised", " ./.PACKWIZ\\cache.json",
                  std::nullopt, std::nullopt, kForceV2, "launcher=[.PACKWIZ/cache.json]"},
        BranchRow{"the managed marker is the launcher's, not player data", "quillon-updater/managed-by-launcher",
                  std::nullopt, std::nullopt, kForceV2, "launcher=[quillon-updater/managed-by-launcher]"},
        BranchRow{"the launcher's own file with a stale record is neither fetched nor removed",
                  ".quillon-performance-0.1.25", "v1", Old{"v1", true}, kForceV2,
                  "launcher=[.quillon-performance-0.1.25]"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// Rows where the manifest no longer lists the path. An unchanged or forced file is removed and a
// changed unforced one is preserved. A gone file or a folder yields nothing. A refused key is
// skipped quietly when forced, but fails the plan when the file may be the player's.
INSTANTIATE_TEST_SUITE_P(
    Unwanted, PlanBranches,
    ::testing::Values(
        BranchRow{"unchanged", "mods/a.jar", "v1", Old{"v1", false}, std::nullopt, "remove=[mods/a.jar]"},
        BranchRow{"forced, even when changed", "mods/a.jar", "mine", Old{"v1", true}, std::nullopt,
                  "remove=[mods/a.jar]"},
        BranchRow{"changed by the player", "mods/a.jar", "mine", Old{"v1", false}, std::nullopt,
                  "preserved=[mods/a.jar]"},
        BranchRow{"already gone", "mods/a.jar", std::nullopt, Old{"v1", true}, std::nullopt, ""},
        BranchRow{"a folder now", "mods/a.jar", kFolder, Old{"v1", false}, std::nullopt, ""},
        BranchRow{"player data never removed", "logs/latest.log", "v1", Old{"v1", true}, std::nullopt, ""},
        BranchRow{"the launcher's pack cache never removed, even forced", ".packwiz/cache.json", "v1", Old{"v1", true},
                  std::nullopt, ""},
        BranchRow{"the launcher's pack cache recorded in another form", "./.packwiz\\cache.json", "v1",
                  Old{"v1", true}, std::nullopt, ""},
        BranchRow{"the key preset's marker as recorded never removed", ".quillon-teclas", "v1", Old{"v1", false},
                  std::nullopt, ""},
        BranchRow{"refused key of a forced record skipped", "../a.jar", std::nullopt, Old{"v1", true}, std::nullopt,
                  ""},
        BranchRow{"refused key of a record that may be the player's", "../a.jar", std::nullopt, Old{"v1", false},
                  std::nullopt, "Ruta inválida en el modpack: ../a.jar"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// ---------------------------------------------------------------------------------------------------------
// Records, several files, order

class PlanFolder : public ::testing::Test {
 protected:
  // The default kStamp time lets a matching record vouch for the file without hashing; pass kLater
  // to force reading.
  void put(const std::string& path, const std::string& content, FileTime time = kStamp) {
    write_text(game / path, content);
    set_time(game / path, time);
  }

  TempDir dir;
  fs::path game = dir / "game";
  LocalState old_state;
  ModpackManifest manifest;
};

TEST_F(PlanFolder, RecordsOfKeptAndPreservedFiles) {
  put("mods/kept.jar", "v2");
  put("config/mine.toml", "mine", kLater);
  old_state.files["config/mine.toml"] = record_for("v1");
  manifest.files.push_back(wanted_file("mods/kept.jar", "v2", false));
  // The manifest digest is upper-cased here, yet the kept record checked below stores it in lower
  // case.
  for (char& c : manifest.files.back().sha512) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest.files.push_back(wanted_file("config/mine.toml", "v2", false));

  auto plan = plan_modpack_sync(game, manifest, old_state);
  ASSERT_TRUE(plan.ok()) << plan.error();
  ASSERT_EQ(plan.value().keep.size(), 1u);
  const LocalFileRecord& kept = plan.value().keep[0].record;
  EXPECT_EQ(kept.sha512, sha512_hex("v2"));  // the manifest's, lower-cased
  EXPECT_EQ(kept.local_sha512, sha512_hex("v2"));
  EXPECT_FALSE(kept.forced);
  EXPECT_EQ(kept.size, 2u);
  // Both stamps in the kept record come from the file on disk.
  EXPECT_EQ(kept.mtime_ms, modified_time_ms(kStamp));
  EXPECT_EQ(kept.mtime_ns, modified_time_ns(kStamp));

  ASSERT_EQ(plan.value().preserved_records.size(), 1u);
  const LocalFileRecord& mine = plan.value().preserved_records[0].record;
  EXPECT_EQ(mine.sha512, sha512_hex("v1"));  // still the version the launcher installed
  EXPECT_EQ(mine.local_sha512, sha512_hex("mine"));
  EXPECT_FALSE(mine.forced);
  // The preserved record takes the disk file's kLater stamp while keeping the launcher's original
  // sha512.
  EXPECT_EQ(mine.mtime_ns, modified_time_ns(kLater));
}

TEST_F(PlanFolder, ALinkedOptionsFileIsThePlayersEvenToAStub) {
  manifest.files.push_back(wanted_file("options.txt", "pack options", false));
  // "../elsewhere" writes outside the game folder, which the symlink below then points to.
  put("../elsewhere/options.txt", "lang:es_es\n");
  fs::create_symlink(dir / "elsewhere/options.txt", game / "options.txt");
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), "skipped=[options.txt]");
  // Once the target is deleted the link dangles, and the file is still counted as the player's
  // instead of being fetched.
  fs::remove(dir / "elsewhere/options.txt");  // now dangling
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), "skipped=[options.txt]");
}

// The player shares the mods folder between instances: a file already right behind the link is in place, and
// one the launcher installed there and the manifest dropped is removed there; a file whose folder link leads
// nowhere now ends the plan naming the link, without forgetting the record.
TEST_F(PlanFolder, FilesBehindALinkedFolderArePlannedAsAnyOther) {
  // The shared folder holds the wanted a.jar, a recorded old.jar with matching stamps, and an
  // unrecorded file of the player's.
  write_text(dir / "shared/a.jar", "v2");
  write_text(dir / "shared/old.jar", "old");
  set_time(dir / "shared/old.jar", kStamp);
  write_text(dir / "shared/mine.jar", "the player's");
  fs::create_directories(game);
  fs::create_directory_symlink(dir / "shared", game / "mods");
  old_state.files["mods/old.jar"] = record_for("old");
  // Unforced, so removing old.jar depends on its content matching the record.
  old_state.files["mods/old.jar"].forced = false;
  manifest.files.push_back(wanted_file("mods/a.jar", "v2", true));
  manifest.files.push_back(wanted_file("mods/b.jar", "b", true));
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            "keep=[mods/a.jar] fetch=[mods/b.jar] remove=[mods/old.jar]");

  fs::create_directories(game / "config");
  // A folder link whose target does not exist, under which a record still sits.
  fs::create_directory_symlink(dir / "unplugged", game / "config/linked");
  old_state.files["config/linked/gone.toml"] = record_for("gone");
  // The whole plan fails, naming the link by its path inside the game folder.
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            std::string(files::kLinkLeadsNowhereText) + "config/linked");
  // Planning did not create the missing target.
  EXPECT_FALSE(fs::exists(dir / "unplugged"));
}

// fetch follows the manifest's order (c, a, b, A), while remove follows the previous state's map
// order (a, b, c). mine.jar is changed and unforced, so it is preserved.
TEST_F(PlanFolder, ListsFollowTheManifestThenThePreviousStateInPathOrder) {
  for (const std::string name : {"c", "a", "b"}) {
    manifest.files.push_back(wanted_file("mods/" + name + ".jar", name, true));
    put("old/" + name + ".jar", "o" + name);
    old_state.files["old/" + name + ".jar"] = record_for("o" + name);
  }
  put("old/mine.jar", "changed", kLater);
  old_state.files["old/mine.jar"] = record_for("original");
  old_state.files["old/mine.jar"].forced = false;
  manifest.files.push_back(wanted_file("mods/A.jar", "A", true));  // another path than mods/a.jar
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            "fetch=[mods/c.jar,mods/a.jar,mods/b.jar,mods/A.jar] remove=[old/a.jar,old/b.jar,old/c.jar] "
            "preserved=[old/mine.jar]");
  const auto plan = plan_modpack_sync(game, manifest, old_state);
  // Fetch entries point into the manifest, so the manifest must outlive the plan that uses them.
  EXPECT_EQ(plan.value().fetch[0].file, &manifest.files[0]);  // the whole entry travels with the fetch
}

// Case is kept (A.jar is a distinct path), but "mods/./a.jar" normalises to mods/a.jar and repeats
// the first entry.
TEST_F(PlanFolder, TwoEntriesForOnePathEndThePlan) {
  manifest.files.push_back(wanted_file("mods/a.jar", "a", true));
  manifest.files.push_back(wanted_file("mods/A.jar", "A", true));
  manifest.files.push_back(wanted_file("mods/./a.jar", "b", true));
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), "Ruta duplicada en el modpack: mods/a.jar");
}

// "mods\a.jar" normalises to the wanted path and "Logs\latest.log" falls under player data, so
// neither key leads to a removal.
TEST_F(PlanFolder, AKeyInAnotherFormOfAWantedPathNeverRemovesThatFile) {
  put("mods/a.jar", "v2");
  put("logs/latest.log", "log");
  old_state.files["mods\\a.jar"] = record_for("v1");  // hand-written forms of the same files
  old_state.files["Logs\\latest.log"] = record_for("log");
  manifest.files.push_back(wanted_file("mods/a.jar", "v2", true));
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), "keep=[mods/a.jar]");
}

TEST_F(PlanFolder, AFileGrowingWhileHashedFailsThePlanAndChangesNothing) {
  put("mods/a.jar", "installed");
  put("mods/b.jar", "player's", kLater);
  old_state.files["mods/a.jar"] = record_for("installed");
  old_state.files["mods/b.jar"] = record_for("b");
  manifest.files.push_back(wanted_file("mods/a.jar", "new a", false));
  manifest.files.push_back(wanted_file("mods/b.jar", "new b", false));
  const fs::path grown = game / "mods" / "b.jar";
  // The watch callback appends to b.jar as it is opened for hashing, so the digest no longer
  // matches a stable file.
  testing::DigestWatch watch([&](const fs::path& path) {
    if (path == grown) std::ofstream(path, std::ios::app) << " and more";
  });
  // The error names the full path of the file that changed.
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            "El archivo cambió durante la verificación: " + grown.string());
  EXPECT_EQ(read_file(game / "mods" / "a.jar"), "installed");
  EXPECT_EQ(read_file(grown), "player's and more");  // only what the test itself appended
  // Three entries remain: the mods folder and its two files. No download or removal took place.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(game), fs::recursive_directory_iterator()), 3);
}

TEST_F(PlanFolder, EachCandidateIsHashedOnceAndForcedOrPlayerFilesNever) {
  // Only a.jar needs hashing: it is wanted, recorded and its stamps differ, so the opened list
  // must hold just that file.
  put("mods/a.jar", "player's a", kLater);                     // wanted and recorded: one candidate
  put("mods/gone.jar", "forced old", kLater);                  // forced, no longer wanted: removed unread
  put("saves/w/level.dat", "world", kLater);                   // player data, recorded by mistake
  put("mods/server.jar", "server", kLater);                    // server-only, no record: not looked at
  old_state.files["mods/a.jar"] = record_for("a");
  old_state.files["mods/gone.jar"] = record_for("x");
  old_state.files["saves/w/level.dat"] = record_for("y");
  old_state.files["saves/w/level.dat"].forced = false;
  manifest.files.push_back(wanted_file("mods/a.jar", "a2", false));
  manifest.files.push_back(wanted_file("mods/server.jar", "s", true, "server"));
  manifest.files.push_back(wanted_file("saves/w/level.dat", "w", true));

  testing::DigestWatch watch;
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            "remove=[mods/gone.jar] preserved=[mods/a.jar] records=[mods/a.jar] skipped=[saves/w/level.dat]");
  // gone.jar is forced and unwanted, so it is removed unread; level.dat is player data and
  // server.jar is server-only, so neither is opened.
  EXPECT_EQ(watch.opened(), std::vector<fs::path>{game / "mods" / "a.jar"});
}

// 300 files whose stamps match their records must all be kept without opening a single file or
// hashing a byte.
TEST(PlanUnchangedInstallation, ThreeHundredRecordedFilesArePlannedWithMetadataReadsOnly) {
  TempDir dir;
  const fs::path game = dir / "game";
  LocalState old_state;
  ModpackManifest manifest;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "mods/m" + std::to_string(i) + ".jar";
    const std::string content = "content of " + path;
    write_text(game / path, content);
    set_time(game / path, kStamp);
    old_state.files[path] = record_for(content);
    // Half the entries are forced, which makes no difference when stamps already vouch for the
    // content.
    manifest.files.push_back(wanted_file(path, content, i % 2 == 0));
  }
  const std::uint64_t read_before = files::bytes_hashed();
  testing::DigestWatch watch;
  auto plan = plan_modpack_sync(game, manifest, old_state);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan.value().keep.size(), 300u);
  EXPECT_TRUE(plan.value().fetch.empty() && plan.value().remove.empty() && plan.value().preserved.empty());
  EXPECT_TRUE(watch.opened().empty());
  EXPECT_EQ(files::bytes_hashed(), read_before);
}

// ---------------------------------------------------------------------------------------------------------
// The player's links: a file to fetch behind one that leads nowhere ends the plan before anything is
// downloaded; the plan changes nothing anywhere.

class PlanThroughPlayerLinks : public ::testing::TestWithParam<::quillon::testing::PlayerLinkRow> {
 protected:
  TempDir dir;
};

TEST_P(PlanThroughPlayerLinks, FetchesOrNamesTheLink) {
  ::quillon::testing::PlayerLinkScene scene(dir.path(), GetParam().link);
  // A listing of the whole scene taken before planning, compared after it to show nothing changed.
  const std::string before = scene.listing();
  ModpackManifest manifest;
  manifest.files.push_back(wanted_file(scene.target(), "new", true));
  // Each scene either fails with its own text naming the link, or plans a plain fetch of the
  // target.
  const std::string expected = scene.fails() ? scene.expected_answer() : "fetch=[" + scene.target() + "]";
  EXPECT_EQ(verdict(plan_modpack_sync(scene.game(), manifest, LocalState{})), expected);
  EXPECT_EQ(scene.listing(), before);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlanThroughPlayerLinks, ::testing::ValuesIn(::quillon::testing::player_link_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// What a player's link may lead to at a wanted path: nothing that is no regular file is opened for reading, and
// no file is read past the size the pack allows it (sparse files here, so the sizes cost nothing).
struct ReadThroughLinkRow {
  std::string name;
  std::function<void(const fs::path& file)> make;  // the file at outside/x.jar, which game/mods links to
  bool forced;
  bool recorded;  // the launcher installed "v1" there, not forced
  std::string expected;
};
void PrintTo(const ReadThroughLinkRow& row, std::ostream* os) { *os << row.name; }

class PlanReadsThroughLinks : public ::testing::TestWithParam<ReadThroughLinkRow> {};

// Creates an empty file and extends it without writing, so a 1 GiB size costs no disk space or
// write time.
void sparse(const fs::path& file, std::uint64_t size) {
  { std::ofstream(file, std::ios::binary); }
  fs::resize_file(file, size);
}

TEST_P(PlanReadsThroughLinks, NeitherWaitsNorReadsPastTheLimit) {
  const ReadThroughLinkRow& row = GetParam();
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  fs::create_directories(dir / "outside");
  // game/mods is a link to outside, so every file is reached through a player's link.
  fs::create_directory_symlink(dir / "outside", game / "mods");
  row.make(dir / "outside/x.jar");
  LocalState old_state;
  if (row.recorded) {
    old_state.files["mods/x.jar"] = record_for("v1");
    old_state.files["mods/x.jar"].forced = false;
  }
  ModpackManifest manifest;
  manifest.files.push_back(wanted_file("mods/x.jar", "v2", row.forced));

  // The plan must neither open nor hash the file for any row, whatever its kind or size.
  const std::uint64_t read_before = files::bytes_hashed();
  testing::DigestWatch watch;
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), row.expected);
  EXPECT_TRUE(watch.opened().empty());
  EXPECT_EQ(files::bytes_hashed(), read_before);
}

// Opening a FIFO for reading would block until a writer appears, so it is fetched over instead. A
// link to /dev/zero makes the plan fail with the file-link text. A 1 GiB file is far larger than
// the 2-byte entry, so it is either fetched over (forced) or preserved, never read. A file one
// byte over kMaxUndeclaredFileBytes is preserved even with a record.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlanReadsThroughLinks,
    ::testing::Values(
        ReadThroughLinkRow{"a FIFO is fetched over, never opened",
                           [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false, false,
                           "fetch=[mods/x.jar]"},
        ReadThroughLinkRow{"a link to a device names the file",
                           [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, true, false,
                           std::string(files::kFileLinkLeadsNowhereText) + "mods/x.jar"},
        ReadThroughLinkRow{"larger than declared, forced: fetched unread",
                           [](const fs::path& file) { sparse(file, 1ull << 30); }, true, false, "fetch=[mods/x.jar]"},
        ReadThroughLinkRow{"larger than declared, no record: the player's, unread",
                           [](const fs::path& file) { sparse(file, 1ull << 30); }, false, false,
                           "preserved=[mods/x.jar]"},
        ReadThroughLinkRow{"larger than any pack file, recorded: the player's, unread",
                           [](const fs::path& file) { sparse(file, kMaxUndeclaredFileBytes + 1); }, false, true,
                           "preserved=[mods/x.jar] records=[mods/x.jar]"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// A file larger than the entry declares may still be the version the launcher installed: it is read, within
// the cap, and replaced.
TEST(PlanReadLimit, AnInstalledVersionLargerThanTheNewOneIsStillRecognised) {
  // "the larger v1" is 13 bytes against v2's 2. It is still read, matches the record, and so is
  // treated as the launcher's and fetched over.
  TempDir dir;
  const fs::path game = dir / "game";
  write_text(game / "mods/a.jar", "the larger v1");
  set_time(game / "mods/a.jar", kLater);  // the stamps do not vouch for it: it is hashed
  LocalState old_state;
  old_state.files["mods/a.jar"] = record_for("the larger v1");
  old_state.files["mods/a.jar"].forced = false;
  ModpackManifest manifest;
  manifest.files.push_back(wanted_file("mods/a.jar", "v2", false));
  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)), "fetch=[mods/a.jar]");
}

// ---------------------------------------------------------------------------------------------------------
// A file of the previous version that the new one drops, reached through a player's link: removed only when its
// bytes are what the launcher placed. Neither the forced flag nor stamps copied into a record stand for that,
// where in the launcher's own folders they do. "placed" is what the launcher put at config/b.cfg; "theirs" is
// the other folder's own file of the same length.

enum class Reach { plain_folder, linked_folder, file_link, game_link };
// honest: the record's stamps (kLater) differ from the file's (kStamp). forced: adds the forced
// flag. stamps_copied: the record's size and times equal the file's.
enum class Claim { honest, forced, forced_stamps_copied, stamps_copied };

struct DroppedRow {
  std::string name;
  Reach reach;
  std::string disk;  // the file's bytes where config/b.cfg leads
  Claim claim;
  std::string expected;
};
void PrintTo(const DroppedRow& row, std::ostream* os) { *os << row.name; }

class PlanDroppedFiles : public ::testing::TestWithParam<DroppedRow> {};

TEST_P(PlanDroppedFiles, RemovesBehindALinkOnlyWhatWasPlaced) {
  const DroppedRow& row = GetParam();
  TempDir dir;
  const fs::path real_game = dir / "real-game";
  // In the game_link case the planner is given a link to the real game folder.
  const fs::path game = row.reach == Reach::game_link ? dir / "game" : real_game;
  fs::create_directories(real_game);
  if (row.reach == Reach::game_link) fs::create_directory_symlink(real_game, game);
  fs::path file = real_game / "config/b.cfg";
  if (row.reach == Reach::linked_folder) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", real_game / "config");
    file = dir / "elsewhere/b.cfg";
  } else if (row.reach == Reach::file_link) {
    fs::create_directories(real_game / "config");
    // The file itself is a link to a file in another folder.
    fs::create_symlink(dir / "elsewhere/b.cfg", real_game / "config/b.cfg");
    file = dir / "elsewhere/b.cfg";
  }
  write_text(file, row.disk);
  set_time(file, kStamp);

  // The default claim uses kLater, so the file's kStamp never matches and only its bytes can prove
  // it was placed.
  LocalFileRecord record = record_for("placed", kLater);
  record.forced = row.claim == Claim::forced || row.claim == Claim::forced_stamps_copied;
  if (row.claim == Claim::forced_stamps_copied || row.claim == Claim::stamps_copied) {
    // Copying the stamps makes the record look like the file on disk, while its digests stay those
    // of "placed".
    record = record_for("placed");  // the victim's size and times, the placed file's digests
    record.forced = row.claim == Claim::forced_stamps_copied;
  }
  LocalState old_state;
  old_state.files["config/b.cfg"] = record;
  const std::string before = ::quillon::testing::tree_listing(dir.path());

  // An empty manifest makes config/b.cfg a dropped file in every row.
  EXPECT_EQ(verdict(plan_modpack_sync(game, ModpackManifest{}, old_state)), row.expected);
  // Planning leaves every file and link under the temporary folder as it was.
  EXPECT_EQ(::quillon::testing::tree_listing(dir.path()), before);
}

// Behind a linked folder or a file link, only the bytes "placed" lead to removal; the forced flag
// and copied stamps do not. A linked game folder and a plain folder still trust the forced flag
// and the stamps as usual.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlanDroppedFiles,
    ::testing::Values(
        DroppedRow{"a linked folder pointed elsewhere keeps the other folder's own file", Reach::linked_folder,
                   "theirs", Claim::honest, "preserved=[config/b.cfg] kept=[config/b.cfg]"},
        DroppedRow{"a linked folder holding what was placed removes it", Reach::linked_folder, "placed",
                   Claim::honest, "remove=[config/b.cfg]"},
        DroppedRow{"a forced record behind a link is no proof", Reach::linked_folder, "theirs", Claim::forced,
                   "preserved=[config/b.cfg] kept=[config/b.cfg]"},
        DroppedRow{"stamps copied from the file behind a link are no proof", Reach::linked_folder, "theirs",
                   Claim::stamps_copied, "preserved=[config/b.cfg] kept=[config/b.cfg]"},
        DroppedRow{"nor forced with stamps copied", Reach::linked_folder, "theirs", Claim::forced_stamps_copied,
                   "preserved=[config/b.cfg] kept=[config/b.cfg]"},
        DroppedRow{"a file that is itself a link to another file is kept", Reach::file_link, "theirs",
                   Claim::forced, "preserved=[config/b.cfg] kept=[config/b.cfg]"},
        DroppedRow{"a file link to what was placed is removed (as the link)", Reach::file_link, "placed",
                   Claim::forced, "remove=[config/b.cfg]"},
        DroppedRow{"the game folder itself a link is the game folder moved", Reach::game_link, "theirs",
                   Claim::forced, "remove=[config/b.cfg]"},
        DroppedRow{"and keeps the player's changed file as a plain one does", Reach::game_link, "theirs",
                   Claim::honest, "preserved=[config/b.cfg]"},
        DroppedRow{"a plain folder removes a forced record as ever", Reach::plain_folder, "theirs", Claim::forced,
                   "remove=[config/b.cfg]"},
        DroppedRow{"a plain folder trusts its own stamps", Reach::plain_folder, "theirs", Claim::stamps_copied,
                   "remove=[config/b.cfg]"},
        DroppedRow{"a plain folder keeps the player's changed file", Reach::plain_folder, "theirs", Claim::honest,
                   "preserved=[config/b.cfg]"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// Behind a link the file is read no further than the size the launcher recorded placing: a larger one is not
// that file, and is kept unread.
TEST(PlanDroppedFile, LargerThanPlacedBehindALinkIsKeptUnread) {
  // A 1 GiB sparse file behind a linked mods folder, against a record of the 6-byte "placed".
  TempDir dir;
  const fs::path game = dir / "game";
  fs::create_directories(game);
  fs::create_directories(dir / "shared");
  fs::create_directory_symlink(dir / "shared", game / "mods");
  { std::ofstream(dir / "shared/big.jar", std::ios::binary); }
  fs::resize_file(dir / "shared/big.jar", 1ull << 30);
  LocalState old_state;
  old_state.files["mods/big.jar"] = record_for("placed");
  const std::uint64_t read_before = files::bytes_hashed();
  testing::DigestWatch watch;
  EXPECT_EQ(verdict(plan_modpack_sync(game, ModpackManifest{}, old_state)),
            "preserved=[mods/big.jar] kept=[mods/big.jar]");
  EXPECT_TRUE(watch.opened().empty());
  // Its size alone rules it out, so no byte is hashed.
  EXPECT_EQ(files::bytes_hashed(), read_before);
}

// A player's link that leads back into the player's worlds or the launcher's own files is judged by where it
// leads: what the version lists there is neither fetched nor recorded, what the previous version placed there
// before the link was made is not removed, and the rest is planned; each named once in the log.
TEST(PlanLinksBackInside, LeaveTheWorldAndTheLaunchersFilesAlone) {
  ::quillon::testing::TempClientHome home;
  TempDir dir;
  const fs::path game = dir / "game";
  write_text(game / "saves/World/level.dat", "the world");
  write_text(game / "saves/World/placed.dat", "placed");
  write_text(game / ".packwiz/cache.json", "{}");
  // w leads into the player's world and q into the launcher's .packwiz folder.
  fs::create_directory_symlink(game / "saves/World", game / "w");
  fs::create_directory_symlink(game / ".packwiz", game / "q");
  LocalState old_state;
  // A record from before the link was made, for a file now found inside the world.
  old_state.files["w/placed.dat"] = record_for("placed");
  ModpackManifest manifest;
  manifest.instance_uuid = "inst";
  manifest.files.push_back(wanted_file("w/level.dat", "pack level", true));
  manifest.files.push_back(wanted_file("q/cache.json", "pack cache", true));
  manifest.files.push_back(wanted_file("mods/a.jar", "a", true));
  // The repeated entry shows up twice in the linked list, yet the log below names it once.
  manifest.files.push_back(wanted_file("w/level.dat", "pack level", true));  // once more: named once

  EXPECT_EQ(verdict(plan_modpack_sync(game, manifest, old_state)),
            "fetch=[mods/a.jar] linked=[w/level.dat,q/cache.json,w/level.dat]");
  // One warning per file, giving both the pack path and where the link led; the recorded
  // placed.dat is reported, not removed.
  EXPECT_EQ(testing::warn_lines(home),
            "[WARN] [modpack] event=player_data_skipped instance=inst file=w/level.dat at=saves/World/level.dat\n"
            "[WARN] [modpack] event=launcher_file_skipped instance=inst file=q/cache.json at=.packwiz/cache.json\n"
            "[WARN] [modpack] event=player_data_skipped instance=inst file=w/placed.dat at=saves/World/placed.dat\n");
}

// ---------------------------------------------------------------------------------------------------------
// Player data

struct UserPathRow {
  std::string path;
  // Whether the path counts as player data that the launcher leaves alone.
  bool preserved;
};
void PrintTo(const UserPathRow& row, std::ostream* os) { *os << row.path; }

class PreservedUserPath : public ::testing::TestWithParam<UserPathRow> {};

TEST_P(PreservedUserPath, Answers) { EXPECT_EQ(is_preserved_user_path(GetParam().path), GetParam().preserved); }

// Matching ignores case. Folders such as saves, logs and screenshots match as whole first path
// segments. The options and servers files match only at the top level; the other rows show which
// names are listed. The launcher's marker counts along with anything under it, and an empty path
// matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, PreservedUserPath,
    ::testing::Values(UserPathRow{"quillon-updater/managed-by-launcher", true},
                      UserPathRow{"Quillon-Updater/Managed-By-Launcher/x", true},
                      UserPathRow{"quillon-updater/managed-by-launcher2", false},
                      UserPathRow{"quillon-updater/other", false},
                      UserPathRow{"options.txt", true}, UserPathRow{"OPTIONS.TXT", true},
                      UserPathRow{"optionsof.txt", true}, UserPathRow{"optionsshaders.txt", true},
                      UserPathRow{"servers.dat", true}, UserPathRow{"servers.dat_old", true},
                      UserPathRow{"config/options.txt", false}, UserPathRow{"options.txt/x", false},
                      UserPathRow{"saves", true}, UserPathRow{"Saves/level.dat", true},
                      UserPathRow{"screenshots/a.png", true}, UserPathRow{"logs/latest.log", true},
                      UserPathRow{"crash-reports/c.txt", true}, UserPathRow{"saves.zip", false},
                      UserPathRow{"logs2/latest.log", false}, UserPathRow{"mods/saves/x", false},
                      UserPathRow{"", false}),
    [](const auto& info) {
      // gtest needs a non-empty test name, so the empty path row is named "empty".
      return info.param.path.empty() ? std::string("empty") : testing::row_name(info.param.path);
    });

}  // namespace
}  // namespace quillon::modpack::plan_test
