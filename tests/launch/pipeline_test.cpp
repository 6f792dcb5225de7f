#include <gtest/gtest.h>

#include <fstream>

#include "auth/discord_records.h"
#include "auth/session_cache.h"
#include "common/endpoints.h"
#include "common/time.h"
#include "core/app_handle.h"
#include "core/dispatcher.h"
#include <future>
#include <nlohmann/json.hpp>
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/game_host.h"
#include "fakes/http_fake.h"
#include "fakes/recording_app.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "launch/exit_watcher.h"
#include "launch/launch_command.h"
#include "launch/pipeline.h"
#include "launch/test_game_setup.h"
#include "common/digest.h"
#include "modpack/local_state.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"
#include "platform/secret_backend.h"
#include "fakes/wait.h"
#include "fakes/zip_builder.h"
#include "instances/local_db.h"
#include "instances/manifest.h"
#include "presence/presence.h"
#include "instances/download_control.h"
#include "runtime/sleep.h"

namespace quillon::launch {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Digests made once with sha256sum over "qzn-offline-profile-v1" followed by the id.
struct OfflineIdRow {
  const char* name;
  std::string id;
  const char* expected;
};
class OfflineProfileId : public ::testing::TestWithParam<OfflineIdRow> {};
TEST_P(OfflineProfileId, IsThePrefixOfTheNamespacedDigest) {
  EXPECT_EQ(offline_profile_id(GetParam().id), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, OfflineProfileId,
    ::testing::Values(OfflineIdRow{"empty", "", "f53d42834e471f95bb0f466f8d01566c"},
                      OfflineIdRow{"trailing_blank", "abc ", "f67e2a8d83f72e9b1b646c0101aecaba"},
                      OfflineIdRow{"plain", "abc", "dacfc8b9a087627aed44528053c80a86"},
                      OfflineIdRow{"non_ascii", "D\xc3\xa1ni", "e90c40d326479811e6195f3f856570c1"},
                      OfflineIdRow{"past_one_block", std::string(50, 'x'), "806a8734bbc96209dbc1762cdcae5d84"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MemoryRow {
  const char* name;
  const char* installation;
  std::uint32_t asked;
  std::optional<std::uint32_t> minimum;
  std::uint32_t expected;
};
class EffectiveMemory : public ::testing::TestWithParam<MemoryRow> {};
TEST_P(EffectiveMemory, TakesTheLargerAndTheFloor) {
  const auto& row = GetParam();
  EXPECT_EQ(effective_memory_mb(row.installation, row.asked, row.minimum), row.expected);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, EffectiveMemory,
    ::testing::Values(MemoryRow{"cobble_raised", "quillon-cobble", 4096, std::nullopt, 5120},
                      MemoryRow{"cobble_above", "quillon-cobble", 6144, std::nullopt, 6144},
                      MemoryRow{"cobble_light_minimum", "quillon-cobble-light", 4096, 8192, 8192},
                      MemoryRow{"cobble_prefix_only", "quillon-cobble-x", 4096, std::nullopt, 4096},
                      MemoryRow{"floor", "other", 512, std::nullopt, 1024},
                      MemoryRow{"minimum_wins", "other", 2048, 3072, 3072},
                      MemoryRow{"just_above_floor", "other", 1025, std::nullopt, 1025}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The stored Discord profile and the session fallback.

class StoredSecrets : public ::testing::Test {
 protected:
  std::shared_ptr<platform::MemorySecretBackend> backend = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped{backend};
  testing::TempClientHome home;
};

struct StoredProfileRow {
  const char* name;
  std::optional<std::string> stored;
  const char* expected;  // "id|name" or the failure
};
class StoredProfile : public StoredSecrets, public ::testing::WithParamInterface<StoredProfileRow> {};
TEST_P(StoredProfile, ReadsOnlyTwoStringMembers) {
  if (GetParam().stored) {
    ASSERT_EQ(platform::write_secret("discord-game-profile", *GetParam().stored), std::nullopt);
  }
  auto profile = auth::read_stored_discord_profile();
  EXPECT_EQ(profile.ok() ? profile->id + "|" + profile->name : profile.error(), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredProfile,
    ::testing::Values(StoredProfileRow{"missing", std::nullopt, "no se encontro una credencial guardada"},
                      StoredProfileRow{"not_json", "{id", "Perfil Discord guardado inválido"},
                      StoredProfileRow{"no_name", R"({"id":"p"})", "Perfil Discord guardado inválido"},
                      StoredProfileRow{"numeric_id", R"({"id":7,"name":"n"})", "Perfil Discord guardado inválido"},
                      StoredProfileRow{"extra_member", R"({"id":"p","name":"n","avatar":"a"})", "p|n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A JSON Web Token whose "exp" is `exp`.
std::string token_expiring(std::uint64_t exp) {
  const std::string payload = "{\"exp\":" + std::to_string(exp) + "}";
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  int value = 0, bits = -6;
  for (unsigned char c : payload) {
    value = (value << 8) + c;
    bits += 8;
    while (bits >= 0) {
      encoded += alphabet[(value >> bits) & 0x3F];
      bits -= 6;
    }
  }
  if (bits > -6) encoded += alphabet[((value << 8) >> (bits + 8)) & 0x3F];
  return "eyJhbGciOiJub25lIn0." + encoded + ".c2ln";
}

struct SessionRow {
  const char* name;
  std::int64_t expires_in;  // seconds from now of the cached token; 0: no cached session
  bool discord_profile;
  const char* expected;  // "token|profile id|name|type" or the failure's start
};
class LaunchSession : public StoredSecrets, public ::testing::WithParamInterface<SessionRow> {};
TEST_P(LaunchSession, UsesTheCacheThenTheDiscordProfile) {
  const auto& row = GetParam();
  testing::FakeClock clock;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
  const std::string token = token_expiring(now + static_cast<std::uint64_t>(row.expires_in));
  if (row.expires_in != 0) {
    auth::MinecraftProfile profile;
    profile.id = "ms-id";
    profile.name = "Ms";
    ASSERT_EQ(auth::store_minecraft_session(token, profile), std::nullopt);
  }
  if (row.discord_profile) {
    ASSERT_EQ(platform::write_secret("discord-game-profile", R"({"id":"abc","name":"Dani"})"), std::nullopt);
  }
  // No refresh token is stored, so a renewal fails without any request.
  auto session = launch_session("00000000-0000-0000-0000-000000000000", clock);
  const std::string got = session.ok() ? session->access_token + "|" + session->profile_id + "|" +
                                             session->player_name + "|" + session->user_type
                                       : session.error();
  std::string expected = row.expected;
  if (expected == "TOKEN") expected = token + "|ms-id|Ms|msa";
  EXPECT_TRUE(got.starts_with(expected)) << got;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchSession,
    ::testing::Values(SessionRow{"cached_301", 301, false, "TOKEN"},
                      SessionRow{"cached_299_renewal_fails", 299, false,
                                 "sesion Minecraft no cacheada; fallo al renovarla: "},
                      SessionRow{"cached_299_discord", 299, true, "0|dacfc8b9a087627aed44528053c80a86|Dani|legacy"},
                      SessionRow{"none_discord", 0, true, "0|dacfc8b9a087627aed44528053c80a86|Dani|legacy"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The engine jar.

class MotorJar : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::FakeHttpServer server;
  fs::path mods = dir.path() / "mods";
  instances::MotorQuillonManifest motor(const std::string& body, const std::string& sha) {
    server.on("GET", "/motor.jar", testing::ScriptedResponse{200, {}, body, "application/java-archive"});
    return {" " + server.base_url() + "/motor.jar ", sha, "1.2"};
  }
};

TEST_F(MotorJar, AWrongDownloadLeavesNothing) {
  auto failure = sync_motor_artifact(mods, true, motor("jar", std::string(64, '0')));
  EXPECT_EQ(failure, "SHA-256 invalido para Motor Quillon descargado");
  EXPECT_TRUE(fs::is_empty(mods));
}

TEST_F(MotorJar, ARightDownloadReplacesTheOtherJars) {
  write_file(mods / "quillon_motor-1.1.jar", "old");
  auto failure = sync_motor_artifact(mods, true, motor("jar", "sha256:" + files::sha256_hex("jar")));
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_FALSE(fs::exists(mods / "quillon_motor-1.1.jar"));
  EXPECT_TRUE(fs::exists(mods / "quillon_motor-1.2.jar"));
  EXPECT_FALSE(fs::exists(mods / ".quillon_motor-1.2.download"));
  // Present with the right digest (written in capitals): nothing is downloaded again.
  const auto hits = server.hit_count("GET", "/motor.jar");
  std::string upper = files::sha256_hex("jar");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(sync_motor_artifact(mods, true, instances::MotorQuillonManifest{"http://127.0.0.1:1/x", "sha256:" + upper, "1.2"}),
            std::nullopt);
  EXPECT_EQ(server.hit_count("GET", "/motor.jar"), hits);
}

// A "mods" the player linked to a folder shared between instances gets the jar where it leads; one that leads
// nowhere is named, and nothing is created where it leads.
TEST_F(MotorJar, GoesWhereALinkedModsFolderLeads) {
  const fs::path shared = dir.path() / "shared";
  fs::create_directories(shared);
  write_file(shared / "player.jar", "the player's");
  fs::create_directory_symlink(shared, mods);
  EXPECT_EQ(sync_motor_artifact(mods, true, motor("jar", "sha256:" + files::sha256_hex("jar"))), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(mods));
  EXPECT_EQ(testing::read_file(shared / "quillon_motor-1.2.jar"), "jar");
  EXPECT_EQ(testing::read_file(shared / "player.jar"), "the player's");

  fs::remove(mods);
  fs::create_directory_symlink(dir.path() / "unplugged", mods);
  EXPECT_EQ(sync_motor_artifact(mods, true, motor("jar", "sha256:" + files::sha256_hex("jar"))),
            std::string(files::kLinkLeadsNowhereText) + "mods");
  EXPECT_FALSE(fs::exists(dir.path() / "unplugged"));
}

TEST_F(MotorJar, NotWantedRemovesEveryEngineJar) {
  write_file(mods / "quillon_motor-1.1.jar", "old");
  write_file(mods / "other.jar", "keep");
  EXPECT_EQ(sync_motor_artifact(mods, false, std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(mods / "quillon_motor-1.1.jar"));
  EXPECT_TRUE(fs::exists(mods / "other.jar"));
}

TEST_F(MotorJar, ManifestFaults) {
  EXPECT_EQ(sync_motor_artifact(mods, true, std::nullopt), std::string(kMotorMissingText));
  EXPECT_EQ(sync_motor_artifact(mods, true, instances::MotorQuillonManifest{"u", "xyz", "1"}),
            std::string(kMotorShaInvalidText));
  server.on("GET", "/gone.jar", testing::ScriptedResponse{404});
  EXPECT_EQ(sync_motor_artifact(mods, true,
                                instances::MotorQuillonManifest{server.base_url() + "/gone.jar", std::string(64, 'a'), "1"}),
            "no se pudo descargar Motor Quillon: 404 Not Found");
}

// --- The back-end's permission.

struct AccessRow {
  const char* name;
  std::optional<std::string> base;  // "{}" becomes the fake's address
  const char* uuid;
  int status;
  const char* body;
  const char* expected_path;  // empty: no request
  std::optional<std::string> expected;
};
class AccessCheck : public ::testing::TestWithParam<AccessRow> {};
TEST_P(AccessCheck, AsksAndExplainsARefusal) {
  const auto& row = GetParam();
  testing::TempClientHome home;
  testing::FakeHttpServer server;
  const std::string path = row.expected_path;
  if (!path.empty()) {
    server.on("GET", path.substr(0, path.find('?')), testing::ScriptedResponse{row.status, {}, row.body, "text/plain"});
  }
  std::optional<std::string> base = row.base;
  if (base && *base == "{}") base = server.base_url() + "/ ";
  auto failure = check_instance_access({}, base, row.uuid, std::string("p"), std::nullopt);
  EXPECT_EQ(failure, row.expected);
  if (path.empty()) {
    EXPECT_TRUE(server.requests().empty());
  } else {
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].target.starts_with(path)) << server.requests()[0].target;
  }
}
INSTANTIATE_TEST_SUITE_P(
    Rows, AccessCheck,
    ::testing::Values(
        AccessRow{"no_base", std::nullopt, "u", 200, "", "", std::nullopt},
        AccessRow{"blank_base", " / ", "u", 200, "", "", std::nullopt},
        AccessRow{"encoded", "{}", "a b/c", 204, "", "/v1/instances/a%20b%2Fc/access?profile_id=p&device_id=",
                  std::nullopt},
        AccessRow{"refused", "{}", "u", 403, "no\npuedes ver https://x.example/a", "/v1/instances/u/access",
                  "backend rechazo acceso a instancia: 403 Forbidden. no puedes ver [url]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The readers of the early-exit check and the watcher's record.

TEST(ReadLastLogLines, SkipsArgsAndKeepsFileOrder) {
  testing::TempDir dir;
  std::string text;
  for (int i = 1; i <= 28; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += "Args: a\nArgs: b\n";
  write_file(dir.path() / "latest.log", text);
  std::string expected;
  for (int i = 11; i <= 28; ++i) expected += (i == 11 ? "" : " | ") + std::string("line ") + std::to_string(i);
  auto lines = read_last_log_lines(dir.path() / "latest.log", 18);
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(*lines, expected);
  EXPECT_FALSE(read_last_log_lines(dir.path() / "missing.log", 18).ok());
}

TEST(FindNewestCrashReport, TakesTheNewestTxtOnly) {
  testing::TempDir dir;
  const fs::path reports = dir.path() / "crash-reports";
  EXPECT_EQ(find_newest_crash_report(dir.path()), std::nullopt);
  write_file(reports / "crash.TXT", "x");
  write_file(reports / "crash.log", "x");
  EXPECT_EQ(find_newest_crash_report(dir.path()), std::nullopt);
  write_file(reports / "a.txt", "a");
  write_file(reports / "b.txt", "b");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(reports / "a.txt", now - std::chrono::hours(1));
  fs::last_write_time(reports / "b.txt", now);
  EXPECT_EQ(find_newest_crash_report(dir.path()), reports / "b.txt");
}

TEST(ExitedPayload, KeysInByteOrderAndNulls) {
  MinecraftExitedPayload payload;
  payload.elapsed_ms = 5;
  payload.exit_code = -1073741819;
  payload.instance_uuid = "u";
  payload.log_path = "/l";
  payload.modpack_id = "quillon-cobble-light";
  payload.pid = 9;
  EXPECT_EQ(serialize_exited_payload(payload),
            R"({"crash_report":null,"elapsed_ms":5,"exit_code":-1073741819,"instance_uuid":"u","log_path":"/l",)"
            R"("modpack_id":"quillon-cobble-light","pid":9,"success":false})");
  EXPECT_EQ(serialize_launch_result({"u", std::nullopt, "/j", "M"}),
            R"({"instance_uuid":"u","pid":null,"java_path":"/j","main_class":"M"})");
}

TEST(ProcessSummary, UnavailableWithoutAWaitAndNoLeadingLineFeed) {
  testing::TempDir dir;
  const fs::path log = dir.path() / "latest.log";
  write_file(log, "last words");
  EXPECT_EQ(append_process_summary(log, std::nullopt, false, 12, dir.path() / "c.txt"), std::nullopt);
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "last words---- Launcher process summary ----\nExit code: unavailable\nSuccessful exit: false\n"
                  "Runtime: 12 ms\nCrash report: " + (dir.path() / "c.txt").string() + "\n");
  EXPECT_TRUE(append_process_summary(dir.path() / "no" / "such.log", 0, true, 0, std::nullopt).has_value());
}

// launch_instance as the interface sends it, through the dispatcher: its answer (success, reply or failure
// text), or nothing when none came within a minute.
std::optional<std::pair<bool, std::string>> launch_through_dispatcher(const nlohmann::json& arguments) {
  core::Dispatcher dispatcher(nullptr);
  auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  dispatcher.invoke_handler("launch_instance", arguments.dump(),
                            [answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); });
  auto future = answered->get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

const nlohmann::json kRpgLaunch{{"instanceUuid", "quillon-rpg"}, {"instanceName", "RPG"}, {"clientId", "c"},
                                {"memoryMb", 2048}, {"javaPath", "java"}};

// The command as the interface sends it: the refusal of the back-end is the answer.
TEST(LaunchInstanceCommand, AnswersTheAccessRefusalThroughTheDispatcher) {
  testing::TempClientHome home;
  testing::FakeHttpServer server;
  server.on("GET", "/v1/instances/inst/access", testing::ScriptedResponse{404, {}, "nada", "text/plain"});
  const auto answer = launch_through_dispatcher(nlohmann::json{{"instanceUuid", "inst"}, {"instanceName", "I"},
                                                               {"clientId", "c"}, {"memoryMb", 2048},
                                                               {"javaPath", "java"}, {"backendUrl", server.base_url()}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::pair(false, std::string(R"("backend rechazo acceso a instancia: 404 Not Found. nada")")));
  EXPECT_FALSE(instances::is_active_download("inst"));
}

// Play applies the performance preset with the modpack's own record, as preparation does: shader settings the
// modpack installed and the player never touched are switched off (the launch then fails for want of a session,
// before any game starts).
TEST(LaunchInstanceCommand, SwitchesOffUntouchedModpackShaderSettings) {
  auto secrets = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped{secrets};
  testing::TempClientHome home;
  for (const char* packs : {"QUILLON_MODPACKS_BASE_URL", "PACKWIZ_BASE_URL"}) home.unset_env(packs);
  const fs::path instance = home.data_dir() / "instances" / "quillon-rpg";
  const std::string installed = "enableShaders=true\n";
  write_file(instance / "game" / "options.txt", "lang:es_es\nfov:70\n");
  write_file(instance / "game" / "config" / "iris.properties", installed);
  write_file(instance / "game" / "config" / "oculus.properties", "enableShaders=true\nplayer=edited\n");
  const std::string digest = digest_hex(DigestAlgorithm::Sha512, installed);
  modpack::LocalState state;
  state.instance_uuid = "quillon-rpg";
  state.version = "1.0.0";
  state.files["config/iris.properties"] = modpack::LocalFileRecord{digest, false, digest, installed.size(), 0, {}};
  state.files["config/oculus.properties"] =
      modpack::LocalFileRecord{std::string(128, 'b'), false, std::nullopt, 10, 0, {}};
  ASSERT_EQ(modpack::write_modpack_local_state(instance / "modpack", state), std::nullopt);

  const auto answer = launch_through_dispatcher(kRpgLaunch);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->first);

  std::ifstream iris(instance / "game" / "config" / "iris.properties");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(iris)), {}), "enableShaders=false\nshaderPack=\n");
  EXPECT_TRUE(fs::exists(instance / "game" / "config" / "iris.properties.before-0.1.25"));
  std::ifstream oculus(instance / "game" / "config" / "oculus.properties");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(oculus)), {}), "enableShaders=true\nplayer=edited\n");
}

#if defined(QUILLON_TEST_GAME_JAR) && defined(QUILLON_TEST_JAVA)

// The player shares the config folder and options.txt of the light RPG installation with other instances, both
// linked to their own place. Prepared and then played through the dispatcher, the real test game starts; the
// option steps wrote through both links: the shared defaults copy holds the light options in Spanish, the shared
// options.txt the preset's key binding with its permissions, both links are still links, the player's other
// files there are as they were and nothing of a write was left behind; the launcher's markers are plain files
// of the game folder.
TEST(LaunchInstanceCommand, StartsTheGameThroughALinkedConfigAndOptionsFile) {
  auto secrets = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped{secrets};
  testing::TempClientHome home;
  for (const char* unset : {"QUILLON_MODPACKS_BASE_URL", "PACKWIZ_BASE_URL", "QUILLON_DISCORD_CLIENT_ID"}) {
    home.unset_env(unset);
  }
  testing::FakeGameHost host;
  ScopedEndpoints endpoints{host.endpoints()};
  testing::serve_test_game(host, home.root(),
                           R"({"jvm": ["-cp", "${classpath}"], "game": ["--gameDir", "${game_directory}"]})");
  ASSERT_TRUE(testing::store_test_game_manifest(home.data_dir(), "quillon-rpg-light"));
  const fs::path instance = home.data_dir() / "instances" / "quillon-rpg-light";
  const fs::path game = instance / "game";
  // A versioned modpack manages the installation, so the pack content step asks nothing of the network.
  modpack::LocalState state;
  state.instance_uuid = "quillon-rpg-light";
  state.version = "1.0.0";
  ASSERT_EQ(modpack::write_modpack_local_state(instance / "modpack", state), std::nullopt);

  // The player's shared places, and what they should hold once the launch wrote through the links.
  const fs::path shared_config = home.root() / "shared" / "config";
  const fs::path shared_options = home.root() / "shared" / "options";
  const fs::path expected = home.root() / "expected";
  for (const fs::path& root : {home.root() / "shared", expected}) {
    write_file(root / "config" / "defaultoptions" / "keybindings.txt", "key_key.jump:key.keyboard.space\n");
    write_file(root / "config" / "iris.properties", "enableShaders=true\n");
    write_file(root / "config" / "mymod.toml", "player=1\n");
    write_file(root / "options" / "notes.txt", "the player's\n");
    fs::permissions(root / "config" / "mymod.toml", fs::perms(0600));
  }
  write_file(shared_config / "defaultoptions" / "options.txt", "lang:en_us\nfov:70\n");
  write_file(shared_options / "options.txt", "fov:70\nkey_key.jump:key.keyboard.j\n");
  write_file(expected / "config" / "defaultoptions" / "options.txt",
             "lang:es_es\nfov:70\nbiomeBlendRadius:0\nentityDistanceScaling:0.75\nentityShadows:false\n"
             "graphicsMode:0\nincompatibleResourcePacks:[]\nmaxFps:120\nmipmapLevels:2\nparticles:1\n"
             "renderClouds:false\nrenderDistance:8\nresourcePacks:[\"vanilla\",\"mod_resources\"]\n"
             "simulationDistance:5\n");
  write_file(expected / "options" / "options.txt", "fov:70\nkey_key.jump:key.keyboard.space\n");
  for (const fs::path& root : {home.root() / "shared", expected}) {
    fs::permissions(root / "config" / "defaultoptions" / "options.txt", fs::perms(0644));
    fs::permissions(root / "options" / "options.txt", fs::perms(0640));
  }
  fs::create_directories(game);
  fs::create_directory_symlink(shared_config, game / "config");
  fs::create_symlink(shared_options / "options.txt", game / "options.txt");

  auto window = std::make_shared<testing::RecordingApp>();
  core::Dispatcher dispatcher(window);
  const auto invoke = [&dispatcher](const char* command, const nlohmann::json& arguments) {
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    dispatcher.invoke_handler(command, arguments.dump(),
                              [answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); });
    auto future = answered->get_future();
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      return std::pair<bool, std::string>(false, "no answer");
    }
    return future.get();
  };
  const auto [prepared, prepare_text] =
      invoke("prepare_instance", {{"instanceUuid", "quillon-rpg-light"}, {"javaPath", QUILLON_TEST_JAVA}});
  ASSERT_TRUE(prepared) << prepare_text;

  auth::MinecraftProfile profile;
  profile.id = "0123456789abcdef0123456789abcdef";
  profile.name = "Dani";
  ASSERT_EQ(auth::store_minecraft_session(
                "eyJhbGciOiJub25lIn0.eyJleHAiOjQxMDI0NDQ4MDB9.c2lnbmF0dXJlLW9mLXRoZS10ZXN0", profile),
            std::nullopt);
  const fs::path ready = home.root() / "game-ready";
  const fs::path release = home.root() / "game-release";
  home.set_env("QUILLON_TEST_MODE", "run");
  home.set_env("QUILLON_TEST_READY", ready.string());
  home.set_env("QUILLON_TEST_RELEASE", release.string());

  const auto [launched, reply] = invoke("launch_instance", {{"instanceUuid", "quillon-rpg-light"},
                                                            {"instanceName", "RPG Light"},
                                                            {"clientId", "client-id"},
                                                            {"memoryMb", 2048},
                                                            {"javaPath", QUILLON_TEST_JAVA}});
  ASSERT_TRUE(launched) << reply << "\n" << home.log_text();
  EXPECT_NE(reply.find("\"main_class\":\"TestMain\""), std::string::npos) << reply;
  // The game runs until the test lets it end; then the watcher has done its work once the window has focus.
  EXPECT_TRUE(testing::wait_until([&] { return fs::exists(ready); }, std::chrono::seconds(60)));
  std::ofstream(release).close();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        const auto calls = window->calls();
        return !calls.empty() && calls.back() == "focus";
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(window->calls());
  EXPECT_TRUE(testing::wait_until([] { return presence::running_presence_workers() == 0; }));

  EXPECT_TRUE(fs::is_symlink(game / "config"));
  EXPECT_TRUE(fs::is_symlink(game / "options.txt"));
  EXPECT_EQ(testing::tree_listing(home.root() / "shared"), testing::tree_listing(expected));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / ".quillon-teclas")));
  EXPECT_EQ(testing::read_file(game / ".quillon-teclas"),
            digest_hex(DigestAlgorithm::Sha256, "key_key.jump:key.keyboard.space\n"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / ".quillon-performance-0.1.25")));
}

#endif

// --- The launch command's modpack step.

class LaunchModpackStep : public ::testing::Test {
 protected:
  LaunchModpackStep() {
    instances::reset_download_control_for_test();
    server.on("GET", "/v1/instances/inst/access", testing::ScriptedResponse{.status = 204});
    // The first step of the game launch: reached only when the step let the launch go on.
    services.settings.hooks.pack_content = [this](const GameWindow&, const std::string&, const std::string&,
                                                  const std::optional<std::string>&) -> std::optional<std::string> {
      ++game_steps;
      return std::string("stopped by the test before anything starts");
    };
  }
  ~LaunchModpackStep() override { instances::reset_download_control_for_test(); }

  LaunchArguments arguments() const {
    return {{"inst", "Instancia", "c", "/opt/java", server.base_url(), 2048, std::nullopt},
            std::string("p1"),
            std::string("Ana")};
  }

  testing::TempClientHome home;
  testing::FakeHttpServer server;
  LaunchCommandServices services;
  std::atomic<int> game_steps{0};
};

TEST_F(LaunchModpackStep, AFailingStepStartsNoGameAndIsTheAnswer) {
  std::vector<prepare::ModpackStepRequest> asked;
  services.modpack_step = [&](const prepare::ModpackStepRequest& request) -> std::optional<std::string> {
    asked.push_back(request);
    return std::string("[modpack] No se pudo comprobar el modpack: caido");
  };
  auto answer = launch_instance_command({}, arguments(), services);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "[modpack] No se pudo comprobar el modpack: caido");
  EXPECT_EQ(game_steps.load(), 0);
  EXPECT_FALSE(fs::exists(home.data_dir() / "instances" / "inst" / "logs"));
  // The launch asks the step to heal a game or loader mismatch.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].prepare_on_mismatch);
  EXPECT_EQ(asked[0].installation_id, "inst");
  EXPECT_EQ(asked[0].backend_url, server.base_url());
  EXPECT_EQ(asked[0].profile_id, std::optional<std::string>("p1"));
  EXPECT_EQ(asked[0].profile_name, std::optional<std::string>("Ana"));
  EXPECT_EQ(asked[0].java_path, std::optional<std::string>("/opt/java"));
  EXPECT_EQ(server.hit_count("GET", "/v1/instances/inst/access"), 1u);
}

TEST_F(LaunchModpackStep, ARefusedAccessCheckRunsNoStep) {
  server.on("GET", "/v1/instances/inst/access", testing::ScriptedResponse{.status = 403, .body = "no"});
  int steps = 0;
  services.modpack_step = [&](const prepare::ModpackStepRequest&) -> std::optional<std::string> {
    ++steps;
    return std::nullopt;
  };
  auto answer = launch_instance_command({}, arguments(), services);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "backend rechazo acceso a instancia: 403 Forbidden. no");
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(game_steps.load(), 0);
}

TEST_F(LaunchModpackStep, AStepThatSucceedsLetsTheGameLaunchGoOn) {
  services.modpack_step = [](const prepare::ModpackStepRequest&) -> std::optional<std::string> { return std::nullopt; };
  auto answer = launch_instance_command({}, arguments(), services);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "stopped by the test before anything starts");
  EXPECT_EQ(game_steps.load(), 1);
}

// A pause during the step throws the attempt away; the resumed launch starts again from the access check.
TEST_F(LaunchModpackStep, AResumedLaunchAsksForAccessAgain) {
  std::atomic<int> steps{0};
  services.modpack_step = [&](const prepare::ModpackStepRequest&) -> std::optional<std::string> {
    if (++steps == 1) runtime::sleep_for(std::chrono::minutes(5));  // woken by the pause
    return std::string("[modpack] second attempt");
  };
  auto running = std::async(std::launch::async, [&] { return launch_instance_command({}, arguments(), services); });
  ASSERT_TRUE(testing::wait_until([&] { return steps.load() == 1; }, std::chrono::seconds(60)));
  ASSERT_EQ(instances::control_instance_download("inst", "pause"), std::nullopt);
  ASSERT_EQ(instances::control_instance_download("inst", "resume"), std::nullopt);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = running.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "[modpack] second attempt");
  EXPECT_EQ(steps.load(), 2);
  EXPECT_EQ(server.hit_count("GET", "/v1/instances/inst/access"), 2u);
  EXPECT_EQ(game_steps.load(), 0);
}

TEST(RunGameLaunch, ABlankUuidIsRefusedFirst) {
  auto result = run_game_launch({}, LaunchInputs{" \t", "", "", "", std::nullopt, 0, std::nullopt}, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "instance uuid requerido");
}

}  // namespace
}  // namespace quillon::launch
