/*
 * Exercises update_verification_index, which checks each file a manifest lists against its size
 * and SHA-1 checksum under the game folder. It saves an index of the files that matched, so
 * unchanged files need no hashing on the next pass. The Instance helper builds a temporary
 * instance, writes files with matching manifest entries, and reads the saved index back as paths
 * relative to the game folder. The tests check the result flag, the global hashed-byte counter,
 * whether the index file is rewritten, how path and save errors rank, folders under an Ignore
 * policy, and that a faulted or stopped pass writes nothing.
 */
#include "instances/verification.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "files/verification_index.h"
#include "files/verify_workers.h"
#include "runtime/cancel.h"

namespace quillon::instances::verification_test {
namespace {

using quillon::testing::read_file;
using quillon::testing::TempDir;

// Builds the checksum text the manifest uses: the "sha1:" prefix, then the lowercase hex digest of
// the bytes.
std::string sha1_spec(std::string_view bytes) {
  std::string out = "sha1:";
  return files::hex_lower(files::sha1_bytes(bytes), out);
}

// A manifest entry whose size and checksum fit `content` exactly, so a file holding those bytes
// verifies and any other bytes do not.
ManifestFile manifest_file(std::string path, std::string_view content) {
  ManifestFile f;
  f.path = std::move(path);
  f.size = content.size();
  f.checksum = sha1_spec(content);
  return f;
}

// An instance folder whose game folder holds the files given to `put`, and a manifest that lists files.
class Instance {
 public:
  // Creates the game folder up front, so a test that never calls put() still has one.
  Instance() { std::filesystem::create_directories(game()); }

  std::filesystem::path folder() const { return dir_.path(); }
  std::filesystem::path game() const { return dir_ / "game"; }
  std::filesystem::path index_file() const { return dir_ / "verification-index.json"; }

  // Writes the file below the game folder and lists it.
  void put(const std::string& path, std::string_view content) {
    std::filesystem::create_directories((game() / path).parent_path());
    std::ofstream(game() / path, std::ios::binary) << content;
    list(manifest_file(path, content));
  }
  void list(ManifestFile file) { manifest.files.push_back(std::move(file)); }

  // The paths of the game folder the saved index holds entries for (relative, in key order).
  std::vector<std::string> saved_entries() const {
    // Loads the index file from disk and snapshots its entries. Keys are in index_key form, so
    // each is made relative to the game folder's own key before comparison.
    const auto entries = files::load_verification_index(index_file())->snapshot();
    std::vector<std::string> out;
    for (const auto& [key, record] : *entries) {
      out.push_back(std::filesystem::path(key).lexically_relative(files::index_key(game())).generic_string());
    }
    return out;
  }

  // The manifest the tests pass to update_verification_index; put() and list() append to its
  // files.
  InstanceManifest manifest;

 private:
  TempDir dir_;
};

// The first pass hashes each listed byte once: 9 + 11 = 20 bytes for the two files. The second
// pass finds both entries current and hashes nothing.
TEST(UpdateVerificationIndex, AllPresentIsTrueAndTheSavedIndexSparesTheNextPass) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.put("config/b.toml", "setting = 1");
  const std::uint64_t before = files::bytes_hashed();
  auto first = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_TRUE(first.matches);
  EXPECT_EQ(files::bytes_hashed() - before, std::string("first mod").size() + std::string("setting = 1").size());
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"config/b.toml", "mods/a.jar"}));

  const std::uint64_t between = files::bytes_hashed();
  auto second = update_verification_index(inst.manifest, inst.folder());
  EXPECT_TRUE(second.ok() && second.matches) << second.error;
  EXPECT_EQ(files::bytes_hashed(), between);
}

// A pass that only confirms entries must leave the index file untouched. The inode and the
// back-dated modification time both reveal any write, in place or by replacement. When a file does
// change, the index is rewritten by replacement, as the new inode shows.
TEST(UpdateVerificationIndex, APassThatChangesNothingLeavesTheIndexFileAsItIs) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.put("config/b.toml", "setting = 1");
  ASSERT_TRUE(update_verification_index(inst.manifest, inst.folder()).matches);
  // An old modification time, so that a rewrite within the same clock tick would still show.
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, inst.index_file().c_str(), old_times, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat(inst.index_file().c_str(), &before), 0);
  const std::string text = read_file(inst.index_file());

  // Two passes, so even a pass that reads an index the previous pass left alone must not write.
  for (int pass = 0; pass < 2; ++pass) {
    auto r = update_verification_index(inst.manifest, inst.folder());
    ASSERT_TRUE(r.ok() && r.matches) << r.error;
    struct stat after {};
    ASSERT_EQ(::stat(inst.index_file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  }
  EXPECT_EQ(read_file(inst.index_file()), text);

  // A file that changed is checked again and the index is rewritten without its entry.
  std::ofstream(inst.game() / "mods/a.jar", std::ios::binary) << "another mod, longer";
  // a.jar no longer fits its manifest entry, so the result is false and its index entry is
  // dropped, while b.toml keeps its own.
  auto changed = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(changed.ok()) << changed.error;
  EXPECT_FALSE(changed.matches);
  struct stat rewritten {};
  ASSERT_EQ(::stat(inst.index_file().c_str(), &rewritten), 0);
  EXPECT_NE(rewritten.st_ino, before.st_ino);
  EXPECT_EQ(inst.saved_entries(), std::vector<std::string>{"config/b.toml"});
}

// The index keeps no entry that no file stands for: a listed file deleted loses its entry in the pass that
// finds it gone, and a file renamed away (the manifest listing its new name) in the next pass that saves.
TEST(UpdateVerificationIndex, EntriesOfGoneFilesAreDropped) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.put("mods/b.jar", "second mod");
  inst.put("config/c.toml", "x = 1");
  ASSERT_TRUE(update_verification_index(inst.manifest, inst.folder()).matches);
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"config/c.toml", "mods/a.jar", "mods/b.jar"}));

  std::filesystem::remove(inst.game() / "mods/b.jar");
  // The deletion makes the pass false and drops b.jar's entry in the same save.
  auto deleted = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(deleted.ok()) << deleted.error;
  EXPECT_FALSE(deleted.matches);
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"config/c.toml", "mods/a.jar"}));
  // Finding it gone again changes nothing: the file stays as it is.
  struct stat before {};
  ASSERT_EQ(::stat(inst.index_file().c_str(), &before), 0);
  // Finding b.jar gone again leaves no entry to drop, so nothing is written, as the unchanged
  // inode shows.
  EXPECT_FALSE(update_verification_index(inst.manifest, inst.folder()).matches);
  struct stat after {};
  ASSERT_EQ(::stat(inst.index_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // The old name's entry no longer stands for a listed file and is dropped. The renamed file is
  // hashed and recorded under its new name, so the pass matches.
  std::filesystem::rename(inst.game() / "mods/a.jar", inst.game() / "mods/a-1.1.jar");
  inst.manifest.files = {manifest_file("mods/a-1.1.jar", "first mod"), manifest_file("config/c.toml", "x = 1")};
  auto renamed = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(renamed.ok()) << renamed.error;
  EXPECT_TRUE(renamed.matches);
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"config/c.toml", "mods/a-1.1.jar"}));
}

// An absent file makes the pass false but does not stop it. Files before and after it in manifest
// order are still verified and saved.
TEST(UpdateVerificationIndex, AMissingFileIsFalseAndTheOthersAreSaved) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.list(manifest_file("mods/missing.jar", "never written"));
  inst.put("mods/c.jar", "third mod");
  auto r = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.matches);
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"mods/a.jar", "mods/c.jar"}));
}

// The reported error is the first bad path in manifest order, the escaping one rather than the
// absolute one. It is returned only after the good files were saved, and nothing is created
// outside the instance.
TEST(UpdateVerificationIndex, TheFirstInvalidPathInManifestOrderIsTheAnswerAfterTheSave) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.list(manifest_file("mods/../../escape.jar", "x"));
  inst.list(manifest_file("/etc/passwd", "x"));
  inst.put("mods/c.jar", "third mod");
  auto r = update_verification_index(inst.manifest, inst.folder());
  EXPECT_EQ(r.error, "path fuera de la instancia: mods/../../escape.jar");
  EXPECT_EQ(inst.saved_entries(), (std::vector<std::string>{"mods/a.jar", "mods/c.jar"}));
  EXPECT_FALSE(std::filesystem::exists(inst.folder().parent_path() / "escape.jar"));
}

// Saving over the folder fails, and that save error, which mentions the directory, is returned in
// place of the invalid-path error for "C:/x.jar".
TEST(UpdateVerificationIndex, AFailedSaveWinsOverItemErrors) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.list(manifest_file("C:/x.jar", "x"));
  // A folder where the index file belongs: it loads empty and cannot be replaced.
  std::filesystem::create_directory(inst.index_file());
  auto r = update_verification_index(inst.manifest, inst.folder());
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error, "path de manifest invalido: C:/x.jar");
  EXPECT_NE(r.error.find("directory"), std::string::npos) << r.error;
}

// Under Ignore, both the file below "saves" and an entry named "saves" itself pass unchecked, so
// the pass matches although neither exists. Under Strict, the same absent files make it false.
TEST(UpdateVerificationIndex, FilesInIgnoredFoldersCountAsVerifiedUnseen) {
  Instance inst;
  inst.put("mods/a.jar", "first mod");
  inst.list(manifest_file("saves/world/level.dat", "never written"));
  inst.list(manifest_file("saves", "never written"));
  inst.manifest.resource_policies = {{"saves", ResourcePolicyMode::Ignore}, {"mods", ResourcePolicyMode::Merge}};
  auto r = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.matches);

  // Any other mode checks the folder.
  inst.manifest.resource_policies = {{"saves", ResourcePolicyMode::Strict}};
  r = update_verification_index(inst.manifest, inst.folder());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.matches);
}

// With no files the pass matches and still writes an index, serialised as an empty JSON object.
TEST(UpdateVerificationIndex, AnEmptyManifestIsTrueAndSavesAnEmptyIndex) {
  Instance inst;
  auto r = update_verification_index(inst.manifest, inst.folder());
  EXPECT_TRUE(r.ok() && r.matches) << r.error;
  EXPECT_EQ(read_file(inst.index_file()), "{}");
}

// A pass that ends abnormally saves nothing: a digest that throws (an internal fault), and a stop of the
// caller's operation requested while a file is being read.
TEST(UpdateVerificationIndex, AFailedOrDiscardedPassSavesNothing) {
  struct Row {
    const char* name;
    bool stop;  // else the digest throws
  };
  // Each row gets a fresh instance with 40 listed files, so a fault or stop at the third digest
  // leaves work undone.
  for (const Row& row : {Row{"fault", false}, Row{"stop", true}}) {
    Instance inst;
    for (int i = 0; i < 40; ++i) inst.put("mods/m" + std::to_string(i) + ".jar", "mod " + std::to_string(i));
    std::stop_source stop;
    // Installs a context whose stop token the hook can trigger, so the pass observes the stop
    // through the current context rather than through a parameter.
    runtime::ScopedContext context(runtime::Context{stop.get_token(), nullptr});
    std::atomic<int> digests{0};
    // The hook runs before each digest but acts only on the third call, either throwing or
    // requesting the stop.
    files::detail::set_digest_hook([&](const std::filesystem::path&) {
      if (++digests != 3) return;
      if (!row.stop) throw std::runtime_error("fault inside a digest");
      stop.request_stop();
    });
    if (row.stop) {
      // A stop ends the pass early as OperationDiscarded, with fewer than 40 digests run.
      EXPECT_THROW((void)update_verification_index(inst.manifest, inst.folder()), runtime::OperationDiscarded)
          << row.name;
      EXPECT_LT(digests.load(), 40) << row.name;
    } else {
      // A throwing digest surfaces as VerificationPassFailed rather than as the raw runtime_error.
      EXPECT_THROW((void)update_verification_index(inst.manifest, inst.folder()), files::VerificationPassFailed)
          << row.name;
    }
    // Cleared so the next row or test digests without the hook.
    files::detail::set_digest_hook({});
    // Neither ending may leave an index file behind.
    EXPECT_FALSE(std::filesystem::exists(inst.index_file())) << row.name;
  }
}

// check_manifest_file checks one entry. Its normalisation refusals quote the input as written,
// while a resolution refusal quotes the normalised form with forward slashes, unlike
// check_manifest_path. "./." normalises but resolves to the game folder itself, so it is refused
// as outside.
TEST(ManifestFileJob, PathRefusalsKeepTheirOwnTexts) {
  Instance inst;
  files::VerificationIndex index;
  struct Row {
    const char* path;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"", "path de manifest invalido: "},
      {"\\abs.jar", "path de manifest invalido: \\abs.jar"},
      {"mods/a:b.jar", "path de manifest invalido: mods/a:b.jar"},
      {"mods\\..\\..\\x.jar", "path fuera de la instancia: mods/../../x.jar"},
      {"./.", "path fuera de la instancia: ./."},
  };
  for (const auto& row : rows) {
    auto r = check_manifest_file(index, {}, inst.folder(), manifest_file(row.path, "x"));
    EXPECT_EQ(r.error, row.error) << row.path;
  }
}

}  // namespace
}  // namespace quillon::instances::verification_test
