/*
 * Drives remove_instance_download against a temporary client home and a fake clock. Each case sets
 * up saved install states through LocalDb and folders on disk, then calls the removal with a
 * RemovalEnv. It then checks the result, the files left behind and the saved states. The cases pin
 * the order of checks: an unknown id is refused before the busy test, and a busy or linked folder
 * is refused without touching disk or database. The database is written only after the folder is
 * gone. The download control registry is reset around every test so a mark left by one test cannot
 * make the next look busy.
 */
#include "instances/removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/deep_paths.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "instances/download_control.h"
#include "instances/local_db.h"
#include "support.h"

namespace quillon::instances::removal_test {
namespace {

namespace fs = std::filesystem;

using test::kId;
using test::write;

// Uses symlink_status so a link, even a dangling one, counts as present in its own right. The
// error_code form keeps a missing path from throwing and yields not_found.
bool exists_itself(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// Marks the state downloaded at progress 100 so it is easy to tell apart from the fresh state that
// removal writes.
InstanceInstallState state_of(std::string id, InstallStatus status, std::string message) {
  InstanceInstallState s;
  s.instance_uuid = std::move(id);
  s.status = status;
  s.downloaded = true;
  s.progress = 100;
  s.message = std::move(message);
  s.updated_at = "2020-01-01T00:00:00+00:00";
  s.release_id = "rel";
  return s;
}

class Removal : public ::testing::Test {
 protected:
  void SetUp() override { reset_download_control_for_test(); }
  void TearDown() override { reset_download_control_for_test(); }

  LocalDb db() const { return LocalDb(home.data_dir(), clock); }
  // The before_delete hook is left empty here. A test may set it to run code while the removal
  // holds the installation busy.
  RemovalEnv env() const { return RemovalEnv{.db = db(), .clock = &clock, .before_delete = {}}; }
  fs::path instances() const { return home.data_dir() / "instances"; }
  fs::path folder(std::string_view id = kId) const { return instances() / std::string(id); }

  // An ASSERT in a void helper only returns from the helper, so the calling test goes on after a
  // failed save.
  void store(std::vector<InstanceInstallState> states) {
    LocalBackendDb data;
    data.install_states = std::move(states);
    ASSERT_EQ(db().save(data), std::nullopt);
  }

  // On a failed load the failure is recorded and an empty list is returned, so the callers' size
  // checks fail as well instead of reading a missing value.
  std::vector<InstanceInstallState> saved_states() {
    LoadResult loaded = db().load();
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    return loaded.ok() ? loaded.db->install_states : std::vector<InstanceInstallState>{};
  }

  quillon::testing::TempClientHome home;
  quillon::testing::FakeClock clock;
};

// With no folder and no saved state, removal still succeeds. It returns a not_installed state
// stamped with the fake clock's time and no release data.
TEST_F(Removal, AMissingFolderOnlyResetsTheState) {
  auto result = remove_instance_download(env(), "quillon-rpg-light");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(install_state_to_json(result.value()),
            R"({"instance_uuid":"quillon-rpg-light","status":"not_installed","progress":0,"message":"No instalado",)"
            R"("updated_at":"2025-03-01T09:05:00+00:00","release_id":null,"release_version":null,)"
            R"("release_checksum":null})");
}

// Two entries for the removed id sit beside one for another id. Both of the removed id's entries
// are dropped, and the other keeps its data and comes first. One fresh state equal to
// fresh_install_state is appended after it.
TEST_F(Removal, DeletesTheFolderAndLeavesOneFreshEntryAtTheEnd) {
  store({state_of(std::string(kId), InstallStatus::Ready, "listo"),
         state_of("quillon-cobble", InstallStatus::Ready, "otra"),
         state_of(std::string(kId), InstallStatus::Error, "fallo")});
  write(folder() / "game" / "mods" / "a.jar", "jar");
  write(folder() / "install_state.json", "{}");
  write(folder("quillon-cobble") / "game" / "keep.txt", "x");

  auto result = remove_instance_download(env(), kId);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(exists_itself(folder()));
  EXPECT_TRUE(fs::exists(folder("quillon-cobble") / "game" / "keep.txt"));

  const InstanceInstallState fresh = fresh_install_state(std::string(kId), clock);
  EXPECT_EQ(result.value(), fresh);
  const auto states = saved_states();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].instance_uuid, "quillon-cobble");
  EXPECT_EQ(states[0].message, "otra");
  EXPECT_EQ(states[1], fresh);
}

struct UnknownIdRow {
  const char* name;
  const char* id;
};

class RemovalUnknownId : public Removal, public ::testing::WithParamInterface<UnknownIdRow> {};

// Even with a folder on disk and a prepare registered under that same id, the answer is the
// unknown-download message, not the busy one, and the folder survives.
TEST_P(RemovalUnknownId, IsRefusedBeforeTheBusyTest) {
  const std::string id = GetParam().id;
  write(instances() / id / "f", "x");
  // Busy under that very id: the id test comes first.
  auto preparing = register_active_prepare(id);
  ASSERT_TRUE(preparing.ok());

  auto result = remove_instance_download(env(), id);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Descarga desconocida");
  EXPECT_TRUE(fs::exists(instances() / id / "f"));
}

// Ids that differ from a known one only by case, by a trailing blank, or by edition are unknown,
// as is an arbitrary uuid. The name field gives each instance a readable test name.
INSTANTIATE_TEST_SUITE_P(
    Ids, RemovalUnknownId,
    ::testing::Values(UnknownIdRow{"other_case", "Quillon-rpg"}, UnknownIdRow{"trailing_blank", "quillon-rpg "},
                      UnknownIdRow{"private_uuid", "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b"},
                      UnknownIdRow{"edition_of_another", "quillon-rpg-full"}),
    [](const ::testing::TestParamInfo<UnknownIdRow>& info) { return std::string(info.param.name); });

// While a prepare is registered the removal is refused, and neither the folder nor the saved
// Downloading state changes.
TEST_F(Removal, ABusyInstallationIsLeftAlone) {
  store({state_of(std::string(kId), InstallStatus::Downloading, "Descargando")});
  write(folder() / "game" / "a", "x");
  auto preparing = register_active_prepare(kId);
  ASSERT_TRUE(preparing.ok());

  auto result = remove_instance_download(env(), kId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Espera a que termine la instalación.");
  EXPECT_TRUE(fs::exists(folder() / "game" / "a"));
  ASSERT_EQ(saved_states().size(), 1u);
  EXPECT_EQ(saved_states()[0].message, "Descargando");
}

// The instance folder itself is a directory link into another instance. Removal refuses it, keeps
// both the link and the target's files, and leaves the saved state as it was.
TEST_F(Removal, AFolderLinkedToAnotherInstallationIsRefusedAndUntouched) {
  store({state_of(std::string(kId), InstallStatus::Ready, "listo")});
  write(folder("quillon-cobble") / "game" / "keep.txt", "x");
  fs::create_directory_symlink(folder("quillon-cobble"), folder());

  auto result = remove_instance_download(env(), kId);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "La carpeta de instalación apunta a otra ubicación.");
  EXPECT_TRUE(fs::is_symlink(folder()));
  EXPECT_EQ(quillon::testing::read_file(folder("quillon-cobble") / "game" / "keep.txt"), "x");
  ASSERT_EQ(saved_states().size(), 1u);
  EXPECT_EQ(saved_states()[0].message, "listo");
}

// A link higher up, at the instances folder, is followed. The instance inside the real folder is
// deleted, while the link and the sibling instance stay.
TEST_F(Removal, AnInstancesFolderReachedThroughALinkIsUsedNormally) {
  const fs::path real = home.root() / "real-instances";
  write(real / std::string(kId) / "game" / "a.txt", "x");
  write(real / "quillon-cobble" / "keep.txt", "x");
  fs::create_directories(home.data_dir());
  fs::create_directory_symlink(real, instances());

  auto result = remove_instance_download(env(), kId);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(exists_itself(real / std::string(kId)));
  EXPECT_TRUE(fs::is_symlink(instances()));
  EXPECT_TRUE(fs::exists(real / "quillon-cobble" / "keep.txt"));
}

// A directory link and a file link inside the instance are deleted as links, and nothing under
// their targets is touched.
TEST_F(Removal, ALinkInsideIsRemovedWithoutEnteringItsTarget) {
  const fs::path outside = home.root() / "outside";
  write(outside / "precious.txt", "keep me");
  write(outside / "sub" / "deep.txt", "keep me too");
  write(folder() / "game" / "a.txt", "x");
  fs::create_directory_symlink(outside, folder() / "game" / "link");
  fs::create_symlink(outside / "precious.txt", folder() / "file-link");

  auto result = remove_instance_download(env(), kId);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(exists_itself(folder()));
  EXPECT_EQ(quillon::testing::read_file(outside / "precious.txt"), "keep me");
  EXPECT_EQ(quillon::testing::read_file(outside / "sub" / "deep.txt"), "keep me too");
}

// A pack's path of 2,000 folders past what the system takes in one call, beside 1,200 folders side by side, is
// removed with fewer descriptors than either, links among them removed as themselves.
TEST_F(Removal, ADeepAndWideTreeIsRemovedWithFewDescriptors) {
  const fs::path outside = home.root() / "outside";
  write(outside / "precious.txt", "keep me");
  const std::string deep = "game/config/" + quillon::testing::nested_path("a", 2000, "x.cfg");
  quillon::testing::write_nested_file(folder(), deep, "deep");
  for (int i = 0; i < 1200; ++i) write(folder() / "game" / "mods" / std::to_string(i) / "a.jar", "a");
  fs::create_directory_symlink(outside, folder() / "game" / "mods" / "7" / "link");

  const quillon::testing::ScopedOpenFileLimit limit(256);
  auto result = remove_instance_download(env(), kId);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_FALSE(exists_itself(folder()));
  EXPECT_EQ(quillon::testing::read_file(outside / "precious.txt"), "keep me");
}

TEST_F(Removal, NoOperationCanStartOnTheInstallationWhileItIsRemoved) {
  write(folder() / "game" / "a.txt", "x");
  std::optional<std::string> frame_answer;
  bool busy_meanwhile = false;
  RemovalEnv removal = env();
  // Runs during the removal. The installation must report busy, and a controlled download under
  // the same id must be refused with kAnotherDownloadActive instead of running its job.
  removal.before_delete = [&] {
    busy_meanwhile = is_installation_busy(kId);
    auto refused = run_controlled_download(kId, [] {
      return [](AttemptControl&) -> Outcome<std::string> { return std::string("no debería correr"); };
    });
    frame_answer = refused.ok() ? refused.value() : refused.error();
  };

  auto result = remove_instance_download(removal, kId);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(busy_meanwhile);
  EXPECT_EQ(frame_answer, std::optional<std::string>(std::string(kAnotherDownloadActive)));
  EXPECT_FALSE(is_installation_busy(kId));  // the mark goes with the job
}

// Poisoning the database lock makes the state update fail. The folder is still gone afterwards,
// which shows that deletion comes first and the error is reported after it.
TEST_F(Removal, ADatabaseFailureComesAfterTheDeletion) {
  write(folder() / "game" / "a.txt", "x");
  poison_local_db_lock_for_test();
  auto result = remove_instance_download(env(), kId);
  // The poison is cleared before any assertion, so a failing check cannot leave the lock poisoned
  // for later tests.
  clear_local_db_lock_poison_for_test();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kLocalDbLockPoisoned);
  EXPECT_FALSE(exists_itself(folder()));
}

}  // namespace
}  // namespace quillon::instances::removal_test
