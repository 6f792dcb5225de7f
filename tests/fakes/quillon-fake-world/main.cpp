// quillon-fake-world: everything a signed-in player's Play reaches, on 127.0.0.1, for the window tests.
//
//   quillon-fake-world --game-jar JAR --env-file FILE
//
// Signs the player "Arboleda" (0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b) in as a Microsoft sign-in leaves it: a game
// session and a refresh token in the credential store of the session bus it runs on. Then serves until SIGINT
// or SIGTERM:
//   - the identity services (FakeIdentityServices), which renew that sign-in from its refresh token;
//   - the game host (FakeGameHost, game 1.20.1): JAR as the game's library, a natives jar holding
//     liblwjgl.so, and the Fabric 0.15.11 profile whose main class is the stand-in game "TestMain";
//   - a community back-end: the server status (every official server open), the reachability check (always
//     reachable), news, the instance list, the instance manifests (game 1.20.1 with Fabric 0.15.11), the
//     access check, and the access-code claim of the private instance "mundo-arboleda" (code QZN-ARBOLEDA),
//     which the list names only once it is claimed. quillon-vanilla has a published modpack version of
//     two files; the private instance has none (its version request answers 404).
// FILE gets one "QUILLON_ENDPOINT_<NAME>=<value>" line per endpoint that points here (the back-end's is
// QUILLON_ENDPOINT_BACKEND), written whole once everything serves. Every request the back-end receives is
// then printed to standard output as "<METHOD> <path> <status of the answer>".
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/account.h"
#include "auth/session_cache.h"
#include "common/endpoints.h"
#include "fakes/game_host.h"
#include "fakes/generated_packs.h"
#include "fakes/identity_services.h"
#include "fakes/modpack_backend.h"
#include "fakes/zip_builder.h"
#include "instances/instance.h"
#include "instances/instance_commands.h"
#include "instances/manifest.h"
#include "platform/credentials.h"

namespace {

using quillon::testing::FakeGameHost;
using quillon::testing::FakeIdentityServices;
using quillon::testing::FakeModpackBackend;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using json = nlohmann::json;

constexpr const char* kPlayerId = "0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b";
constexpr const char* kPlayerName = "Arboleda";
constexpr const char* kRefreshToken = "rt-arboleda-0";
constexpr const char* kOfficial = "quillon-vanilla";
constexpr const char* kPrivate = "mundo-arboleda";
constexpr const char* kClaimCode = "QZN-ARBOLEDA";
constexpr const char* kMinecraft = "1.20.1";
constexpr const char* kLoaderVersion = "0.15.11";

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page reads these itself, from its own origin.
ScriptedResponse page_json(std::string body) {
  return ScriptedResponse{.headers = {{"Access-Control-Allow-Origin", "*"}}, .body = std::move(body)};
}

void stage_game(FakeGameHost& host, const std::string& game_jar) {
  host.add_library("test:main:1", "test/main/1/main-1.jar", game_jar);
  host.add_library("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                   quillon::testing::zip_bytes({{"linux/x64/org/lwjgl/liblwjgl.so", "ELF"},
                                                {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}));
  host.set_loader_profile("fabric", kLoaderVersion, R"({
    "id": "fabric-loader-0.15.11-1.20.1", "mainClass": "TestMain", "libraries": [],
    "arguments": {
      "jvm": ["-cp", "${classpath}", "-DquillonTest=1"],
      "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
               "--gameDir", "${game_directory}"]}})");
}

std::string instance_manifest(const std::string& uuid) {
  quillon::instances::InstanceManifest manifest;
  manifest.instance_uuid = uuid;
  manifest.minecraft_version = kMinecraft;
  manifest.loader = "fabric";
  manifest.loader_version = kLoaderVersion;
  manifest.fabric_loader_version = kLoaderVersion;
  manifest.java_version = 17;
  manifest.memory_mb = 2048;
  return quillon::instances::instance_manifest_to_json(manifest);
}

json private_instance() {
  auto record = quillon::instances::new_private_instance(kPrivate, "Mundo de Arboleda", "2026-12-01T00:00:00+00:00");
  return json::parse(quillon::instances::instance_list_json({record})).at(0);
}

class Backend {
 public:
  explicit Backend(FakeModpackBackend& backend) : backend_(backend) {
    const auto files = quillon::testing::generated_files(2, 4096, "vanilla");
    const quillon::testing::VersionedPack pack{.installation_id = kOfficial,
                                               .version = "1.0.0",
                                               .minecraft_version = kMinecraft,
                                               .loader = "fabric",
                                               .loader_version = kLoaderVersion};
    quillon::testing::publish_versioned_pack(backend_, pack, files);
    official_manifest_ = quillon::testing::versioned_manifest_json(pack, files, backend_.base_url());
    auto& server = backend_.server();
    server.on("GET", "/v1/public/status", [](const RecordedRequest& r) { return logged(r, page_json(status())); });
    server.on("GET", "/v1/public/news", [](const RecordedRequest& r) { return logged(r, page_json(R"({"news":[]})")); });
    server.on("GET", "/v1/servers/ping",
              [](const RecordedRequest& r) { return logged(r, page_json(R"({"reachable":true,"online":true})")); });
    server.on("GET", "/v1/instances", [this](const RecordedRequest& r) { return logged(r, list()); });
    server.on("POST", "/v1/instances/claim", [this](const RecordedRequest& r) { return logged(r, claim(r)); });
    for (const char* id : {kOfficial, kPrivate}) {
      const std::string base = std::string("/v1/instances/") + id;
      server.on("GET", base + "/manifest", [this, id = std::string(id)](const RecordedRequest& r) {
        return logged(r, manifest(id, r));
      });
      server.on("GET", base + "/access", [](const RecordedRequest& r) { return logged(r, ScriptedResponse{.body = "{}"}); });
    }
    server.on("GET", std::string("/v1/instances/") + kPrivate + "/version", [](const RecordedRequest& r) {
      return logged(r, ScriptedResponse{.status = 404, .body = R"({"error":"no modpack"})"});
    });
  }

 private:
  static ScriptedResponse logged(const RecordedRequest& request, ScriptedResponse reply) {
    print_line(request.method + " " + request.path + " " + std::to_string(reply.status));
    return reply;
  }

  static std::string status() {
    json servers = json::array();
    for (const char* key : {"cobble", "rpg", "vanilla"}) {
      servers.push_back({{"id", std::string("quillon-") + key}, {"key", key}, {"name", key}, {"state", "Abierto"},
                         {"online", true}, {"can_play", true}, {"players_online", 3}, {"players_max", 50}});
    }
    return json{{"maintenance", {{"global", false}}}, {"servers", servers}}.dump();
  }

  ScriptedResponse list() {
    std::lock_guard lock(mutex_);
    json list = json::array();
    if (claimed_) list.push_back(private_instance());
    return ScriptedResponse{.body = list.dump()};
  }

  ScriptedResponse claim(const RecordedRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("code", "") != kClaimCode || body.value("profile_id", "") != kPlayerId) {
      return ScriptedResponse{.status = 404, .body = R"({"error":"El código de la instancia no existe."})"};
    }
    std::lock_guard lock(mutex_);
    claimed_ = true;
    return ScriptedResponse{.body = json{{"instance", private_instance()}}.dump()};
  }

  ScriptedResponse manifest(const std::string& id, const RecordedRequest& request) {
    if (request.query_param("format") == "modpack") {
      if (id != kOfficial) return ScriptedResponse{.status = 404, .body = R"({"error":"no modpack"})"};
      return ScriptedResponse{.body = official_manifest_};
    }
    return ScriptedResponse{.body = instance_manifest(id)};
  }

  FakeModpackBackend& backend_;
  std::string official_manifest_;
  std::mutex mutex_;
  bool claimed_ = false;
};

bool write_env_file(const std::string& path, const FakeGameHost& host, const FakeIdentityServices& identity,
                    const FakeModpackBackend& backend) {
  const quillon::Endpoints defaults = quillon::current_endpoints();
  quillon::Endpoints here = host.endpoints();
  const quillon::Endpoints signing = identity.endpoints();
  here.microsoft_login = signing.microsoft_login;
  here.xbox_user_auth = signing.xbox_user_auth;
  here.xbox_xsts = signing.xbox_xsts;
  here.minecraft_services = signing.minecraft_services;
  here.avatar = signing.avatar;
  std::string text;
  for (const auto& entry : quillon::endpoint_table()) {
    if (here.*entry.field != defaults.*entry.field) {
      text += std::string("QUILLON_ENDPOINT_") + entry.name + "=" + here.*entry.field + "\n";
    }
  }
  text += "QUILLON_ENDPOINT_BACKEND=" + backend.base_url() + "\n";
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string game_jar, env_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--game-jar") game_jar = argv[i + 1];
    else if (flag == "--env-file") env_file = argv[i + 1];
  }
  if (argc != 5 || game_jar.empty() || env_file.empty()) {
    std::fprintf(stderr, "usage: %s --game-jar JAR --env-file FILE\n", argv[0]);
    return 2;
  }
  const std::string jar = read_bytes(game_jar);
  if (jar.empty()) {
    std::fprintf(stderr, "cannot read %s\n", game_jar.c_str());
    return 1;
  }
  // The server's threads inherit this mask, so the signals reach only the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FakeIdentityServices identity;
  identity.set_profile_body(json{{"id", kPlayerId}, {"name", kPlayerName}}.dump());
  identity.set_refresh_token(kRefreshToken);
  quillon::auth::MinecraftProfile profile;
  profile.id = kPlayerId;
  profile.name = kPlayerName;
  const std::string token = quillon::testing::make_test_jwt(R"({"exp":4102444800})");
  auto failure = quillon::platform::write_secret(quillon::platform::kMinecraftRefreshTokenAccount, kRefreshToken);
  if (!failure) failure = quillon::auth::store_minecraft_session(token, profile);
  if (failure) {
    std::fprintf(stderr, "cannot store the sign-in: %s\n", failure->c_str());
    return 1;
  }

  FakeGameHost host(kMinecraft);
  stage_game(host, jar);
  FakeModpackBackend modpacks;
  Backend backend(modpacks);
  if (!write_env_file(env_file, host, identity, modpacks)) {
    std::fprintf(stderr, "cannot write %s\n", env_file.c_str());
    return 1;
  }
  int signal = 0;
  return sigwait(&signals, &signal) == 0 ? 0 : 1;
}
