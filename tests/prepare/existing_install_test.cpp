/*
 * Tests the check that decides whether an instance folder already holds a finished installation
 * for a given manifest, and the helpers that check relies on. `Installation` lays out a temporary
 * client home with metadata documents, shared jars, one managed file, one package and an install
 * state. Each `Row` changes that layout before `finish` writes the state and metadata, and the
 * parameterized test compares the result of `check_existing_install` with complete, incomplete or
 * error. Separate tests cover when the verification index is written, how `write_prepared_file`
 * replaces files and words its errors, agreement between `inside_relative_text` and
 * `resolve_inside_instance`, and `library_paths_exist`.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/digest.h"
#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "game_folder.h"
#include "instances/manifest_fingerprint.h"
#include "instances/safe_path.h"
#include "prepare/existing_install.h"
#include "prepare/maven.h"

namespace quillon::prepare::existing_install_test {
namespace {

namespace fs = std::filesystem;
using test::loopback_options;
using test::row_name;
using test::write_text;
namespace qt = quillon::testing;

// A complete installation: metadata documents, a client jar and one library in a shared folder, one managed
// file, one package with its files, and the install state that lists them. A row changes one thing before
// `finish` writes the state (with the fingerprint of the manifest as the row left it) and the metadata.
struct Installation {
  // Builds the baseline that the "complete" row expects to pass unchanged. Every path the state
  // names is written here, so a row only has to remove or alter one thing.
  Installation() {
    manifest.instance_uuid = "inst";
    manifest.minecraft_version = "1.20.1";
    manifest.loader = "fabric";
    manifest.loader_version = "0.16.14";
    // Shaderpacks are ignored, so the "ignored folder" row can add a package there that has no
    // state entry and still pass. Mods are merged.
    manifest.resource_policies = {{"shaderpacks", instances::ResourcePolicyMode::Ignore},
                                  {"mods", instances::ResourcePolicyMode::Merge}};
    // The manifest checksum and size are computed from the same bytes that go to disk, so the
    // managed file matches until a row rewrites it.
    const std::string mod = "mod bytes";
    instances::ManifestFile file;
    file.path = "mods/a.jar";
    file.size = mod.size();
    file.checksum = "sha1:" + digest_hex(DigestAlgorithm::Sha1, mod);
    manifest.files.push_back(file);
    write_text(instance / "game" / "mods" / "a.jar", mod);
    // The manifest uses upper-case hex digits while the state below uses lower case. The baseline
    // passing therefore shows that package checksums are compared regardless of case.
    manifest.packages.push_back({"pk", "config/pk", "pk.zip", "", 3, "sha256:" + std::string(64, 'A')});
    write_text(instance / "game" / "config" / "pk" / "a.txt", "a");

    write_text(shared / "client.jar", "jar");
    write_text(shared / "lib.jar", "lib");
    // Library and client jar paths are absolute and point into a temporary folder outside the
    // instance.
    state["downloads"]["client_jar"]["path"] = (shared / "client.jar").string();
    state["downloads"]["libraries"] = nlohmann::json::array({{{"id", "org:lib:1"}, {"path", (shared / "lib.jar").string()}}});
    // This must be the JSON boolean true: the "complete as text" row stores the string "true" and
    // expects incomplete.
    state["downloads"]["assets"]["complete"] = true;
    state["downloads"]["packages"] =
        nlohmann::json::array({{{"id", "pk"}, {"checksum", "sha256:" + std::string(64, 'a')}, {"files", {"config/pk/a.txt"}}}});
  }

  // Runs after the row's change, so the fingerprint describes the manifest as the row left it.
  void finish() {
    auto fingerprint = instances::compute_manifest_sha256(manifest);
    // A fingerprint is stored only when the row set none, which lets "other manifest" keep its own
    // value. When the fingerprint fails, nothing is stored, and that row expects an error from the
    // check itself.
    if (fingerprint.ok() && !state.contains("manifest_sha256")) state["manifest_sha256"] = *fingerprint;
    const fs::path metadata = instance / "metadata";
    write_text(metadata / "version_manifest_v2.json", "{}");
    // The version document name is derived from the manifest's Minecraft version, for example
    // `minecraft-1.20.1.json`.
    if (write_version_document) write_text(metadata / ("minecraft-" + manifest.minecraft_version + ".json"), "{}");
    // The loader profile name follows the normalized loader and its effective version, so the
    // NeoForge rows get a profile file of their own and fail only on the library.
    write_text(metadata / loader_profile_file_name(instances::normalize_loader_name(manifest.loader),
                                                   manifest.minecraft_version,
                                                   instances::effective_loader_version(manifest)),
               "{}");
    // Raw `state_text` takes precedence over the JSON state. With `write_state` false and no text,
    // no state file exists at all.
    if (state_text) write_text(instance / "install_state.json", *state_text);
    else if (write_state) write_text(instance / "install_state.json", state.dump(2));
  }

  void use_neoforge() {
    manifest.loader = "neoforge";
    manifest.loader_version = "21.1.77";
  }
  // Writes the jar before recording it, so the new entry passes the existence check.
  void add_library(const std::string& id) {
    write_text(shared / (id + ".jar"), "x");
    state["downloads"]["libraries"].push_back({{"id", id}, {"path", (shared / (id + ".jar")).string()}});
  }

  // The temporary client home owns the instance folder, and `instance` is derived from its root.
  qt::TempClientHome home;
  qt::TempDir shared_dir;
  const fs::path instance = home.root() / "instances" / "inst";
  const fs::path shared = shared_dir.path();
  instances::InstanceManifest manifest;
  nlohmann::json state;
  bool write_state = true;
  bool write_version_document = true;
  std::optional<std::string> state_text;
};

// `error` means the check could not answer, not that the installation is incomplete.
enum class Answer { complete, incomplete, error };

struct Row {
  std::string name;
  std::function<void(Installation&)> change;
  Answer answer;
};

class CheckExistingInstall : public ::testing::TestWithParam<Row> {};

TEST_P(CheckExistingInstall, Answers) {
  Installation installation;
  // The change is applied before `finish`, so edits to the manifest also reach the stored
  // fingerprint and the metadata file names.
  GetParam().change(installation);
  installation.finish();
  const auto answer = check_existing_install(installation.instance, installation.manifest);
  switch (GetParam().answer) {
    case Answer::complete:
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_TRUE(*answer);
      break;
    case Answer::incomplete:
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_FALSE(*answer);
      break;
    case Answer::error:
      EXPECT_FALSE(answer.ok());
      break;
  }
}

// Each row differs from the baseline in exactly one respect, so the expected answer names which
// condition the check enforces.
const Row kRows[] = {
    {"complete", [](Installation&) {}, Answer::complete},
    {"no install state", [](Installation& i) { i.write_state = false; }, Answer::incomplete},
    // A damaged document is no complete installation: the next preparation writes it again.
    {"install state not JSON", [](Installation& i) { i.state_text = "{\"downloads\": "; }, Answer::incomplete},
    {"other manifest", [](Installation& i) { i.state["manifest_sha256"] = std::string(64, '0'); }, Answer::incomplete},
    {"fingerprint refused", [](Installation& i) { i.manifest.directories.push_back({"c:/x"}); }, Answer::error},
    {"version document missing", [](Installation& i) { i.write_version_document = false; }, Answer::incomplete},
    {"client jar missing", [](Installation& i) { fs::remove(i.shared / "client.jar"); }, Answer::incomplete},
    {"empty libraries", [](Installation& i) { i.state["downloads"]["libraries"] = nlohmann::json::array(); },
     Answer::incomplete},
    {"library missing", [](Installation& i) { fs::remove(i.shared / "lib.jar"); }, Answer::incomplete},
    {"neoforge without its client library", [](Installation& i) { i.use_neoforge(); }, Answer::incomplete},
    {"neoforge with its client library",
     [](Installation& i) {
       // NeoForge needs a library whose coordinate carries the loader version and the `client`
       // classifier. Forge is not held to this, as the row after shows.
       i.use_neoforge();
       i.add_library("net.neoforged:neoforge:21.1.77:client");
     },
     Answer::complete},
    {"forge without a patched client library", [](Installation& i) { i.manifest.loader = "forge"; }, Answer::complete},
    {"complete as text", [](Installation& i) { i.state["downloads"]["assets"]["complete"] = "true"; },
     Answer::incomplete},
    {"managed file changed", [](Installation& i) { write_text(i.instance / "game" / "mods" / "a.jar", "other"); },
     Answer::incomplete},
    {"package in an ignored folder is not looked up",
     [](Installation& i) { i.manifest.packages.push_back({"shaders", "shaderpacks/s", "s.zip", "", 1, "sha256:00"}); },
     Answer::complete},
    {"package checksum differs only in case",
     [](Installation& i) { i.state["downloads"]["packages"][0]["checksum"] = "SHA256:" + std::string(64, 'a'); },
     Answer::complete},
    {"package checksum differs", [](Installation& i) { i.manifest.packages[0].checksum = "sha256:" + std::string(64, 'b'); },
     Answer::incomplete},
    {"package files empty", [](Installation& i) { i.state["downloads"]["packages"][0]["files"] = nlohmann::json::array(); },
     Answer::incomplete},
    {"package file leaves the game folder",
     [](Installation& i) {
       // The outside file exists, so the incomplete answer comes from refusing the `..` path, not
       // from a missing file.
       write_text(i.instance / "outside.txt", "x");
       i.state["downloads"]["packages"][0]["files"] = {"../outside.txt"};
     },
     Answer::incomplete},
    {"package file missing", [](Installation& i) { fs::remove(i.instance / "game" / "config" / "pk" / "a.txt"); },
     Answer::incomplete},
};

INSTANTIATE_TEST_SUITE_P(Rows, CheckExistingInstall, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return row_name(info.param.name); });

// A check that ends early on a missing state must not write `verification-index.json`. Only the
// full check of a complete installation writes it.
TEST(CheckExistingInstallIndex, WrittenOnlyOnceTheCheapTestsPass) {
  {
    Installation missing;
    missing.write_state = false;
    missing.finish();
    ASSERT_TRUE(check_existing_install(missing.instance, missing.manifest).ok());
    EXPECT_FALSE(fs::exists(missing.instance / "verification-index.json"));
  }
  Installation complete;
  complete.finish();
  ASSERT_TRUE(*check_existing_install(complete.instance, complete.manifest));
  EXPECT_TRUE(fs::exists(complete.instance / "verification-index.json"));
}

// `write_prepared_file` returns nullopt on success and otherwise an error text that names the
// label and the target path. Missing parent folders are created on the first call.
TEST(WritePreparedFile, ReplacesTheWholeFileAndNamesTheLabelOnFailure) {
  qt::TempDir dir;
  const fs::path target = dir / "a" / "b" / "doc.json";
  ASSERT_EQ(write_prepared_file(target, "first", "perfil de loader"), std::nullopt);
  ::chmod(target.c_str(), 0444);  // a file its owner cannot write is still replaced
  ASSERT_EQ(write_prepared_file(target, "second", "perfil de loader"), std::nullopt);
  EXPECT_EQ(qt::read_file(target), "second");

  // A regular file stands where a parent folder must be created, so folder creation fails and the
  // "crear carpeta" text is returned.
  write_text(dir / "file", "x");
  const auto folder = write_prepared_file(dir / "file" / "doc.json", "x", "manifest de versiones");
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->starts_with("no se pudo crear carpeta para manifest de versiones " +
                                  (dir / "file" / "doc.json").string() + ": "))
      << *folder;

  // A non-empty directory occupies the target path, so writing there fails after the temporary
  // file has been made.
  fs::create_directories(dir / "taken" / "doc.json" / "inner");
  const auto write = write_prepared_file(dir / "taken" / "doc.json", "x", "version de Minecraft");
  ASSERT_TRUE(write.has_value());
  EXPECT_TRUE(write->starts_with("no se pudo escribir version de Minecraft " + (dir / "taken" / "doc.json").string() +
                                 ": "))
      << *write;
  // Nothing but the folder that was there: the temporary file is gone.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "taken")) ++entries;
  EXPECT_EQ(entries, 1u);
}

// The package files are checked on their text and looked up below the opened game folder: the text check
// must refuse what resolve_inside_instance refuses, and name the same file when it accepts.
class InsideRelativeText : public ::testing::TestWithParam<std::string> {};

// The base folder is never created, so both functions work on the text alone.
TEST_P(InsideRelativeText, AgreesWithResolveInsideInstance) {
  const fs::path base = "/base/game";
  const auto resolved = instances::resolve_inside_instance(base, GetParam());
  std::string relative;
  const bool inside = inside_relative_text(GetParam(), relative);
  ASSERT_EQ(inside, resolved.ok());
  if (inside) {
    EXPECT_EQ(base / relative, *resolved.path);
    // The relative form uses forward slashes only, even when the input used backslashes.
    EXPECT_EQ(relative.find('\\'), std::string::npos);
  }
}

// The inputs cover backslash separators, drive letters, UNC and absolute paths, alternate-stream
// colons, an embedded NUL and dot-only segments.
INSTANTIATE_TEST_SUITE_P(
    Texts, InsideRelativeText,
    ::testing::Values("config/pk/a.txt", "./config//pk/./a.txt", "config\\pk\\a.txt", "a", "a/", "..", "../x",
                      "config/../../x", "config\\..\\x", "..\\x", "/etc/passwd", "\\\\server\\share",
                      "c:/x", "config/a:stream", "", ".", "./", "//", std::string("a\0b", 3), "...", "..a/b..",
                      "config/.../x"),
    [](const auto& info) {
      // The index keeps names unique, since many inputs reduce to the same run of underscores.
      std::string name;
      for (const unsigned char c : info.param) name += std::isalnum(c) ? static_cast<char>(c) : '_';
      return "row" + std::to_string(info.index) + "_" + name;
    });

TEST(LibraryPathsExist, NeedsANonEmptyListOfExistingPaths) {
  qt::TempDir dir;
  write_text(dir / "a.jar", "a");
  const std::string a = (dir / "a.jar").string();
  // A directory path counts as existing, as the second entry shows.
  EXPECT_TRUE(library_paths_exist(nlohmann::json::array({{{"path", a}}, {{"path", dir.path().string()}}})));
  EXPECT_FALSE(library_paths_exist(nlohmann::json::array()));
  EXPECT_FALSE(library_paths_exist(nlohmann::json::array({{{"path", a}}, {{"path", a + ".missing"}}})));
  // A non-string path fails, and so does a value that is an object rather than an array.
  EXPECT_FALSE(library_paths_exist(nlohmann::json::array({{{"path", 3}}})));
  EXPECT_FALSE(library_paths_exist(nlohmann::json::object()));
}

}  // namespace
}  // namespace quillon::prepare::existing_install_test
