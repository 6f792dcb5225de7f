/*
 * Drives the modpack sync entry point against a scripted HTTP back-end in a temporary client home,
 * and covers the two early outcomes: an answer without an update run, or a hand-off to it. An
 * update-run hook set in the fixture records the inputs the sync would pass on and returns a fixed
 * "actualizado" summary. That lets each row check where the run stopped. Arrange steps write
 * estado.json, the instance manifest and the install state before each run. Afterwards the tests
 * compare the summary, the progress events, the install state in the local database, the requests
 * sent and the log. The last suite checks the separate status query, which compares only the
 * stored manifest digest.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/modpack_backend.h"
#include "instances/install_events.h"
#include "instances/install_state.h"
#include "instances/local_db.h"
#include "modpack/file_ops.h"
#include "modpack/local_state.h"
#include "modpack/remote_version.h"
#include "modpack/sync.h"
#include "modpack/update_run.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "download_support.h"
#include "local_state_support.h"
#include "support.h"
#include "update_support.h"

namespace quillon::modpack::sync_test {
namespace {

namespace fs = std::filesystem;
using quillon::testing::FakeModpackBackend;
using quillon::testing::read_file;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempClientHome;
using testing::kStamp;
using testing::record_for;
using testing::row_name;
using testing::set_time;
using testing::upper;
using testing::write_text;

using testing::kId;
// Digest of a fixed text, published as the manifest digest of version 1.4.0. Rows that store this
// same digest, in any letter case, can take the up-to-date path.
const std::string kDigest = sha512_hex("manifest 1.4.0");

// Game requirements of the published version. The defaults match what local_manifest rows store by
// default, so only rows that change one side reach a mismatch.
struct Published {
  std::string minecraft = "1.20.1";
  std::string loader = "fabric";
  std::string loader_version = "0.16.5";
};

// JSON body of the version endpoint: version 1.4.0 (number 7) with kDigest and the given game,
// loader and loader version. Rows that drop any of these fields get the "invalid version answer"
// failure instead.
std::string published_version_body(const Published& p) {
  nlohmann::json body = {{"instance_uuid", kId},          {"version", "1.4.0"},      {"version_number", 7},
                         {"manifest_sha512", kDigest},    {"minecraft_version", p.minecraft},
                         {"loader", p.loader},            {"loader_version", p.loader_version}};
  return body.dump();
}

// What a row arranges before the run, through the fixture's helpers.
class Arrange;
using ArrangeStep = std::function<void(Arrange&)>;

// Writes state into home.data_dir()/instances/kId, the instance folder the sync reads. Each method
// asserts that its write succeeded, so a failed arrangement ends the test before the run.
class Arrange {
 public:
  // Built from the same data directory the run resolves, so game() and modpack() name the folders
  // the sync actually uses.
  explicit Arrange(const TempClientHome& home) : instance_(home.data_dir() / "instances" / kId) {}

  fs::path game() const { return instance_ / kGameFolder; }
  fs::path modpack() const { return instance_ / kModpackFolder; }

  // estado.json with the given owner, version and digest, and one installed file recorded as placed.
  void installed(std::string owner, std::optional<std::string> version, std::optional<std::string> digest,
                 bool with_stamp = true) {
    const std::string content = "mod bytes";
    write_text(game() / "mods" / "a.jar", content);
    // The fixed stamp lets the run's file check see the file unchanged since the record was made.
    set_time(game() / "mods" / "a.jar", kStamp);
    LocalFileRecord record = record_for(content);
    // Without a nanosecond stamp the file check cannot confirm the file, which sends own states to
    // a refresh and other owners to the update run.
    if (!with_stamp) record.mtime_ns.reset();
    // Fields in order: owner, version, version number 7, manifest digest, the single file record,
    // and no trailing optional.
    LocalState state{std::move(owner), std::move(version), 7, std::move(digest), {{"mods/a.jar", record}}, std::nullopt};
    ASSERT_EQ(write_modpack_local_state(modpack(), state), std::nullopt);
  }
  // estado.json naming a version, without files.
  void version_only(std::string version) {
    // A default state has no digest and no files, so a sync can only fall back to its version or
    // go on to the update run.
    LocalState state;
    state.instance_uuid = kId;
    state.version = std::move(version);
    ASSERT_EQ(write_modpack_local_state(modpack(), state), std::nullopt);
  }
  // The instance manifest kept in the local instance database.
  void local_manifest(std::string minecraft, std::string loader, std::string loader_version,
                      std::string fabric_loader_version = "") {
    // update() returns a failure text, or nullopt once the lambda's change is stored. The lambda
    // returns nullopt so the appended manifest is kept.
    auto failure = instances::LocalDb().update([&](instances::LocalBackendDb& db) -> std::optional<std::string> {
      instances::InstanceManifest manifest;
      manifest.instance_uuid = kId;
      manifest.minecraft_version = minecraft;
      manifest.loader = loader;
      manifest.loader_version = loader_version;
      manifest.fabric_loader_version = fabric_loader_version;
      db.manifests.push_back(manifest);
      return std::nullopt;
    });
    ASSERT_EQ(failure, std::nullopt);
  }

 private:
  fs::path instance_;
};

// Steps capture their arguments by value because the rows, and so these closures, outlive the
// calls that built them. Every installed step records version 1.4.0.
ArrangeStep installed(std::string owner, std::optional<std::string> digest, bool with_stamp = true) {
  return [=](Arrange& a) { a.installed(owner, "1.4.0", digest, with_stamp); };
}
ArrangeStep version_only(std::string version) {
  return [=](Arrange& a) { a.version_only(version); };
}
// The installation's install state as an earlier operation left it.
ArrangeStep recorded(instances::InstallStatus status, unsigned progress, std::string message) {
  // Writes the install state straight into the local database, as if an earlier operation had
  // ended there. The rows then show whether the sync restores, keeps or replaces it.
  return [=](Arrange&) {
    ASSERT_EQ(instances::record_install_event(instances::LocalDb(), kId, status, progress, message), std::nullopt);
  };
}
ArrangeStep local_manifest(std::string mc, std::string loader, std::string lv, std::string fabric = "") {
  return [=](Arrange& a) { a.local_manifest(mc, loader, lv, fabric); };
}

// The run reached the update run (the test's stand-in answers this summary).
const std::string kContinued =
    R"({"estado":"actualizado","version":"update run","descargados":0,"borrados":0,"conservados":[]})";

// First event of every run that gets past folder setup: phase "comprobando" at 1 percent with no
// version yet.
const std::string kChecking = "comprobando 1 Buscando actualizaciones del modpack null";
const std::string kCheckFailed = "No se pudo comprobar el modpack: ";
const std::string kUnavailable = "el servidor respondió 503 Service Unavailable";

// One early-answer case. Empty arrange means a fresh installation. outcome, events and
// install_state are the exact texts the test compares.
struct EarlyRow {
  std::string name{};
  std::vector<ArrangeStep> arrange{};
  // The version request's reply; none: the published version of `published`.
  std::optional<ScriptedResponse> reply{};
  Published published{};
  std::string base_suffix{};        // appended to the back-end's address
  std::string outcome{};            // summary JSON, or "error {kind}: {message}"
  std::vector<std::string> events{};  // "{fase} {porcentaje} {mensaje} {version or null}"
  std::string install_state{};        // "{status} {progress} {message}"
};

// gtest prints a parameter with this in failure messages, so a failure shows the row name instead
// of a byte dump.
void PrintTo(const EarlyRow& row, std::ostream* os) { *os << row.name; }

// Success prints the serialized summary. Failure prints the numeric error kind and message, e.g.
// "error 1: id de instalacion invalido: ../x".
std::string describe(const ModpackSyncResult& result) {
  if (result) return serialize_modpack_sync_summary(*result);
  return "error " + std::to_string(static_cast<int>(result.error().kind)) + ": " + result.error().message;
}

// Member order matters: home is built before arrange, which reads its data directory. The runtime
// context is in place for the whole test.
class ModpackSyncRun : public ::testing::Test {
 protected:
  ModpackSyncRun() {
    // The hook replaces the update run. It keeps the inputs and the reporter's installation id,
    // and answers a summary that serializes to kContinued, so handed_on is set only when the sync
    // reached that stage.
    detail::set_update_run_hook([this](const UpdateRunInputs& inputs, const ModpackProgressReporter& reporter) {
      handed_on.emplace(inputs);
      reporter_id = reporter.installation_id;
      return ModpackSyncResult(ModpackSyncSummary{ModpackSyncSummary::Actualizado{"update run", 0, 0, {}}});
    });
  }
  // The hook is set through a free function, not owned by the fixture. Clearing it here keeps it
  // from answering in later tests.
  ~ModpackSyncRun() override { detail::set_update_run_hook({}); }

  ModpackSyncResult run(const std::string& base) {
    // Every emitted event is appended under the mutex, the same lock event_lines takes, so reading
    // and appending never overlap.
    return run_modpack_sync(kId, base, [this](const std::string& event, const std::string& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    }, settings);
  }

  // Each event as "{fase} {porcentaje} {mensaje} {version}", after checking what every event of these
  // phases holds: the event name, the installation, zero counters and no manual list.
  std::vector<std::string> event_lines() {
    std::lock_guard lock(mutex);
    std::vector<std::string> lines;
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "modpack-progress");
      const auto p = nlohmann::json::parse(payload);
      // Ten keys: the eight checked below plus fase and mensaje. An extra or missing field fails
      // here with the payload shown.
      EXPECT_EQ(p.size(), 10u) << payload;
      EXPECT_EQ(p.at("instance_uuid"), kId);
      EXPECT_EQ(p.at("actual"), 0);
      EXPECT_EQ(p.at("total"), 0);
      EXPECT_EQ(p.at("bytes_descargados"), 0);
      EXPECT_EQ(p.at("bytes_totales"), 0);
      EXPECT_EQ(p.at("manuales"), nlohmann::json::array());
      const auto& v = p.at("version");
      lines.push_back(p.at("fase").get<std::string>() + " " + std::to_string(p.at("porcentaje").get<int>()) + " " +
                      p.at("mensaje").get<std::string>() + " " + (v.is_null() ? "null" : v.get<std::string>()));
    }
    return lines;
  }

  std::string install_state() {
    auto loaded = instances::LocalDb().load();
    // A database that cannot be loaded shows up in the compared text instead of aborting the test.
    if (!loaded.ok()) return "<no database: " + loaded.error + ">";
    for (const auto& state : loaded.db->install_states) {
      if (state.instance_uuid == kId) {
        return std::string(instances::install_status_name(state.status)) + " " + std::to_string(state.progress) +
               " " + state.message;
      }
    }
    return "<none>";
  }

  // Concatenates every log file. Returns empty when no log folder was created.
  std::string log_text() {
    std::string all;
    if (!fs::exists(home.logs_dir())) return all;
    for (const auto& entry : fs::directory_iterator(home.logs_dir())) all += read_file(entry.path());
    return all;
  }

  TempClientHome home;
  FakeModpackBackend backend;
  // Proxy variables are ignored, so the requests reach the local scripted server whatever the
  // environment says.
  ModpackNetSettings settings{.use_proxy_env = false};
  runtime::RecordingSleeper sleeper;
  // Installs a context holding the recording sleeper for the fixture's lifetime, so any waits
  // inside the run are recorded instead of slept.
  runtime::ScopedContext scope{runtime::Context{{}, &sleeper}};
  Arrange arrange{home};
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<UpdateRunInputs> handed_on;
  std::string reporter_id;
};

class EarlyAnswers : public ModpackSyncRun, public ::testing::WithParamInterface<EarlyRow> {};

// Each row applies its arrangement, scripts one reply to the version endpoint, runs once, and
// compares the summary, events and install state. Whatever the outcome, the marker file and the
// modpack folder must exist, and exactly one version request must have been sent.
TEST_P(EarlyAnswers, EndWithTheirSummaryEventsAndInstallState) {
  const EarlyRow& row = GetParam();
  for (const ArrangeStep& step : row.arrange) step(arrange);
  // Rows without a reply get a 200 with the version built from their published requirements.
  backend.server().on("GET", std::string("/v1/instances/") + kId + "/version",
                      row.reply ? *row.reply : ScriptedResponse{.body = published_version_body(row.published)});

  const ModpackSyncResult result = run(backend.base_url() + row.base_suffix);

  EXPECT_EQ(describe(result), row.outcome);
  EXPECT_EQ(event_lines(), row.events);
  EXPECT_EQ(install_state(), row.install_state);
  // The run marks the game folder as managed before it asks the server, so even failed checks
  // leave the marker.
  EXPECT_TRUE(fs::is_regular_file(arrange.game() / "quillon-updater" / "managed-by-launcher"));
  EXPECT_TRUE(fs::is_directory(arrange.modpack()));
  // Also proves that trailing slashes in base_suffix were dropped: "///" still yields the plain
  // version path.
  ASSERT_EQ(backend.server().requests().size(), 1u);
  EXPECT_EQ(backend.server().requests()[0].target, std::string("/v1/instances/") + kId + "/version");
  // Only a run that reached the update run hands on inputs, with a reporter bound to this
  // installation.
  if (row.outcome == kContinued) {
    ASSERT_TRUE(handed_on.has_value());
    EXPECT_EQ(reporter_id, kId);
  } else {
    EXPECT_FALSE(handed_on.has_value());
  }
}

const std::string kOffline = "listo 100 Sin conexión con QUILLON: se usará el modpack instalado (1.4.0) 1.4.0";
const std::string kUpToDate = "listo 100 Modpack 1.4.0 al día 1.4.0";
const std::string kAlDia = R"({"estado":"al_dia","version":"1.4.0"})";

// Error events carry phase "error", 0 percent, the message prefixed with "[modpack] " and no
// version.
std::string error_event(const std::string& message) { return "error 0 [modpack] " + message + " null"; }

// Rows that end after the first report with a failure of `kind`: the error report follows and is recorded.
EarlyRow fails(EarlyRow row, int kind, const std::string& message) {
  // Check failures end after "comprobando". The error event follows, and the same prefixed message
  // becomes the stored install state.
  row.outcome = "error " + std::to_string(kind) + ": " + message;
  row.events = {kChecking, error_event(message)};
  row.install_state = "error 0 [modpack] " + message;
  return row;
}
// Rows that take the up-to-date short cut for 1.4.0.
EarlyRow up_to_date(EarlyRow row) {
  row.outcome = kAlDia;
  row.events = {kChecking, kUpToDate};
  row.install_state = "ready 100 Modpack 1.4.0 al día";
  return row;
}
// Rows that go on to the update run: only the first report was made.
EarlyRow continues(EarlyRow row) {
  row.outcome = kContinued;
  row.events = {kChecking};
  row.install_state = "checking 1 Buscando actualizaciones del modpack";
  return row;
}

// Each row's name becomes its test name through row_name, e.g. "404 after a check" becomes
// "404_after_a_check". Row names must therefore stay distinct after that mapping.
INSTANTIATE_TEST_SUITE_P(
    Rows, EarlyAnswers,
    ::testing::Values(
        // Nothing published: the install state goes back to what the run found, and the last event says so.
        EarlyRow{.name = "404 after a preparation leaves it ready",
                 .arrange = {installed(kId, kDigest), recorded(instances::InstallStatus::Ready, 100, "Instancia lista")},
                 .reply = ScriptedResponse{.status = 404, .body = "no"},
                 .outcome = R"({"estado":"sin_modpack"})",
                 .events = {kChecking, "listo 100 Instancia lista null"},
                 .install_state = "ready 100 Instancia lista"},
        EarlyRow{.name = "404 after a failure leaves the failure",
                 .arrange = {recorded(instances::InstallStatus::Error, 0, "fallo anterior")},
                 .reply = ScriptedResponse{.status = 404},
                 .outcome = R"({"estado":"sin_modpack"})",
                 .events = {kChecking, "error 0 fallo anterior null"},
                 .install_state = "error 0 fallo anterior"},
        EarlyRow{.name = "404 with no state reads as not installed",
                 .reply = ScriptedResponse{.status = 404},
                 .base_suffix = "///",
                 .outcome = R"({"estado":"sin_modpack"})",
                 .events = {kChecking, "sin_instalar 0 No instalado null"},
                 .install_state = "not_installed 0 No instalado"},
        EarlyRow{.name = "404 after a check that never ended reads as not installed",
                 .arrange = {recorded(instances::InstallStatus::Checking, 1, "Buscando actualizaciones del modpack")},
                 .reply = ScriptedResponse{.status = 404},
                 .outcome = R"({"estado":"sin_modpack"})",
                 .events = {kChecking, "sin_instalar 0 No instalado null"},
                 .install_state = "not_installed 0 No instalado"},
        EarlyRow{.name = "503 with a stored version falls back",
                 .arrange = {version_only("1.4.0")},
                 .reply = ScriptedResponse{.status = 503, .body = "down"},
                 .outcome = R"({"estado":"sin_conexion","mensaje":")" + kUnavailable + R"(","version_local":"1.4.0"})",
                 .events = {kChecking, kOffline},
                 .install_state = "ready 100 Sin conexión con QUILLON: se usará el modpack instalado (1.4.0)"},
        fails(EarlyRow{.name = "503 on a fresh installation fails", .reply = ScriptedResponse{.status = 503}}, 1,
              kCheckFailed + kUnavailable),
        fails(EarlyRow{.name = "403 with a stored version does not fall back",
                       .arrange = {version_only("1.4.0")},
                       .reply = ScriptedResponse{.status = 403, .body = std::string(250, 'x')}},
              1, kCheckFailed + "el servidor respondió 403 Forbidden: " + std::string(200, 'x')),
        fails(EarlyRow{.name = "undecodable 200 with a stored version does not fall back",
                       .arrange = {version_only("1.4.0")},
                       .reply = ScriptedResponse{.body = R"({"version":"1.4.0"})"}},
              1, kCheckFailed + "respuesta de versión inválida: error decoding response body"),
        up_to_date(EarlyRow{.name = "upper case stored digest with unchanged files is up to date",
                            .arrange = {installed(kId, upper(kDigest)), local_manifest("1.20.1", "fabric", "0.16.5")}}),
        continues(EarlyRow{.name = "no stored digest goes to the update run", .arrange = {installed(kId, std::nullopt)}}),
        // A version with no installable file is never answered al_dia: it always goes through the update run.
        continues(EarlyRow{.name = "same digest without recorded files goes to the update run",
                           .arrange = {[](Arrange& a) {
                             // A version_only state carries kDigest but no file records, so the
                             // digest matches while nothing was placed.
                             a.version_only("1.4.0");
                             LocalState state = read_modpack_local_state(a.modpack());
                             state.manifest_sha512 = kDigest;
                             ASSERT_EQ(write_modpack_local_state(a.modpack(), state), std::nullopt);
                           }}}),
        continues(EarlyRow{.name = "another digest goes to the update run",
                           .arrange = {installed(kId, sha512_hex("manifest 1.3.0"))}}),
        up_to_date(EarlyRow{.name = "forge version with the game prefix fits",
                            .arrange = {installed(kId, kDigest), local_manifest("1.20.1", "Forge", "1.20.1-47.2.0")},
                            .published = {"1.20.1", "forge", "47.2.0"}}),
        up_to_date(EarlyRow{.name = "empty loader version uses the fabric loader version",
                            .arrange = {installed(kId, kDigest), local_manifest("1.20.1", "fabric", "  ", "0.16.5")}}),
        fails(EarlyRow{.name = "empty loader version with another fabric loader version",
                       .arrange = {installed(kId, kDigest), local_manifest("1.20.1", "fabric", "", " 0.16.4 ")}},
              0, "El modpack 1.4.0 necesita Minecraft 1.20.1 con fabric 0.16.5, pero la instancia tiene Minecraft "
                 "1.20.1 con fabric 0.16.4"),
        // Published and stored values appear as they are; only the installed loader version is trimmed.
        fails(EarlyRow{.name = "another game version is a mismatch",
                       .arrange = {installed(kId, kDigest), local_manifest(" 1.21.1", "Fabric ", " 0.16.5 ")},
                       .published = {"1.21.4", "fabric", "0.16.5"}},
              0, "El modpack 1.4.0 necesita Minecraft 1.21.4 con fabric 0.16.5, pero la instancia tiene Minecraft "
                 " 1.21.1 con Fabric  0.16.5"),
        fails(EarlyRow{.name = "another loader is a mismatch",
                       .arrange = {installed(kId, kDigest), local_manifest("1.20.1", "quilt", "0.16.5")}},
              0, "El modpack 1.4.0 necesita Minecraft 1.20.1 con fabric 0.16.5, pero la instancia tiene Minecraft "
                 "1.20.1 con quilt 0.16.5"),
        up_to_date(EarlyRow{.name = "no stored instance manifest skips the game check",
                            .arrange = {installed(kId, kDigest)},
                            .published = {"9.9.9", "neoforge", "1.0"}}),
        up_to_date(EarlyRow{.name = "another instance state still takes the short cut",
                            .arrange = {installed("other", kDigest)}}),
        EarlyRow{.name = "another instance state still gives the offline version",
                 .arrange = {installed("other", kDigest)},
                 .reply = ScriptedResponse{.status = 500},
                 .outcome = R"({"estado":"sin_conexion","mensaje":"el servidor respondió 500 Internal Server Error",)"
                            R"("version_local":"1.4.0"})",
                 .events = {kChecking, kOffline},
                 .install_state = "ready 100 Sin conexión con QUILLON: se usará el modpack instalado (1.4.0)"}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- what the rows cannot show -------------------------------------------------------------------------

TEST_F(ModpackSyncRun, BlankBaseFailsInTheClientAndFallsBackToTheStoredVersion) {
  arrange.version_only("1.4.0");
  // The blank text includes a tab and U+3000, and counts as no address. The client fails before
  // any request, and the stored version still gives an offline answer.
  const ModpackSyncResult result = run(" \t\u3000 ");
  ASSERT_TRUE(result) << result.error().message;
  const auto* offline = std::get_if<ModpackSyncSummary::SinConexion>(&result->value);
  ASSERT_NE(offline, nullptr) << describe(result);
  EXPECT_FALSE(offline->mensaje.empty());
  EXPECT_EQ(offline->version_local, std::optional<std::string>("1.4.0"));
  EXPECT_EQ(event_lines(), (std::vector<std::string>{kChecking, kOffline}));
  EXPECT_TRUE(backend.server().requests().empty());
}

TEST_F(ModpackSyncRun, BlankBaseWithoutStoredVersionFails) {
  // With no stored version there is nothing to fall back to, so the client failure becomes a check
  // failure.
  const ModpackSyncResult result = run("   ");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ModpackSyncErrorKind::Failed);
  // rfind at position 0 tests a prefix: the message starts with kCheckFailed and adds the client's
  // reason after it.
  EXPECT_EQ(result.error().message.rfind(kCheckFailed, 0), 0u) << result.error().message;
  EXPECT_GT(result.error().message.size(), kCheckFailed.size());
}

TEST_F(ModpackSyncRun, OwnStateWithoutStampsIsRefreshedAndWritten) {
  // An own state whose file lacks its stamp. The run must check the bytes, find them unchanged and
  // write the stamp back.
  arrange.installed(kId, "1.4.0", kDigest, /*with_stamp=*/false);
  backend.serve_version(kId, published_version_body({}));
  const ModpackSyncResult result = run(backend.base_url());
  EXPECT_EQ(describe(result), kAlDia);
  const LocalState stored = read_modpack_local_state(arrange.modpack());
  ASSERT_EQ(stored.files.count("mods/a.jar"), 1u);
  // The refreshed record equals the one record_for builds from the same bytes, stamp included.
  EXPECT_EQ(stored.files.at("mods/a.jar"), record_for("mod bytes"));
  EXPECT_TRUE(stored.files.at("mods/a.jar").mtime_ns.has_value());
}

TEST_F(ModpackSyncRun, AnotherInstanceStateIsNeverRefreshed) {
  arrange.installed("other", "1.4.0", kDigest, /*with_stamp=*/false);
  // Snapshot of the raw state file, to prove the run leaves another owner's state byte for byte.
  const std::string before = read_file(arrange.modpack() / kLocalStateFile);
  backend.serve_version(kId, published_version_body({}));
  const ModpackSyncResult result = run(backend.base_url());
  // Without a nanosecond stamp the files test fails, so the run goes on to the update run.
  EXPECT_EQ(describe(result), kContinued);
  // Another owner's state is read but never rewritten, even though its file check failed.
  EXPECT_EQ(read_file(arrange.modpack() / kLocalStateFile), before);
  ASSERT_TRUE(handed_on.has_value());
  EXPECT_FALSE(handed_on->state.files.at("mods/a.jar").mtime_ns.has_value());
}

TEST_F(ModpackSyncRun, HandsTheUpdateRunWhatTheFirstPhaseFound) {
  arrange.installed(kId, "1.3.0", sha512_hex("manifest 1.3.0"));
  backend.serve_version(kId, published_version_body({}));
  // Surrounding spaces and the trailing "//" are trimmed before the address is used and handed on.
  const ModpackSyncResult result = run("  " + backend.base_url() + "//  ");
  EXPECT_EQ(describe(result), kContinued);
  ASSERT_TRUE(handed_on.has_value());
  const fs::path instance = home.data_dir() / "instances" / kId;
  EXPECT_EQ(handed_on->installation_id, kId);
  // base_url arrives trimmed: equal to the backend address without the added spaces or slashes.
  EXPECT_EQ(handed_on->base_url, backend.base_url());
  EXPECT_EQ(handed_on->instance_folder, instance);
  EXPECT_EQ(handed_on->game_folder, instance / "game");
  EXPECT_EQ(handed_on->modpack_folder, instance / "modpack");
  EXPECT_EQ(handed_on->state, read_modpack_local_state(arrange.modpack()));
  EXPECT_EQ(handed_on->state.version, std::optional<std::string>("1.3.0"));
  EXPECT_EQ(handed_on->published.version, "1.4.0");
  EXPECT_EQ(handed_on->published.manifest_sha512, kDigest);
  EXPECT_NE(handed_on->client.http, nullptr);
  EXPECT_FALSE(handed_on->settings.use_proxy_env);
}

TEST_F(ModpackSyncRun, LogsTheSummaryOrTheFailure) {
  arrange.installed(kId, "1.4.0", kDigest);
  backend.serve_version(kId, published_version_body({}));
  // The first run is up to date, and its summary is logged at INFO with the Debug-style rendering
  // of the result.
  EXPECT_EQ(describe(run(backend.base_url())), kAlDia);
  EXPECT_NE(log_text().find("[INFO] [modpack] event=sync_finished instance=inst result=AlDia { version: \"1.4.0\" }\n"),
            std::string::npos)
      << log_text();

  backend.server().on("GET", "/v1/instances/inst/version", ScriptedResponse{.status = 403, .body = "no"});
  // Removing estado.json leaves no stored version, so the 403 surely fails and logs at ERROR.
  fs::remove(arrange.modpack() / kLocalStateFile);
  EXPECT_FALSE(run(backend.base_url()));
  EXPECT_NE(log_text().find("[ERROR] [modpack] event=sync_failed instance=inst error=" + kCheckFailed +
                            "el servidor respondió 403 Forbidden: no\n"),
            std::string::npos)
      << log_text();
}

TEST_F(ModpackSyncRun, WithoutAnEmitterTheInstallStateIsStillRecorded) {
  // Invoking the step directly runs it outside any row, leaving a Downloading 40 state behind.
  recorded(instances::InstallStatus::Downloading, 40, "Descargando")(arrange);
  backend.server().on("GET", "/v1/instances/inst/version", ScriptedResponse{.status = 404});
  // An empty emitter: no events can be seen, but the 404 path still puts back the Downloading 40
  // state found at the start.
  const ModpackSyncResult result = run_modpack_sync(kId, backend.base_url(), {}, settings);
  EXPECT_EQ(describe(result), R"({"estado":"sin_modpack"})");
  EXPECT_EQ(install_state(), "downloading 40 Descargando");
}

TEST_F(ModpackSyncRun, RefusedInstallationIdEndsBeforeAnyRequest) {
  // "../x" would climb out of the instances folder. The id is refused before any folder, request
  // or database write.
  const ModpackSyncResult result = run_modpack_sync("../x", backend.base_url(), {}, settings);
  EXPECT_EQ(describe(result), "error 1: id de instalacion invalido: ../x");
  EXPECT_TRUE(backend.server().requests().empty());
  // Checks that no folder was made for the refused id at its resolved path.
  EXPECT_FALSE(fs::exists(home.data_dir() / "x"));
  // Its error report is not written into the local database under the refused id.
  EXPECT_FALSE(fs::exists(home.data_dir() / "local_backend.json"));
}

TEST_F(ModpackSyncRun, GameFolderThatCannotBeMadeEndsTheRun) {
  // A plain file where the game folder belongs makes folder creation fail.
  write_text(arrange.game(), "a file where the folder belongs");
  const ModpackSyncResult result = run(backend.base_url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ModpackSyncErrorKind::Failed);
  EXPECT_FALSE(result.error().message.empty());
  // Folder setup comes before the first report and before any request, so the error event is the
  // only event.
  EXPECT_EQ(event_lines(), (std::vector<std::string>{error_event(result.error().message)}));
  EXPECT_TRUE(backend.server().requests().empty());
}

// ---- the status query -----------------------------------------------------------------------------------

struct StatusRow {
  std::string name;
  std::vector<ArrangeStep> arrange;
  std::optional<ScriptedResponse> reply;  // none: the published version
  std::string expected;                   // serialize_modpack_status, or the failure text
};

void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class StatusQuery : public ModpackSyncRun, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusQuery, ComparesTheStoredDigestOnly) {
  for (const ArrangeStep& step : GetParam().arrange) step(arrange);
  backend.server().on("GET", std::string("/v1/instances/") + kId + "/version",
                      GetParam().reply ? *GetParam().reply : ScriptedResponse{.body = published_version_body({})});
  // The status query takes no emitter. The trailing "/" is dropped as in the sync, and failures
  // come back as a plain text.
  const Checked<ModpackStatus> status = query_modpack_status(kId, backend.base_url() + "/", settings);
  EXPECT_EQ(status ? serialize_modpack_status(*status) : status.error(), GetParam().expected);
  // The status query never emits progress events.
  EXPECT_TRUE(events.empty());
}

std::string published_json() {
  // value() assumes the published body parses. Re-serializing gives the exact "remota" text the
  // status is expected to embed.
  RemoteVersion v = parse_remote_version(published_version_body({})).value();
  return serialize_remote_version(v);
}

// Status rows show that update availability follows only from the stored digest compared without
// letter case: a missing digest means an update is available, and nothing published (404) means
// none.
INSTANTIATE_TEST_SUITE_P(
    Rows, StatusQuery,
    ::testing::Values(
        StatusRow{"nothing installed", {}, std::nullopt,
                  R"({"instalada":null,"remota":)" + published_json() + R"(,"actualizacion_disponible":true})"},
        StatusRow{"digest differing in letter case only", {installed(kId, upper(kDigest))}, std::nullopt,
                  R"({"instalada":"1.4.0","remota":)" + published_json() + R"(,"actualizacion_disponible":false})"},
        StatusRow{"other digest", {installed(kId, sha512_hex("x"))}, std::nullopt,
                  R"({"instalada":"1.4.0","remota":)" + published_json() + R"(,"actualizacion_disponible":true})"},
        StatusRow{"version without digest", {version_only("1.3.0")}, std::nullopt,
                  R"({"instalada":"1.3.0","remota":)" + published_json() + R"(,"actualizacion_disponible":true})"},
        StatusRow{"nothing published", {installed(kId, kDigest)}, ScriptedResponse{.status = 404},
                  R"({"instalada":"1.4.0","remota":null,"actualizacion_disponible":false})"},
        StatusRow{"server error", {installed(kId, kDigest)}, ScriptedResponse{.status = 502},
                  "el servidor respondió 502 Bad Gateway"}),
    [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::modpack::sync_test
