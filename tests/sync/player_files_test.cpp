// What the instance file sync does with a player's files: places, replaces and removes the pack's own files
// through the folders and files the player linked (and nothing else there), never waits on or reads what a
// link leads to beyond what a file may be, and never deletes or replaces anything in the player's worlds and
// screenshots or the launcher's own files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "common/launcher_log.h"
#include "fakes/client_home.h"
#include "fakes/deep_paths.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/player_links.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "instances/linked_places.h"
#include "net/http_client.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "sync/content_fetch.h"
#include "sync/file_sync.h"
#include "sync/package_zip.h"
#include "sync/packages.h"
#include "sync/sync_kit.h"

namespace quillon::sync::player_files_test {
namespace {

namespace fs = std::filesystem;
using kit::loopback_options;
using kit::sha1_spec;
using kit::write_text;
using testing::FakeHttpServer;
using testing::PlayerLinkRow;
using testing::PlayerLinkScene;
using testing::ScriptedResponse;

// ---- Links planted in the game folder

// One writer of the sync putting "new" at mods/x.jar below the game folder; "<ok>" or its failure.
struct Writer {
  const char* name;
  std::function<std::string(const fs::path& root, const fs::path& game)> write;
};

std::string extract_into_mods(const fs::path& root, const fs::path& game) {
  const fs::path zip = root / "package.zip";
  testing::write_zip(zip, {{"x.jar", "new"}});
  instances::ManifestPackage package;
  package.id = "p";
  package.folder = "mods";
  package.name = "Paquete";
  instances::PlaceRule rule(game, kLogTargetInstaller, "writer");
  auto extracted = extract_package_zip(package, zip, game, rule);
  return extracted ? "<ok>" : extracted.error();
}

std::string fetch_into_mods(const fs::path&, const fs::path& game) {
  ManagedEntry entry;
  entry.path = "mods/x.jar";
  entry.file.path = entry.path;
  entry.file.url = "data:,new";
  entry.file.size = 3;
  entry.file.checksum = sha1_spec("new");
  net::HttpClient client{loopback_options()};
  auto index = std::make_shared<files::VerificationIndex>();
  std::atomic<std::uint64_t> fetched{0};
  auto placed = fetch_content_object(entry, EntryCheck{game / entry.path, false, game}, client, index, fetched,
                                     ManifestOrigin::elsewhere);
  return placed ? "<ok>" : placed.error();
}

const std::vector<Writer> kWriters{{"package_extraction", extract_into_mods}, {"content_fetch", fetch_into_mods}};

struct LinkCase {
  Writer writer;
  PlayerLinkRow link;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.writer.name << " " << c.link.name; }

std::vector<LinkCase> link_cases() {
  std::vector<LinkCase> cases;
  for (const Writer& writer : kWriters) {
    for (const PlayerLinkRow& link : testing::player_link_rows()) cases.push_back({writer, link});
  }
  return cases;
}

class SyncWriterThroughLinks : public ::testing::TestWithParam<LinkCase> {
 protected:
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  testing::TempDir dir;
};

TEST_P(SyncWriterThroughLinks, PlacesWhereThePlayersLinkLeads) {
  PlayerLinkScene scene(dir.path(), GetParam().link.link);
  const std::string answer = GetParam().writer.write(dir.path(), scene.game());
  EXPECT_EQ(answer, scene.expected_answer());
  EXPECT_EQ(scene.listing(), scene.expected_listing("new"));
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncWriterThroughLinks, ::testing::ValuesIn(link_cases()), [](const auto& info) {
  return std::string(info.param.writer.name) + "_" + info.param.link.name;
});

// ---- The player's worlds and screenshots

using kit::kInstallation;

const std::map<std::string, std::string> kPlayerFiles{
    {"saves/MyWorld/level.dat", "level of the player's world"},
    {"saves/MyWorld/region/r.0.0.mca", "region of the player's world"},
    {"screenshots/2026.png", "the player's screenshot"},
};

// A hostile manifest: one sync that tries to reach the player's files one way, besides one ordinary file
// that must still arrive.
struct PlayerDataCase {
  const char* name;
  std::function<void(instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation)> arrange;
};

void PrintTo(const PlayerDataCase& c, std::ostream* os) { *os << c.name; }

void add_package(instances::InstanceManifest& manifest, FakeHttpServer& server, const std::string& folder,
                 const std::vector<testing::ZipEntry>& entries, const std::string& route = "/pack.zip") {
  const std::string zip = testing::zip_bytes(entries);
  server.on("GET", route, ScriptedResponse{.body = zip, .content_type = "application/zip"});
  manifest.packages.push_back(
      {"pack", folder, "pack.zip", server.base_url() + route, zip.size(), "sha256:" + files::sha256_hex(zip)});
}

instances::ManifestFile served(FakeHttpServer& server, const std::string& path, const std::string& bytes) {
  const std::string route = "/f/" + files::sha256_hex(path);
  server.on("GET", route, ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"});
  instances::ManifestFile file;
  file.path = path;
  file.url = server.base_url() + route;
  file.size = bytes.size();
  file.checksum = sha1_spec(bytes);
  return file;
}

const std::vector<PlayerDataCase> kPlayerDataCases{
    {"strict_policy_on_saves_and_screenshots",
     [](instances::InstanceManifest& manifest, FakeHttpServer&, const fs::path&) {
       manifest.resource_policies["saves"] = instances::ResourcePolicyMode::Strict;
       manifest.resource_policies["Screenshots"] = instances::ResourcePolicyMode::Strict;
       manifest.resource_policies["screenshots"] = instances::ResourcePolicyMode::Strict;
     }},
    {"package_with_folder_dot_holding_saves",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, ".",
                   {{"saves/MyWorld/level.dat", "overwritten"}, {"SCREENSHOTS/2026.png", "overwritten"},
                    {"mods/from-package.jar", "p"}});
     }},
    {"package_into_a_world_folder",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, "saves/MyWorld", {{"level.dat", "overwritten"}});
     }},
    {"manifest_files_under_screenshots_and_saves",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       manifest.files.push_back(served(server, "screenshots/2026.png", "overwritten"));
       manifest.files.push_back(served(server, "./saves\\MyWorld/level.dat", "overwritten"));
     }},
    {"stale_records_naming_the_world",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":"saves/MyWorld/level.dat"}],)"
                  R"("packages":[{"files":["screenshots/2026.png"]}]}})");
     }},
    // A folder the player linked to a world of the same game folder: what lands there is the world.
    {"manifest_file_through_a_link_into_the_world",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       fs::create_directory_symlink("saves/MyWorld", installation / "game/worldlink");
       manifest.files.push_back(served(server, "worldlink/level.dat", "overwritten"));
     }},
    {"package_through_a_link_into_the_world",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       fs::create_directory_symlink("saves/MyWorld", installation / "game/worldlink");
       add_package(manifest, server, "worldlink", {{"level.dat", "overwritten"}, {"region/r.0.0.mca", "x"}});
     }},
    {"stale_record_through_a_link_into_the_world",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       fs::create_directory_symlink("saves/MyWorld", installation / "game/worldlink");
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":"worldlink/level.dat"}],"packages":[]}})");
     }},
};

class PlayerFiles : public ::testing::Test {
 protected:
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  testing::TempClientHome home;
  FakeHttpServer server;
  net::HttpClient client{loopback_options()};
  const fs::path installation = home.root() / "instances" / std::string(kInstallation);
  const fs::path game = installation / "game";
};

class PlayerData : public PlayerFiles, public ::testing::WithParamInterface<PlayerDataCase> {};

TEST_P(PlayerData, ThePlayersFilesStayByteIdenticalAndTheRestOfTheSyncGoesOn) {
  for (const auto& [path, bytes] : kPlayerFiles) write_text(game / path, bytes);
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "mods/a.jar", "a"));
  GetParam().arrange(manifest, server, installation);

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  for (const auto& [path, bytes] : kPlayerFiles) EXPECT_EQ(testing::read_file(game / path), bytes) << path;
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  for (const ContentEntry& entry : outcome->content) EXPECT_EQ(entry.path, "mods/a.jar");
  for (const PackageEntry& package : outcome->packages) {
    for (const std::string& file : package.files) EXPECT_FALSE(file.starts_with("saves/")) << file;
  }
  // Every skip is a WARN line naming what was left alone.
  const std::string logs = home.log_text();
  EXPECT_NE(logs.find("WARN"), std::string::npos) << logs;
  EXPECT_NE(logs.find("player_data_skipped"), std::string::npos) << logs;
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerData, ::testing::ValuesIn(kPlayerDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the launcher keeps for itself in the game folder is left alone the same way.
const std::map<std::string, std::string> kLauncherFiles{
    {".packwiz/cache.json", "the packwiz sync's cache"},
    {".quillon-performance-0.1.25", "0.1.25\n"},
    {".quillon-teclas", "the key preset's digest"},
    {"quillon-updater/managed-by-launcher", "QUILLON Launcher\n"},
};

const std::vector<PlayerDataCase> kLauncherFileCases{
    {"strict_policy_on_the_launchers_folders",
     [](instances::InstanceManifest& manifest, FakeHttpServer&, const fs::path&) {
       manifest.resource_policies[".packwiz"] = instances::ResourcePolicyMode::Strict;
       manifest.resource_policies["quillon-updater"] = instances::ResourcePolicyMode::Strict;
     }},
    {"package_with_folder_dot_holding_the_launchers_files",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, ".",
                   {{".packwiz/cache.json", "overwritten"}, {".QUILLON-TECLAS", "overwritten"},
                    {"mods/from-package.jar", "p"}});
     }},
    {"package_into_the_pack_cache_folder",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, ".packwiz", {{"cache.json", "overwritten"}});
     }},
    {"manifest_files_on_the_launchers_files",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       manifest.files.push_back(served(server, "./.packwiz\\cache.json", "overwritten"));
       manifest.files.push_back(served(server, "quillon-updater/managed-by-launcher", "overwritten"));
       manifest.files.push_back(served(server, ".quillon-performance-0.1.25", "overwritten"));
     }},
    {"stale_records_naming_the_launchers_files",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":".packwiz/cache.json"},{"path":".quillon-teclas"}],)"
                  R"("packages":[{"files":["quillon-updater/managed-by-launcher"]}]}})");
     }},
    {"manifest_file_and_package_through_a_link_into_the_pack_cache",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       fs::create_directory_symlink(".packwiz", installation / "game/cachelink");
       manifest.files.push_back(served(server, "cachelink/cache.json", "overwritten"));
       add_package(manifest, server, ".", {{"cachelink/cache.json", "overwritten"}, {"mods/from-package.jar", "p"}});
     }},
    {"stale_record_through_a_link_into_the_pack_cache",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       fs::create_directory_symlink(".packwiz", installation / "game/cachelink");
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":"cachelink/cache.json"}],"packages":[]}})");
     }},
};

class LauncherData : public PlayerFiles, public ::testing::WithParamInterface<PlayerDataCase> {};

TEST_P(LauncherData, TheLaunchersFilesStayByteIdenticalAndTheRestOfTheSyncGoesOn) {
  for (const auto& [path, bytes] : kLauncherFiles) write_text(game / path, bytes);
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "mods/a.jar", "a"));
  GetParam().arrange(manifest, server, installation);

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  for (const auto& [path, bytes] : kLauncherFiles) EXPECT_EQ(testing::read_file(game / path), bytes) << path;
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  for (const ContentEntry& entry : outcome->content) EXPECT_EQ(entry.path, "mods/a.jar");
  for (const PackageEntry& package : outcome->packages) {
    for (const std::string& file : package.files) EXPECT_EQ(file, "mods/from-package.jar");
  }
  const std::string logs = home.log_text();
  EXPECT_NE(logs.find("[WARN] [installer] event=launcher_file_skipped"), std::string::npos) << logs;
}

INSTANTIATE_TEST_SUITE_P(Rows, LauncherData, ::testing::ValuesIn(kLauncherFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cause of a skip reads the same in the logs as in every other format, one line per path and cause in a
// run: "[WARN] [installer] event=<event> instance=<id> file=<path>[ at=<where a link led it>]" or, for a strict
// folder behind a link, "event=linked_folder_kept instance=<id> file=<folder> reason=strict_policy_behind_link".
struct WarnCase {
  const char* name;
  std::function<void(instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation)> arrange;
  std::vector<std::string> lines;  // after "[WARN] [installer] event="
};

void PrintTo(const WarnCase& c, std::ostream* os) { *os << c.name; }

const std::vector<WarnCase> kWarnCases{
    {"a_manifest_file_in_a_world_named_twice",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       manifest.files.push_back(served(server, "saves/MyWorld/level.dat", "overwritten"));
       manifest.files.push_back(served(server, "./saves//MyWorld/level.dat", "overwritten"));
       // and recorded by an earlier sync as a file it placed
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":"saves/MyWorld/level.dat"}],"packages":[]}})");
     },
     {"player_data_skipped instance=quillon-rpg-light file=saves/MyWorld/level.dat"}},
    {"a_manifest_file_through_a_link_into_a_world",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       fs::create_directory_symlink("saves/MyWorld", installation / "game/w");
       manifest.files.push_back(served(server, "w/level.dat", "overwritten"));
     },
     {"player_data_skipped instance=quillon-rpg-light file=w/level.dat at=saves/MyWorld/level.dat"}},
    {"a_package_for_the_launchers_folder",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, ".packwiz", {{"cache.json", "overwritten"}});
     },
     {"launcher_file_skipped instance=quillon-rpg-light file=.packwiz"}},
    {"a_package_entry_through_a_link_into_the_launchers_folder",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path& installation) {
       fs::create_directory_symlink(".packwiz", installation / "game/cachelink");
       add_package(manifest, server, ".", {{"cachelink/cache.json", "overwritten"}, {"mods/p.jar", "p"}});
     },
     {"launcher_file_skipped instance=quillon-rpg-light file=cachelink/cache.json at=.packwiz/cache.json"}},
    {"a_stale_record_through_a_link_into_a_world",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       fs::create_directory_symlink("saves/MyWorld", installation / "game/w");
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[],"packages":[{"files":["w/level.dat"]}]}})");
     },
     {"player_data_skipped instance=quillon-rpg-light file=w/level.dat at=saves/MyWorld/level.dat"}},
    {"strict_policies_on_screenshots_and_on_a_linked_folder",
     [](instances::InstanceManifest& manifest, FakeHttpServer&, const fs::path& installation) {
       fs::create_directories(installation / "shared");
       fs::create_directory_symlink(installation / "shared", installation / "game/shaderpacks");
       manifest.resource_policies["screenshots"] = instances::ResourcePolicyMode::Strict;
       manifest.resource_policies["shaderpacks"] = instances::ResourcePolicyMode::Strict;
     },
     {"player_data_skipped instance=quillon-rpg-light file=screenshots",
      "linked_folder_kept instance=quillon-rpg-light file=shaderpacks reason=strict_policy_behind_link"}},
};

class SkipLines : public PlayerFiles, public ::testing::WithParamInterface<WarnCase> {};

TEST_P(SkipLines, EachCauseIsOneUniformLine) {
  for (const auto& [path, bytes] : kPlayerFiles) write_text(game / path, bytes);
  write_text(game / ".packwiz/cache.json", "cache");
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "mods/a.jar", "a"));
  GetParam().arrange(manifest, server, installation);

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  for (const auto& [path, bytes] : kPlayerFiles) EXPECT_EQ(testing::read_file(game / path), bytes) << path;
  EXPECT_EQ(testing::read_file(game / ".packwiz/cache.json"), "cache");
  // Only the expected WARN lines, each once.
  const std::string logs = home.log_text();
  std::vector<std::string> warned;
  for (std::size_t at = logs.find("[WARN] [installer] event="); at != std::string::npos;
       at = logs.find("[WARN] [installer] event=", at + 1)) {
    const std::size_t from = at + std::string_view("[WARN] [installer] event=").size();
    warned.push_back(logs.substr(from, logs.find('\n', from) - from));
  }
  std::vector<std::string> expected = GetParam().lines;
  std::sort(warned.begin(), warned.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warned, expected) << logs;
}

INSTANTIATE_TEST_SUITE_P(Rows, SkipLines, ::testing::ValuesIn(kWarnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The player's mods linked to a drive that is read-only, or full: the writer that finds it so (the content
// fetch, the package extraction) names the link, and the drive keeps what it held.
struct DriveCase {
  const char* name;
  testing::SmallDrive::Kind kind;
  bool package;  // the file comes in a package, else as a manifest file
  std::string_view text;
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class LinkedDrive : public PlayerFiles, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(LinkedDrive, IsNamedByItsLink) {
  const DriveCase& c = GetParam();
  testing::SmallDrive drive(home.root() / "drive", c.kind);
  if (!drive.ready()) GTEST_SKIP() << drive.why();
  fs::create_directories(game);
  fs::create_directory_symlink(drive.path(), game / "mods");
  instances::InstanceManifest manifest;
  if (c.package) {
    add_package(manifest, server, "mods", {{"p.jar", std::string(64 * 1024, 'p')}});
  } else {
    manifest.files.push_back(served(server, "mods/a.jar", std::string(64 * 1024, 'a')));
  }
  const std::string before = testing::tree_listing(drive.path());

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().ends_with(std::string(c.text) + "mods")) << outcome.error();
  EXPECT_EQ(testing::tree_listing(drive.path()), before);
  EXPECT_TRUE(fs::is_symlink(game / "mods"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedDrive,
    ::testing::Values(DriveCase{"a_file_on_a_read_only_drive", testing::SmallDrive::Kind::read_only, false,
                                files::kLinkedReadOnlyText},
                      DriveCase{"a_file_on_a_full_drive", testing::SmallDrive::Kind::full, false,
                                files::kLinkedDiskFullText},
                      DriveCase{"a_package_on_a_read_only_drive", testing::SmallDrive::Kind::read_only, true,
                                files::kLinkedReadOnlyText},
                      DriveCase{"a_package_on_a_full_drive", testing::SmallDrive::Kind::full, true,
                                files::kLinkedDiskFullText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayerFiles, APackageHoldingWorldsStillInstallsItsOtherFiles) {
  for (const auto& [path, bytes] : kPlayerFiles) write_text(game / path, bytes);
  instances::InstanceManifest manifest;
  add_package(manifest, server, ".", {{"saves/MyWorld/level.dat", "overwritten"}, {"mods/from-package.jar", "p"}});

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_EQ(outcome->packages.size(), 1u);
  EXPECT_EQ(outcome->packages[0].files, std::vector<std::string>{"mods/from-package.jar"});
  EXPECT_EQ(testing::read_file(game / "mods/from-package.jar"), "p");
  EXPECT_EQ(testing::read_file(game / "saves/MyWorld/level.dat"), "level of the player's world");
}

TEST_F(PlayerFiles, APackageForTheLaunchersOwnFolderIsLeftOutBeforeItsZipIsFetched) {
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "mods/a.jar", "a"));
  add_package(manifest, server, "quillon-updater", {{"managed-by-launcher", "forged"}});

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->packages.empty());
  EXPECT_EQ(server.hit_count("GET", "/pack.zip"), 0u);
  EXPECT_EQ(testing::read_file(game / "mods/a.jar"), "a");
  EXPECT_FALSE(fs::exists(game / "quillon-updater"));
  const std::string logs = home.log_text();
  EXPECT_NE(logs.find("[WARN] [installer] event=launcher_file_skipped"), std::string::npos) << logs;
  EXPECT_NE(logs.find("event=launcher_file_skipped instance=quillon-rpg-light file=quillon-updater\n"), std::string::npos)
      << logs;
}

// ---- Whole syncs through the player's links

// A manifest file served under its own route for these bytes, so that a later version of the file is
// another address.
instances::ManifestFile versioned(FakeHttpServer& server, const std::string& path, const std::string& bytes) {
  const std::string route = "/v/" + files::sha256_hex(path + "\n" + bytes);
  server.on("GET", route, ScriptedResponse{.body = bytes, .content_type = "application/octet-stream"});
  instances::ManifestFile file;
  file.path = path;
  file.url = server.base_url() + route;
  file.size = bytes.size();
  file.checksum = sha1_spec(bytes);
  return file;
}

// How an install state records the packages' files.
enum class Recorded {
  with_checksums,  // as the preparation writes it
  paths_only,      // as it was written before the checksums of the package files were kept
};

// What the preparation records after a sync: the managed paths with their checksums and the package files with
// the checksums of what was written there, read by the next one.
void record_install_state(const fs::path& installation, const FileSyncOutcome& outcome,
                          Recorded recorded = Recorded::with_checksums) {
  std::string managed;
  for (const ContentEntry& entry : outcome.content) {
    managed += (managed.empty() ? "" : ",") + std::string(R"({"path":")") + entry.path + R"(","checksum":")" +
               entry.checksum + "\"}";
  }
  std::string packages;
  for (const PackageEntry& package : outcome.packages) {
    std::string listed;
    for (const std::string& file : package.files) listed += (listed.empty() ? "\"" : ",\"") + file + "\"";
    std::string written;
    if (recorded == Recorded::with_checksums && package.written_checksums) {
      for (const auto& [file, checksum] : *package.written_checksums) {
        written += (written.empty() ? "\"" : ",\"") + file + R"(":")" + checksum + "\"";
      }
      written = R"(,"written_checksums":{)" + written + "}";
    }
    packages += (packages.empty() ? "" : ",") + std::string(R"({"id":")") + package.id + R"(","files":[)" + listed +
                "]" + written + "}";
  }
  write_text(installation / "install_state.json",
             R"({"downloads":{"managed_files":[)" + managed + R"(],"packages":[)" + packages + "]}}");
}

std::vector<std::string> actions_of(const FileSyncOutcome& outcome) {
  std::vector<std::string> actions;
  for (const ContentEntry& entry : outcome.content) actions.push_back(entry.path + ":" + entry.action);
  std::sort(actions.begin(), actions.end());
  return actions;
}

TEST_F(PlayerFiles, APackSyncsTwiceThroughFoldersAndAFileThePlayerLinked) {
  // "mods" and "config" shared between instances, each with a file of the player's, and options.txt a link
  // to a file shared by every instance.
  const fs::path shared = home.root() / "shared";
  write_text(shared / "mods/own.jar", "the player's mod");
  write_text(shared / "config/own.cfg", "the player's config");
  write_text(shared / "options.txt", "the player's options");
  fs::create_directories(game);
  fs::create_directory_symlink(shared / "mods", game / "mods");
  fs::create_directory_symlink(shared / "config", game / "config");
  fs::create_symlink(shared / "options.txt", game / "options.txt");
  const std::string game_links = "config link->" + (shared / "config").string() + "\nmods link->" +
                                 (shared / "mods").string() + "\noptions.txt link->" +
                                 (shared / "options.txt").string() + "\n";

  instances::InstanceManifest first;
  first.files = {versioned(server, "mods/a.jar", "a, first"), versioned(server, "mods/b.jar", "b"),
                 versioned(server, "config/c.cfg", "c"), versioned(server, "options.txt", "options, first")};
  add_package(first, server, "config/pack", {{"x.txt", "x"}});

  auto placed = sync_instance_files(client, first, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(placed.ok()) << placed.error();
  EXPECT_EQ(kit::listing(shared),
            "config folder\nconfig/c.cfg file=c\nconfig/own.cfg file=the player's config\nconfig/pack folder\n"
            "config/pack/x.txt file=x\nmods folder\nmods/a.jar file=a, first\nmods/b.jar file=b\n"
            "mods/own.jar file=the player's mod\noptions.txt file=options, first\n");
  EXPECT_EQ(kit::listing(game), game_links);
  record_install_state(installation, placed.value());

  // The next version changes a mod and the options, keeps the config file, drops a mod and the package.
  instances::InstanceManifest second;
  second.files = {versioned(server, "mods/a.jar", "a, second"), versioned(server, "config/c.cfg", "c"),
                  versioned(server, "options.txt", "options, second")};
  server.clear_requests();

  auto updated = sync_instance_files(client, second, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(actions_of(updated.value()), (std::vector<std::string>{"config/c.cfg:unchanged", "mods/a.jar:downloaded",
                                                                    "options.txt:downloaded"}));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(kit::listing(shared),
            "config folder\nconfig/c.cfg file=c\nconfig/own.cfg file=the player's config\nconfig/pack folder\n"
            "mods folder\nmods/a.jar file=a, second\nmods/own.jar file=the player's mod\n"
            "options.txt file=options, second\n");
  EXPECT_EQ(kit::listing(game), game_links);
  record_install_state(installation, updated.value());

  // Once in place, a file behind a linked folder or a link is trusted as any file is: nothing asked, nothing
  // read.
  server.clear_requests();
  const std::uint64_t hashed_before = files::bytes_hashed();
  auto again = sync_instance_files(client, second, installation, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(actions_of(again.value()), (std::vector<std::string>{"config/c.cfg:unchanged", "mods/a.jar:unchanged",
                                                                  "options.txt:unchanged"}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(files::bytes_hashed(), hashed_before);
}

// A file the player turned into a link to a file of their own, at a path that passes what the system takes in one
// call once the game folder's path stands before it: the next sync writes the pack's bytes through the link, the
// link stays, and the sync after it finds the file in place by its stamp alone.
struct LinkedFileRow {
  const char* name;
  std::string path;               // below the game folder
  bool beside = false;            // the link leads to a file in its own folder (a relative text), else outside
  bool long_game_folder = false;  // the game folder's own path is 1.9 KB
};

void PrintTo(const LinkedFileRow& row, std::ostream* os) { *os << row.name; }

class LinkedFileAtDepth : public PlayerFiles, public ::testing::WithParamInterface<LinkedFileRow> {};

TEST_P(LinkedFileAtDepth, IsWrittenThroughAndThenFoundInPlace) {
  const LinkedFileRow& row = GetParam();
  fs::path at = installation;
  if (row.long_game_folder) {
    fs::path padded = home.root();
    while ((padded / "instances" / kInstallation / "game").native().size() < 1900) padded /= std::string(99, 'p');
    at = padded / "instances" / kInstallation;
  }
  const fs::path linked_game = at / "game";
  ASSERT_GT(linked_game.native().size() + 1 + row.path.size(), std::size_t{PATH_MAX});
  instances::InstanceManifest manifest;
  manifest.files = {versioned(server, row.path, "the pack's bytes")};
  auto placed = sync_instance_files(client, manifest, at, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(placed.ok()) << placed.error();
  record_install_state(at, placed.value());

  // The player's own file, and the pack's file made a link to it.
  const fs::path own_base = row.beside ? linked_game : home.root();
  const std::string own = row.beside ? row.path.substr(0, row.path.rfind('/') + 1) + "own.cfg" : "own/bx.cfg";
  testing::write_nested_file(own_base, own, "the player's own");
  const std::string link_text = row.beside ? "own.cfg" : (home.root() / own).string();
  testing::link_nested_file(linked_game, row.path, link_text);

  auto written = sync_instance_files(client, manifest, at, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_EQ(written->content.size(), 1u);
  EXPECT_EQ(written->content[0].action, kActionDownloaded);
  EXPECT_EQ(testing::nested_link_text(linked_game, row.path), link_text);
  EXPECT_EQ(testing::read_nested_file(own_base, own), "the pack's bytes");
  EXPECT_FALSE(testing::nested_entry_exists(own_base, own + std::string(kPartSuffix)));
  EXPECT_FALSE(testing::nested_entry_exists(linked_game, row.path + std::string(kPartSuffix)));
  record_install_state(at, written.value());

  server.clear_requests();
  const std::uint64_t hashed_before = files::bytes_hashed();
  auto again = sync_instance_files(client, manifest, at, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->content.size(), 1u);
  EXPECT_EQ(again->content[0].action, kActionUnchanged);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(files::bytes_hashed(), hashed_before);
  EXPECT_EQ(testing::nested_link_text(linked_game, row.path), link_text);
  EXPECT_EQ(testing::read_nested_file(own_base, own), "the pack's bytes");
}

// 2,041 folders and a name: a path of 4,095 bytes, the longest a pack may list. 1,200 folders: 2,413 bytes, which
// passes the system's limit only below a long game folder.
const std::string kLongestPath = "config/" + testing::nested_path("a", 2041, "bx.cfg");

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkedFileAtDepth,
    ::testing::Values(LinkedFileRow{"longest_path_linked_outside", kLongestPath},
                      LinkedFileRow{"longest_path_linked_beside_it", kLongestPath, true},
                      LinkedFileRow{"under_a_long_game_folder", "config/" + testing::nested_path("a", 1200, "bx.cfg"),
                                    false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A package placed config/a.cfg and config/b.cfg, then the next manifest drops b.cfg (the whole package, or b.cfg
// from the package's next version) after the player did something to config.
enum class Change {
  none,
  repoint,  // config, a link, pointed at another folder that holds a b.cfg of the player's own
  edit,     // b.cfg rewritten by the player where it lies
};

struct DroppedFileCase {
  const char* name;
  bool linked;  // config a link to a folder outside the instance, else a plain folder
  Change change;
  Recorded recorded;  // how the first sync's install state records the package's files
  bool next_version;  // the second manifest carries the package without b.cfg, else no package at all
  bool removed;       // b.cfg, where config leads at the second sync, is gone; else kept with the WARN line
};

void PrintTo(const DroppedFileCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DroppedFileCase> kDroppedFileCases{
    {"package_dropped_behind_a_repointed_link", true, Change::repoint, Recorded::with_checksums, false, false},
    {"file_dropped_behind_a_repointed_link", true, Change::repoint, Recorded::with_checksums, true, false},
    {"package_dropped_behind_a_link", true, Change::none, Recorded::with_checksums, false, true},
    {"file_the_player_changed_behind_a_link", true, Change::edit, Recorded::with_checksums, true, false},
    {"file_the_player_changed_in_a_plain_folder", false, Change::edit, Recorded::with_checksums, false, true},
    // A state written before the checksums were kept counts the files at its paths as the launcher's: what the
    // release before removed by its path goes behind the link too.
    {"older_state_behind_a_link", true, Change::none, Recorded::paths_only, false, true},
    {"older_state_in_a_plain_folder", false, Change::none, Recorded::paths_only, true, true},
};

class DroppedPackageFile : public PlayerFiles, public ::testing::WithParamInterface<DroppedFileCase> {};

TEST_P(DroppedPackageFile, IsRemovedBehindALinkOnlyWhenItIsTheFileTheLauncherWrote) {
  const DroppedFileCase& c = GetParam();
  const fs::path first = home.root() / "first";    // where the linked config leads at first
  const fs::path second = home.root() / "second";  // the other folder the player may point it at
  write_text(second / "b.cfg", "the player's own b");
  fs::create_directories(game);
  if (c.linked) {
    fs::create_directories(first);
    fs::create_directory_symlink(first, game / "config");
  }
  instances::InstanceManifest release;
  add_package(release, server, "config", {{"a.cfg", "a"}, {"b.cfg", "the pack's b"}});
  auto placed = sync_instance_files(client, release, installation, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(placed.ok()) << placed.error();
  record_install_state(installation, placed.value(), c.recorded);
  fs::path config = c.linked ? first : game / "config";
  ASSERT_EQ(testing::read_file(config / "b.cfg"), "the pack's b");

  if (c.change == Change::repoint) {
    fs::remove(game / "config");
    fs::create_directory_symlink(second, game / "config");
    config = second;
  } else if (c.change == Change::edit) {
    write_text(config / "b.cfg", "the player's edit");
  }
  const std::string held = testing::read_file(config / "b.cfg");
  write_text(config / "own.cfg", "the player's own settings");
  instances::InstanceManifest next;
  if (c.next_version) add_package(next, server, "config", {{"a.cfg", "a, next"}}, "/pack-next.zip");

  auto updated = sync_instance_files(client, next, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(updated.ok()) << updated.error();
  const std::string kept_line =
      "[WARN] [installer] event=linked_file_kept instance=quillon-rpg-light file=config/b.cfg reason=changed\n";
  const std::string logs = home.log_text();
  if (c.removed) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(config / "b.cfg")));
    EXPECT_EQ(logs.find("event=linked_file_kept"), std::string::npos) << logs;
  } else {
    EXPECT_EQ(testing::read_file(config / "b.cfg"), held);
    EXPECT_NE(logs.find(kept_line), std::string::npos) << logs;
    EXPECT_EQ(logs.find(kept_line), logs.rfind(kept_line)) << logs;  // one line
  }
  if (c.next_version) {
    EXPECT_EQ(testing::read_file(config / "a.cfg"), "a, next");
  }
  EXPECT_EQ(testing::read_file(config / "own.cfg"), "the player's own settings");
  EXPECT_EQ(fs::is_symlink(game / "config"), c.linked);
}

INSTANTIATE_TEST_SUITE_P(Rows, DroppedPackageFile, ::testing::ValuesIn(kDroppedFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An install state and a package record written before the checksums of the package's files were kept: the next
// sync of the unchanged package records them, read from its cached ZIP without writing its files again, and the
// sync after that can tell the file it placed behind the player's link.
TEST_F(PlayerFiles, AnOlderRecordGainsTheChecksumsAtTheNextSyncAndTheFileGoesWhenDropped) {
  const fs::path shared = home.root() / "shared-config";
  fs::create_directories(shared);
  fs::create_directories(game);
  fs::create_directory_symlink(shared, game / "config");
  instances::InstanceManifest release;
  add_package(release, server, "config", {{"a.cfg", "a"}, {"b.cfg", "the pack's b"}});
  auto placed = sync_instance_files(client, release, installation, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(placed.ok()) << placed.error();
  record_install_state(installation, placed.value(), Recorded::paths_only);
  const fs::path record = package_record_path(installation, "pack");
  ASSERT_EQ(write_package_record(record, release.packages[0], placed->packages[0].files), std::nullopt);
  struct stat before {};
  ASSERT_EQ(::stat((shared / "b.cfg").c_str(), &before), 0);

  auto again = sync_instance_files(client, release, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(again.ok()) << again.error();
  ASSERT_EQ(again->packages.size(), 1u);
  EXPECT_EQ(again->packages[0].action, PackageAction::unchanged);
  const WrittenChecksums expected{{"config/a.cfg", "sha256:" + files::sha256_hex("a")},
                                  {"config/b.cfg", "sha256:" + files::sha256_hex("the pack's b")}};
  EXPECT_EQ(again->packages[0].written_checksums, expected);
  EXPECT_NE(testing::read_file(record).find("\"written_checksums\": {\n    \"config/a.cfg\": \"" + expected.at("config/a.cfg")),
            std::string::npos)
      << testing::read_file(record);
  struct stat after {};
  ASSERT_EQ(::stat((shared / "b.cfg").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
  record_install_state(installation, again.value());

  auto dropped = sync_instance_files(client, {}, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(kit::listing(shared), "");
  EXPECT_EQ(home.log_text().find("event=linked_file_kept"), std::string::npos) << home.log_text();
}

// A player upgrades with config/ linked to a folder of theirs, and an install state and package record written
// before the checksums were kept. The package's next version drops b.cfg: it goes, as the release before would have
// removed it, and the player's own file beside it stays. The state that sync leads to records the checksums, so from
// then on a dropped file the player changed behind the link is kept.
TEST_F(PlayerFiles, AnOlderStateCountsItsPackageFilesAsWrittenOnce) {
  const fs::path shared = home.root() / "shared-config";
  fs::create_directories(shared);
  fs::create_directories(game);
  fs::create_directory_symlink(shared, game / "config");
  write_text(shared / "own.cfg", "the player's own settings");
  instances::InstanceManifest release;
  add_package(release, server, "config", {{"a.cfg", "a"}, {"b.cfg", "the pack's b"}});
  auto placed = sync_instance_files(client, release, installation, kInstallation, ManifestOrigin::elsewhere);
  ASSERT_TRUE(placed.ok()) << placed.error();
  record_install_state(installation, placed.value(), Recorded::paths_only);
  ASSERT_EQ(write_package_record(package_record_path(installation, "pack"), release.packages[0],
                                 placed->packages[0].files),
            std::nullopt);

  instances::InstanceManifest next;
  add_package(next, server, "config", {{"a.cfg", "a, next"}}, "/pack-next.zip");
  auto upgraded = sync_instance_files(client, next, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(upgraded.ok()) << upgraded.error();
  EXPECT_EQ(kit::listing(shared), "a.cfg file=a, next\nown.cfg file=the player's own settings\n");
  EXPECT_EQ(home.log_text().find("event=linked_file_kept"), std::string::npos) << home.log_text();
  ASSERT_EQ(upgraded->packages.size(), 1u);
  EXPECT_EQ(upgraded->packages[0].written_checksums,
            (WrittenChecksums{{"config/a.cfg", "sha256:" + files::sha256_hex("a, next")}}));
  record_install_state(installation, upgraded.value());

  write_text(shared / "a.cfg", "a, as the player tuned it");
  auto dropped = sync_instance_files(client, {}, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_TRUE(dropped.ok()) << dropped.error();
  EXPECT_EQ(kit::listing(shared), "a.cfg file=a, as the player tuned it\nown.cfg file=the player's own settings\n");
  const std::string kept =
      "[WARN] [installer] event=linked_file_kept instance=quillon-rpg-light file=config/a.cfg reason=changed\n";
  EXPECT_NE(home.log_text().find(kept), std::string::npos) << home.log_text();
}

// One way of reaching a folder the player linked that leads nowhere: a file the sync places there, a
// package it unpacks there, a stale file it removes there.
struct UnpluggedCase {
  const char* name;
  std::function<void(instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation)> arrange;
};

void PrintTo(const UnpluggedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<UnpluggedCase> kUnpluggedCases{
    {"manifest_file",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       manifest.files.push_back(served(server, "shaderpacks/s.zip", "shader"));
     }},
    {"package",
     [](instances::InstanceManifest& manifest, FakeHttpServer& server, const fs::path&) {
       add_package(manifest, server, "shaderpacks/pack", {{"s.zip", "shader"}});
     }},
    {"stale_file",
     [](instances::InstanceManifest&, FakeHttpServer&, const fs::path& installation) {
       write_text(installation / "install_state.json",
                  R"({"downloads":{"managed_files":[{"path":"shaderpacks/old.zip"}],"packages":[]}})");
     }},
};

class UnpluggedLink : public PlayerFiles, public ::testing::WithParamInterface<UnpluggedCase> {};

TEST_P(UnpluggedLink, FailsNamingTheLinkedFolderAndCreatesNothingWhereItLeads) {
  const fs::path unplugged = home.root() / "drive" / "shaderpacks";
  fs::create_directories(game);
  fs::create_directory_symlink(unplugged, game / "shaderpacks");
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "mods/a.jar", "a"));
  GetParam().arrange(manifest, server, installation);

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), std::string(files::kLinkLeadsNowhereText) + "shaderpacks");
  EXPECT_FALSE(fs::exists(home.root() / "drive"));
  EXPECT_TRUE(fs::is_symlink(game / "shaderpacks"));
}

INSTANTIATE_TEST_SUITE_P(Rows, UnpluggedLink, ::testing::ValuesIn(kUnpluggedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What a linked folder may hold at a manifest file's place

// A FIFO, a device or a huge file the player's linked "config" holds where the manifest places
// "config/a.txt" (declared with its size, or with 0 for an unknown size): never waited on, never read; the
// file replaces it, or the sync names the link that leads to no file.
struct OddFileCase {
  const char* name;
  std::function<void(const fs::path& at)> plant;
  bool size_declared;
  std::string answer;  // "<ok>" or the failure
};

void PrintTo(const OddFileCase& c, std::ostream* os) { *os << c.name; }

const std::string kNoFileLinkText = std::string(files::kFileLinkLeadsNowhereText) + "config/a.txt";

void make_fifo(const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }
void link_dev_zero(const fs::path& at) { fs::create_symlink("/dev/zero", at); }
void make_sparse(const fs::path& at) {
  write_text(at, "");
  ASSERT_EQ(::truncate(at.c_str(), 3LL << 30), 0);  // 3 GiB, above what any digest reads
}

const std::vector<OddFileCase> kOddFileCases{
    {"fifo", make_fifo, true, "<ok>"},
    {"fifo_of_unknown_size", make_fifo, false, "<ok>"},
    {"link_to_dev_zero", link_dev_zero, true, kNoFileLinkText},
    {"link_to_dev_zero_of_unknown_size", link_dev_zero, false, kNoFileLinkText},
    {"huge_sparse_file", make_sparse, true, "<ok>"},
    {"huge_sparse_file_of_unknown_size", make_sparse, false, "<ok>"},
};

class OddFileBehindALink : public PlayerFiles, public ::testing::WithParamInterface<OddFileCase> {};

TEST_P(OddFileBehindALink, IsNeverWaitedOnOrRead) {
  const OddFileCase& c = GetParam();
  const fs::path shared = home.root() / "shared-config";
  fs::create_directories(shared);
  fs::create_directories(game);
  fs::create_directory_symlink(shared, game / "config");
  c.plant(shared / "a.txt");
  instances::InstanceManifest manifest;
  manifest.files.push_back(served(server, "config/a.txt", "the pack's a"));
  if (!c.size_declared) manifest.files.back().size = 0;
  const std::string before = kit::listing(shared);
  const std::uint64_t hashed_before = files::bytes_hashed();

  auto outcome = sync_instance_files(client, manifest, installation, kInstallation, ManifestOrigin::elsewhere);

  EXPECT_EQ(outcome.ok() ? "<ok>" : outcome.error(), c.answer);
  if (c.answer == "<ok>") {
    // Only the downloaded file was read, once, to verify it before it took the odd file's place.
    EXPECT_EQ(files::bytes_hashed() - hashed_before, std::string("the pack's a").size());
    EXPECT_EQ(kit::listing(shared), "a.txt file=the pack's a\n");
  } else {
    EXPECT_EQ(files::bytes_hashed(), hashed_before);
    EXPECT_EQ(kit::listing(shared), before);
  }
  EXPECT_TRUE(fs::is_symlink(game / "config"));
}

INSTANTIATE_TEST_SUITE_P(Rows, OddFileBehindALink, ::testing::ValuesIn(kOddFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::sync::player_files_test
