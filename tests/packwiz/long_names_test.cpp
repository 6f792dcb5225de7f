// Pack files named as long as a file system allows install and update like any other, their temporaries are
// swept when a run is killed, and a name no file system takes fails the run naming it before anything is placed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "files/temporary_name.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::long_names_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::sha256_of;
using testing::listing_by_path;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

constexpr std::string_view kUuid = "0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b10";

std::string long_name(const std::string& unit, std::size_t bytes, const std::string& end = ".jar") {
  return quillon::testing::long_file_name(unit, bytes, end);
}

std::set<std::string> names_in(const fs::path& folder) {
  const std::vector<std::string> names = quillon::testing::names_in_folder(folder);
  return {names.begin(), names.end()};
}

// Publishes `version` of a pack whose one file mods/{name} holds `bytes`: listed in the index itself, or named by
// a metafile's `filename` and downloaded from elsewhere.
void publish_one(PackwizRunFixture& f, const std::string& version, const std::string& name, const std::string& bytes,
                 bool through_metafile) {
  if (!through_metafile) {
    f.host().put("mods/" + name, bytes);
    f.host().publish("Cobble", version, {{"mods/" + name, sha256_of(bytes)}});
    return;
  }
  const std::string url = f.host().put_download("mod-" + version + ".jar", bytes);
  const std::string meta = "filename = \"" + name + "\"\n[download]\nurl = \"" + url + "\"\nhash-format = \"sha256\"\nhash = \"" +
                           sha256_of(bytes) + "\"\n";
  f.host().put("mods/m.pw.toml", meta);
  f.host().publish("Cobble", version, {{"mods/m.pw.toml", sha256_of(meta)}});
}

struct LongNameRow {
  std::string name;
  std::string file;  // 240 bytes
  bool through_metafile = false;
  bool linked = false;  // mods/ is the player's link to a folder outside the instance
};
void PrintTo(const LongNameRow& row, std::ostream* os) { *os << row.name; }

class LongPackNames : public ::testing::TestWithParam<LongNameRow> {};

// 240 bytes: with the marker and a UUID its temporary would be 290, so the name part is shortened (to 204 of the
// three- and four-byte characters' bytes, never inside one).
TEST_P(LongPackNames, InstallAndReplaceLikeAnyFile) {
  const LongNameRow& row = GetParam();
  ASSERT_EQ(row.file.size(), 240u);
  PackwizRunFixture f;
  f.point_at_pack();
  const fs::path mods = row.linked ? f.home().data_dir() / "shared-mods" : f.game() / "mods";
  if (row.linked) {
    fs::create_directories(mods);
    fs::create_directories(f.game());
    fs::create_directory_symlink(mods, f.game() / "mods");
  }
  publish_one(f, "1.0.0", row.file, "first", row.through_metafile);
  std::string reply = reply_of(f.run());
  ASSERT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
  EXPECT_EQ(f.game_file("mods/" + row.file), "first");

  publish_one(f, "1.1.0", row.file, "second, replacing the first", row.through_metafile);
  reply = reply_of(f.run());
  ASSERT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
  EXPECT_EQ(f.game_file("mods/" + row.file), "second, replacing the first");
  EXPECT_EQ(names_in(mods), std::set<std::string>{row.file});
  EXPECT_EQ(fs::is_symlink(f.game() / "mods"), row.linked);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongPackNames,
    ::testing::Values(LongNameRow{"ascii", long_name("a", 240)},
                      LongNameRow{"three byte characters", long_name("\xE2\x82\xAC", 240)},
                      LongNameRow{"four byte characters by metafile", long_name("\xF0\x9F\x8E\xAE", 240), true},
                      LongNameRow{"two byte characters by metafile", long_name("\xC3\xB1", 240), true},
                      LongNameRow{"into a folder the player linked", long_name("\xE2\x82\xAC", 240), false, true}),
    [](const ::testing::TestParamInfo<LongNameRow>& info) { return row_name(info.param.name); });

// What a killed run left beside a long-named file goes at the next start, the shortened temporaries included;
// a player's file that only looks like one stays.
TEST(LongPackNames, ShortenedTemporariesOfAKilledRunGoButLookAlikesStay) {
  PackwizRunFixture f;
  const std::string file = long_name("\xE2\x82\xAC", 240);
  f.point_at_pack();
  publish_one(f, "1.0.0", file, "jar", false);
  ASSERT_EQ(reply_of(f.run()).rfind(R"({"status":"updated")", 0), 0u);

  const std::string leftover = files::temporary_name(file, files::kStagedForm, kUuid);
  const std::string other_leftover = files::temporary_name(long_name("b", 250), files::kStagedForm, kUuid);
  ASSERT_EQ(leftover.size(), 254u);  // 255 would cut a character
  ASSERT_EQ(other_leftover.size(), 255u);
  const std::string shortened = leftover.substr(0, leftover.size() - kUuid.size());  // "." + start + marker
  const std::vector<std::string> look_alikes{shortened + "not-a-uuid-but-thirty-six-characters",
                                             shortened + std::string(kUuid.substr(1)) + "~",
                                             shortened.substr(1) + std::string(kUuid)};
  for (const std::string& name : {leftover, other_leftover}) f.write_game_file("mods/" + name, "half");
  for (const std::string& name : look_alikes) f.write_game_file("mods/" + name, "the player's");

  const std::string reply = reply_of(f.run());
  EXPECT_EQ(reply.rfind(R"({"status":"up_to_date")", 0), 0u) << reply;
  std::set<std::string> expected(look_alikes.begin(), look_alikes.end());
  expected.insert(file);
  EXPECT_EQ(names_in(f.game() / "mods"), expected);
}

struct RefusedRow {
  std::string name;
  std::string entry;    // the new version's entry, before mods/a.jar
  std::string failure;  // the run's failure
  bool through_metafile = false;
};
void PrintTo(const RefusedRow& row, std::ostream* os) { *os << row.name; }

class NamesNoFileSystemTakes : public ::testing::TestWithParam<RefusedRow> {};

// A new version naming a file of 256 bytes: the run fails with the sentence naming it, the installed version
// stays whole (its file, its cache), and nothing of the new one is fetched or placed.
TEST_P(NamesNoFileSystemTakes, FailTheRunNamingItAndLeaveTheInstalledPackWhole) {
  const RefusedRow& row = GetParam();
  PackwizRunFixture f;
  f.point_at_pack();
  f.host().put("mods/a.jar", "a");
  f.host().publish("Cobble", "1.0.0", {{"mods/a.jar", sha256_of("a")}});
  ASSERT_EQ(reply_of(f.run()).rfind(R"({"status":"updated")", 0), 0u);
  const std::string cache = f.cache_text();

  std::vector<PackEntry> entries;
  if (row.through_metafile) {
    const std::string meta = "filename = \"" + long_name("m", 256) +
                             "\"\n[download]\nurl = \"" + f.host().put_download("m.jar", "m") +
                             "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("m") + "\"\n";
    f.host().put(row.entry, meta);
    entries.push_back({row.entry, sha256_of(meta)});
  } else {
    entries.push_back({row.entry, sha256_of("long")});
  }
  f.host().put("mods/a.jar", "a, changed");
  entries.push_back({"mods/a.jar", sha256_of("a, changed")});
  f.host().publish("Cobble", "1.1.0", entries);
  const auto before = listing_by_path(f.game());
  const std::size_t fetched = f.host().hits("mods/a.jar");

  EXPECT_EQ(reply_of(f.run()), "error: " + row.failure);
  EXPECT_EQ(listing_by_path(f.game()), before);
  EXPECT_EQ(f.cache_text(), cache);
  EXPECT_EQ(f.host().hits("mods/a.jar"), fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NamesNoFileSystemTakes,
    ::testing::Values(RefusedRow{"index entry", "mods/" + long_name("l", 256),
                                 std::string(files::kNameTooLongText) + "mods/" + long_name("l", 256)},
                      RefusedRow{"folder of an index entry", "config/" + long_name("d", 256, "") + "/x.txt",
                                 std::string(files::kNameTooLongText) + "config/" + long_name("d", 256, "") + "/x.txt"},
                      // Named with its folder, after the metafile it came from.
                      RefusedRow{"metafile filename", "mods/m.pw.toml",
                                 "error en mods/m.pw.toml: " + std::string(files::kNameTooLongText) + "mods/" +
                                     long_name("m", 256),
                                 true}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::long_names_test
