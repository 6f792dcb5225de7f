#pragma once
// A signed-in Microsoft player with a prepared instance of the launch tests' game, for the programs run as
// children (quillon-invoke, the launcher's window): the client home, the loopback game host, identity
// services and back-end, all reached through the launcher's own environment variables. The game session and
// the refresh token go to the process's credential store, so tests using it run inside a private session bus
// with a throwaway keyring (tests/platform/run_keyring_test.sh). Needs QUILLON_INVOKE_PATH,
// QUILLON_TEST_GAME_JAR and QUILLON_TEST_JAVA.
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
#include "fakes/zip_builder.h"
#include "instances/local_db.h"
#include "launch/test_game_setup.h"
#include "platform/credentials.h"

namespace quillon::testing {

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a process still runs (and is not a zombie waiting to be reaped).
inline bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

struct ToolRun {
  int exit_code = -1;
  std::string out;
};

// One command through quillon-invoke with this process's environment.
inline ToolRun run_invoke(const std::string& command, const nlohmann::json& arguments) {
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

// Kills a game's process group when the test ends, however it ends.
struct GameKiller {
  pid_t pid = 0;
  ~GameKiller() {
    if (pid > 0) ::kill(-pid, SIGKILL);
  }
};

class LaunchWorld {
 public:
  static constexpr const char* kInstance = "test-inst";

  LaunchWorld() {
    backend_.on("GET", std::string("/v1/instances/") + kInstance + "/access", ScriptedResponse{.status = 204});
    const Endpoints endpoints = identity_.endpoints();
    for (const EndpointEntry& entry : endpoint_table()) {
      ::setenv((std::string("QUILLON_ENDPOINT_") + entry.name).c_str(), (endpoints.*entry.field).c_str(), 1);
    }
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(proxy);
    }
  }

  FakeHttpServer& backend() { return backend_; }
  const TempDir& work() const { return work_; }

  // The instance of the test game, prepared through quillon-invoke.
  void prepare() {
    serve_test_game(host_, work_.path(), R"({"jvm": ["-cp", "${classpath}"],
        "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}"]})");
    ASSERT_TRUE(store_test_game_manifest(home_.data_dir(), kInstance));
    const ToolRun prepared =
        run_invoke("prepare_instance", {{"instanceUuid", kInstance}, {"javaPath", QUILLON_TEST_JAVA}});
    ASSERT_EQ(prepared.exit_code, 0) << prepared.out;
    ASSERT_NE(prepared.out.find("Instancia lista"), std::string::npos) << prepared.out;
  }

  // Signed in: a valid game session, and a refresh token that the heartbeat's session renewal spends.
  void sign_in() {
    auth::MinecraftProfile profile;
    profile.id = "0123456789abcdef0123456789abcdef";
    profile.name = "Dani";
    // Reads as a JSON Web Token valid until 2100.
    const std::string token = "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2lnbmF0dXJlLW9mLXRoZS10ZXN0";
    ASSERT_EQ(auth::store_minecraft_session(token, profile), std::nullopt);
    identity_.set_refresh_token("rt-0");
    ASSERT_EQ(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "rt-0"), std::nullopt);
  }

  // The launch_instance arguments with the back-end.
  nlohmann::json launch_arguments() const {
    return {{"instanceUuid", kInstance},     {"instanceName", "Test Instance"},
            {"clientId", "demo-client"},     {"javaPath", QUILLON_TEST_JAVA},
            {"memoryMb", 2048},              {"backendUrl", backend_.base_url()}};
  }

 private:
  TempClientHome home_;
  TempDir work_;
  FakeGameHost host_;
  ScopedEndpoints game_endpoints_{host_.endpoints()};
  FakeIdentityServices identity_;
  FakeHttpServer backend_;
};

}  // namespace quillon::testing
