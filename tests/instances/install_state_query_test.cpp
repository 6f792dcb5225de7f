/*
 * Tests load_install_state, which reads an installation's entry from the local database, looks in
 * the game folder for evidence that the installation is present, and returns and saves the entry
 * after reconciling the two. A fixture gives each test a temporary client home, a fake clock and
 * freshly reset download control. Its helpers store entries, write files under
 * data_dir/instances/<id>/game and read back what was saved. One parameterized table crosses each
 * stored status with three disks: found, missing, and missing while a prepare is registered. A
 * second table lists disk evidence that does or does not count as found for a stored not_installed
 * entry.
 */
#include "instances/install_state_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/wait.h"
#include "instances/download_control.h"
#include "instances/local_db.h"
#include "runtime/pool.h"
#include "support.h"

namespace quillon::instances::install_state_query_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::kId;
using test::write;
// kOldTime is the timestamp stored entries start with, so any rewrite shows as a change. kNow is
// the fake clock's time as the query formats it, and every rewritten entry is expected to carry
// it.
constexpr std::string_view kOldTime = "2020-01-01T00:00:00+00:00";
constexpr std::string_view kNow = "2025-03-01T09:05:00+00:00";

// Builds install_state.json text. When managed_path is given, it adds downloads.managed_files
// whose first entry has no path, which shows that a path-less entry does not stop the lookup from
// reaching the next one.
std::string prepared_text(std::string_view owner, std::string_view managed_path = "") {
  std::string text = R"({"instance_uuid":")" + std::string(owner) + R"(","prepared_at":"2025-02-01T00:00:00+00:00")";
  if (!managed_path.empty()) {
    text += R"(,"downloads":{"managed_files":[{"size":1},{"path":")" + std::string(managed_path) + R"("}]})";
  }
  return text + "}";
}

// An entry with every field set to a non-default value, so a test can see which fields the query
// resets and which it keeps. downloaded is left unset.
InstanceInstallState stored_state(std::string id, InstallStatus status) {
  InstanceInstallState s;
  s.instance_uuid = std::move(id);
  s.status = status;
  s.progress = 42;
  s.message = "en curso";
  s.updated_at = std::string(kOldTime);
  s.release_id = "rel-1";
  s.release_version = 3;
  s.release_checksum = "sha256:ab";
  return s;
}

class InstallStateQuery : public ::testing::Test {
 public:
  // Reset before each test so registrations left by an earlier test cannot make an id look busy.
  void SetUp() override { reset_download_control_for_test(); }
  void TearDown() override {
    // Clearing the poison here keeps a test that fails midway from leaving the lock poisoned for
    // the next test.
    clear_local_db_lock_poison_for_test();
    reset_download_control_for_test();
  }

  // A new LocalDb on each call, but every one reads and writes the same file in the data folder.
  LocalDb db() const { return LocalDb(home.data_dir(), clock); }
  fs::path folder(std::string_view id = kId) const { return home.data_dir() / "instances" / std::string(id); }
  fs::path game(std::string_view id = kId) const { return folder(id) / "game"; }

  // Saving replaces the whole database with exactly these entries and manifests.
  void store(std::vector<InstanceInstallState> states, std::vector<InstanceManifest> manifests = {}) {
    LocalBackendDb data;
    data.install_states = std::move(states);
    data.manifests = std::move(manifests);
    ASSERT_EQ(db().save(data), std::nullopt);
  }

  // A non-empty jar in mods and the prepared file naming the installation: found on disk.
  void make_installed(std::string_view id = kId) {
    write(game(id) / "mods" / "a.jar", "jar");
    write(folder(id) / "install_state.json", prepared_text(id));
  }

  Outcome<InstanceInstallState> query(std::string_view id = kId) { return load_install_state(db(), clock, id); }

  // The entries of `id` in the saved database.
  std::vector<InstanceInstallState> saved(std::string_view id = kId) {
    // Goes through load rather than the raw file and expects it to succeed; returns only the
    // entries whose id matches.
    LoadResult loaded = db().load();
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    std::vector<InstanceInstallState> out;
    if (!loaded.ok()) return out;
    for (const auto& s : loaded.db->install_states) {
      if (s.instance_uuid == id) out.push_back(s);
    }
    return out;
  }

  quillon::testing::TempClientHome home;
  quillon::testing::FakeClock clock;
};

// --- The status table: stored status x what the query finds.

enum class Scene { Found, NotFound, BusyNotFound };

// One row of the table. The scene sets the disk: Found means make_installed, NotFound means
// nothing on disk, and BusyNotFound means nothing on disk while an active prepare is registered.
// When both flags are false, the entry comes back as stored except for downloaded.
struct StatusRow {
  const char* name;
  InstallStatus stored;
  Scene scene;
  bool becomes_ready;
  bool becomes_not_installed;
};

class InstallStateTable : public InstallStateQuery, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(InstallStateTable, StoredStatusMeetsTheDisk) {
  const StatusRow& row = GetParam();
  store({stored_state(std::string(kId), row.stored)});
  if (row.scene == Scene::Found) make_installed();
  // The guard sits in an optional that lives until the end of the test, so the prepare stays
  // registered while the query runs.
  std::optional<ActivePrepareGuard> preparing;
  if (row.scene == Scene::BusyNotFound) {
    auto guard = register_active_prepare(kId);
    ASSERT_TRUE(guard.ok());
    preparing.emplace(std::move(guard).value());
  }

  auto result = query();
  ASSERT_TRUE(result.ok()) << result.error();
  const InstanceInstallState& s = result.value();
  InstanceInstallState expected = stored_state(std::string(kId), row.stored);
  // Every row sets downloaded to whether evidence was found, whatever else changes.
  expected.downloaded = row.scene == Scene::Found;
  // For example, checking_found becomes Ready with progress 100, kInstalledMessage and kNow, while
  // its release fields are kept.
  if (row.becomes_ready) {
    expected.status = InstallStatus::Ready;
    expected.progress = 100;
    expected.message = std::string(kInstalledMessage);
    expected.updated_at = std::string(kNow);
  } else if (row.becomes_not_installed) {
    expected.status = InstallStatus::NotInstalled;
    expected.progress = 0;
    expected.message = "No instalado";
    expected.updated_at = std::string(kNow);
    expected.release_id.reset();
    expected.release_version.reset();
    expected.release_checksum.reset();
  }
  EXPECT_EQ(s, expected);
  // The returned entry is also what was saved, and it is the only entry for the id.
  EXPECT_EQ(saved(), std::vector<InstanceInstallState>{expected});
}

// Reading down the rows: Error is never changed by either disk, NotInstalled stays NotInstalled
// when missing, and a registered prepare keeps Checking, Downloading and Ready even with nothing
// on disk.
INSTANTIATE_TEST_SUITE_P(
    Transitions, InstallStateTable,
    ::testing::Values(
        StatusRow{"not_installed_found", InstallStatus::NotInstalled, Scene::Found, true, false},
        StatusRow{"checking_found", InstallStatus::Checking, Scene::Found, true, false},
        StatusRow{"downloading_found", InstallStatus::Downloading, Scene::Found, true, false},
        StatusRow{"ready_found", InstallStatus::Ready, Scene::Found, false, false},
        StatusRow{"error_found", InstallStatus::Error, Scene::Found, false, false},
        StatusRow{"not_installed_missing", InstallStatus::NotInstalled, Scene::NotFound, false, false},
        StatusRow{"checking_missing", InstallStatus::Checking, Scene::NotFound, false, true},
        StatusRow{"downloading_missing", InstallStatus::Downloading, Scene::NotFound, false, true},
        StatusRow{"ready_missing", InstallStatus::Ready, Scene::NotFound, false, true},
        StatusRow{"error_missing", InstallStatus::Error, Scene::NotFound, false, false},
        StatusRow{"checking_busy", InstallStatus::Checking, Scene::BusyNotFound, false, false},
        StatusRow{"downloading_busy", InstallStatus::Downloading, Scene::BusyNotFound, false, false},
        StatusRow{"ready_busy", InstallStatus::Ready, Scene::BusyNotFound, false, false}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

// --- The evidence on disk, for a stored "not_installed" entry.

struct EvidenceRow {
  const char* name;
  // Builds the disk, and in some rows the database again, after the stored not_installed entry is
  // in place.
  std::function<void(InstallStateQuery&)> arrange;
  bool found;
};

class EvidenceTest : public InstallStateQuery, public ::testing::WithParamInterface<EvidenceRow> {};

// A manifest for kId whose files carry only a path.
InstanceManifest manifest_listing(std::vector<std::string> paths) {
  InstanceManifest m;
  m.instance_uuid = std::string(kId);
  for (auto& p : paths) {
    ManifestFile file;
    file.path = std::move(p);
    m.files.push_back(std::move(file));
  }
  return m;
}

// The stored status is not_installed, so a found installation shows as Ready and a missing one
// stays NotInstalled.
TEST_P(EvidenceTest, DecidesFound) {
  const EvidenceRow& row = GetParam();
  store({stored_state(std::string(kId), InstallStatus::NotInstalled)});
  row.arrange(*this);

  auto result = query();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().downloaded, std::optional<bool>(row.found));
  EXPECT_EQ(result.value().status, row.found ? InstallStatus::Ready : InstallStatus::NotInstalled);
}

INSTANTIATE_TEST_SUITE_P(
    Disk, EvidenceTest,
    ::testing::Values(
        EvidenceRow{"upper_case_jar_with_prepared_file",
                    [](InstallStateQuery& t) {
                      // The .jar extension is compared without regard to case.
                      write(t.game() / "mods" / "A.JAR", "x");
                      write(t.folder() / "install_state.json", prepared_text(kId));
                    },
                    true},
        EvidenceRow{"jar_with_prepared_file_of_another_id",
                    [](InstallStateQuery& t) {
                      write(t.game() / "mods" / "a.jar", "x");
                      // The prepared file must name the queried id, not any installation.
                      write(t.folder() / "install_state.json", prepared_text("quillon-rpg-light"));
                    },
                    false},
        EvidenceRow{"jar_without_prepared_at",
                    [](InstallStateQuery& t) {
                      write(t.game() / "mods" / "a.jar", "x");
                      // Without prepared_at, the prepared file does not count even next to a
                      // non-empty jar.
                      write(t.folder() / "install_state.json", R"({"instance_uuid":"quillon-rpg"})");
                    },
                    false},
        EvidenceRow{"empty_jar",
                    [](InstallStateQuery& t) {
                      // A zero-byte jar is not evidence.
                      write(t.game() / "mods" / "a.jar", "");
                      write(t.folder() / "install_state.json", prepared_text(kId));
                    },
                    false},
        EvidenceRow{"folder_named_like_a_jar",
                    [](InstallStateQuery& t) {
                      // A folder named like a jar is not a jar, even with a file inside it.
                      fs::create_directories(t.game() / "mods" / "x.jar" / "inner");
                      write(t.game() / "mods" / "x.jar" / "inner" / "f", "x");
                      write(t.folder() / "install_state.json", prepared_text(kId));
                    },
                    false},
        EvidenceRow{"jar_that_is_a_symlink",
                    [](InstallStateQuery& t) {
                      // A jar that is a symlink is not counted, even though it points at a
                      // non-empty file.
                      write(t.home.root() / "elsewhere.jar", "not ours");
                      fs::create_directories(t.game() / "mods");
                      fs::create_symlink(t.home.root() / "elsewhere.jar", t.game() / "mods" / "a.jar");
                      write(t.folder() / "install_state.json", prepared_text(kId));
                    },
                    false},
        EvidenceRow{"unreadable_prepared_file",
                    [](InstallStateQuery& t) {
                      write(t.game() / "mods" / "a.jar", "x");
                      // A folder where the prepared file should be makes that file unreadable, and
                      // the jar alone is not enough.
                      fs::create_directories(t.folder() / "install_state.json");
                    },
                    false},
        EvidenceRow{"malformed_prepared_file",
                    [](InstallStateQuery& t) {
                      write(t.game() / "mods" / "a.jar", "x");
                      // Truncated JSON counts as no prepared file.
                      write(t.folder() / "install_state.json", "{\"instance_uuid\":");
                    },
                    false},
        EvidenceRow{"managed_file_listed_in_prepared_file",
                    [](InstallStateQuery& t) {
                      // There is no jar at all: a managed file listed in the prepared file and
                      // present under game is enough.
                      write(t.game() / "config" / "c.txt", "x");
                      write(t.folder() / "install_state.json", prepared_text(kId, "config/c.txt"));
                    },
                    true},
        EvidenceRow{"managed_path_leaving_the_game_folder",
                    [](InstallStateQuery& t) {
                      // The file exists at folder/x, which "../x" reaches from game, yet the path
                      // is refused for leaving the game folder.
                      write(t.folder() / "x", "outside the game folder");
                      fs::create_directories(t.game());
                      write(t.folder() / "install_state.json", prepared_text(kId, "../x"));
                    },
                    false},
        EvidenceRow{"manifest_files_all_present",
                    [](InstallStateQuery& t) {
                      // This second store replaces the database to add a manifest. No prepared
                      // file is needed, and the backslash separator in config\b.txt still resolves
                      // to the file under game.
                      t.store({stored_state(std::string(kId), InstallStatus::NotInstalled)},
                              {manifest_listing({"mods/a.jar", "config\\b.txt"})});
                      write(t.game() / "mods" / "a.jar", "x");
                      write(t.game() / "config" / "b.txt", "x");
                    },
                    true},
        EvidenceRow{"manifest_with_one_file_missing",
                    [](InstallStateQuery& t) {
                      t.store({stored_state(std::string(kId), InstallStatus::NotInstalled)},
                              {manifest_listing({"mods/a.jar", "mods/gone.jar"})});
                      // Every listed path must exist. One present file, even an empty one, is not
                      // enough.
                      write(t.game() / "mods" / "a.jar", "");
                    },
                    false},
        EvidenceRow{"manifest_path_leaving_the_game_folder",
                    [](InstallStateQuery& t) {
                      t.store({stored_state(std::string(kId), InstallStatus::NotInstalled)},
                              {manifest_listing({"../x"})});
                      // The target exists outside game, so only the path check can make this row
                      // not found.
                      write(t.folder() / "x", "x");
                      fs::create_directories(t.game());
                    },
                    false},
        EvidenceRow{"manifest_with_empty_files",
                    [](InstallStateQuery& t) {
                      // A manifest that lists no files is not evidence.
                      t.store({stored_state(std::string(kId), InstallStatus::NotInstalled)}, {manifest_listing({})});
                      fs::create_directories(t.game());
                    },
                    false},
        EvidenceRow{"modpack_state_with_a_present_file",
                    [](InstallStateQuery& t) {
                      // A modpack state file with a version and a files map counts. Its key uses a
                      // backslash in JSON, and the listed file counts even though it is empty,
                      // unlike a jar in mods.
                      write(t.folder() / "modpack" / "estado.json",
                            R"({"instance_uuid":"quillon-rpg","version":"1.2","files":{"mods\\m.jar":{"sha512":"aa"}}})");
                      write(t.game() / "mods" / "m.jar", "");
                    },
                    true},
        EvidenceRow{"modpack_state_without_version",
                    [](InstallStateQuery& t) {
                      // A null version makes the modpack state no evidence.
                      write(t.folder() / "modpack" / "estado.json",
                            R"({"instance_uuid":"quillon-rpg","version":null,"files":{"mods/m.jar":{}}})");
                      write(t.game() / "mods" / "m.jar", "x");
                    },
                    false},
        EvidenceRow{"modpack_state_of_another_installation",
                    [](InstallStateQuery& t) {
                      // The modpack state's instance_uuid must match the queried installation.
                      write(t.folder() / "modpack" / "estado.json",
                            R"({"instance_uuid":"quillon-cobble","version":"1","files":{"mods/m.jar":{}}})");
                      write(t.game() / "mods" / "m.jar", "x");
                    },
                    false},
        EvidenceRow{"modpack_path_with_dot_dot_or_drive",
                    [](InstallStateQuery& t) {
                      // A parent step, a drive letter and an absolute path are all refused, even
                      // though folder/x exists.
                      write(t.folder() / "modpack" / "estado.json",
                            R"({"instance_uuid":"quillon-rpg","version":"1","files":{"../x":{},"C:/x":{},"/x":{}}})");
                      write(t.folder() / "x", "x");
                      fs::create_directories(t.game());
                    },
                    false}),
    [](const ::testing::TestParamInfo<EvidenceRow>& info) { return std::string(info.param.name); });

// --- Single cases.

TEST_F(InstallStateQuery, AReadyEntryWithAJarNeedsNoPreparedFile) {
  // A stored Ready entry only needs a non-empty jar. A not_installed entry with the same jar and
  // no prepared_at is not found.
  store({stored_state(std::string(kId), InstallStatus::Ready)});
  write(game() / "mods" / "a.jar", "x");

  auto result = query();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value().status, InstallStatus::Ready);
  EXPECT_EQ(result.value().downloaded, std::optional<bool>(true));
  // downloaded went from unset to true, yet updated_at was not rewritten.
  EXPECT_EQ(result.value().updated_at, kOldTime);  // nothing else changed
}

TEST_F(InstallStateQuery, AnEmptyDatabaseGetsTheEntryAndItIsSaved) {
  // Nothing was stored, so the database file does not exist yet and the query creates the entry.
  auto result = query("quillon-cobble-light");
  ASSERT_TRUE(result.ok()) << result.error();
  // Release fields without a value serialize as null. The expected text also fixes the key order
  // of install_state_to_json.
  EXPECT_EQ(install_state_to_json(result.value()),
            R"({"instance_uuid":"quillon-cobble-light","status":"not_installed","downloaded":false,"progress":0,)"
            R"("message":"No instalado","updated_at":"2025-03-01T09:05:00+00:00","release_id":null,)"
            R"("release_version":null,"release_checksum":null})");
  EXPECT_EQ(saved("quillon-cobble-light"), std::vector<InstanceInstallState>{result.value()});
}

TEST_F(InstallStateQuery, LightAndFullEditionsAreReportedSeparately) {
  store({});
  // Only the full edition's folder has files.
  make_installed("quillon-cobble");

  auto full = query("quillon-cobble");
  auto light = query("quillon-cobble-light");
  ASSERT_TRUE(full.ok() && light.ok());
  EXPECT_EQ(full.value().status, InstallStatus::Ready);
  // The light edition is not found from the full edition's folder.
  EXPECT_EQ(light.value().status, InstallStatus::NotInstalled);
  EXPECT_EQ(light.value().downloaded, std::optional<bool>(false));
  // Each id ends up with exactly one saved entry.
  EXPECT_EQ(saved("quillon-cobble").size(), 1u);
  EXPECT_EQ(saved("quillon-cobble-light").size(), 1u);
}

TEST_F(InstallStateQuery, ARunningOperationKeepsItsOwnProgress) {
  InstanceInstallState running = stored_state(std::string(kId), InstallStatus::Downloading);
  store({running});

  // The promise gates the download attempt so the download stays active while the query runs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Runs a controlled download on the task pool. Its attempt blocks until released, then succeeds.
  auto op = runtime::spawn(runtime::task_pool(), [released] {
    return run_controlled_download(kId, [released] {
      return [released](AttemptControl&) -> Outcome<std::string> {
        released.wait();
        return std::string("hecho");
      };
    });
  });
  // Queries only once the download is registered as active, or the entry could be reset first.
  ASSERT_TRUE(quillon::testing::wait_until([] { return is_active_download(kId); }, 60s));

  // Nothing on disk: without the operation this entry would be reset.
  auto result = query();
  // The download is released before waiting on it, or the wait would time out. The query result is
  // checked only after the operation finished, so a failed assertion cannot return while the
  // attempt is still blocked.
  release.set_value();
  ASSERT_TRUE(op.wait_for(60s));
  ASSERT_TRUE(op.get().ok());

  ASSERT_TRUE(result.ok()) << result.error();
  running.downloaded = false;
  // Only downloaded changes. Status, progress, message, timestamp and release fields stay as
  // stored.
  EXPECT_EQ(result.value(), running);
}

TEST_F(InstallStateQuery, APoisonedDatabaseLockGivesItsTextAndNoEntry) {
  make_installed();
  poison_local_db_lock_for_test();

  auto result = query();
  ASSERT_FALSE(result.ok());
  // The error is exactly kLocalDbLockPoisoned, and no entry is returned.
  EXPECT_EQ(result.error(), kLocalDbLockPoisoned);

  // The poison is cleared before saved() so its load can succeed. The empty result shows that
  // nothing was saved even though the installation is on disk.
  clear_local_db_lock_poison_for_test();
  EXPECT_TRUE(saved().empty());
}

TEST_F(InstallStateQuery, ARefusedIdTouchesNothing) {
  // An id containing ".." is refused with its text in the error.
  auto result = query("../quillon-rpg");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "id de instalacion invalido: ../quillon-rpg");
  // The refused id has no entry in the database.
  EXPECT_TRUE(saved("../quillon-rpg").empty());
}

}  // namespace
}  // namespace quillon::instances::install_state_query_test
