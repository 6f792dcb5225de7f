// quillon-fake-world: everything a signed-in player's Play reaches, on 127.0.0.1, for the window tests.
//
//   quillon-fake-world --game-jar JAR --env-file FILE [--social] [--claimed]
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
// With --claimed the private instance is listed from the start. With --social the back-end is also the
// community API (QUILLON_ENDPOINT_COMMUNITY_API_HOST names it, so the launcher sends it the player's session)
// and serves what a signed-in player's pages show beside the instances: the launcher session, the social
// capabilities, friends with a pending request, a global and a direct conversation with their messages, the
// event ticket and the presence heartbeat, and the store catalogue.
// FILE gets one "QUILLON_ENDPOINT_<NAME>=<value>" line per endpoint that points here (the back-end's is
// QUILLON_ENDPOINT_BACKEND), written whole once everything serves. Every request the back-end receives is
// then printed to standard output as "<METHOD> <path> <status of the answer>".
#include <chrono>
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
#include "common/time.h"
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

// Player id used three ways: as the profile id the identity services report, as the id in the
// stored sign-in, and as the only profile_id that `claim` accepts.
constexpr const char* kPlayerId = "0f3c5a8e9b2d4c6e8a1b3d5f7e9c1a2b";
constexpr const char* kPlayerName = "Arboleda";
// The same value is handed to the identity services and written to the credential store, so the
// stored sign-in and the fake agree on the refresh token.
constexpr const char* kRefreshToken = "rt-arboleda-0";
constexpr const char* kOfficial = "quillon-vanilla";
constexpr const char* kPrivate = "mundo-arboleda";
// `claim` succeeds only when this exact code arrives together with kPlayerId; any other pair gets
// the 404.
constexpr const char* kClaimCode = "QZN-ARBOLEDA";
constexpr const char* kMinecraft = "1.20.1";
constexpr const char* kLoaderVersion = "0.15.11";

// Route handlers run on the server's threads. This lock keeps lines from requests answered at the
// same time from interleaving.
std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out);
  std::printf("%s\n", line.c_str());
  // Flushing after every line lets a process reading the pipe see each request as soon as it is
  // answered, instead of when the buffer fills.
  std::fflush(stdout);
}

// A file that cannot be opened yields an empty string. `main` treats an empty result as
// unreadable, so an existing but empty jar is rejected too.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page reads these itself, from its own origin.
ScriptedResponse page_json(std::string body) {
  // Only answers built here carry the any-origin header; the launcher-only routes are served
  // without it.
  return ScriptedResponse{.headers = {{"Access-Control-Allow-Origin", "*"}}, .body = std::move(body)};
}

// Registers the given jar as the library "test:main:1" and a natives jar built in memory. The
// natives jar holds a liblwjgl.so entry whose content is just the text "ELF", plus a manifest. The
// profile names TestMain as its main class.
void stage_game(FakeGameHost& host, const std::string& game_jar) {
  host.add_library("test:main:1", "test/main/1/main-1.jar", game_jar);
  host.add_library("org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                   quillon::testing::zip_bytes({{"linux/x64/org/lwjgl/liblwjgl.so", "ELF"},
                                                {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}}));
  // The raw string keeps the `${...}` placeholders literal, so the classpath, player name, access
  // token and game directory are filled in by whatever reads this profile.
  host.set_loader_profile("fabric", kLoaderVersion, R"({
    "id": "fabric-loader-0.15.11-1.20.1", "mainClass": "TestMain", "libraries": [],
    "arguments": {
      "jvm": ["-cp", "${classpath}", "-DquillonTest=1"],
      "game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}",
               "--gameDir", "${game_directory}"]}})");
}

// Both instances get this manifest when `format=modpack` is not asked for. Only the uuid differs;
// the loader version goes into both loader fields, with Java 17 and 2048 MB.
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

// Serializes a one-element list with the same function the list route's shape comes from, then
// takes element 0. The claim answer and the list entry are therefore the same JSON object.
json private_instance() {
  auto record = quillon::instances::new_private_instance(kPrivate, "Mundo de Arboleda", "2026-12-01T00:00:00+00:00");
  return json::parse(quillon::instances::instance_list_json({record})).at(0);
}

// Registers the community back-end's routes on the modpack fake's server. `claimed_` is the only
// state that changes after construction; `list` and `claim` share it under `mutex_`.
class Backend {
 public:
  // Publishes the official pack's two generated files before any route exists. Its modpack
  // manifest is built once, against this server's base URL, so the file links point back here.
  Backend(FakeModpackBackend& backend, bool claimed) : backend_(backend), claimed_(claimed) {
    const auto files = quillon::testing::generated_files(2, 4096, "vanilla");
    const quillon::testing::VersionedPack pack{.installation_id = kOfficial,
                                               .version = "1.0.0",
                                               .minecraft_version = kMinecraft,
                                               .loader = "fabric",
                                               .loader_version = kLoaderVersion};
    quillon::testing::publish_versioned_pack(backend_, pack, files);
    official_manifest_ = quillon::testing::versioned_manifest_json(pack, files, backend_.base_url());
    auto& server = backend_.server();
    // Every route passes its answer through `logged`, which prints one line per request with the
    // answer's status.
    server.on("GET", "/v1/public/status", [](const RecordedRequest& r) { return logged(r, page_json(status())); });
    server.on("GET", "/v1/public/news", [](const RecordedRequest& r) { return logged(r, page_json(R"({"news":[]})")); });
    server.on("GET", "/v1/servers/ping",
              [](const RecordedRequest& r) { return logged(r, page_json(R"({"reachable":true,"online":true})")); });
    server.on("GET", "/v1/instances", [this](const RecordedRequest& r) { return logged(r, list()); });
    server.on("POST", "/v1/instances/claim", [this](const RecordedRequest& r) { return logged(r, claim(r)); });
    // The manifest route captures the id as a string for the comparison in `manifest`. The access
    // route answers `{}` for both instances alike.
    for (const char* id : {kOfficial, kPrivate}) {
      const std::string base = std::string("/v1/instances/") + id;
      server.on("GET", base + "/manifest", [this, id = std::string(id)](const RecordedRequest& r) {
        return logged(r, manifest(id, r));
      });
      server.on("GET", base + "/access", [](const RecordedRequest& r) { return logged(r, ScriptedResponse{.body = "{}"}); });
    }
    // Only the private instance gets an explicit version route, and it always answers 404.
    server.on("GET", std::string("/v1/instances/") + kPrivate + "/version", [](const RecordedRequest& r) {
      return logged(r, ScriptedResponse{.status = 404, .body = R"({"error":"no modpack"})"});
    });
  }

  // The social features and the store of a signed-in player (--social).
  void serve_social() {
    // Must run before `write_env_file`, because the env file's appearance is what tells a test
    // these routes exist; `main` keeps that order.
    auto& server = backend_.server();
    const json me = social_user("u-arboleda", kPlayerName, "launcher", "microsoft");
    const json nube = social_user("u-nube", "Nube", "online", "discord");
    const json roble = social_user("u-roble", "Roble", "offline", "microsoft");
    const json cedro = social_user("u-cedro", "Cedro", "playing", "microsoft");
    // The last argument is minutes before now, so g1 is 42 minutes old and g3 38. Messages are
    // listed oldest first, and `back()` below picks the newest as `last_message`.
    const json global = json::array({message("g1", nube, "Buenas, ¿alguien para la mazmorra?", 42),
                                     message("g2", roble, "Yo voy en cinco", 40),
                                     message("g3", me, "Voy con el arco", 38)});
    const json direct = json::array({message("d1", nube, "¿Jugamos esta noche?", 25),
                                     message("d2", me, "Sí, después de cenar", 24)});
    const json conversations = json::array(
        {{{"id", "c-global"}, {"kind", "global"}, {"title", "Global"}, {"last_message", global.back()},
          {"unread_count", 2}, {"muted", false}, {"can_send", true}},
         {{"id", "c-nube"}, {"kind", "direct"}, {"title", "Nube"}, {"peer", nube}, {"last_message", direct.back()},
          {"unread_count", 0}, {"muted", false}, {"can_send", true}}});
    // The body is dumped once, at registration, so every request gets the same text. A `nullptr`
    // body is sent as the JSON text `null`.
    const auto answer = [&server](const std::string& method, const std::string& path, json body) {
      server.on(method, path, [text = body.dump()](const RecordedRequest& r) {
        return logged(r, ScriptedResponse{.body = text});
      });
    };
    answer("POST", "/v1/auth/microsoft/session", {{"session", "sesion-arboleda"}});
    answer("GET", "/v1/social/me",
           {{"user", me}, {"settings", {{"notifications_enabled", true}, {"chat_sounds_enabled", false}}},
            {"restrictions", json::array()}});
    answer("GET", "/v1/social/friends", {{"items", {nube, roble, cedro}}});
    answer("GET", "/v1/social/friend-requests",
           {{"items", {{{"id", "r-pino"}, {"user", social_user("u-pino", "Pino", "online", "microsoft")},
                        {"created_at", minutes_ago(5)}}}},
            {"sent", json::array()}});
    answer("GET", "/v1/social/conversations", {{"items", conversations}});
    answer("GET", "/v1/social/conversations/c-global/messages", {{"items", global}, {"next_cursor", nullptr}});
    answer("GET", "/v1/social/conversations/c-nube/messages", {{"items", direct}, {"next_cursor", nullptr}});
    for (const char* id : {"c-global", "c-nube"}) {
      const std::string base = std::string("/v1/social/conversations/") + id;
      answer("POST", base + "/read", nullptr);
      answer("POST", base + "/typing", nullptr);
      // Echoes the posted text back as a message "sent" from the player, stamped now. A body that
      // is not a JSON object, or that lacks "body", gives an empty text rather than an error,
      // since parsing is told not to throw.
      server.on("POST", base + "/messages", [me](const RecordedRequest& r) {
        const json sent = json::parse(r.body, nullptr, false);
        const std::string body = sent.is_object() ? sent.value("body", "") : "";
        return logged(r, ScriptedResponse{.body = json{{"message", message("sent", me, body, 0)}}.dump()});
      });
    }
    answer("POST", "/v1/social/events-ticket", {{"ticket", "boleto-arboleda"}});
    answer("POST", "/v1/social/presence/heartbeat", nullptr);
    // The page asks these itself.
    server.on("GET", "/v1/social/capabilities", [](const RecordedRequest& r) {
      return logged(r, page_json(json{{"enabled", true}, {"configured", true}, {"https_ready", true},
                                      {"features", {"chat", "friends"}}, {"unavailable_reason", nullptr}}
                                     .dump()));
    });
    server.on("GET", "/v1/store/catalog", [](const RecordedRequest& r) { return logged(r, page_json(store())); });
  }

 private:
  // Prints the method, the path and the reply's status, then returns the reply unchanged; the
  // status is taken from the reply as built.
  static ScriptedResponse logged(const RecordedRequest& request, ScriptedResponse reply) {
    print_line(request.method + " " + request.path + " " + std::to_string(reply.status));
    return reply;
  }

  // Flooring to whole seconds keeps fractions out of the RFC 3339 text. For example,
  // minutes_ago(5) is the current second minus five minutes, and minutes_ago(0) is now.
  static std::string minutes_ago(int minutes) {
    const auto when = std::chrono::floor<std::chrono::seconds>(quillon::system_clock().now());
    return quillon::format_rfc3339_utc(when - std::chrono::minutes(minutes));
  }

  static json social_user(const std::string& id, const std::string& name, const std::string& status,
                          const std::string& provider) {
    return {{"id", id}, {"display_name", name}, {"provider", provider},
            {"presence", {{"status", status}, {"instance_name", nullptr}}}};
  }

  static json message(const std::string& id, const json& sender, const std::string& body, int minutes) {
    return {{"id", id}, {"sender", sender}, {"body", body}, {"created_at", minutes_ago(minutes)}};
  }

  // Three ranks, each with a permanent and a monthly USD price, a description built from the name,
  // and a purchase URL ending in its package number (5501 to 5503). One key has a single fixed EUR
  // price. `fetched_at` is the current time.
  static std::string store() {
    const auto rank = [](const std::string& id, const std::string& name, double permanent, double monthly,
                         const std::string& badge, int package) {
      return json{{"id", id}, {"name", name}, {"badge", badge},
                  {"description", "Prefijo " + name + " en el chat.\nKit semanal y /fly en el lobby."},
                  {"serverLabel", "COBBLE Quillon"}, {"category", "rangos"},
                  {"purchaseUrl", "https://quillon.tebex.io/package/" + std::to_string(package)},
                  {"currency", "USD"}, {"pricePermanent", permanent}, {"priceMonthly", monthly}, {"isRank", true},
                  {"iconType", "crown"}};
    };
    json products = json::array({rank("cobble-rango-entrenador", "Entrenador", 4.99, 1.99, "Inicial", 5501),
                                 rank("cobble-rango-maestro", "Maestro", 14.99, 3.99, "Popular", 5502),
                                 rank("cobble-rango-campeon", "Campeón", 29.99, 6.99, "Élite", 5503)});
    products.push_back({{"id", "cobble-llave-rara"}, {"name", "Llave rara"}, {"description", "Una llave."},
                        {"serverLabel", "COBBLE Quillon"}, {"category", "llaves"},
                        {"purchaseUrl", "https://quillon.tebex.io/package/5601"}, {"currency", "EUR"},
                        {"priceFixed", 2.5}, {"iconType", "key"}});
    return json{{"fetched_at", minutes_ago(0)}, {"products", products}}.dump();
  }

  // Lists quillon-cobble, quillon-rpg and quillon-vanilla, each open and playable with 3 of 50
  // players online; global maintenance is off.
  static std::string status() {
    json servers = json::array();
    for (const char* key : {"cobble", "rpg", "vanilla"}) {
      servers.push_back({{"id", std::string("quillon-") + key}, {"key", key}, {"name", key}, {"state", "Abierto"},
                         {"online", true}, {"can_play", true}, {"players_online", 3}, {"players_max", 50}});
    }
    return json{{"maintenance", {{"global", false}}}, {"servers", servers}}.dump();
  }

  // Returns an empty array until the private instance is claimed or `--claimed` was given. The
  // lock is needed because `claim` may flip the flag on another server thread.
  ScriptedResponse list() {
    std::lock_guard lock(mutex_);
    json list = json::array();
    if (claimed_) list.push_back(private_instance());
    return ScriptedResponse{.body = list.dump()};
  }

  // The body is checked before locking. Malformed JSON, a wrong code and a wrong profile all get
  // the same 404. Success sets `claimed_` for good, so a repeated claim succeeds again with the
  // same instance.
  ScriptedResponse claim(const RecordedRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("code", "") != kClaimCode || body.value("profile_id", "") != kPlayerId) {
      return ScriptedResponse{.status = 404, .body = R"({"error":"El código de la instancia no existe."})"};
    }
    std::lock_guard lock(mutex_);
    claimed_ = true;
    return ScriptedResponse{.body = json{{"instance", private_instance()}}.dump()};
  }

  // With `format=modpack`, only the official instance has an answer (the manifest built in the
  // constructor) and the private one gets 404. Without it, both get the instance manifest for
  // their id.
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
  // Starts from `--claimed` and only ever goes from false to true.
  bool claimed_;
};

// Starts from the game host's endpoints and overwrites the sign-in fields with the identity
// services' own. It then emits only the entries that differ from `current_endpoints()`. The
// back-end line is always added.
bool write_env_file(const std::string& path, const FakeGameHost& host, const FakeIdentityServices& identity,
                    const FakeModpackBackend& backend, bool social) {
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
  if (social) {
    const std::string base = backend.base_url();
    text += "QUILLON_ENDPOINT_COMMUNITY_API_HOST=" + base.substr(base.find("://") + 3) + "\n";
  }
  // The text goes to a sibling ".partial" file first and is then renamed over the target, so a
  // reader polling for FILE never sees half of it. Failure to flush or to rename returns false.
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

// A flag it does not know, or `--game-jar`/`--env-file` given as the last argument with no value,
// gives the usage line and exit code 2. Other failures exit with 1; a received signal exits with
// 0.
int main(int argc, char** argv) {
  std::string game_jar, env_file;
  bool social = false, claimed = false, understood = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--social") social = true;
    else if (flag == "--claimed") claimed = true;
    else if (flag == "--game-jar" && i + 1 < argc) game_jar = argv[++i];
    else if (flag == "--env-file" && i + 1 < argc) env_file = argv[++i];
    else understood = false;
  }
  if (!understood || game_jar.empty() || env_file.empty()) {
    std::fprintf(stderr, "usage: %s --game-jar JAR --env-file FILE [--social] [--claimed]\n", argv[0]);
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
  // This must come before the identity services, game host and back-end below are constructed, so
  // their threads start with both signals blocked.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FakeIdentityServices identity;
  identity.set_profile_body(json{{"id", kPlayerId}, {"name", kPlayerName}}.dump());
  identity.set_refresh_token(kRefreshToken);
  quillon::auth::MinecraftProfile profile;
  profile.id = kPlayerId;
  profile.name = kPlayerName;
  // A test JWT whose payload carries only an exp claim, stored as the game session's access token.
  const std::string token = quillon::testing::make_test_jwt(R"({"exp":4102444800})");
  // The refresh token is stored first, and the session only if that succeeded. The first error
  // message found is printed and the program exits with 1.
  auto failure = quillon::platform::write_secret(quillon::platform::kMinecraftRefreshTokenAccount, kRefreshToken);
  if (!failure) failure = quillon::auth::store_minecraft_session(token, profile);
  if (failure) {
    std::fprintf(stderr, "cannot store the sign-in: %s\n", failure->c_str());
    return 1;
  }

  FakeGameHost host(kMinecraft);
  stage_game(host, jar);
  FakeModpackBackend modpacks;
  Backend backend(modpacks, claimed);
  if (social) backend.serve_social();
  // The env file is written last, after every route, including the social ones, is registered, so
  // its appearance means everything is served.
  if (!write_env_file(env_file, host, identity, modpacks, social)) {
    std::fprintf(stderr, "cannot write %s\n", env_file.c_str());
    return 1;
  }
  // Blocks until SIGINT or SIGTERM is delivered. The fakes are then torn down as `main` returns.
  int signal = 0;
  return sigwait(&signals, &signal) == 0 ? 0 : 1;
}
