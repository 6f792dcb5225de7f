// The modpack commands through the dispatcher: a private client home, the community back-end and the packwiz
// packs on loopback, the window recorded.
#include "core/modpack_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/generated_packs.h"
#include "fakes/held_tasks.h"
#include "fakes/modpack_backend.h"
#include "fakes/packwiz_host.h"
#include "fakes/wait.h"
#include "instances/download_control.h"
#include "instances/install_events.h"
#include "instances/install_state_query.h"
#include "instances/local_db.h"
#include "modpack/local_state.h"
#include "test_support.h"

namespace quillon::core::modpack_commands_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillon::testing::FakeHttpServer;
using quillon::testing::FakeModpackBackend;
using quillon::testing::ScriptedResponse;
using test::kCobble;

// Events from any thread, in the order they came.
class EventLog final : public AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload) override {
    // Locked because long commands emit from worker threads while the test reads the log.
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}

  // The payloads of one event, read as JSON.
  std::vector<json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(json::parse(payload));
    }
    return out;
  }
  // "fase mensaje" of every modpack-progress event.
  std::vector<std::string> modpack_phases() const {
    std::vector<std::string> out;
    for (const json& p : payloads("modpack-progress")) {
      // Every modpack-progress payload must have string fields "fase" and "mensaje".
      out.push_back(p["fase"].get<std::string>() + " " + p["mensaje"].get<std::string>());
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// What the dispatcher's reply callback passed. A failure reply's text is a JSON string, so text()
// decodes it.
struct CommandReply {
  bool ok = false;
  std::string json_text;
  // The failure text carried by a failure reply.
  std::string text() const { return json::parse(json_text).get<std::string>(); }
  json value() const { return json::parse(json_text); }
};


class ModpackCommands : public ::testing::Test {
 protected:
  // Proxy variables and pack base addresses are unset in the private home, so every request goes
  // to the loopback fakes. The download control is reset here and again in the destructor, so an
  // active download left by one test does not refuse commands in the next.
  ModpackCommands() {
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      home.unset_env(proxy);
    }
    for (const char* packs : {"QUILLON_MODPACKS_BASE_URL", "PACKWIZ_BASE_URL"}) home.unset_env(packs);
    instances::reset_download_control_for_test();
  }
  ~ModpackCommands() override { instances::reset_download_control_for_test(); }

  // Tasks wait in HeldTasks until run_all. open records each target and returns open_failure,
  // where nullopt means success.
  DispatcherOptions options() {
    DispatcherOptions o;
    o.tasks = tasks;
    o.open = [this](const std::string& target) -> std::optional<std::string> {
      opened.push_back(target);
      return open_failure;
    };
    o.clock = std::make_shared<quillon::testing::FakeClock>();
    return o;
  }

  CommandReply run(const std::string& name, const json& arguments) {
    CommandReply answer;
    int calls = 0;
    // The callback may only fire once the held tasks run, so the answer is read after run_all.
    dispatcher.invoke_handler(name, arguments.dump(), [&](bool ok, std::string text) {
      ++calls;
      answer = {ok, std::move(text)};
    });
    tasks->run_all();
    // Each command must answer exactly once.
    EXPECT_EQ(calls, 1) << name;
    return answer;
  }

  fs::path instance(const std::string& id) const { return home.data_dir() / "instances" / id; }

  // "modpack/estado.json" of an installation that has `version` installed from a manifest with `digest`.
  void installed(const std::string& id, std::optional<std::string> version, std::optional<std::string> digest) {
    modpack::LocalState state;
    state.instance_uuid = id;
    state.version = std::move(version);
    state.manifest_sha512 = std::move(digest);
    // write_modpack_local_state returns nullopt on success.
    ASSERT_EQ(modpack::write_modpack_local_state(instance(id) / "modpack", state), std::nullopt);
  }

  std::string status_of(const std::string& id) {
    // Gives "status message", or the error text when the state cannot be loaded.
    auto state = instances::load_install_state(id);
    return state.ok() ? std::string(instances::install_status_name(state->status)) + " " + state->message
                      : state.error();
  }

  quillon::testing::TempClientHome home;
  FakeModpackBackend backend;
  std::shared_ptr<EventLog> app = std::make_shared<EventLog>();
  std::shared_ptr<quillon::testing::HeldTasks> tasks = std::make_shared<quillon::testing::HeldTasks>();
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;
  // Declared last because options() reads tasks, opened and open_failure, which must already be
  // built in member order.
  Dispatcher dispatcher{app, options()};
};

// ---- modpack_status

const std::string kDigest = std::string(64, 'a') + std::string(64, 'b');

std::string version_reply(const std::string& id, const std::string& digest) {
  // The version record the back end publishes. manifest_sha512 is what the stored digest is
  // compared with.
  return json{{"instance_uuid", id},       {"version", "2.0.0"},        {"version_number", 2},
              {"manifest_sha512", digest}, {"minecraft_version", "1.21.1"}, {"loader", "fabric"},
              {"loader_version", "0.16.14"}}
      .dump();
}

// One row of the status table. Unset optionals choose the defaults named in the field comments.
struct StatusRow {
  std::string name{};
  std::optional<std::string> edition{};
  std::optional<std::string> stored_version{};  // nothing: no estado.json
  std::optional<std::string> stored_digest{};
  std::optional<ScriptedResponse> reply{};  // nothing: the version record with kDigest
  std::string base_suffix{};                // after the back-end's address
  // Either the answer's instalada / remota version / update flag, or the failure text.
  std::optional<std::string> instalada{};
  std::optional<std::string> remota{};
  bool update = false;
  std::optional<std::string> failure{};
};

// Lets gtest print a failing row by its name.
void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class ModpackStatusTable : public ModpackCommands, public ::testing::WithParamInterface<StatusRow> {};

std::string upper(std::string text) {
  // The cast to unsigned char keeps toupper defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(ModpackStatusTable, ComparesTheInstalledAndPublishedManifests) {
  const StatusRow& row = GetParam();
  // A light row stores and asks under the "-light" id, while the command still receives the base
  // id.
  const std::string id = row.edition == "light" ? kCobble + "-light" : kCobble;
  // Rows with neither version nor digest leave no estado.json, which means nothing is installed.
  if (row.stored_version || row.stored_digest) installed(id, row.stored_version, row.stored_digest);
  ScriptedResponse reply = row.reply.value_or(ScriptedResponse{.body = version_reply(id, kDigest)});
  // Only the installation's own address answers.
  backend.server().on("GET", "/v1/instances/" + id + "/version", reply);

  json arguments = {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url() + row.base_suffix}};
  if (row.edition) arguments["edition"] = *row.edition;
  const CommandReply answer = run("modpack_status", arguments);

  // One request, on failures too, so there is neither a retry nor a fallback address.
  ASSERT_EQ(backend.server().requests().size(), 1u);
  EXPECT_EQ(backend.server().requests()[0].target, "/v1/instances/" + id + "/version");
  if (row.failure) {
    ASSERT_FALSE(answer.ok) << answer.json_text;
    EXPECT_EQ(answer.text(), *row.failure);
    return;
  }
  ASSERT_TRUE(answer.ok) << answer.json_text;
  const json status = answer.value();
  std::vector<std::string> keys;
  for (const auto& item : status.items()) keys.push_back(item.key());
  // The first 13 characters show that "instalada" is the first key of the reply.
  EXPECT_EQ(answer.json_text.substr(0, 13), R"({"instalada":)");
  EXPECT_EQ(status["instalada"], row.instalada ? json(*row.instalada) : json(nullptr));
  EXPECT_EQ(status["remota"].is_null() ? json(nullptr) : status["remota"]["version"],
            row.remota ? json(*row.remota) : json(nullptr));
  EXPECT_EQ(status["actualizacion_disponible"], row.update);
  // Nothing is changed by asking.
  EXPECT_FALSE(fs::exists(instance(id) / "game"));
}

// 250 two-byte characters make 500 bytes. The refusal row expects substr(0, 400), which is 400
// bytes or 200 characters.
const std::string kBody250 = [] {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "é";
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Rows, ModpackStatusTable,
    ::testing::Values(
        StatusRow{.name = "nothing installed: update available", .remota = "2.0.0", .update = true},
        StatusRow{.name = "same digest in upper case: no update",
                  .stored_version = "2.0.0",
                  .stored_digest = upper(kDigest),
                  .instalada = "2.0.0",
                  .remota = "2.0.0"},
        StatusRow{.name = "stored digest a prefix of the published one: update",
                  .stored_version = "1.0.0",
                  .stored_digest = kDigest.substr(0, 64),
                  .instalada = "1.0.0",
                  .remota = "2.0.0",
                  .update = true},
        StatusRow{.name = "nothing published",
                  .stored_version = "1.0.0",
                  .stored_digest = kDigest,
                  .reply = ScriptedResponse{.status = 404, .body = "{}"},
                  .instalada = "1.0.0"},
        StatusRow{.name = "server error has no offline answer",
                  .stored_version = "1.0.0",
                  .stored_digest = kDigest,
                  .reply = ScriptedResponse{.status = 503, .body = "caido"},
                  .failure = "el servidor respondió 503 Service Unavailable"},
        StatusRow{.name = "refusal quotes 200 characters of the body",
                  .reply = ScriptedResponse{.status = 403, .body = kBody250, .content_type = "text/plain"},
                  .failure = "el servidor respondió 403 Forbidden: " + kBody250.substr(0, 400)},
        StatusRow{.name = "undecodable record",
                  .reply = ScriptedResponse{.body = R"({"version":"2.0.0"})"},
                  .failure = "respuesta de versión inválida: error decoding response body"},
        StatusRow{.name = "light edition asks for and reads its own installation",
                  .edition = "light",
                  .stored_version = "2.0.0",
                  .stored_digest = kDigest,
                  .instalada = "2.0.0",
                  .remota = "2.0.0"},
        StatusRow{.name = "trailing slashes removed from the address",
                  .base_suffix = "///",
                  .remota = "2.0.0",
                  .update = true}),
    [](const ::testing::TestParamInfo<StatusRow>& info) {
      // Test names allow only letters, digits and underscores, so every other character becomes
      // '_'.
      std::string out;
      for (char c : info.param.name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return out;
    });

TEST_F(ModpackCommands, StatusDoesNotTrimBlanksFromTheAddress) {
  backend.serve_version(kCobble, version_reply(kCobble, kDigest));
  // Unlike instance_manifest, a leading blank in this address makes the command fail before any
  // request is sent.
  const CommandReply answer = run("modpack_status", {{"instanceUuid", kCobble}, {"backendUrl", " " + backend.base_url()}});
  EXPECT_FALSE(answer.ok) << answer.json_text;
  EXPECT_TRUE(backend.server().requests().empty());
}

// ---- Every command checks the installation id before touching anything.

TEST_F(ModpackCommands, EveryCommandRefusesAnInstallationIdThatIsNoFolderName) {
  for (const char* command : {"modpack_sync", "sync_packwiz_modpack", "modpack_status", "modpack_open_manual_pages",
                              "modpack_open_manual_folder"}) {
    // The id contains a path separator and "..". Every command refuses it before any request,
    // opening or folder creation.
    const CommandReply answer = run(command, {{"instanceUuid", "../fuera"}, {"backendUrl", backend.base_url()}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.text(), "id de instalacion invalido: ../fuera") << command;
  }
  EXPECT_TRUE(backend.server().requests().empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(fs::exists(home.data_dir() / "fuera"));
}

// ---- modpack_sync

TEST_F(ModpackCommands, SyncPassesNothingPublishedThroughAndLeavesTheStateAsItWas) {
  // The ready state is recorded first so the test can check that the sync leaves it untouched.
  ASSERT_EQ(instances::record_install_event(instances::LocalDb(), kCobble, instances::InstallStatus::Ready, 100,
                                            "Instancia lista"),
            std::nullopt);
  const CommandReply answer = run("modpack_sync", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  ASSERT_TRUE(answer.ok) << answer.json_text;
  // The fake publishes no version for this id, so the reply is sin_modpack. The last phase repeats
  // the stored ready message.
  EXPECT_EQ(answer.json_text, R"({"estado":"sin_modpack"})");
  EXPECT_EQ(app->modpack_phases(),
            (std::vector<std::string>{"comprobando Buscando actualizaciones del modpack", "listo Instancia lista"}));
  const auto stored = instances::LocalDb().load();
  ASSERT_TRUE(stored.ok()) << stored.error;
  const auto entry = std::find_if(stored.db->install_states.begin(), stored.db->install_states.end(),
                                  [](const auto& state) { return state.instance_uuid == kCobble; });
  ASSERT_NE(entry, stored.db->install_states.end());
  EXPECT_EQ(entry->status, instances::InstallStatus::Ready);
  EXPECT_EQ(entry->progress, 100);
  EXPECT_FALSE(instances::is_active_download(kCobble));
}

TEST_F(ModpackCommands, SyncPassesTheOfflineSummaryThrough) {
  installed(kCobble, "1.0.0", kDigest);
  // With something installed, a 503 becomes an offline summary carrying the local version instead
  // of a failure.
  backend.server().on("GET", "/v1/instances/" + kCobble + "/version", ScriptedResponse{.status = 503});
  const CommandReply answer = run("modpack_sync", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  ASSERT_TRUE(answer.ok) << answer.json_text;
  EXPECT_EQ(answer.json_text,
            R"({"estado":"sin_conexion","mensaje":"el servidor respondió 503 Service Unavailable",)"
            R"("version_local":"1.0.0"})");
}

TEST_F(ModpackCommands, SyncFailureIsPrefixedAndReportedToTheWindow) {
  backend.server().on("GET", "/v1/instances/" + kCobble + "/version",
                      ScriptedResponse{.status = 403, .body = "no", .content_type = "text/plain"});
  const CommandReply answer = run("modpack_sync", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  ASSERT_FALSE(answer.ok);
  // The same prefixed text must reach the reply, the last progress phase and the stored install
  // state.
  const std::string expected = "[modpack] No se pudo comprobar el modpack: el servidor respondió 403 Forbidden: no";
  EXPECT_EQ(answer.text(), expected);
  EXPECT_EQ(app->modpack_phases().back(), "error " + expected);
  EXPECT_EQ(status_of(kCobble), "error " + expected);
}

TEST_F(ModpackCommands, SyncRefusedForAnotherGameVersionPreparesNothing) {
  // The local database holds a manifest for another game version than the published 2.0.0, so the
  // sync must refuse.
  auto stored = instances::LocalDb().update([](instances::LocalBackendDb& db) -> std::optional<std::string> {
    instances::InstanceManifest manifest;
    manifest.instance_uuid = kCobble;
    manifest.minecraft_version = "1.20.1";
    manifest.loader = "fabric";
    manifest.loader_version = "0.16.14";
    db.manifests.push_back(manifest);
    return std::nullopt;
  });
  ASSERT_EQ(stored, std::nullopt);
  backend.serve_version(kCobble, version_reply(kCobble, kDigest));
  const CommandReply answer = run("modpack_sync", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(),
            "[modpack] El modpack 2.0.0 necesita Minecraft 1.21.1 con fabric 0.16.14, pero la instancia tiene "
            "Minecraft 1.20.1 con fabric 0.16.14");
  // Only the version request went out: no manifest, no preparation.
  ASSERT_EQ(backend.server().requests().size(), 1u);
  EXPECT_FALSE(fs::exists(instance(kCobble) / "install_state.json"));
}

TEST_F(ModpackCommands, SyncAddressIsRequired) {
  // A missing address and a null address both fail with a text naming backendUrl, and no request
  // is sent.
  for (const json& arguments : {json{{"instanceUuid", kCobble}}, json{{"instanceUuid", kCobble}, {"backendUrl", nullptr}}}) {
    const CommandReply answer = run("modpack_sync", arguments);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text().find("backendUrl"), std::string::npos) << answer.text();
  }
  EXPECT_TRUE(backend.server().requests().empty());
}

// ---- sync_packwiz_modpack

TEST_F(ModpackCommands, PackwizWithoutAPackIsSkippedNotAFailure) {
  // An id with no pack configured is reported as skipped, with zero counts and no progress events.
  const CommandReply answer = run("sync_packwiz_modpack", {{"instanceUuid", "privada-7"}});
  ASSERT_TRUE(answer.ok) << answer.json_text;
  EXPECT_EQ(answer.json_text,
            R"({"status":"skipped","version":null,"downloaded_count":0,"removed_count":0,"unchanged_count":0,)"
            R"("message":"instancia privada-7 no tiene modpack packwiz configurado"})");
  EXPECT_TRUE(app->payloads("packwiz-progress").empty());
}

TEST_F(ModpackCommands, PackwizLightEditionSyncsItsOwnGameFolder) {
  // Two generated files of 100 bytes are published under the fake. The second run must find both
  // unchanged.
  const auto files = quillon::testing::generated_files(2, 100, "p");
  quillon::testing::publish_packwiz_pack(backend.server(), "/modpacks/cobble", "Cobble", "3.1.0", files);
  const json arguments = {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}, {"edition", "light"}};

  const CommandReply first = run("sync_packwiz_modpack", arguments);
  ASSERT_TRUE(first.ok) << first.json_text;
  EXPECT_EQ(first.value()["status"], "updated");
  EXPECT_EQ(first.value()["downloaded_count"], 2);
  for (const auto& file : files) {
    EXPECT_EQ(quillon::testing::read_file(instance(kCobble + "-light") / "game" / file.path), file.bytes);
  }
  // The light edition writes only its own folder, and the base instance folder is never created.
  EXPECT_FALSE(fs::exists(instance(kCobble)));
  for (const json& progress : app->payloads("packwiz-progress")) EXPECT_EQ(progress["instance_uuid"], kCobble + "-light");

  const CommandReply second = run("sync_packwiz_modpack", arguments);
  EXPECT_EQ(second.value()["status"], "up_to_date");
  EXPECT_EQ(second.value()["unchanged_count"], 2);
}

TEST_F(ModpackCommands, PackwizFailureTextIsUnchanged) {
  // A pack whose index cannot be fetched, with nothing installed to fall back on.
  const auto files = quillon::testing::generated_files(1, 10, "p");
  quillon::testing::publish_packwiz_pack(backend.server(), "/modpacks/cobble", "Cobble", "3.1.0", files);
  // The index route is overridden with a 500 after the pack is published, so the index fetch
  // fails.
  backend.server().on("GET", "/modpacks/cobble/index.toml", ScriptedResponse{.status = 500, .body = "x"});
  const CommandReply answer = run("sync_packwiz_modpack", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  ASSERT_FALSE(answer.ok);
  // Unlike modpack_sync, packwiz failures carry no "[modpack]" prefix, and the text names the
  // failing path.
  EXPECT_EQ(answer.text().rfind("[modpack]", 0), std::string::npos) << answer.text();
  EXPECT_NE(answer.text().find("/modpacks/cobble/index.toml"), std::string::npos) << answer.text();
}

// ---- Manual downloads

TEST_F(ModpackCommands, ManualPagesOpensEachCurseforgePageOnce) {
  const std::string page = "https://www.curseforge.com/projects/11?fileId=22";
  // a and b share one page and open it once. c is on another host and is skipped. d uses the bare
  // host. The reply counts the two opened pages.
  const json list = json::array({
      {{"path", "mods/a.jar"}, {"file_name", "a.jar"}, {"page_url", page}, {"project_id", 11}, {"file_id", 22}, {"size", 1}},
      {{"path", "mods/b.jar"}, {"file_name", nullptr}, {"page_url", page}, {"project_id", 11}, {"file_id", 22}, {"size", 1}},
      {{"path", "mods/c.jar"}, {"file_name", "c.jar"}, {"page_url", "https://evil.example/x"}, {"project_id", 1},
       {"file_id", 2}, {"size", 1}},
      {{"path", "mods/d.jar"}, {"file_name", "d.jar"}, {"page_url", "https://curseforge.com/projects/3?fileId=4"},
       {"project_id", 3}, {"file_id", 4}, {"size", 1}},
  });
  fs::create_directories(instance(kCobble + "-light") / "modpack");
  std::ofstream(instance(kCobble + "-light") / "modpack" / "manuales.json") << list.dump();

  const CommandReply answer = run("modpack_open_manual_pages", {{"instanceUuid", kCobble}, {"edition", "light"}});
  ASSERT_TRUE(answer.ok) << answer.json_text;
  EXPECT_EQ(answer.json_text, "2");
  EXPECT_EQ(opened, (std::vector<std::string>{page, "https://curseforge.com/projects/3?fileId=4"}));

  open_failure = "no hay navegador";
  opened.clear();
  // With opening failing, the command stops at the first page and returns the opener's text.
  const CommandReply failed = run("modpack_open_manual_pages", {{"instanceUuid", kCobble}, {"edition", "light"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text(), "no hay navegador");
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ModpackCommands, ManualPagesWithoutAListSaysSo) {
  // No manuales.json exists, so nothing is opened and the command fails with its own text.
  const CommandReply answer = run("modpack_open_manual_pages", {{"instanceUuid", kCobble}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text(), "No hay descargas manuales pendientes para esta instancia");
  EXPECT_TRUE(opened.empty());
}

TEST_F(ModpackCommands, ManualFolderIsCreatedAndOpened) {
  // The folder is created before it is opened, and the reply is null.
  const CommandReply answer = run("modpack_open_manual_folder", {{"instanceUuid", kCobble}, {"edition", "light"}});
  ASSERT_TRUE(answer.ok) << answer.json_text;
  EXPECT_EQ(answer.json_text, "null");
  const fs::path folder = instance(kCobble + "-light") / "modpack" / "manuales";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(opened, std::vector<std::string>{folder.string()});

  open_failure = "sin gestor de archivos";
  // The opener's failure text is passed through unchanged.
  const CommandReply failed = run("modpack_open_manual_folder", {{"instanceUuid", kCobble}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text(), "sin gestor de archivos");
}

// ---- One long operation at a time

// The version request waits until the test lets it go. The handler shares the state, since the server's
// thread may still be leaving the wait when the test is done with it.
class HeldVersionRequest {
 public:
  HeldVersionRequest(FakeHttpServer& server, const std::string& id) {
    server.on("GET", "/v1/instances/" + id + "/version", [state = state_](const quillon::testing::RecordedRequest&) {
      std::unique_lock lock(state->mutex);
      state->arrived = true;
      state->cv.notify_all();
      // The 60-second limit frees the server thread even if release is never called, after which
      // the route answers 404.
      state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->released; });
      return ScriptedResponse{.status = 404};
    });
  }
  // Releasing in the destructor frees the server thread even when an ASSERT ends the test early.
  ~HeldVersionRequest() { release(); }
  bool wait_arrived() {
    std::unique_lock lock(state_->mutex);
    // Returns false when the request has not arrived within 60 seconds.
    return state_->cv.wait_for(lock, std::chrono::seconds(60), [this] { return state_->arrived; });
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool arrived = false;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(ModpackCommands, ASecondLongCommandIsRefusedAndTheFirstCanBeCancelled) {
  HeldVersionRequest held(backend.server(), kCobble);
  // Commands on the real task pool, so that they run side by side; nothing is really opened.
  DispatcherOptions live_options;
  live_options.open = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // This second dispatcher has no HeldTasks, so its commands run side by side on its own task
  // pool.
  Dispatcher live(app, live_options);
  auto invoke = [&](const std::string& name, const json& arguments) {
    // The promise is shared because the callback may fire on a worker thread after invoke has
    // returned.
    auto answered = std::make_shared<std::promise<CommandReply>>();
    live.invoke_handler(name, arguments.dump(), [answered](bool ok, std::string text) {
      answered->set_value({ok, std::move(text)});
    });
    return answered->get_future();
  };

  auto first = invoke("modpack_sync", {{"instanceUuid", kCobble}, {"backendUrl", backend.base_url()}});
  // The first sync is now blocked in its version request, so it counts as an active download.
  ASSERT_TRUE(held.wait_arrived());
  EXPECT_TRUE(instances::is_active_download(kCobble));

  for (const char* command : {"sync_packwiz_modpack", "modpack_sync"}) {
    // Both long commands are refused even for a different id, because only one long operation may
    // run at a time.
    auto second = invoke(command, {{"instanceUuid", "quillon-rpg"}, {"backendUrl", backend.base_url()}});
    ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const CommandReply refused = second.get();
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.text(), "Ya hay una instancia descargándose. Termínala o cancélala antes de iniciar otra.");
  }
  // The short commands run beside it.
  auto status = invoke("modpack_open_manual_folder", {{"instanceUuid", "quillon-rpg"}});
  ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(status.get().ok);

  // Cancelling releases the first sync, which fails with the cancel text. That text is also stored
  // as the install state's error message.
  auto cancel = invoke("control_instance_download", {{"installationId", kCobble}, {"action", "cancel"}});
  ASSERT_EQ(cancel.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const CommandReply cancelled = first.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.text(), "Descarga cancelada. Puedes volver a instalar cuando quieras.");
  EXPECT_FALSE(instances::is_active_download(kCobble));
  EXPECT_EQ(status_of(kCobble), "error Descarga cancelada. Puedes volver a instalar cuando quieras.");
}

}  // namespace
}  // namespace quillon::core::modpack_commands_test
