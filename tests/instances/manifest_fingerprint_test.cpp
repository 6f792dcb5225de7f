/*
 * Pins down compute_manifest_sha256, which hashes the text canonical_manifest_text builds from an
 * InstanceManifest. Parameterized rows apply one change to a fully populated manifest and state
 * whether the fingerprint must stay the same. The rows show which fields are left out, such as
 * URLs, file provenance and the server address, which list orders are sorted away, and how
 * checksums, paths and loader names are normalized. A golden test fixes the exact canonical JSON,
 * and refusal rows fix the error text for invalid file and folder paths. The last fixture covers
 * save_packwiz_base_url, which writes or removes "packwiz.base-url" in a given folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "backend_support.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "instances/manifest_fingerprint.h"

namespace quillon::instances::manifest_fingerprint_test {
namespace {

using quillon::testing::read_file;
using test::PrintTo;
using test::row_name;

// 64 hex characters, the length of a SHA-256 hex digest; kDigestUpper differs only in letter case.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kDigestUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// A manifest with two entries in every list and every optional value set.
InstanceManifest fingerprinted_manifest() {
  InstanceManifest m;
  m.instance_uuid = "quillon-rpg";
  m.edition = InstanceEdition::Full;
  m.motor_quillon_enabled = true;
  // The motor checksum carries a "sha256:" prefix so that the "motor checksum bare" row can strip
  // it.
  m.motor_quillon = MotorQuillonManifest{"https://cdn.example/motor.jar", "sha256:" + kDigest, "1.2"};
  m.release_id = "r1";
  m.release_version = 7;
  m.release_checksum = "abc";
  m.minecraft_version = "1.21.1";
  m.loader = "fabric";
  m.loader_version = "0.16.14";
  m.fabric_loader_version = "0.16.10";
  m.java_version = 21;
  m.memory_mb = 4096;
  m.min_ram_mb = 2048;
  m.server_address = "play.example:25565";
  m.packwiz_base_url = "https://pack.example/";
  m.resource_policies = {{"mods", ResourcePolicyMode::Strict}, {"config", ResourcePolicyMode::Merge}};
  m.launch_args = {"--a", "--b"};
  m.directories = {{"mods"}, {"config"}};
  // Each list is placed out of its sorted order (b before a, 2 before 1), so the reorder rows test
  // the canonical sort and not an order that happens to match already.
  m.files = {ManifestFile{"mods/b.jar", "https://cdn.example/b", 2, kDigest, "modrinth", "p", "f", {{{"sha1", "x"}}}},
             ManifestFile{"mods/a.jar", "https://cdn.example/a", 1, kDigest, std::nullopt, std::nullopt,
                          std::nullopt, std::nullopt}};
  m.packages = {ManifestPackage{"pk2", "resourcepacks", "Two", "https://cdn.example/2", 2, kDigest},
                ManifestPackage{"pk1", "resourcepacks", "One", "https://cdn.example/1", 1, kDigest}};
  // lib2 keeps a "sha256:" prefix and lib1 has none; the "library checksum without prefix" row
  // relies on this to show that library checksums are not normalized.
  m.libraries = {ManifestLibrary{"lib2", "libraries/l2.jar", "https://cdn.example/l2", 2, "sha256:" + kDigest},
                 ManifestLibrary{"lib1", "libraries/l1.jar", "https://cdn.example/l1", 1, kDigest}};
  m.assets = {ManifestAsset{"as2", "assets/b.png", "https://cdn.example/b.png", 2, kDigest},
              ManifestAsset{"as1", "assets/a.png", "https://cdn.example/a.png", 1, kDigest}};
  return m;
}

// On failure, EXPECT_TRUE records it and the helper returns "", so the comparison that follows
// still runs.
std::string fingerprint(const InstanceManifest& m) {
  auto digest = compute_manifest_sha256(m);
  EXPECT_TRUE(digest.ok()) << digest.error();
  return digest.ok() ? digest.value() : "";
}

// ---- which changes count -----------------------------------------------------------------------------

struct ChangeRow {
  std::string name;
  std::function<void(InstanceManifest&)> change;
  // True means the change must leave the fingerprint unchanged; false means it must alter it.
  bool same;  // the fingerprint stays
};

class Fingerprint : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(Fingerprint, CountsOnlyWhatTheInstallationDependsOn) {
  const InstanceManifest base = fingerprinted_manifest();
  InstanceManifest changed = base;
  GetParam().change(changed);
  // Guards each row: a change that did nothing would make a "same" row pass without testing
  // anything.
  ASSERT_NE(changed, base) << "the row changes nothing";
  if (GetParam().same) EXPECT_EQ(fingerprint(changed), fingerprint(base));
  else EXPECT_NE(fingerprint(changed), fingerprint(base));
}

template <class T>
void reverse(std::vector<T>& v) {
  std::reverse(v.begin(), v.end());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Fingerprint,
    ::testing::Values(
        ChangeRow{"folders reordered", [](auto& m) { reverse(m.directories); }, true},
        ChangeRow{"files reordered", [](auto& m) { reverse(m.files); }, true},
        ChangeRow{"packages reordered", [](auto& m) { reverse(m.packages); }, true},
        ChangeRow{"libraries reordered", [](auto& m) { reverse(m.libraries); }, true},
        ChangeRow{"assets reordered", [](auto& m) { reverse(m.assets); }, true},
        ChangeRow{"launch args reordered", [](auto& m) { reverse(m.launch_args); }, false},
        ChangeRow{"policy mode", [](auto& m) { m.resource_policies["mods"] = ResourcePolicyMode::Ignore; }, false},
        ChangeRow{"file url", [](auto& m) { m.files[0].url = "https://other/"; }, true},
        ChangeRow{"package url", [](auto& m) { m.packages[0].url = "https://other/"; }, true},
        ChangeRow{"library url", [](auto& m) { m.libraries[0].url = "https://other/"; }, true},
        ChangeRow{"asset url", [](auto& m) { m.assets[0].url = "https://other/"; }, true},
        ChangeRow{"file source", [](auto& m) { m.files[0].source = "curseforge"; }, true},
        ChangeRow{"file project and file ids",
                  [](auto& m) {
                    m.files[0].project_id = "q";
                    m.files[0].file_id = std::nullopt;
                  },
                  true},
        ChangeRow{"file hashes", [](auto& m) { m.files[0].hashes = std::nullopt; }, true},
        ChangeRow{"server address", [](auto& m) { m.server_address = std::nullopt; }, true},
        ChangeRow{"file checksum with prefix", [](auto& m) { m.files[0].checksum = "SHA256:" + kDigest; }, true},
        ChangeRow{"file checksum with blanks", [](auto& m) { m.files[0].checksum = "  " + kDigest + "\t"; }, true},
        ChangeRow{"package checksum with prefix", [](auto& m) { m.packages[0].checksum = "sha256:" + kDigest; }, true},
        ChangeRow{"motor checksum bare", [](auto& m) { m.motor_quillon->sha256 = kDigest; }, true},
        ChangeRow{"file checksum upper case", [](auto& m) { m.files[0].checksum = kDigestUpper; }, false},
        ChangeRow{"file checksum of another length", [](auto& m) { m.files[0].checksum = "sha256:" + kDigest + "0"; },
                  false},
        ChangeRow{"library checksum without prefix", [](auto& m) { m.libraries[0].checksum = kDigest; }, false},
        ChangeRow{"asset checksum with prefix", [](auto& m) { m.assets[0].checksum = "sha256:" + kDigest; }, false},
        ChangeRow{"file path with backslash", [](auto& m) { m.files[0].path = "mods\\b.jar"; }, true},
        ChangeRow{"folder path with backslash", [](auto& m) { m.directories[0].path = "mods\\"; }, false},
        ChangeRow{"library path with backslash", [](auto& m) { m.libraries[0].path = "libraries\\l2.jar"; }, false},
        ChangeRow{"file size", [](auto& m) { m.files[0].size = 3; }, false},
        ChangeRow{"loader Fabric in capitals", [](auto& m) { m.loader = " FABRIC "; }, true},
        ChangeRow{"unknown loader counts as fabric", [](auto& m) { m.loader = "rift"; }, true},
        ChangeRow{"empty loader counts as fabric", [](auto& m) { m.loader = ""; }, true},
        ChangeRow{"loader neoforge", [](auto& m) { m.loader = "neoforge"; }, false},
        ChangeRow{"loader version with blanks", [](auto& m) { m.loader_version = " 0.16.14\n"; }, true},
        ChangeRow{"edition", [](auto& m) { m.edition = InstanceEdition::Light; }, false},
        ChangeRow{"packwiz base url", [](auto& m) { m.packwiz_base_url = std::nullopt; }, false},
        ChangeRow{"min ram", [](auto& m) { m.min_ram_mb = std::nullopt; }, false},
        ChangeRow{"release version", [](auto& m) { m.release_version = 8; }, false},
        ChangeRow{"motor url", [](auto& m) { m.motor_quillon->url = "https://other/"; }, false}),
    [](const auto& info) { return row_name(info.param.name); });

// A blank loader version falls back to fabric_loader_version, so "  " with fabric_loader_version
// "21.1.5" fingerprints the same as an explicit "21.1.5". The loader is trimmed and lower-cased as
// well.
TEST(FingerprintLoader, BlanksAroundNeoForgeAndABlankLoaderVersion) {
  InstanceManifest a = fingerprinted_manifest();
  a.loader = " NeoForge ";
  a.loader_version = "  ";
  a.fabric_loader_version = "21.1.5";
  InstanceManifest b = fingerprinted_manifest();
  b.loader = "neoforge";
  b.loader_version = "21.1.5";
  b.fabric_loader_version = "21.1.5";
  EXPECT_EQ(fingerprint(a), fingerprint(b));
  EXPECT_EQ(normalize_loader_name("Quilt"), "quilt");
  EXPECT_EQ(normalize_loader_name("forge "), "forge");
  // "neo forge" is not a known name once lower-cased, so it falls back to fabric.
  EXPECT_EQ(normalize_loader_name("neo forge"), "fabric");
}

TEST(FingerprintOrder, EqualKeysKeepTheirManifestOrder) {
  InstanceManifest m = fingerprinted_manifest();
  // Both paths normalize to "mods/x.jar", which makes their sort keys equal.
  m.files = {ManifestFile{"mods/x.jar", "", 1, "first", {}, {}, {}, {}},
             ManifestFile{"mods\\x.jar", "", 2, "second", {}, {}, {}, {}}};
  InstanceManifest swapped = m;
  reverse(swapped.files);
  const auto text = canonical_manifest_text(m);
  ASSERT_TRUE(text.ok()) << text.error();
  // The canonical text keeps "first" before "second" as the manifest lists them, so the sort is
  // stable on equal paths.
  EXPECT_NE(text.value().find(R"("files":[{"checksum":"first","path":"mods/x.jar","size":1},)"
                              R"({"checksum":"second","path":"mods/x.jar","size":2}])"),
            std::string::npos)
      << text.value();
  // Swapping the two entries therefore changes the text and the fingerprint.
  EXPECT_NE(fingerprint(swapped), fingerprint(m));
}

TEST(FingerprintOrder, PolicyMapsInAnyIterationOrder) {
  InstanceManifest a = fingerprinted_manifest();
  a.resource_policies.clear();
  for (const char* folder : {"mods", "config", "resourcepacks", "shaderpacks", "saves", "z", "a"}) {
    a.resource_policies[folder] = ResourcePolicyMode::Merge;
  }
  InstanceManifest b = a;
  // A new bucket count changes the unordered_map iteration order; the ASSERT_NE below proves it
  // did, so the fingerprint must come from policies sorted by folder.
  b.resource_policies.rehash(211);
  std::vector<std::string> order_a, order_b;
  for (const auto& entry : a.resource_policies) order_a.push_back(entry.first);
  for (const auto& entry : b.resource_policies) order_b.push_back(entry.first);
  ASSERT_NE(order_a, order_b) << "the two maps iterate alike; the test shows nothing";
  EXPECT_EQ(fingerprint(a), fingerprint(b));
}

// ---- the canonical text -------------------------------------------------------------------------------

TEST(CanonicalText, GoldenTextOfASmallManifest) {
  InstanceManifest m;
  m.instance_uuid = "a\x01/\"b\\\x1f\t\b\f\n\r\xc3\xb1";
  m.minecraft_version = "1.21.1";
  m.loader = "Forge";
  m.fabric_loader_version = "0.16.10";
  m.java_version = 17;
  m.memory_mb = 3072;
  m.resource_policies = {{"shaderpacks", ResourcePolicyMode::Ignore}, {"mods", ResourcePolicyMode::Strict}};
  m.launch_args = {"--z", "--a"};
  m.directories = {{"z"}, {"a\\b"}, {"a"}};
  // The first checksum has surrounding blanks, an upper-case prefix and upper-case hex; the golden
  // text shows it trimmed and stripped, with the hex still in upper case. "sha1:abc" is left as
  // written.
  m.files = {ManifestFile{"mods\\b.jar", "u", 5, " SHA256:" + kDigestUpper + " ", {}, {}, {}, {}},
             ManifestFile{"mods/a.jar", "u", 4, "sha1:abc", {}, {}, {}, {}}};
  m.libraries = {ManifestLibrary{"l", "libraries\\l.jar", "u", 9, "sha256:" + kDigest}};

  // Keys appear in alphabetical order, absent optionals are written as null, and folders are
  // sorted and use "/". Files are sorted by normalized path. The library keeps its backslash and
  // prefix. Policies become an array sorted by folder. URLs and the server address appear nowhere.
  const std::string golden =
      R"({"assets":[],"directories":["a","a/b","z"],"edition":null,"fabric_loader_version":"0.16.10",)"
      R"("files":[{"checksum":"sha1:abc","path":"mods/a.jar","size":4},)"
      R"({"checksum":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF","path":"mods/b.jar","size":5}],)"
      "\"instance_uuid\":\"a\\u0001/\\\"b\\\\\\u001f\\t\\b\\f\\n\\r\xc3\xb1\","
      R"("java_version":17,"launch_args":["--z","--a"],)"
      R"("libraries":[{"checksum":"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
      R"("id":"l","path":"libraries\\l.jar","size":9}],)"
      R"("loader":"forge","loader_version":"0.16.10","memory_mb":3072,"min_ram_mb":null,)"
      R"("minecraft_version":"1.21.1","motor_quillon":null,"motor_quillon_enabled":false,"packages":[],)"
      R"("packwiz_base_url":null,"release_checksum":null,"release_id":null,"release_version":null,)"
      R"("resource_policies":[{"folder":"mods","mode":"strict"},{"folder":"shaderpacks","mode":"ignore"}]})";
  const auto text = canonical_manifest_text(m);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), golden);
  // The fingerprint is the SHA-256 hex of exactly this canonical text.
  EXPECT_EQ(compute_manifest_sha256(m).value(), files::sha256_hex(golden));
  // The digest of the golden text, computed apart from the program.
  EXPECT_EQ(files::sha256_hex(golden), "e412e6bdfba1571b241b812e8bafd917b8eac8270ea72f01487c23b350918162");
}

struct RefusalRow {
  std::string name;
  std::function<void(InstanceManifest&)> change;
  std::string error;
};

class FingerprintRefusal : public ::testing::TestWithParam<RefusalRow> {};

// Invalid paths come back as an error naming the raw path as the manifest holds it, before any
// trimming or backslash conversion.
TEST_P(FingerprintRefusal, NamesTheFirstBadPathAsTheManifestHoldsIt) {
  InstanceManifest m = fingerprinted_manifest();
  GetParam().change(m);
  const auto digest = compute_manifest_sha256(m);
  ASSERT_FALSE(digest.ok());
  EXPECT_EQ(digest.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FingerprintRefusal,
    ::testing::Values(
        RefusalRow{"file with a drive", [](auto& m) { m.files[1].path = "C:x.jar"; },
                   "path de manifest invalido: C:x.jar"},
        RefusalRow{"file from the root", [](auto& m) { m.files[0].path = "/a"; }, "path de manifest invalido: /a"},
        RefusalRow{"file from a backslash", [](auto& m) { m.files[0].path = "\\a"; }, "path de manifest invalido: \\a"},
        RefusalRow{"blank folder", [](auto& m) { m.directories[1].path = " \t"; },
                   "path de manifest invalido:  \t"},
        RefusalRow{"empty folder", [](auto& m) { m.directories[0].path = ""; }, "path de manifest invalido: "},
        RefusalRow{"first file in manifest order",
                   [](auto& m) {
                     m.files[0].path = "z:1";
                     m.files[1].path = "/a";
                   },
                   "path de manifest invalido: z:1"},
        RefusalRow{"folders before files",
                   [](auto& m) {
                     m.files[0].path = "/a";
                     m.directories[1].path = "c:";
                   },
                   "path de manifest invalido: c:"}),
    [](const auto& info) { return row_name(info.param.name); });

// Library and asset paths go through no path check, so even an empty or absolute one is accepted.
TEST(FingerprintRefusal, LibraryAndAssetPathsAreNeverRefused) {
  InstanceManifest m = fingerprinted_manifest();
  m.libraries[0].path = "/abs:lib";
  m.assets[0].path = "";
  EXPECT_TRUE(compute_manifest_sha256(m).ok());
}

// ---- the packwiz base file ----------------------------------------------------------------------------

class PackwizBase : public ::testing::Test {
 protected:
  // The file save_packwiz_base_url writes inside the folder it is given.
  std::filesystem::path file() const { return dir.path() / "packwiz.base-url"; }
  void write(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  quillon::testing::TempDir dir;
};

TEST_F(PackwizBase, StoresTheTrimmedUrlWithoutLineEnd) {
  // The URL is trimmed and stored without a trailing newline; a second save overwrites the first.
  EXPECT_EQ(save_packwiz_base_url(dir.path(), " https://pack.example/p/ \n"), std::nullopt);
  EXPECT_EQ(read_file(file()), "https://pack.example/p/");
  EXPECT_EQ(save_packwiz_base_url(dir.path(), "https://other.example"), std::nullopt);
  EXPECT_EQ(read_file(file()), "https://other.example");
}

// Absent, empty and blank values all remove the file, and removing a file that is already gone
// still succeeds.
TEST_F(PackwizBase, NoUrlOrABlankOneRemovesTheFile) {
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>(" \t ")}) {
    write("https://old.example");
    EXPECT_EQ(save_packwiz_base_url(dir.path(), none), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Nothing there: nothing to do.
    EXPECT_EQ(save_packwiz_base_url(dir.path(), none), std::nullopt);
  }
}

// Saving into a missing folder fails with a prefixed system message and creates nothing; clearing
// in that folder succeeds, since there is no file to remove.
TEST_F(PackwizBase, DoesNotCreateTheFolder) {
  const auto missing = dir.path() / "metadata";
  const auto saved = save_packwiz_base_url(missing, "https://pack.example");
  EXPECT_EQ(saved, "no se pudo guardar base Packwiz: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(save_packwiz_base_url(missing, std::nullopt), std::nullopt);
}

// A directory at the file's path cannot be removed; the error carries the system message, and the
// directory stays.
TEST_F(PackwizBase, AFolderInThePlaceOfTheFileCannotBeCleared) {
  std::filesystem::create_directory(file());
  EXPECT_EQ(save_packwiz_base_url(dir.path(), std::nullopt), "no se pudo limpiar base Packwiz: Is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

}  // namespace
}  // namespace quillon::instances::manifest_fingerprint_test
