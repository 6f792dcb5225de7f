// launch_instance through quillon-invoke (a separate process, as the interface's bridge runs one command) for
// a signed-in Microsoft player with a back-end: the game starts, the presence heartbeat renews the player's
// session in the background, and the tool ends with its reply and exit code 0 while the game runs on. Runs
// inside a private session bus with a throwaway keyring (tests/platform/run_keyring_test.sh); the game is
// the test game of the launch tests, prepared from the loopback game host through prepare_instance.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/session_cache.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/game_host.h"
#include "fakes/http_fake.h"
#include "fakes/identity_services.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "instances/local_db.h"
#include "platform/credentials.h"

#if defined(QUILLON_TEST_GAME_JAR) && defined(QUILLON_TEST_JAVA)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillon;
namespace testing = quillon::testing;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

ToolRun run_invoke(const std::string& command, const nlohmann::json& arguments) {
  ToolRun r;
  const std::string line = std::string("'") + QUILLON_INVOKE_PATH + "' " + command + " '" + arguments.dump() + "'";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Whether a process still runs (and is not a zombie waiting to be reaped).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A token that reads as a JSON Web Token valid until 2100.
const std::string kToken = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2lnbmF0dXJlLW9mLXRoZS10ZXN0";

TEST(LaunchInvoke, ExitsZeroWithTheHeartbeatRunningAndTheGameRunsOn) {
  testing::TempClientHome home;
  testing::TempDir work;
  testing::FakeGameHost host;
  ScopedEndpoints game_endpoints(host.endpoints());
  testing::FakeIdentityServices identity;
  testing::FakeHttpServer backend;
  backend.on("GET", "/v1/instances/test-inst/access", testing::ScriptedResponse{.status = 204});
  // The child finds every service through the launcher's endpoint variables.
  const Endpoints endpoints = identity.endpoints();
  for (const EndpointEntry& entry : endpoint_table()) {
    ::setenv((std::string("QUILLON_ENDPOINT_") + entry.name).c_str(), (endpoints.*entry.field).c_str(), 1);
  }
  for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
    ::unsetenv(proxy);
  }

  host.add_library("test:main:1", "test/main/1/main-1.jar", read_all(QUILLON_TEST_GAME_JAR));
  const fs::path natives = work.path() / "natives.jar";
  testing::write_zip(natives, {{"linux/x64/org/lwjgl/liblwjgl.so", "ELF"},
                               {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  host.add_library("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                   read_all(natives));
  host.set_loader_profile("fabric", "0.15.11", R"({
    "id": "fabric-loader-0.15.11-1.20.1", "mainClass": "TestMain", "libraries": [],
    "arguments": {"jvm": ["-cp", "${classpath}"],
                  "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}"]}})");
  instances::InstanceManifest manifest;
  manifest.instance_uuid = "test-inst";
  manifest.minecraft_version = "1.20.1";
  manifest.loader = "fabric";
  manifest.loader_version = "0.15.11";
  manifest.java_version = 17;
  manifest.memory_mb = 2048;
  ASSERT_EQ(instances::LocalDb(home.data_dir()).update([&](instances::LocalBackendDb& db) {
    db.manifests.push_back(manifest);
    return std::nullopt;
  }), std::nullopt);

  // Signed in: a valid game session and a refresh token that the heartbeat's session renewal spends.
  auth::MinecraftProfile profile;
  profile.id = "0123456789abcdef0123456789abcdef";
  profile.name = "Dani";
  ASSERT_EQ(auth::store_minecraft_session(kToken, profile), std::nullopt);
  identity.set_refresh_token("rt-0");
  ASSERT_EQ(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "rt-0"), std::nullopt);

  const ToolRun prepared = run_invoke("prepare_instance", {{"instanceUuid", "test-inst"}, {"javaPath", QUILLON_TEST_JAVA}});
  ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
  ASSERT_NE(prepared.out.find("Instancia lista"), std::string::npos) << prepared.out;

  const fs::path ready = work.path() / "ready";
  ::setenv("QUILLON_TEST_MODE", "hold", 1);
  ::setenv("QUILLON_TEST_READY", ready.c_str(), 1);
  const ToolRun launched = run_invoke("launch_instance", {{"instanceUuid", "test-inst"},
                                                          {"instanceName", "Test Instance"},
                                                          {"clientId", "demo-client"},
                                                          {"javaPath", QUILLON_TEST_JAVA},
                                                          {"memoryMb", 2048},
                                                          {"backendUrl", backend.base_url()}});
  ::unsetenv("QUILLON_TEST_MODE");
  ::unsetenv("QUILLON_TEST_READY");
  ASSERT_EQ(launched.exit_code, 0) << launched.out;
  const auto reply = nlohmann::json::parse(launched.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << launched.out;
  const auto game = static_cast<pid_t>(reply.at("pid").get<std::uint32_t>());
  struct KillGame {
    pid_t pid;
    ~KillGame() { ::kill(-pid, SIGKILL); }
  } kill_game{game};

  // The launcher has ended; its game runs on and reports itself.
  EXPECT_TRUE(alive(game));
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(ready); }, 60s));
  EXPECT_TRUE(alive(game));
}

}  // namespace

#endif
