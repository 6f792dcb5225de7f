// Modpack paths of many folders. A version listing one longer than the system takes in one call ends the run before
// anything is fetched, and the installed version still starts offline; one an older release recorded is left alone;
// one within the limit is placed, found in place and removed like any other, however deep, with a few descriptors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/deep_paths.h"
#include "fakes/files.h"
#include "files/temporary_name.h"
#include "local_state_support.h"
#include "modpack/local_state.h"
#include "modpack/sync.h"
#include "support.h"
#include "update_support.h"

namespace quillon::modpack::deep_paths_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::nested_entry_exists;
using ::quillon::testing::nested_path;
using ::quillon::testing::read_file;
using ::quillon::testing::read_nested_file;
using ::quillon::testing::run_on_stack_of;
using ::quillon::testing::write_nested_file;
using testing::outcome;
using testing::PackFile;
using testing::PackServer;
using testing::kOfflineAnswer;
using testing::row_name;

using testing::kId;
constexpr std::size_t kThreadStack = 2 * 1024 * 1024;

class DeepModpackPaths : public ::testing::Test {
 protected:
  // The sync on a thread with the stack threads get under an unlimited stack limit.
  std::string sync() {
    std::string result;
    run_on_stack_of(kThreadStack, [&] {
      const ModpackProgressReporter reporter{[](const std::string&, const std::string&) {}, kId};
      result = outcome(sync_versioned_modpack(kId, server.base_url(), reporter, server.settings()));
    });
    return result;
  }
  void go_offline() {
    server.backend.server().on("GET", "/v1/instances/" + std::string(kId) + "/version",
                               ::quillon::testing::ScriptedResponse{.status = 503});
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  ::quillon::testing::TempClientHome home;
  fs::path instance = home.data_dir() / "instances" / kId;
  fs::path game = instance / "game";
  fs::path modpack = instance / "modpack";
};

// 17 folders of 125 two-byte characters: 4,272 bytes, each name allowed. The run ends naming the path before
// anything is downloaded, the installed version stays as it was, and it still starts offline.
TEST_F(DeepModpackPaths, APathPastTheSystemsLimitEndsTheRunAndTheInstalledVersionStillStartsOffline) {
  const std::vector<PackFile> installed{server.url_file("mods/a.jar", "a")};
  server.publish("1.0.0", 1, installed);
  ASSERT_EQ(sync().rfind(R"({"estado":"actualizado")", 0), 0u);
  const std::string state = read_file(modpack / "estado.json");

  std::string deep = "config/";
  for (int i = 0; i < 17; ++i) deep += ::quillon::testing::long_file_name("\xC3\xB1", 250, "") + "/";
  deep += "x.cfg";
  server.publish("1.1.0", 2, {server.url_file("mods/a.jar", "a, changed"), server.url_file(deep, "deep")});
  const std::size_t downloads = server.download_count();
  for (int sync_count = 0; sync_count < 2; ++sync_count) {
    EXPECT_EQ(sync(), "error: " + std::string(files::kPathTooLongText) + files::shown_path(deep));
    EXPECT_EQ(server.download_count(), downloads);
    EXPECT_FALSE(fs::exists(game / "config"));
    EXPECT_EQ(read_file(modpack / "estado.json"), state);
  }
  go_offline();
  EXPECT_EQ(sync(), kOfflineAnswer);
}

// A state an older release wrote with a path past the limit: the offline start, the up-to-date check and the next
// version pass it over, never end on it, and leave its file where it is.
TEST_F(DeepModpackPaths, AnOlderStateRecordingAPathPastTheLimitIsLeftAlone) {
  server.publish("1.0.0", 1, {server.url_file("mods/a.jar", "a")});
  ASSERT_EQ(sync().rfind(R"({"estado":"actualizado")", 0), 0u);
  const std::string deep = nested_path("d", 2100, "x.cfg");
  write_nested_file(game, deep, "deep");
  nlohmann::json state = nlohmann::json::parse(read_file(modpack / "estado.json"));
  nlohmann::json record = state["files"]["mods/a.jar"];
  state["files"][deep] = record;
  state["files"][nested_path("e", 2100, "gone.cfg")] = record;
  testing::write_text(modpack / "estado.json", state.dump());

  go_offline();
  EXPECT_EQ(sync(), kOfflineAnswer);
  server.publish("1.1.0", 2, {server.url_file("mods/b.jar", "b")});
  EXPECT_EQ(sync().rfind(R"({"estado":"actualizado","version":"1.1.0")", 0), 0u);
  EXPECT_EQ(read_nested_file(game, deep), "deep");
  EXPECT_FALSE(read_modpack_local_state(modpack).files.contains(deep));
}

struct LegalRow {
  std::string name;
  std::string path;
};
void PrintTo(const LegalRow& row, std::ostream* os) { *os << row.name; }

class LegalDeepModpackPaths : public DeepModpackPaths, public ::testing::WithParamInterface<LegalRow> {};

// Placed, up to date at the next sync, in place for the offline start, and removed once a version drops it, with at
// most 1,024 descriptors open (the usual limit, fewer than the folders).
TEST_P(LegalDeepModpackPaths, ArePlacedFoundInPlaceAndRemoved) {
  const LegalRow& row = GetParam();
  const ::quillon::testing::ScopedOpenFileLimit limit(1024);
  server.publish("1.0.0", 1, {server.url_file("mods/a.jar", "a"), server.url_file(row.path, "deep")});
  ASSERT_EQ(sync().rfind(R"({"estado":"actualizado","version":"1.0.0","descargados":2)", 0), 0u);
  EXPECT_EQ(read_nested_file(game, row.path), "deep");
  EXPECT_EQ(sync(), R"({"estado":"al_dia","version":"1.0.0"})");
  go_offline();
  EXPECT_EQ(sync(), kOfflineAnswer);

  server.publish("1.1.0", 2, {server.url_file("mods/a.jar", "a")});
  ASSERT_EQ(sync().rfind(R"({"estado":"actualizado","version":"1.1.0","descargados":0,"borrados":1)", 0), 0u);
  EXPECT_FALSE(nested_entry_exists(game, row.path));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LegalDeepModpackPaths,
    ::testing::Values(LegalRow{"fifteen hundred folders", "config/" + nested_path("a", 1500, "x.cfg")},
                      // 4,095 bytes: past what the system takes in one call once the game folder stands before it.
                      LegalRow{"at the limit", "config/" + nested_path("a", 2041, "xy.cfg")}),
    [](const ::testing::TestParamInfo<LegalRow>& info) { return row_name(info.param.name); });

// The launcher log so far.
std::string log_text(const ::quillon::testing::TempClientHome& home) {
  std::string all;
  if (!fs::exists(home.logs_dir())) return all;
  for (const auto& file : fs::directory_iterator(home.logs_dir())) all += read_file(file.path());
  return all;
}

class OfflineMissingDeepFile : public DeepModpackPaths,
                               public ::testing::WithParamInterface<::quillon::testing::MissingFileRow> {};

// The back-end cannot be reached and a file the version placed is gone: the refusal names the file with its path cut
// around "…", its name whole, in a sentence of a few hundred bytes the download bar can draw; the log keeps the whole
// path. A short path reads as it is.
TEST_P(OfflineMissingDeepFile, IsNamedCutInTheRefusalAndWholeInTheLog) {
  const ::quillon::testing::MissingFileRow& row = GetParam();
  // Served under a short ASCII name: the fake routes the address as written, not as the client encodes it.
  const PackFile deep{row.path, "deep", {{"type", "url"}, {"url", server.backend.add_file("deep.cfg", "deep")}}};
  server.publish("1.0.0", 1, {server.url_file("mods/a.jar", "a"), deep});
  const std::string installed = sync();
  ASSERT_EQ(installed.rfind(R"({"estado":"actualizado","version":"1.0.0","descargados":2)", 0), 0u) << installed;
  ::quillon::testing::remove_nested_file(game, row.path);
  go_offline();

  const std::string refusal = sync();
  EXPECT_EQ(refusal, "error: Sin conexión con QUILLON (el servidor respondió 503 Service Unavailable) y falta un "
                     "archivo del modpack: " + (row.cut ? files::shown_path(row.path) : row.path));
  EXPECT_LE(refusal.size(), 500u);
  EXPECT_TRUE(refusal.ends_with(row.path.substr(row.path.rfind('/')))) << "the file's name, whole";
  EXPECT_NE(log_text(home).find("[INFO] [modpack] event=pack_file_missing instance=inst file=" + row.path + "\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, OfflineMissingDeepFile, ::testing::ValuesIn(::quillon::testing::missing_file_rows()),
                         [](const ::testing::TestParamInfo<::quillon::testing::MissingFileRow>& info) {
                           return row_name(info.param.name);
                         });

}  // namespace
}  // namespace quillon::modpack::deep_paths_test
