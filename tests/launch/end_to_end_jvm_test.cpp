// The launch with a real Java: a small test game (TestMain) prepared from the loopback game host through the
// prepare_instance command, then started by the launch command, watched and reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "auth/session_cache.h"
#include "common/endpoints.h"
#include "core/app_handle.h"
#include "core/dispatcher.h"
#include "fakes/client_home.h"
#include "fakes/game_host.h"
#include "fakes/http_fake.h"
#include "fakes/recording_app.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "instances/download_control.h"
#include "instances/local_db.h"
#include "instances/manifest.h"
#include "launch/argument_file.h"
#include "launch/launch_command.h"
#include "launch/test_game_setup.h"
#include "modpack/modpack_step.h"
#include "platform/memory_secret_backend.h"
#include "platform/secret_backend.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

#if defined(QUILLON_TEST_GAME_JAR) && defined(QUILLON_TEST_JAVA)

namespace quillon::launch::end_to_end_jvm_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingApp;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A token that reads as a JSON Web Token valid until 2100, long enough to be hidden wherever it appears.
const std::string kSessionToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2lnbmF0dXJlLW9mLXRoZS10ZXN0";

// The one-second check waits instead for what the test needs: the game's report, or its end.
class GateSleeper final : public runtime::Sleeper {
 public:
  std::function<void()> at_check;
  bool sleep_for(runtime::Duration duration, std::stop_token) override {
    if (duration == runtime::Duration(1000) && at_check) at_check();
    return true;
  }
};

// The children of this process that have ended, every thread of them, and wait to be reaped.
std::set<std::string> ended_children() {
  std::set<std::string> ended;
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent != me || state != "Z") continue;
    // A leader that has ended while other threads still run cannot be reaped yet.
    std::error_code ec;
    const auto tasks = std::distance(fs::directory_iterator(entry.path() / "task", ec), fs::directory_iterator());
    if (!ec && tasks <= 1) ended.insert(entry.path().filename().string());
  }
  return ended;
}

class end_to_end_jvm : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets = std::make_shared<platform::MemorySecretBackend>();
    scoped_secrets.emplace(secrets);
    testing::serve_test_game(host, work.path(), R"({
        "jvm": ["-cp", "${classpath}", {"rules": [{"action": "allow", "os": {"name": "osx"}}],
                "value": "-XstartOnFirstThread"}, "-DquillonTest=1"],
        "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
                 "--gameDir", "${game_directory}", "${resolution_width}"]})");
    ASSERT_TRUE(testing::store_test_game_manifest(home.data_dir(), "test-inst"));
    // Prepared through the command, as the interface does it.
    auto app = std::make_shared<RecordingApp>();
    core::Dispatcher dispatcher(app);
    std::promise<std::pair<bool, std::string>> prepared;
    dispatcher.invoke_handler("prepare_instance",
                              nlohmann::json{{"instanceUuid", "test-inst"}, {"javaPath", QUILLON_TEST_JAVA}}.dump(),
                              [&](bool ok, std::string text) { prepared.set_value({ok, std::move(text)}); });
    auto future = prepared.get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    const auto [ok, text] = future.get();
    ASSERT_TRUE(ok) << text;
    ASSERT_NE(text.find("Instancia lista"), std::string::npos) << text;

    auth::MinecraftProfile profile;
    profile.id = "0123456789abcdef0123456789abcdef";
    profile.name = "Dani";
    ASSERT_EQ(auth::store_minecraft_session(kSessionToken, profile), std::nullopt);
    instance = home.data_dir() / "instances" / "test-inst";
    ready = work.path() / "ready";
    release = work.path() / "release";
    ::setenv("QUILLON_TEST_READY", ready.c_str(), 1);
    ::setenv("QUILLON_TEST_RELEASE", release.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLON_TEST_MODE");
    ::unsetenv("QUILLON_TEST_READY");
    ::unsetenv("QUILLON_TEST_RELEASE");
  }

  void set_mode(const char* mode) { ::setenv("QUILLON_TEST_MODE", mode, 1); }

  // The launch command as the dispatcher runs it, with the one-second check gated by `sleeper`.
  Outcome<std::string> launch() {
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    LaunchArguments arguments{{"test-inst", "Test Instance", "client-id", QUILLON_TEST_JAVA, std::nullopt, 2048,
                               std::nullopt},
                              std::nullopt,
                              std::nullopt};
    LaunchCommandServices services;
    services.settings.hooks.reset_presence = [resets = presence_resets] { ++*resets; };
    return launch_instance_command(window(), std::move(arguments), services);
  }

  GameWindow window() {
    // The watcher may outlive a failed test: it holds the recorder, never the fixture.
    return {[app = app](const std::string& e, const std::string& p) { app->emit(e, p); },
            [app = app] { app->hide_window(); }, [app = app] { app->show_window(); },
            [app = app] { app->focus_window(); }};
  }

  // The game has reported itself (its @file still in place).
  void gate_on_ready() {
    sleeper.at_check = [this] {
      ASSERT_TRUE(testing::wait_until([&] { return fs::exists(ready); }, 60s));
    };
  }

  bool wait_for_exit_event() {
    return testing::wait_until([&] { const auto c = app->calls(); return !c.empty() && c.back() == "focus"; }, 60s);
  }

  std::string launch_log() const { return read_all(instance / "logs" / "latest.log"); }

  std::vector<std::string> head_lines() const {
    const fs::path game = instance / "game";
    return {"Quillon Launcher launch log",
            "Instance: test-inst",
            "Minecraft: 1.20.1",
            "Loader: fabric 0.15.11",
            "Memory: 2048 MB",
            std::string("Java: ") + QUILLON_TEST_JAVA,
            "Main class: TestMain",
            "Game dir: " + game.string(),
            "Natives dir: " + (instance / "natives").string(),
            "Native files extracted: 1"};
  }

  std::string exited_payload(const std::string& result_pid, const char* exit_code, bool success,
                             const std::string& crash, const std::string& elapsed) const {
    return "emit minecraft-exited {\"crash_report\":" + crash + ",\"elapsed_ms\":" + elapsed +
           ",\"exit_code\":" + exit_code + ",\"instance_uuid\":\"test-inst\",\"log_path\":\"" +
           (instance / "logs" / "latest.log").string() + "\",\"modpack_id\":\"test-inst\",\"pid\":" + result_pid +
           ",\"success\":" + (success ? "true" : "false") + "}";
  }

  std::shared_ptr<platform::MemorySecretBackend> secrets;
  std::optional<platform::ScopedSecretBackend> scoped_secrets;
  testing::TempClientHome home;
  testing::TempDir work;
  testing::FakeGameHost host;
  ScopedEndpoints endpoints{host.endpoints()};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  GateSleeper sleeper;
  std::shared_ptr<std::atomic<int>> presence_resets = std::make_shared<std::atomic<int>>(0);
  fs::path instance, ready, release;
};

std::string pid_of(const std::string& reply) {
  return std::to_string(nlohmann::json::parse(reply).at("pid").get<std::uint32_t>());
}

std::string elapsed_of(const std::string& call) {
  const auto at = call.find("\"elapsed_ms\":") + 13;
  return call.substr(at, call.find(',', at) - at);
}

TEST_F(end_to_end_jvm, StartsWatchesAndReportsTheGame) {
  set_mode("run");
  gate_on_ready();
  // A descriptor the launcher holds without close-on-exec must not reach the game.
  const fs::path marker = work.path() / "inherited-marker";
  const int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 0);
  auto reply = launch();
  ::close(inherited);
  ASSERT_TRUE(reply.ok()) << reply.error();
  const std::string pid = pid_of(*reply);
  EXPECT_EQ(*reply, "{\"instance_uuid\":\"test-inst\",\"pid\":" + pid + ",\"java_path\":\"" QUILLON_TEST_JAVA
                    "\",\"main_class\":\"TestMain\"}");
  // The argument file is gone once the command answered: no launch folder is left.
  auto sessions = sessions_dir();
  ASSERT_TRUE(sessions.ok());
  EXPECT_TRUE(fs::is_empty(*sessions));

  fs::create_directories(release.parent_path());
  std::ofstream(release).close();
  ASSERT_TRUE(wait_for_exit_event()) << ::testing::PrintToString(app->calls());
  const auto calls = app->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "hide");
  EXPECT_EQ(calls[1], exited_payload(pid, "0", true, "null", elapsed_of(calls[1])));
  EXPECT_EQ(calls[2], "show");
  EXPECT_EQ(calls[3], "focus");
  EXPECT_EQ(presence_resets->load(), 1);

  const std::string log = launch_log();
  std::string expected_head;
  for (const auto& line : head_lines()) expected_head += line + "\n";
  ASSERT_TRUE(log.starts_with(expected_head)) << log;
  const std::string args_line = log.substr(expected_head.size(), log.find('\n', expected_head.size()) - expected_head.size());
  EXPECT_TRUE(args_line.starts_with("Args: -Xmx2048M -Xms512M -cp ")) << args_line;
  EXPECT_NE(args_line.find("--accessToken <redacted>"), std::string::npos) << args_line;
  EXPECT_EQ(args_line.find("-XstartOnFirstThread"), std::string::npos);
  EXPECT_NE(log.find("\n---- Minecraft output ----\n"), std::string::npos);

  // The game's own echo: the only place the token shows.
  EXPECT_NE(log.find("=--accessToken\nARG["), std::string::npos);
  EXPECT_NE(log.find("]=" + kSessionToken + "\n"), std::string::npos);
  EXPECT_EQ(log.find(kSessionToken), log.find("]=" + kSessionToken + "\n") + 2);
  const auto cmdline = log.substr(log.find("CMDLINE="), log.find('\n', log.find("CMDLINE=")) - log.find("CMDLINE="));
  EXPECT_EQ(cmdline.find(kSessionToken), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find(" @"), std::string::npos) << cmdline;
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    if (entry.path().filename().string().starts_with("quillon-launcher.")) {
      EXPECT_EQ(read_all(entry.path()).find(kSessionToken), std::string::npos) << entry.path();
    }
  }
  EXPECT_NE(log.find("ARGFILE_MODE=rw-------\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ARGDIR_MODE=rwx------\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nLIBRARY_PATH=" + (instance / "natives").string() + "\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_regular_file(instance / "natives" / "liblwjgl.so"));
  EXPECT_NE(log.find("\nUSER_DIR=" + (instance / "game").string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("\nSTDIN_EOF=true\n"), std::string::npos);
  // The classpath is joined with ":" and holds the game's jar.
  EXPECT_NE(log.find(":" + (home.root() / "").string()), std::string::npos);
  EXPECT_EQ(log.find(" -> " + marker.string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("FD 1 -> " + (instance / "logs" / "latest.log").string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("FD 2 -> " + (instance / "logs" / "latest.log").string() + "\n"), std::string::npos);
  struct stat log_stat {};
  ASSERT_EQ(::stat((instance / "logs" / "latest.log").c_str(), &log_stat), 0);
  EXPECT_EQ(log_stat.st_mode & 0777, 0600u);
  EXPECT_TRUE(log.ends_with("---- Launcher process summary ----\nExit code: 0\nSuccessful exit: true\nRuntime: " +
                            elapsed_of(calls[1]) + " ms\n"))
      << log;
}

TEST_F(end_to_end_jvm, AGameEndingAtOnceIsAnEarlyExit) {
  set_mode("exit:3");
  const auto before = ended_children();
  sleeper.at_check = [&before] {
    ASSERT_TRUE(testing::wait_until([&] {
      const auto now = ended_children();
      return std::any_of(now.begin(), now.end(), [&](const std::string& pid) { return !before.contains(pid); });
    }, 60s));
  };
  auto reply = launch();
  ASSERT_FALSE(reply.ok()) << *reply << launch_log();
  std::string lines;
  for (const auto& line : head_lines()) lines += line + " | ";
  lines += "---- Minecraft output ----";
  EXPECT_EQ(reply.error(), "Minecraft se cerro al iniciar (exit code: 3). Log: " +
                               (instance / "logs" / "latest.log").string() + ". Ultimas lineas: " + lines);
  EXPECT_TRUE(app->calls().empty());
  EXPECT_TRUE(fs::is_empty(*sessions_dir()));
}

TEST_F(end_to_end_jvm, ACrashIsReportedWithItsReport) {
  set_mode("crash:7");
  gate_on_ready();
  auto reply = launch();
  ASSERT_TRUE(reply.ok()) << reply.error();
  std::ofstream(release).close();
  ASSERT_TRUE(wait_for_exit_event());
  const auto calls = app->calls();
  const std::string crash = (instance / "game" / "crash-reports" / "crash-x.txt").string();
  EXPECT_EQ(calls.at(1), exited_payload(pid_of(*reply), "7", false, "\"" + crash + "\"", elapsed_of(calls.at(1))));
  EXPECT_TRUE(launch_log().ends_with("Successful exit: false\nRuntime: " + elapsed_of(calls.at(1)) +
                                     " ms\nCrash report: " + crash + "\n"));
}

TEST_F(end_to_end_jvm, AKilledGameReportsTheSignal) {
  set_mode("hold");
  gate_on_ready();
  auto reply = launch();
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stoul(pid_of(*reply))), SIGKILL), 0);
  ASSERT_TRUE(wait_for_exit_event());
  const auto calls = app->calls();
  EXPECT_EQ(calls.at(1), exited_payload(pid_of(*reply), "137", false, "null", elapsed_of(calls.at(1))));
  EXPECT_NE(launch_log().find("\nExit code: 137\nSuccessful exit: false\n"), std::string::npos);
}

TEST_F(end_to_end_jvm, ACancelDuringTheCheckStillGivesOneWatchedGame) {
  set_mode("run");
  sleeper.at_check = [this] {
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(ready); }, 60s));
    ASSERT_EQ(instances::control_instance_download("test-inst", "cancel"), std::nullopt);
  };
  auto reply = launch();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(fs::is_empty(*sessions_dir()));
  std::ofstream(release).close();
  ASSERT_TRUE(wait_for_exit_event());
  const auto calls = app->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
              return c.starts_with("emit minecraft-exited ");
            }),
            1);
  EXPECT_EQ(calls.at(0), "hide");
  // Exactly one game reported itself.
  const std::string log = launch_log();
  EXPECT_EQ(log.find("STDIN_EOF="), log.rfind("STDIN_EOF="));
  EXPECT_FALSE(instances::is_active_download("test-inst"));
}

// A private instance claimed by its code, whose back-end publishes no modpack: preparation and launch both go
// through the back-end, find nothing to sync, and leave the installation ready.
TEST_F(end_to_end_jvm, AnInstanceWithoutAModpackPreparesAndLaunchesThroughTheBackend) {
  testing::FakeHttpServer backend;
  const auto manifest_body = [] {
    auto stored = instances::LocalDb().load();
    for (const auto& m : stored.db->manifests) {
      if (m.instance_uuid == "test-inst") return instances::instance_manifest_to_json(m);
    }
    return std::string("{}");
  }();
  backend.on("POST", "/v1/instances/claim",
             testing::ScriptedResponse{.body = R"({"instance":{"uuid":"test-inst","display_name":"Privada",)"
                                               R"("description":"","thumbnail_uid":"","icon_uid":"",)"
                                               R"("minecraft_version":"1.20.1","fabric_loader_version":"0.15.11","public":false,)"
                                               R"("archived":false,)"
                                               R"("status":"ready","size":1,"created_at":"2025-01-02T03:04:05+00:00",)"
                                               R"("updated_at":"2025-01-02T03:04:05+00:00","tags":[]}})"});
  backend.on("GET", "/v1/instances/test-inst/manifest", testing::ScriptedResponse{.body = manifest_body});
  backend.on("GET", "/v1/instances/test-inst/access", testing::ScriptedResponse{.status = 204});
  backend.on("GET", "/v1/instances/test-inst/version", testing::ScriptedResponse{.status = 404, .body = "{}"});
  // Nothing of the earlier preparation is left but the shared game files.
  fs::remove_all(instance);
  fs::remove(home.data_dir() / "local_backend.json");

  auto events = std::make_shared<RecordingApp>();
  core::Dispatcher dispatcher(events);
  const auto invoke = [&](const char* name, const nlohmann::json& arguments) {
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    dispatcher.invoke_handler(name, arguments.dump(),
                              [answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); });
    auto future = answered->get_future();
    if (future.wait_for(120s) != std::future_status::ready) return std::pair(false, std::string("no answer"));
    return future.get();
  };
  const auto last_modpack_event = [&] {
    nlohmann::json last;
    for (const auto& call : events->calls()) {
      if (call.starts_with("emit modpack-progress ")) last = nlohmann::json::parse(call.substr(22));
    }
    return last;
  };
  const std::string base = backend.base_url();

  const auto [claimed, claim] = invoke("claim_instance_code", {{"profileId", "p"}, {"profileName", "Dani"},
                                                               {"code", "ABCD-1234"}, {"backendUrl", base}});
  ASSERT_TRUE(claimed) << claim;

  const auto [prepared, state] =
      invoke("prepare_instance", {{"instanceUuid", "test-inst"}, {"backendUrl", base}, {"javaPath", QUILLON_TEST_JAVA}});
  ASSERT_TRUE(prepared) << state;
  const auto reply = nlohmann::json::parse(state);
  EXPECT_EQ(reply.at("status"), "ready") << state;
  EXPECT_EQ(reply.at("progress"), 100) << state;
  EXPECT_EQ(backend.hit_count("GET", "/v1/instances/test-inst/version"), 1u);
  auto last = last_modpack_event();
  EXPECT_EQ(last.value("fase", ""), "listo") << last.dump();
  EXPECT_EQ(last.value("porcentaje", 0), 100);

  // The launch command with the step the launcher gives it; the presence hooks stay in the test.
  set_mode("run");
  gate_on_ready();
  LaunchCommandServices services;
  services.settings.hooks.reset_presence = [resets = presence_resets] { ++*resets; };
  services.settings.hooks.start_heartbeat = [](auto&&...) {};
  services.modpack_step = modpack::versioned_modpack_step(
      [events](const std::string& e, const std::string& p) { events->emit(e, p); });
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  auto launched_reply = launch_instance_command(
      window(), LaunchArguments{{"test-inst", "Privada", "c", QUILLON_TEST_JAVA, base, 2048, std::nullopt},
                                std::nullopt, std::nullopt},
      services);
  ASSERT_TRUE(launched_reply.ok()) << launched_reply.error();
  const std::string result = *launched_reply;
  EXPECT_NE(nlohmann::json::parse(result).at("pid"), nullptr);
  EXPECT_EQ(backend.hit_count("GET", "/v1/instances/test-inst/version"), 2u);
  last = last_modpack_event();
  EXPECT_EQ(last.value("fase", ""), "listo") << last.dump();
  // The recorded state is still the preparation's.
  const auto stored = instances::LocalDb().load();
  ASSERT_TRUE(stored.ok()) << stored.error;
  const auto entry = std::find_if(stored.db->install_states.begin(), stored.db->install_states.end(),
                                  [](const auto& state) { return state.instance_uuid == "test-inst"; });
  ASSERT_NE(entry, stored.db->install_states.end());
  EXPECT_EQ(entry->status, instances::InstallStatus::Ready);
  EXPECT_EQ(entry->message, "Instancia lista");

  std::ofstream(release).close();
  ASSERT_TRUE(wait_for_exit_event());
}

}  // namespace
}  // namespace quillon::launch::end_to_end_jvm_test

#endif
