#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modpack/local_state.h"
#include "packwiz/launch_step.h"
#include "run_support.h"
#include "support.h"

namespace quillon::packwiz::launch_step_test {
namespace {

using quillon::testing::sha256_of;
using testing::PackwizRunFixture;
using testing::reply_of;
using testing::row_name;

TEST(LaunchPackContent, AVersionedModpackSkipsThePackwizSync) {
  PackwizRunFixture f;
  f.host().publish("Cobble", "1.0.0", {});
  f.point_at_pack();
  modpack::LocalState state;
  state.instance_uuid = f.id();
  state.version = "3.1.0";
  ASSERT_EQ(modpack::write_modpack_local_state(f.instance() / "modpack", state), std::nullopt);

  std::vector<std::string> events;
  const auto result = launch_pack_content([&](const std::string& e, const std::string&) { events.push_back(e); },
                                          f.id(), std::nullopt, f.settings());
  EXPECT_EQ(reply_of(result),
            R"({"status":"skipped","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,)"
            R"("message":"gestionado por modpack versionado"})");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(f.host().requests().empty());
  EXPECT_EQ(log_pack_content_result(f.id(), result), std::nullopt);
  EXPECT_EQ(f.log_text(), "");
}

TEST(LaunchPackContent, AModpackStateWithoutVersionLetsThePackwizSyncRun) {
  PackwizRunFixture f;
  f.host().put("a.txt", "a");
  f.host().publish("Cobble", "1.0.0", {{"a.txt", sha256_of("a")}});
  f.point_at_pack();
  modpack::LocalState state;
  state.instance_uuid = f.id();
  ASSERT_EQ(modpack::write_modpack_local_state(f.instance() / "modpack", state), std::nullopt);

  const auto result = launch_pack_content({}, f.id(), std::nullopt, f.settings());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(std::get<PackwizUpdated>(*result).downloaded, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(f.game_file("a.txt"), "a");
}

struct LogRow {
  std::string name;
  Outcome<PackwizSyncOutcome> result;
  std::string line;  // the log line after its time stamp; "" for none
  std::optional<std::string> launch_failure;
};

void PrintTo(const LogRow& row, std::ostream* os) { *os << row.name; }

class LaunchPackContentLog : public ::testing::TestWithParam<LogRow> {};

TEST_P(LaunchPackContentLog, OneLinePerOutcomeAndTheLaunchFailure) {
  PackwizRunFixture f;
  EXPECT_EQ(log_pack_content_result("quillon-cobble", GetParam().result), GetParam().launch_failure);
  const std::string log = f.log_text();
  if (GetParam().line.empty()) {
    EXPECT_EQ(log, "");
  } else {
    ASSERT_NE(log.find(' ', 11), std::string::npos);
    EXPECT_EQ(log.substr(log.find(' ', 11) + 1), GetParam().line + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchPackContentLog,
    ::testing::Values(
        LogRow{"up to date", PackwizSyncOutcome{PackwizUpToDate{"1.2.0", 7}},
               "[INFO] [packwiz] event=modpack_up_to_date instance=quillon-cobble version=1.2.0", std::nullopt},
        LogRow{"updated",
               PackwizSyncOutcome{PackwizUpdated{"1.3.0", {"mods/a.jar", "mods/b.jar"}, {"mods/old.jar"}, 4}},
               "[INFO] [packwiz] event=modpack_updated instance=quillon-cobble version=1.3.0 downloaded=2 removed=1",
               std::nullopt},
        LogRow{"offline", PackwizSyncOutcome{PackwizOffline{"Sin conexión (error de red descargando https://h/p)."}},
               "[WARN] [packwiz] event=offline_fallback instance=quillon-cobble message=Sin conexión (error de red "
               "descargando [url]",
               std::nullopt},
        LogRow{"skipped", PackwizSyncOutcome{PackwizSkipped{"instancia x no tiene modpack packwiz configurado"}}, "",
               std::nullopt},
        LogRow{"error", Outcome<PackwizSyncOutcome>(Failed{"hash corrupto para a.jar: esperado 1, obtenido 2"}),
               "[ERROR] [packwiz] event=sync_failed instance=quillon-cobble error=hash corrupto para a.jar: esperado "
               "1, obtenido 2",
               "Error al actualizar el modpack: hash corrupto para a.jar: esperado 1, obtenido 2"}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::packwiz::launch_step_test
