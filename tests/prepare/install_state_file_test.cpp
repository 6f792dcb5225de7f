/*
 * Checks that the install state document, built from a manifest, the manifest's hash, three
 * metadata hashes, the download summary and a clock, renders to one exact JSON text, and that
 * writing it puts that text in install_state.json. golden_manifest and golden_downloads supply
 * inputs that touch each rendering rule. install_state_document combines them, install_state_text
 * renders the document, and write_install_state_file writes it into the instance folder. The fake
 * clock fixes prepared_at, so the expected text stays the same on every run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "prepare/install_state_file.h"

namespace quillon::prepare {
namespace {

instances::InstanceManifest golden_manifest() {
  instances::InstanceManifest manifest;
  manifest.instance_uuid = "quillon-rpg";
  manifest.minecraft_version = "1.20.1";
  // The loader " Fabric " renders as "fabric". The blank loader_version is replaced by the Fabric
  // loader version, which keeps its leading space: " 0.16.14".
  manifest.loader = " Fabric ";
  manifest.loader_version = "  ";
  manifest.fabric_loader_version = " 0.16.14";
  manifest.java_version = 17;
  return manifest;
}

InstallDownloads golden_downloads() {
  InstallDownloads downloads;
  downloads.asset_index = {"5", "/g/assets/indexes/5.json", 120, "aa11"};
  downloads.assets = AssetsSummary{true, 0, 0, 0, 0};
  // With no size and no checksum, the client jar renders "size": 0 and "sha1": null.
  downloads.client_jar = {"1.20.1", "/g/versions/1.20.1/1.20.1.jar", 0, std::nullopt};
  // plain sets only action, checksum and size, so its entry renders without "object", "path" or
  // "runtime". full copies it and adds all three.
  ManagedFileEntry plain;
  plain.action = "unchanged";
  plain.checksum = "sha1:ab";
  plain.size = 3;
  ManagedFileEntry full = plain;
  full.action = "downloaded";
  full.object = "obj";
  full.path = "mods/a.jar";
  full.runtime = true;
  downloads.managed_files = {plain, full};
  sync::PackageEntry package;
  package.id = "p";
  package.folder = "config";
  package.name = "p.zip";
  package.cache_path = "/c/p.zip";
  package.checksum = "sha256:00";
  package.size = 9;
  package.action = sync::PackageAction::extracted;
  package.files = {"config/a.txt"};
  // placed copies package and adds written checksums. Its files keep the given order (b before a),
  // while the written_checksums keys render sorted (a before b).
  sync::PackageEntry placed = package;
  placed.id = "q";
  placed.files = {"config/q/b.txt", "config/q/a.txt"};
  placed.written_checksums = sync::WrittenChecksums{{"config/q/b.txt", "sha256:bb"}, {"config/q/a.txt", "sha256:aa"}};
  downloads.packages = {package, placed};
  return downloads;
}

// Every rule of the file in one document: keys in byte order at every level, "sha1" null and "size" 0 for
// a client jar that declares neither, no "written_checksums" for a package entry without them, "[]" for no libraries, no "object"/"path"/"runtime" for a managed file
// without them, the effective loader version and the normalised loader, "+00:00", no final line feed.
TEST(InstallStateFile, GoldenText) {
  testing::FakeClock clock;
  // The three metadata hashes map by position, 1 to loader_profile_sha256, 2 to
  // minecraft_version_sha256 and 3 to version_manifest_v2_sha256, so the list's order matters.
  const auto document = install_state_document(golden_manifest(), std::string(64, 'f'),
                                               {"1" + std::string(63, '0'), "2" + std::string(63, '0'),
                                                "3" + std::string(63, '0')},
                                               golden_downloads(), clock);
  const std::string expected = R"({
  "downloads": {
    "asset_index": {
      "id": "5",
      "path": "/g/assets/indexes/5.json",
      "sha1": "aa11",
      "size": 120
    },
    "assets": {
      "complete": true,
      "downloaded": 0,
      "object_count": 0,
      "size": 0,
      "skipped": 0
    },
    "client_jar": {
      "id": "1.20.1",
      "path": "/g/versions/1.20.1/1.20.1.jar",
      "sha1": null,
      "size": 0
    },
    "libraries": [],
    "managed_files": [
      {
        "action": "unchanged",
        "checksum": "sha1:ab",
        "size": 3
      },
      {
        "action": "downloaded",
        "checksum": "sha1:ab",
        "object": "obj",
        "path": "mods/a.jar",
        "runtime": true,
        "size": 3
      }
    ],
    "packages": [
      {
        "action": "extracted",
        "cache_path": "/c/p.zip",
        "checksum": "sha256:00",
        "files": [
          "config/a.txt"
        ],
        "folder": "config",
        "id": "p",
        "name": "p.zip",
        "size": 9
      },
      {
        "action": "extracted",
        "cache_path": "/c/p.zip",
        "checksum": "sha256:00",
        "files": [
          "config/q/b.txt",
          "config/q/a.txt"
        ],
        "folder": "config",
        "id": "q",
        "name": "p.zip",
        "size": 9,
        "written_checksums": {
          "config/q/a.txt": "sha256:aa",
          "config/q/b.txt": "sha256:bb"
        }
      }
    ]
  },
  "fabric_loader_version": " 0.16.14",
  "instance_uuid": "quillon-rpg",
  "java_version": 17,
  "loader": "fabric",
  "loader_version": " 0.16.14",
  "manifest_sha256": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  "metadata": {
    "loader_profile_sha256": "1000000000000000000000000000000000000000000000000000000000000000",
    "minecraft_version_sha256": "2000000000000000000000000000000000000000000000000000000000000000",
    "version_manifest_v2_sha256": "3000000000000000000000000000000000000000000000000000000000000000"
  },
  "minecraft_version": "1.20.1",
  "prepared_at": "2025-03-01T09:05:00+00:00"
})";
  EXPECT_EQ(install_state_text(document), expected);
}

TEST(InstallStateFile, WrittenWholeBesideTheInstanceFolders) {
  testing::TempClientHome home;  // the database lock's folder
  testing::TempDir instance;
  testing::FakeClock clock;
  // A short manifest hash and no metadata hashes are still written without error, so the writer
  // does not check hash lengths.
  auto document = install_state_document(golden_manifest(), "x", {}, golden_downloads(), clock);
  ASSERT_EQ(write_install_state_file(instance.path(), document), std::nullopt);
  EXPECT_EQ(testing::read_file(instance / "install_state.json"), install_state_text(document));

  // Writing a changed document again must replace the file's whole text, not add to it.
  document.minecraft_version = "1.21";
  ASSERT_EQ(write_install_state_file(instance.path(), document), std::nullopt);
  EXPECT_EQ(testing::read_file(instance / "install_state.json"), install_state_text(document));
  // Only the document itself: no temporary file is left beside it.
  std::size_t files = 0;
  // Every entry counts, folders included, so a count of one also means no folder was created
  // beside the document.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(instance.path())) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace quillon::prepare
