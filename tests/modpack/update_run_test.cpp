/*
 * Runs whole syncs of one installation against the loopback pack server and checks each outcome
 * summary, the sequence of progress phases and messages, the saved state file, the server's
 * download count and the log text. The fixture's reporter parses every progress payload as JSON
 * and stores it under a mutex; the optional on_event hook then lets a test act in the middle of a
 * sync, for example by deleting a file or requesting a stop. install_first publishes and installs
 * version 1.0.0 and then clears the recorded events, so a test's later checks see only the update
 * that follows. The destructor clears the removal hook, so a hook installed by one test never
 * reaches the next.
 */
#include "modpack/update_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "instances/install_state.h"
#include "instances/local_db.h"
#include "local_state_support.h"
#include "modpack/apply.h"
#include "modpack/manual.h"
#include "modpack/progress.h"
#include "modpack/sync.h"
#include "modpack/update_steps.h"
#include "runtime/cancel.h"
#include "update_support.h"

namespace quillon::modpack::update_run_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::read_file;
using ::quillon::testing::TempClientHome;
using testing::PackFile;
using testing::PackServer;
using testing::files_below;
using testing::contents;
using testing::outcome;
using testing::pack_files_below;
using testing::kManagedMarker;

using testing::kId;

// Runs whole syncs of one installation against the loopback services and records every progress event.
class UpdateRunTest : public ::testing::Test {
 protected:
  // Undoes detail::set_removal_hook, which the refused-removal test sets only when it runs as
  // root; otherwise later tests in the process would keep getting the injected refusal.
  ~UpdateRunTest() override {
    detail::set_removal_hook({});
  }

  // Each event is parsed and appended while the lock is held, and on_event runs only after the
  // lock is released, so a handler may itself call phases() or message_of() without deadlocking on
  // the non-recursive mutex.
  ModpackSyncResult sync() {
    const ModpackProgressReporter reporter{[this](const std::string&, const std::string& payload) {
                                             const nlohmann::json event = nlohmann::json::parse(payload);
                                             {
                                               std::lock_guard lock(mutex);
                                               events.push_back(event);
                                             }
                                             if (on_event) on_event(event);
                                           },
                                           kId};
    return sync_versioned_modpack(kId, server.base_url(), reporter, server.settings());
  }


  // "{fase} {porcentaje}" of every event, consecutive download events shown once.
  std::vector<std::string> phases() {
    // A run of consecutive "descargando" events becomes one row that keeps the first event's
    // percentage: "descargando 8", "descargando 40", "descargando 90" yields just "descargando 8",
    // which is why the expected phase lists name one download row.
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string row = e["fase"].get<std::string>() + " " + std::to_string(e["porcentaje"].get<int>());
      if (e["fase"] == "descargando" && !out.empty() && out.back().starts_with("descargando")) continue;
      out.push_back(row);
    }
    return out;
  }
  std::string message_of(const std::string& fase) {
    std::lock_guard lock(mutex);
    for (const auto& e : events) {
      if (e["fase"] == fase) return e["mensaje"];
    }
    return "<none>";
  }
  // Clears the recorded events so that phases() and message_of() start over from the next sync.
  void forget_events() {
    std::lock_guard lock(mutex);
    events.clear();
  }


  std::string install_state() {
    auto loaded = instances::LocalDb().load();
    if (!loaded.ok()) return "<no database>";
    for (const auto& state : loaded.db->install_states) {
      if (state.instance_uuid == kId) {
        return std::string(instances::install_status_name(state.status)) + " " + std::to_string(state.progress);
      }
    }
    return "<none>";
  }

  // Concatenates every file in the logs folder in directory order; returns an empty string when
  // that folder does not exist yet.
  std::string log_text() {
    std::string all;
    if (!fs::exists(home.logs_dir())) return all;
    for (const auto& entry : fs::directory_iterator(home.logs_dir())) all += read_file(entry.path());
    return all;
  }

  // Installs `files` as version 1.0.0 through a whole sync.
  void install_first(const std::vector<PackFile>& files) {
    server.publish("1.0.0", 1, files);
    const ModpackSyncResult first = sync();
    ASSERT_TRUE(first) << first.error().message;
    // Compares the managed files below the game folder with the published contents, so a first
    // install that placed anything less or more stops the calling test here.
    ASSERT_EQ(pack_files_below(game), contents(files));
    forget_events();
  }

  PackServer server{kId};  // first: its TLS set-up lives outside the private home
  TempClientHome home;
  fs::path instance = home.data_dir() / "instances" / kId;
  fs::path game = instance / "game";
  fs::path modpack = instance / "modpack";
  // Shared by the reporter callback and the test's readers of events.
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  // Optional; called with each event after it has been recorded, from inside the running sync.
  std::function<void(const nlohmann::json&)> on_event;
};

TEST_F(UpdateRunTest, FirstInstallFromEveryKindOfSource) {
  std::vector<PackFile> files{server.url_file("mods/a.jar", "url contents"),
                              server.modrinth_file("mods/b.jar", "modrinth contents"),
                              server.curseforge_file("mods/c.jar", "curseforge contents", 11, 22)};
  for (PackFile& f : server.bundle_files("base", {{"config/x.txt", "x=1\n"}, {"config/y.txt", "y=2\n"}})) {
    files.push_back(f);
  }
  for (PackFile& f : server.mrpack_files({{"config/pack.txt", "from the package\n"}})) files.push_back(f);
  // Six files in all: one URL file, one Modrinth file, one CurseForge file, two from the bundle
  // and one from the package, which gives the expected "descargados":6.
  const std::string digest = server.publish("2.0.0", 5, files);

  const ModpackSyncResult result = sync();
  EXPECT_EQ(outcome(result),
            R"({"estado":"actualizado","version":"2.0.0","descargados":6,"borrados":0,"conservados":[]})");
  EXPECT_EQ(pack_files_below(game), contents(files));

  // Rows 1, 4, 5, then the downloads from 8 %, then placement and the end.
  const std::vector<std::string> rows = phases();
  EXPECT_EQ(rows, (std::vector<std::string>{"comprobando 1", "comprobando 3", "comprobando 5", "descargando 8",
                                            "aplicando 99", "listo 100"}));
  EXPECT_EQ(message_of("aplicando"), "Instalando archivos 6/6");
  EXPECT_EQ(message_of("listo"), "Modpack 2.0.0 instalado: 6 archivo(s) nuevo(s) o actualizado(s), 0 eliminado(s)");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[1]["mensaje"], "Descargando la lista de archivos del modpack 2.0.0");
    EXPECT_EQ(events[2]["mensaje"], "Comparando archivos instalados");
    // The fourth event is the first download event, at 8 %.
    EXPECT_EQ(events[3]["porcentaje"], 8);
    EXPECT_EQ(events.back()["version"], "2.0.0");
  }
  EXPECT_TRUE(log_text().find("event=plan instance=inst version=2.0.0 keep=0 fetch=6 remove=0 preserved=0 "
                              "protected_skipped=0") != std::string::npos)
      << log_text();

  const LocalState state = read_modpack_local_state(modpack);
  EXPECT_EQ(state.instance_uuid, kId);
  EXPECT_EQ(state.version, "2.0.0");
  EXPECT_EQ(state.version_number, 5u);
  EXPECT_EQ(state.manifest_sha512, digest);
  EXPECT_TRUE(state.updated_at.has_value());
  ASSERT_EQ(state.files.size(), files.size());
  for (const PackFile& f : files) {
    EXPECT_EQ(state.files.at(f.path).local_sha512, sha512_hex(f.bytes)) << f.path;
  }
  EXPECT_TRUE(modpack_files_unchanged(game, state));
  // After a successful run neither the download store nor the manual-download list remains.
  EXPECT_FALSE(fs::exists(modpack / "descargas"));
  EXPECT_FALSE(fs::exists(modpack / "manuales.json"));
  // The object index named only objects of the store, which went with it.
  EXPECT_EQ(read_file(modpack / "object-index.json"), "{}");

  // The next sync takes the short cut.
  const std::size_t downloads = server.download_count();
  EXPECT_EQ(outcome(sync()), R"({"estado":"al_dia","version":"2.0.0"})");
  // The up-to-date short cut issues no download requests at all.
  EXPECT_EQ(server.download_count(), downloads);
}

TEST_F(UpdateRunTest, OneChangedManifestByteStopsBeforeAnythingIsPlanned) {
  const std::vector<PackFile> files{server.url_file("mods/a.jar", "a")};
  std::string body = server.manifest_text("1.0.0", 1, files);
  // Turns the first "1.0.0" in the body into "7.0.0", so the served body no longer matches the
  // published digest.
  body[body.find("1.0.0")] = '7';
  server.publish("1.0.0", 1, files, body);

  EXPECT_EQ(outcome(sync()), "error: " + std::string(kManifestDigestMismatch));
  // The run stops right after the manifest check at 3 %: no comparison, no downloads, no state
  // file and no plan line in the log.
  EXPECT_EQ(phases(), (std::vector<std::string>{"comprobando 1", "comprobando 3"}));
  EXPECT_EQ(server.download_count(), 0u);
  EXPECT_FALSE(fs::exists(modpack / "descargas"));
  EXPECT_FALSE(fs::exists(modpack / "estado.json"));
  EXPECT_EQ(log_text().find("event=plan"), std::string::npos);
}

TEST_F(UpdateRunTest, DigestPublishedInCapitalsIsAcceptedAndStoredInLowerCase) {
  const std::vector<PackFile> files{server.url_file("mods/a.jar", "a")};
  const std::string digest = server.publish("1.0.0", 1, files, std::nullopt, /*digest_in_capitals=*/true);
  // Makes sure the published digest really differs from the lower-case hex, so that its acceptance
  // is not trivially true.
  ASSERT_NE(digest, sha512_hex(server.manifest_text("1.0.0", 1, files)));

  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_modpack_local_state(modpack).manifest_sha512, sha512_hex(server.manifest_text("1.0.0", 1, files)));
}

TEST_F(UpdateRunTest, NothingToFetchIsVerifiedWithCountsZero) {
  const std::vector<PackFile> files{server.url_file("mods/a.jar", "a"), server.url_file("config/b.txt", "b")};
  // The game folder already holds exactly the pack's bytes, so the plan fetches nothing and the
  // run goes straight from comparison to "listo" without creating the download store.
  for (const PackFile& f : files) testing::write_text(game / f.path, f.bytes);
  server.publish("1.0.0", 1, files);

  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":0,"borrados":0,"conservados":[]})");
  EXPECT_EQ(phases(), (std::vector<std::string>{"comprobando 1", "comprobando 3", "comprobando 5", "listo 100"}));
  EXPECT_EQ(message_of("listo"), "Modpack 1.0.0 verificado");
  EXPECT_EQ(server.download_count(), 0u);
  EXPECT_FALSE(fs::exists(modpack / "descargas"));
  const LocalState state = read_modpack_local_state(modpack);
  EXPECT_EQ(state.files.size(), 2u);
  EXPECT_TRUE(state.manifest_sha512.has_value());
}

TEST_F(UpdateRunTest, ThePacksOptionsTakeThePlaceOfTheLaunchersStubOnly) {
  testing::write_text(game / "options.txt", "lang:es_es\n");
  // The pre-written options.txt plays the launcher's stub; the first sync replaces it with the
  // pack's version and counts one download.
  server.publish("1.0.0", 1, {server.url_file("options.txt", "lang:es_es\nfov:90\n")});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":1,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_file(game / "options.txt"), "lang:es_es\nfov:90\n");

  // From then on the options are the player's: a new version of them does not replace what the game wrote.
  testing::write_text(game / "options.txt", "lang:es_es\nfov:70\n");
  server.publish("1.1.0", 2, {server.url_file("options.txt", "lang:es_es\nfov:100\n")});
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.1.0","descargados":0,"borrados":0,"conservados":[]})");
  EXPECT_EQ(read_file(game / "options.txt"), "lang:es_es\nfov:70\n");
}

TEST_F(UpdateRunTest, TwoPathsWithOneContentAreFetchedOnce) {
  const std::vector<PackFile> files{server.url_file("mods/a.jar", "shared bytes"),
                                    server.url_file("mods/extra/a-copy.jar", "shared bytes")};
  server.publish("1.0.0", 1, files);
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":2,"borrados":0,"conservados":[]})");
  // "descargados" counts placed paths (2), while the server saw only one request for the shared
  // content.
  EXPECT_EQ(server.download_count(), 1u);
  EXPECT_EQ(pack_files_below(game), contents(files));
}

TEST_F(UpdateRunTest, ManualStopThenTheFilesTheUserFetchedAndASecondRunThatDownloadsNothingAgain) {
  const std::vector<PackFile> files{server.url_file("mods/a.jar", "a"), server.modrinth_file("mods/b.jar", "b"),
                                    server.manual_file("mods/c.jar", "curseforge only", 5, 6, "c-1.0.jar")};
  server.publish("1.0.0", 1, files);

  const ModpackSyncResult stopped = sync();
  EXPECT_EQ(outcome(stopped),
            R"({"estado":"descarga_manual","version":"1.0.0","archivos":[{"path":"mods/c.jar","file_name":"c-1.0.jar",)"
            R"("page_url":"https://www.curseforge.com/projects/5?fileId=6","project_id":5,"file_id":6,"size":15}]})");
  EXPECT_EQ(phases().back(), "descarga_manual 90");
  {
    std::lock_guard lock(mutex);
    const nlohmann::json& last = events.back();
    EXPECT_EQ(last["mensaje"],
              "Faltan 1 mod(s) que CurseForge no permite descargar automáticamente (c-1.0.jar). Pulsa «Abrir "
              "páginas», descárgalos (déjalos en Descargas) y vuelve a pulsar Jugar.");
    EXPECT_EQ(last["total"], 1);
    EXPECT_EQ(last["manuales"].size(), 1u);
  }
  EXPECT_EQ(install_state(), "error 90");
  EXPECT_TRUE(pack_files_below(game).empty());
  EXPECT_FALSE(fs::exists(modpack / "estado.json"));
  auto listed = json::parse<std::vector<ManualDownload>>(read_file(modpack / "manuales.json"));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value(), std::get<ModpackSyncSummary::DescargaManual>(stopped->value).archivos);
  // The URL and Modrinth files were downloaded before the stop at 90 %, yet nothing is placed in
  // the game folder and no state file is written.
  EXPECT_EQ(server.download_count(), 2u);

  // The player drops the file into "manuales" under any name.
  testing::write_text(modpack / "manuales" / "downloaded.jar", "curseforge only");
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":3,"borrados":0,"conservados":[]})");
  // The second run matches the manual file by content despite its name and reuses the two earlier
  // downloads, so the server count stays at 2.
  EXPECT_EQ(server.download_count(), 2u);
  EXPECT_EQ(pack_files_below(game), contents(files));
  EXPECT_FALSE(fs::exists(modpack / "manuales.json"));
}

// A listed file that is already gone when its turn comes is skipped, and still counts as removed beside the
// one this run deletes.
TEST_F(UpdateRunTest, RemovedPathThatVanishedMeanwhileIsCountedAndForgotten) {
  ASSERT_NO_FATAL_FAILURE(install_first({server.url_file("mods/a.jar", "a1"), server.url_file("mods/old.jar", "old"),
                                         server.url_file("config/old.txt", "old config")}));
  const std::vector<PackFile> next{server.url_file("mods/a.jar", "a2")};
  server.publish("2.0.0", 2, next);
  on_event = [this](const nlohmann::json& e) {
    // Deletes mods/old.jar during the download phase, before the removal step reaches it;
    // "borrados":2 then counts it along with config/old.txt.
    if (e["fase"] == "descargando") fs::remove(game / "mods/old.jar");
  };
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":1,"borrados":2,"conservados":[]})");
  EXPECT_EQ(message_of("listo"), "Modpack 2.0.0 instalado: 1 archivo(s) nuevo(s) o actualizado(s), 2 eliminado(s)");
  EXPECT_EQ(pack_files_below(game), contents(next));
  const LocalState final = read_modpack_local_state(modpack);
  EXPECT_EQ(final.files.size(), 1u);
  EXPECT_TRUE(final.files.contains("mods/a.jar"));
}

// A player who shares a mods folder through a link: the file the next version drops goes from the shared
// folder, is counted and forgotten; the player's own file there stays.
TEST_F(UpdateRunTest, RemovalThroughALinkedFolderIsCountedAndForgotten) {
  ASSERT_NO_FATAL_FAILURE(
      install_first({server.url_file("mods/a.jar", "a1"), server.url_file("mods/planted.jar", "planted")}));
  const fs::path shared = home.data_dir() / "shared-mods";
  // Moves the managed mods folder out and links it back, so the removal of planted.jar has to pass
  // through the symlink; the link itself and the player's mine.jar must survive.
  fs::rename(game / "mods", shared);
  fs::create_directory_symlink(shared, game / "mods");
  testing::write_text(shared / "mine.jar", "the player's");
  const std::vector<PackFile> next{server.url_file("mods/a.jar", "a1")};
  server.publish("2.0.0", 2, next);

  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,"conservados":[]})");
  EXPECT_EQ(::quillon::testing::tree_listing(shared), "a.jar 0644 file=a1\nmine.jar 0644 file=the player's\n");
  EXPECT_EQ(fs::read_symlink(game / "mods"), shared);
  const LocalState final = read_modpack_local_state(modpack);
  EXPECT_EQ(final.files.size(), 1u);
  EXPECT_TRUE(final.files.contains("mods/a.jar"));
}

TEST_F(UpdateRunTest, RefusedRemovalGivesTheInUseTextAndLeavesTheCheckpoint) {
  const std::vector<PackFile> first{server.url_file("mods/a.jar", "a1"), server.url_file("config/old.txt", "old")};
  ASSERT_NO_FATAL_FAILURE(install_first(first));
  const LocalState installed = read_modpack_local_state(modpack);
  const std::vector<PackFile> next{server.url_file("mods/a.jar", "a2")};
  server.publish("2.0.0", 2, next);

  // A folder that refuses deletions; root deletes regardless of folder permissions, so it gets the same
  // refusal from the deletion itself.
  const bool root = ::geteuid() == 0;
  // Root ignores folder permissions, so the refusal comes from a hook that returns EACCES for
  // every removal; otherwise the config folder becomes read-and-enter only, which makes the unlink
  // fail.
  if (root) {
    detail::set_removal_hook([](std::string_view) { return EACCES; });
  } else {
    fs::permissions(game / "config", fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_EQ(outcome(sync()),
            "error: No se pudo reemplazar config/old.txt: el archivo está en uso. Cierra Minecraft y vuelve a "
            "intentarlo.");
  // The changed mod is placed before the removal step, and the failure leaves it in place.
  EXPECT_EQ(read_file(game / "mods/a.jar"), "a2");  // placed before, and left
  EXPECT_EQ(read_file(game / "config/old.txt"), "old");
  const LocalState checkpoint = read_modpack_local_state(modpack);
  // The checkpoint left by the failed run has no manifest digest and still says 1.0.0; the placed
  // file keeps its old published digest but has no local digest, and the untouched file's record
  // is unchanged.
  EXPECT_EQ(checkpoint.manifest_sha512, std::nullopt);
  EXPECT_EQ(checkpoint.version, "1.0.0");
  EXPECT_EQ(checkpoint.files.at("mods/a.jar").sha512, installed.files.at("mods/a.jar").sha512);
  EXPECT_EQ(checkpoint.files.at("mods/a.jar").local_sha512, std::nullopt);
  EXPECT_EQ(checkpoint.files.at("config/old.txt"), installed.files.at("config/old.txt"));

  // Once the folder lets go, the next run finds the placed file and only deletes.
  if (root) {
    detail::set_removal_hook({});
  } else {
    fs::permissions(game / "config", fs::perms::owner_all);
  }
  const std::size_t downloads = server.download_count();
  // The retry finds a2 already placed, downloads nothing and only deletes the old file.
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"2.0.0","descargados":0,"borrados":1,"conservados":[]})");
  EXPECT_EQ(server.download_count(), downloads);
  EXPECT_EQ(pack_files_below(game), contents(next));
}

TEST_F(UpdateRunTest, StopRequestedDuringPlacementDoesNotInterruptTheRun) {
  std::vector<PackFile> files;
  for (int i = 0; i < 12; ++i) files.push_back(server.url_file("mods/m" + std::to_string(i) + ".jar", "m" + std::to_string(i)));
  server.publish("1.0.0", 1, files);
  std::stop_source stop;
  runtime::ScopedContext context{runtime::Context{stop.get_token(), nullptr}};
  on_event = [&](const nlohmann::json& e) {
    // Requests the stop at the first placement event; the run still places all 12 files and saves
    // a final state with a manifest digest.
    if (e["fase"] == "aplicando") stop.request_stop();
  };
  EXPECT_EQ(outcome(sync()),
            R"({"estado":"actualizado","version":"1.0.0","descargados":12,"borrados":0,"conservados":[]})");
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_EQ(phases(), (std::vector<std::string>{"comprobando 1", "comprobando 3", "comprobando 5", "descargando 8",
                                                "aplicando 97", "aplicando 99", "listo 100"}));
  EXPECT_TRUE(read_modpack_local_state(modpack).manifest_sha512.has_value());
}

TEST_F(UpdateRunTest, FinalStateTakesItsTimeFromTheInjectedClock) {
  const std::string digest = server.publish("1.0.0", 1, {server.url_file("mods/a.jar", "a")});
  ::quillon::testing::FakeClock clock(TimePoint{} + std::chrono::seconds(1'750'000'000) +
                                      std::chrono::microseconds(5));
  // Builds the inputs by hand and calls run_modpack_update directly, which is what lets the fake
  // clock be passed in; the game and modpack folders are created beforehand.
  UpdateRunInputs inputs;
  inputs.installation_id = kId;
  inputs.base_url = server.base_url();
  inputs.instance_folder = instance;
  inputs.game_folder = game;
  inputs.modpack_folder = modpack;
  inputs.settings = server.settings();
  inputs.client = build_modpack_http_client(inputs.settings);
  inputs.published.instance_uuid = kId;
  inputs.published.version = "1.0.0";
  inputs.published.version_number = 1;
  inputs.published.manifest_sha512 = digest;
  inputs.published.minecraft_version = "1.20.1";
  inputs.published.loader = "fabric";
  inputs.published.loader_version = "0.16.5";
  inputs.clock = &clock;
  fs::create_directories(game);
  fs::create_directories(modpack);

  const ModpackSyncResult result = run_modpack_update(inputs, ModpackProgressReporter{{}, kId});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_modpack_local_state(modpack).updated_at, "2025-06-15T15:06:40.000005+00:00");
}

}  // namespace
}  // namespace quillon::modpack::update_run_test
