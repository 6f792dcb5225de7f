// Pack paths of many folders. One longer than the system takes in one call is refused at every sync, before anything
// is fetched or made, and one an older release recorded is left alone; one within it installs, is found in place and
// goes like any other file, however deep, with a few descriptors, and through a folder the player linked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fakes/deep_paths.h"
#include "fakes/files.h"
#include "files/temporary_name.h"
#include "packwiz/paths.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::deep_paths_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::nested_entry_exists;
using quillon::testing::nested_path;
using quillon::testing::PackEntry;
using quillon::testing::read_nested_file;
using quillon::testing::run_on_stack_of;
using quillon::testing::sha256_of;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

// What threads get when the stack limit is unlimited.
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

void publish(PackwizRunFixture& f, const std::string& version, const std::map<std::string, std::string>& files) {
  std::vector<PackEntry> entries;
  for (const auto& [path, bytes] : files) {
    f.host().put(path, bytes);
    entries.push_back({path, sha256_of(bytes)});
  }
  f.host().publish("Cobble", version, entries);
}

std::string status_of(const Outcome<PackwizSyncOutcome>& result) {
  const std::string reply = reply_of(result);
  if (reply.starts_with("error: ")) return reply;
  return nlohmann::json::parse(reply).at("status").get<std::string>();
}

// The sync run on a thread of its own with the stack threads get under an unlimited stack limit.
std::string sync_on_small_stack(PackwizRunFixture& f) {
  std::string status;
  run_on_stack_of(kThreadStack, [&] { status = status_of(f.run()); });
  return status;
}

// A release listing a file 15,000 folders down (one index line of 30 KB): the first sync, the next and the offline
// start each end with the sentence naming it, nothing fetched for the release and nothing made for the file, and the
// installed release is played offline as it stands.
TEST(DeepPackPaths, APathPastTheSystemsLimitIsRefusedAtEverySync) {
  PackwizRunFixture f;
  f.point_at_pack();
  publish(f, "1.0.0", {{"mods/a.jar", "a"}});
  ASSERT_EQ(sync_on_small_stack(f), "updated");
  const std::string cache = f.cache_text();

  const std::string deep = "config/" + nested_path("a", 15000, "x.cfg");
  publish(f, "1.1.0", {{"mods/a.jar", "a, changed"}, {deep, "deep"}});
  const std::string refusal = "error: " + std::string(files::kPathTooLongText) + files::shown_path(deep);
  for (int sync = 0; sync < 2; ++sync) {
    EXPECT_EQ(sync_on_small_stack(f), refusal);
    EXPECT_EQ(f.host().hits("mods/a.jar"), 1u);
    EXPECT_FALSE(fs::exists(f.game() / "config"));
    EXPECT_EQ(f.cache_text(), cache);
    EXPECT_EQ(f.game_file("mods/a.jar"), "a");
  }
  f.host().fail("pack.toml", 503);
  EXPECT_EQ(sync_on_small_stack(f), "offline");
}

// A cache of an older release that recorded a file 60,000 folders down (a path of 120 KB): offline, up to date and
// through a new release it is passed over, never looked for nor removed, and the rest of the pack goes on.
TEST(DeepPackPaths, AnOlderCacheRecordingAPathPastTheLimitIsLeftAlone) {
  PackwizRunFixture f;
  f.point_at_pack();
  publish(f, "1.0.0", {{"mods/a.jar", "a"}});
  ASSERT_EQ(sync_on_small_stack(f), "updated");
  const std::string deep = nested_path("a", 60000, "x.cfg");
  nlohmann::json cache = nlohmann::json::parse(f.cache_text());
  cache["managed_files"].push_back(deep);
  if (cache.contains("placed_digests")) cache["placed_digests"].push_back("sha256:" + sha256_of("deep"));
  testing::write_file(packwiz_cache_path(f.game()), cache.dump());

  f.host().fail("pack.toml", 503);
  EXPECT_EQ(sync_on_small_stack(f), "offline");
  publish(f, "1.0.0", {{"mods/a.jar", "a"}});
  EXPECT_EQ(sync_on_small_stack(f), "up_to_date");
  publish(f, "1.1.0", {{"mods/b.jar", "b"}});
  EXPECT_EQ(sync_on_small_stack(f), "updated");
  EXPECT_EQ(f.game_file("mods/b.jar"), "b");
  EXPECT_EQ(f.game_file("mods/a.jar"), std::nullopt);
  EXPECT_EQ(f.cache_text().find("a/a/a/a"), std::string::npos);
}

struct LegalDeepRow {
  std::string name;
  std::string path;     // below the game folder
  bool linked = false;  // config/ is the player's link to a folder outside the instance
};
void PrintTo(const LegalDeepRow& row, std::ostream* os) { *os << row.name; }

class LegalDeepPackPaths : public ::testing::TestWithParam<LegalDeepRow> {};

// However deep, a path within the limit installs, is found in place by the next sync and by the offline start, and
// goes once a release drops it, with at most 1,024 descriptors open (the usual limit, fewer than the folders).
TEST_P(LegalDeepPackPaths, InstallAreFoundInPlaceAndGoWithFewDescriptors) {
  const LegalDeepRow& row = GetParam();
  PackwizRunFixture f;
  f.point_at_pack();
  if (row.linked) {
    fs::create_directories(f.home().data_dir() / "shared-config");
    fs::create_directories(f.game());
    fs::create_directory_symlink(f.home().data_dir() / "shared-config", f.game() / "config");
  }
  const quillon::testing::ScopedOpenFileLimit limit(1024);
  publish(f, "1.0.0", {{"mods/a.jar", "a"}, {row.path, "deep"}});
  ASSERT_EQ(sync_on_small_stack(f), "updated");
  EXPECT_EQ(read_nested_file(f.game(), row.path), "deep");
  EXPECT_EQ(sync_on_small_stack(f), "up_to_date");
  f.host().fail("pack.toml", 503);
  EXPECT_EQ(sync_on_small_stack(f), "offline");

  publish(f, "1.1.0", {{"mods/a.jar", "a"}});
  ASSERT_EQ(sync_on_small_stack(f), "updated");
  EXPECT_FALSE(nested_entry_exists(f.game(), row.path));
  EXPECT_EQ(f.game_file("mods/a.jar"), "a");
  EXPECT_EQ(fs::is_symlink(f.game() / "config"), row.linked);
}

// 1,500 folders: a path of 3 KB. 2,042 folders and a name: 4,095 bytes, past what the system takes in one call once
// the game folder's own path stands before it.
const std::string kAtTheLimit = "config/" + nested_path("a", 2041, "xy.cfg");

INSTANTIATE_TEST_SUITE_P(
    Rows, LegalDeepPackPaths,
    ::testing::Values(LegalDeepRow{"fifteen hundred folders", "config/" + nested_path("a", 1500, "x.cfg")},
                      LegalDeepRow{"at the limit", kAtTheLimit},
                      LegalDeepRow{"at the limit behind a linked folder", kAtTheLimit, true}),
    [](const ::testing::TestParamInfo<LegalDeepRow>& info) { return row_name(info.param.name); });

class OfflineMissingDeepFile : public ::testing::TestWithParam<quillon::testing::MissingFileRow> {};

// The pack cannot be reached and a file it placed is gone: the refusal names the file with its path cut around "…",
// its name whole, in a sentence of a few hundred bytes the download bar can draw; the log keeps the whole path. A
// short path reads as it is.
TEST_P(OfflineMissingDeepFile, IsNamedCutInTheRefusalAndWholeInTheLog) {
  const quillon::testing::MissingFileRow& row = GetParam();
  PackwizRunFixture f;
  f.point_at_pack();
  publish(f, "1.0.0", {{"mods/a.jar", "a"}, {row.path, "deep"}});
  ASSERT_EQ(sync_on_small_stack(f), "updated");
  quillon::testing::remove_nested_file(f.game(), row.path);
  f.host().fail("pack.toml", 503);

  const std::string refusal = sync_on_small_stack(f);
  EXPECT_EQ(refusal, "error: Sin conexión al servidor de modpacks (HTTP 503 Service Unavailable descargando " +
                         f.host().pack_url() + ") y falta un archivo del modpack: " +
                         (row.cut ? files::shown_path(row.path) : row.path));
  EXPECT_LE(refusal.size(), 500u);
  EXPECT_TRUE(refusal.ends_with(row.path.substr(row.path.rfind('/')))) << "the file's name, whole";
  EXPECT_NE(f.log_text().find("[INFO] [packwiz] event=pack_file_missing instance=quillon-cobble file=" + row.path + "\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, OfflineMissingDeepFile, ::testing::ValuesIn(quillon::testing::missing_file_rows()),
                         [](const ::testing::TestParamInfo<quillon::testing::MissingFileRow>& info) {
                           return row_name(info.param.name);
                         });

TEST(DeepPackPaths, TheLimitIsTheJoinedPathsLength) {
  ASSERT_EQ(kAtTheLimit.size(), files::kMaxPathBytes);
  for (const quillon::testing::MissingFileRow& row : quillon::testing::missing_file_rows()) {
    if (row.cut) {
      EXPECT_EQ(row.path.size(), files::kMaxPathBytes) << row.name;
    }
  }
  EXPECT_EQ(validate_pack_relative_path(kAtTheLimit).value(), kAtTheLimit);
  EXPECT_EQ(validate_pack_relative_path(kAtTheLimit + "g").error(),
            std::string(files::kPathTooLongText) + files::shown_path(kAtTheLimit + "g"));
  // Doubled separators and "." names are no part of the path the system gets.
  EXPECT_TRUE(validate_pack_relative_path("./config//" + kAtTheLimit.substr(7)));
}

// A metafile deep down whose `filename` takes its file past the limit: refused naming the metafile and the file,
// before the file is fetched.
TEST(DeepPackPaths, AMetafileWhoseFilePassesTheLimitIsNamedWithIt) {
  PackwizRunFixture f;
  f.point_at_pack();
  const std::string folder = "mods/" + nested_path("m", 2000, "");
  const std::string meta_path = folder + "/m.pw.toml";
  const std::string url = f.host().put_download("m.jar", "m");
  const std::string meta = "filename = \"" + std::string(200, 'q') + ".jar\"\n[download]\nurl = \"" + url +
                           "\"\nhash-format = \"sha256\"\nhash = \"" + sha256_of("m") + "\"\n";
  f.host().put(meta_path, meta);
  f.host().publish("Cobble", "1.0.0", {{meta_path, sha256_of(meta)}});
  const std::string target = folder + "/" + std::string(200, 'q') + ".jar";
  EXPECT_EQ(reply_of(f.run()), "error: error en " + meta_path + ": " + std::string(files::kPathTooLongText) +
                                   files::shown_path(target));
  for (const quillon::testing::RecordedRequest& request : f.host().requests()) {
    EXPECT_EQ(request.path.find("/downloads/"), std::string::npos) << request.path;
  }
}

}  // namespace
}  // namespace quillon::packwiz::deep_paths_test
