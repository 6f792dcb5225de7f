#include "instances/install_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/client_home.h"
#include "common/time.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"

namespace quillon::instances {
namespace {

std::string logs_text() {
  const auto logs = client_logs_dir();
  if (!logs.ok()) return "";
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(*logs.path)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

const InstanceInstallState* state_of(const LocalBackendDb& db, std::string_view id) {
  for (const auto& state : db.install_states) {
    if (state.instance_uuid == id) return &state;
  }
  return nullptr;
}

TEST(InstallEvents, AnEventSetsTheInstallStateAndWritesTheProgressLine) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);

  ASSERT_EQ(record_install_event(db, "quillon-rpg-light", InstallStatus::Downloading, 250, "Descargando  mods\n", clock),
            std::nullopt);
  auto loaded = db.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const InstanceInstallState* state = state_of(*loaded.db, "quillon-rpg-light");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->status, InstallStatus::Downloading);
  EXPECT_EQ(state->progress, 100);  // limited
  EXPECT_EQ(state->message, "Descargando  mods\n");
  EXPECT_EQ(state->updated_at, format_rfc3339_utc(clock.now()));
  EXPECT_NE(logs_text().find(
                "[INFO] [installer] event=progress instance=quillon-rpg-light status=downloading progress=100 "
                "message=Descargando mods\n"),
            std::string::npos)
      << logs_text();
}

TEST(InstallEvents, ALaterEventKeepsTheFieldsItDoesNotCarry) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);
  ASSERT_EQ(db.update([](LocalBackendDb& loaded) -> std::optional<std::string> {
    InstanceInstallState state;
    state.instance_uuid = "abc";
    state.downloaded = true;
    state.release_id = "r-7";
    state.release_version = 7;
    loaded.install_states.push_back(state);
    return std::nullopt;
  }),
            std::nullopt);

  clock.advance(std::chrono::minutes(3));
  ASSERT_EQ(record_install_event(db, "abc", InstallStatus::Ready, 100, "Listo", clock), std::nullopt);
  auto loaded = db.load();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded.db->install_states.size(), 1u);
  const InstanceInstallState& state = loaded.db->install_states[0];
  EXPECT_EQ(state.status, InstallStatus::Ready);
  EXPECT_EQ(state.downloaded, std::optional<bool>(true));
  EXPECT_EQ(state.release_id, std::optional<std::string>("r-7"));
  EXPECT_EQ(state.release_version, std::optional<std::uint32_t>(7));
  EXPECT_EQ(state.updated_at, format_rfc3339_utc(clock.now()));
}

TEST(InstallEvents, AnUnreadableDatabaseIsReportedAndNothingIsLogged) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  std::filesystem::create_directory(data.path() / "local_backend.json");  // a folder where the file should be
  LocalDb db(data.path(), clock);

  const auto failure = record_install_event(db, "abc", InstallStatus::Error, 5, "fallo", clock);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(logs_text().find("instance=abc"), std::string::npos);
}

}  // namespace
}  // namespace quillon::instances
