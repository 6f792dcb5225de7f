// What the instance file sync may never do to a player's files: write through a link planted in the game
// folder, or delete or replace anything in the player's worlds and screenshots.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/player_links.h"
#include "fakes/temp_dir.h"
#include "fakes/zip_builder.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "net/http_client.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "sync/content_fetch.h"
#include "sync/file_sync.h"
#include "sync/package_zip.h"
#include "sync/sync_kit.h"

namespace quillon::sync {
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
  auto extracted = extract_package_zip(package, zip, game);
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

constexpr std::string_view kInstallation = "quillon-rpg-light";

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
                 const std::vector<testing::ZipEntry>& entries) {
  const std::string zip = testing::zip_bytes(entries);
  server.on("GET", "/pack.zip", ScriptedResponse{.body = zip, .content_type = "application/zip"});
  manifest.packages.push_back(
      {"pack", folder, "pack.zip", server.base_url() + "/pack.zip", zip.size(), "sha256:" + files::sha256_hex(zip)});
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

}  // namespace
}  // namespace quillon::sync
