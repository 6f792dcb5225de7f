// The limits of a packwiz run's transfers: documents are bounded in all, pack files only by their speed, and
// what a killed run left beside its files goes at the start of the next.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "net/speed_floor.h"
#include "packwiz/leftovers.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::transfer_limits_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::PackEntry;
using quillon::testing::ScriptedResponse;
using quillon::testing::sha256_of;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;
using namespace std::chrono_literals;

const std::string kBig = [] {
  std::string bytes(64 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}();

// 1 KiB every 40 ms (about 25 KiB/s): well above the file low-speed limit, yet over two seconds in all, twice
// the request limit below.
ScriptedResponse steady(std::string bytes) {
  return {.body = std::move(bytes), .content_type = "", .pace_bytes = 1024, .pace_gap = 40ms};
}
ScriptedResponse trickle(std::string bytes) {
  return {.body = std::move(bytes), .content_type = "", .pace_bytes = 1, .pace_gap = 25ms};
}

struct LimitRow {
  std::string name;
  std::string paced;  // the pack path answered by `answer`
  ScriptedResponse (*answer)(std::string);
  std::string reply;  // "installed", or the start of the failure reply
  std::string reply_end{};  // and its end
};
void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }

class PackTransferLimits : public ::testing::TestWithParam<LimitRow> {};

// The request limit and the speed floor's window are cut to one second, standing in for 30 s and 60 s: room
// enough for the pack's small documents on a busy machine.
TEST_P(PackTransferLimits, ByKindOfTransfer) {
  const LimitRow& row = GetParam();
  PackwizRunFixture f;
  f.settings().net.timeouts.request = 1000ms;
  f.settings().net.timeouts.file_low_speed = {4096, 1000ms};
  const std::vector<PackEntry> entries{{"mods/big.jar", sha256_of(kBig)}};
  f.host().put("mods/big.jar", kBig);
  f.host().publish("Cobble", "1.0.0", entries);
  const std::string served = row.paced == "mods/big.jar"
                                 ? kBig
                                 : quillon::testing::pack_documents("Cobble", "1.0.0", entries).index;
  f.host().server().on("GET", "/pack/" + row.paced, row.answer(served));
  f.point_at_pack();

  const auto started = std::chrono::steady_clock::now();
  const std::string reply = reply_of(f.run());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  if (row.reply == "installed") {
    EXPECT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
    EXPECT_EQ(f.game_file("mods/big.jar"), kBig);
  } else {
    EXPECT_EQ(reply.rfind(row.reply, 0), 0u) << reply;
    EXPECT_TRUE(reply.ends_with(row.reply_end)) << reply;
    EXPECT_FALSE(f.game_file("mods/big.jar"));
  }
  // Nothing but what was installed is left in mods/.
  std::vector<std::string> names;
  if (fs::exists(f.game() / "mods")) {
    for (const auto& entry : fs::directory_iterator(f.game() / "mods")) names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, row.reply == "installed" ? std::vector<std::string>{"big.jar"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PackTransferLimits,
    ::testing::Values(LimitRow{"slow steady pack file installs", "mods/big.jar", steady, "installed"},
                      LimitRow{"slow index keeps the request limit", "index.toml", trickle,
                               "error: error descargando index.toml: ", "operation timed out"},
                      LimitRow{"trickled pack file ends", "mods/big.jar", trickle, "error: error leyendo bytes de ",
                               ": la descarga es demasiado lenta: menos de 4 KiB/s durante 1 s"}),
    [](const ::testing::TestParamInfo<LimitRow>& info) { return row_name(info.param.name); });

// A far server, the pack's small files one at a time: counting its waits, the files would be under the floor;
// only time spent receiving bodies counts, so no file is too slow and all install. Either every answer comes
// 600 ms after its request (2000 bytes a file, each body may take most of half a second on a busy machine),
// or every head comes at once and its body 40 ms later, as from a server that writes the head first over a
// kept-alive connection (20 bytes a file, 500 bytes/s counting the waits: under a floor of 1 KiB/s by the
// 26th file; each body may take most of 20 ms).
struct FarPackRow {
  std::string name;
  std::chrono::milliseconds answer_delay{0};
  std::chrono::milliseconds body_delay{0};
  int files = 0;
  std::size_t bytes = 0;
  net::LowSpeedLimit floor;
};
void PrintTo(const FarPackRow& row, std::ostream* os) { *os << row.name; }

class FarPackServer : public ::testing::TestWithParam<FarPackRow> {};

TEST_P(FarPackServer, SmallFilesInstall) {
  const FarPackRow& row = GetParam();
  PackwizRunFixture f;
  f.settings().net.timeouts.file_low_speed = row.floor;
  const auto content = [&](int i) { return std::string(row.bytes, static_cast<char>('a' + i % 26)); };
  std::vector<PackEntry> entries;
  for (int i = 0; i < row.files; ++i) {
    const std::string path = "mods/small-" + std::to_string(i) + ".jar";
    f.host().put(path, content(i));
    entries.push_back({path, sha256_of(content(i))});
  }
  f.host().publish("Cobble", "1.0.0", entries);
  f.host().server().set_answer_delay(row.answer_delay);
  f.host().server().set_body_delay(row.body_delay);
  f.point_at_pack();

  const std::string reply = reply_of(f.run());
  EXPECT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
  for (int i = 0; i < row.files; ++i) {
    EXPECT_EQ(f.game_file("mods/small-" + std::to_string(i) + ".jar"), content(i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FarPackServer,
    ::testing::Values(FarPackRow{"answers late", 600ms, 0ms, 4, 2000, {4096, 1000ms}},
                      FarPackRow{"bodies late after their heads", 0ms, 40ms, 30, 20, {1024, 1000ms}}),
    [](const ::testing::TestParamInfo<FarPackRow>& info) { return row_name(info.param.name); });

// A pack of two plain files, the first reached through two redirects, every answer late. The wait for the
// file's answer is one idle limit (the floor's window, standing in for a minute) over its three hops: a far
// server whose three waits fit in it installs; one whose every wait fits but whose three do not ends the run
// at the first file, without writing it.
struct RedirectedRow {
  std::string name;
  std::chrono::milliseconds window;
  std::chrono::milliseconds answer_delay;
  bool installs = false;
};
void PrintTo(const RedirectedRow& row, std::ostream* os) { *os << row.name; }

class PackFileBehindRedirects : public ::testing::TestWithParam<RedirectedRow> {};

TEST_P(PackFileBehindRedirects, WaitsForItsAnswerWithinOneIdleLimit) {
  const RedirectedRow& row = GetParam();
  PackwizRunFixture f;
  f.settings().net.timeouts.file_low_speed = {4096, row.window};
  const std::vector<PackEntry> entries{{"mods/a.jar", sha256_of("first")}, {"mods/b.jar", sha256_of("second")}};
  f.host().put("store/a.jar", "first");
  f.host().put("mods/b.jar", "second");
  f.host().publish("Cobble", "1.0.0", entries);
  f.host().server().on("GET", "/pack/mods/a.jar",
                       ScriptedResponse{.status = 302, .headers = {{"Location", "/pack/moved"}}, .content_type = ""});
  f.host().server().on(
      "GET", "/pack/moved",
      ScriptedResponse{.status = 302, .headers = {{"Location", "/pack/store/a.jar"}}, .content_type = ""});
  f.host().server().set_answer_delay(row.answer_delay);
  f.point_at_pack();

  const std::string reply = reply_of(f.run());
  if (row.installs) {
    EXPECT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
    EXPECT_EQ(f.game_file("mods/a.jar"), "first");
    EXPECT_EQ(f.game_file("mods/b.jar"), "second");
    return;
  }
  // Which hop the limit runs out at depends on how late a busy machine serves the second one.
  const std::string start =
      "error: error de red descargando " + f.host().url("mods/a.jar") + ": error sending request for url (";
  EXPECT_EQ(reply.rfind(start, 0), 0u) << reply;
  EXPECT_TRUE(reply.ends_with("): no progress for " + std::to_string(row.window.count()) + " ms")) << reply;
  EXPECT_FALSE(f.game_file("mods/a.jar"));
  EXPECT_EQ(f.host().hits("mods/b.jar"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PackFileBehindRedirects,
    ::testing::Values(RedirectedRow{"far server installs", 4000ms, 600ms, true},
                      RedirectedRow{"each wait under the limit all three over it", 2500ms, 1000ms, false}),
    [](const ::testing::TestParamInfo<RedirectedRow>& info) { return row_name(info.param.name); });

// Leftovers of a killed run in mods/ and in the folder of a cached file go even when the pack is unchanged;
// look-alikes, folders and what a link points at stay.
TEST(PackLeftovers, AKilledRunsTemporaryFilesGoAtTheNextStart) {
  PackwizRunFixture f;
  const std::vector<PackEntry> entries{{"mods/a.jar", sha256_of("a")}, {"config/x.toml", sha256_of("x")}};
  f.host().put("mods/a.jar", "a");
  f.host().put("config/x.toml", "x");
  const std::string digest = f.host().publish("Cobble", "1.0.0", entries);
  f.point_at_pack();
  f.write_game_file("mods/a.jar", "a");
  f.write_game_file("config/x.toml", "x");
  f.write_cache(digest, {"mods/a.jar", "config/x.toml"});

  const std::string uuid = "0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b10";
  const std::vector<std::string> leftovers{"mods/.a.jar.quillon-tmp-" + uuid,
                                           "mods/.gone.jar.quillon-tmp-" + std::string("0B7E4C1A-93D2-4F6E-8A51-2C9D7F3E6B10"),
                                           "config/.x.toml.quillon-tmp-" + uuid};
  for (const std::string& path : leftovers) f.write_game_file(path, std::string(8192, 'p'));
  const std::vector<std::string> kept{"mods/a.jar.quillon-tmp-" + uuid, "mods/.a.jar.quillon-tmp-short",
                                      "mods/.a.jar.quillon-tmp-" + uuid + "x", "mods/.a.jar.tmp-" + uuid,
                                      "saves/.w.quillon-tmp-" + uuid};
  for (const std::string& path : kept) f.write_game_file(path, "keep");
  fs::create_directories(f.game() / ("mods/.dir.quillon-tmp-" + uuid));
  const fs::path outside = f.home().data_dir() / "outside.txt";
  std::ofstream(outside) << "outside";
  fs::create_symlink(outside, f.game() / ("mods/.link.quillon-tmp-" + uuid));

  const std::string reply = reply_of(f.run());
  EXPECT_EQ(reply.rfind(R"({"status":"up_to_date")", 0), 0u) << reply;
  for (const std::string& path : leftovers) EXPECT_FALSE(fs::exists(f.game() / path)) << path;
  for (const std::string& path : kept) EXPECT_EQ(f.game_file(path), "keep") << path;
  EXPECT_TRUE(fs::is_directory(f.game() / ("mods/.dir.quillon-tmp-" + uuid)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.game() / ("mods/.link.quillon-tmp-" + uuid))));
  EXPECT_EQ(quillon::testing::read_file(outside), "outside");
  EXPECT_EQ(f.game_file("mods/a.jar"), "a");
}

// A new version's folder is swept before its first file lands there.
TEST(PackLeftovers, TheFolderOfANewFileIsSweptBeforeItsDownload) {
  PackwizRunFixture f;
  f.host().put("shaderpacks/s.zip", "s");
  f.host().publish("Cobble", "1.1.0", {{"shaderpacks/s.zip", sha256_of("s")}});
  f.point_at_pack();
  const std::string leftover = "shaderpacks/.s.zip.quillon-tmp-0b7e4c1a-93d2-4f6e-8a51-2c9d7f3e6b10";
  f.write_game_file(leftover, "half");
  const std::string reply = reply_of(f.run());
  EXPECT_EQ(reply.rfind(R"({"status":"updated")", 0), 0u) << reply;
  EXPECT_FALSE(fs::exists(f.game() / leftover));
  EXPECT_EQ(f.game_file("shaderpacks/s.zip"), "s");
}

}  // namespace
}  // namespace quillon::packwiz::transfer_limits_test
