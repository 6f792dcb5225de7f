/*
 * Tests the device id: compute_device_id reads an install-id file in the given state folder, trims
 * it and returns the SHA-256 hex of that text. A missing, blank or non-UTF-8 file is replaced by a
 * new lowercase version-4 UUID, which is then hashed. When the state folder result has failed, a
 * folder under TMPDIR is used without following a planted link, and device_id keeps its first
 * result for the whole process.
 */
#include "common/install_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/random.h"
#include "fakes/files.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"

namespace quillon::install_id_test {
namespace {

using quillon::testing::table_env;

using quillon::testing::read_file;

namespace fs = std::filesystem;

std::string sha256(std::string_view text) { return digest_hex(DigestAlgorithm::Sha256, text); }

// Index 14 holds the version digit and index 19 the variant digit, which must be one of 8, 9, a or
// b; uppercase letters are refused.
bool is_lower_uuid_v4(const std::string& text) {
  return text.size() == 36 && is_uuid_text(text) && text[14] == '4' &&
         std::string("89ab").find(text[19]) != std::string::npos &&
         text.find_first_of("ABCDEF") == std::string::npos;
}

TEST(InstallId, FileContentDecidesTheDeviceId) {
  const std::string uuid = "3f1c2b7e-9a4d-4c8e-b2f1-0d9e8c7b6a54";
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file
    std::optional<std::string> kept_id;  // nothing: a new UUID replaces the content
  };
  // Any non-blank UTF-8 text is kept, even when it is no UUID, and trimming removes Unicode white
  // space as well as ASCII; a kept file is never rewritten.
  const std::vector<Case> cases{
      {"a UUID as the launcher writes it", uuid, uuid},
      {"a UUID with a line break", uuid + "\n", uuid},
      {"a short text that is no UUID", std::string("abc"), std::string("abc")},
      {"Unicode white space around the id", "\xe3\x80\x80 id-1\t\r\n", std::string("id-1")},
      {"no file", std::nullopt, std::nullopt},
      {"only blanks and line breaks", std::string("  \n \r\n\t"), std::nullopt},
      {"empty", std::string(""), std::nullopt},
      {"not UTF-8", std::string("\xff\xfe\x41"), std::nullopt},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir / "install-id";
    if (c.content) std::ofstream(file, std::ios::binary) << *c.content;
    // A DirResult with a path and an empty error stands for a state folder that resolved.
    const std::string id = compute_device_id(DirResult{dir.path(), {}}, table_env({}));
    if (c.kept_id) {
      EXPECT_EQ(id, sha256(*c.kept_id)) << c.what;
      EXPECT_EQ(read_file(file), *c.content) << c.what << ": the file must stay as it was";
    } else {
      const std::string stored = read_file(file);
      EXPECT_TRUE(is_lower_uuid_v4(stored)) << c.what << ": " << stored;
      EXPECT_EQ(id, sha256(stored)) << c.what;
    }
    EXPECT_EQ(id.size(), 64u);
  }
}

TEST(InstallId, NewIdsDifferFromRunToRun) {
  std::set<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    testing::TempDir dir;
    ids.insert(compute_device_id(DirResult{dir.path(), {}}, table_env({})));
  }
  // Four fresh folders must give four different ids, so new UUIDs are random rather than derived
  // from the folder.
  EXPECT_EQ(ids.size(), 4u);
}

TEST(InstallId, WithoutStateFolderTheTemporaryFolderIsUsed) {
  testing::TempDir dir;
  const DirResult failed{std::nullopt, "no se pudo preparar una ruta limpia para Quillon Launcher"};
  const auto env = table_env({{"TMPDIR", dir.path().string()}});
  const std::string first = compute_device_id(failed, env);
  // The fallback file sits at TMPDIR/QuillonLauncher/state/install-id.
  const fs::path file = dir / "QuillonLauncher" / "state" / "install-id";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(first, sha256(read_file(file)));
  EXPECT_EQ(compute_device_id(failed, env), first) << "the stored id is read back on the next start";
}

TEST(InstallId, PlantedLinkInTheTemporaryFolderIsNotFollowed) {
  testing::TempDir dir;
  fs::create_directories(dir / "tmp");
  fs::create_directories(dir / "victim");
  fs::create_directory_symlink(dir / "victim", dir / "tmp" / "QuillonLauncher");
  const DirResult failed{std::nullopt, "no state folder"};
  const std::string id = compute_device_id(failed, table_env({{"TMPDIR", (dir / "tmp").string()}}));
  EXPECT_EQ(id.size(), 64u);
  // The link's target must stay empty, and an id is still returned.
  EXPECT_TRUE(fs::is_empty(dir / "victim"));
}

TEST(InstallId, DeviceIdIsComputedOncePerProcess) {
  testing::TempDir dir;
  ScopedClientEnv env(table_env({{"LOCALAPPDATA", (dir / "local").string()}, {"TMPDIR", (dir / "tmp").string()}}));
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&seen, t] { seen[t] = device_id(); });
  for (auto& thread : threads) thread.join();
  // Eight threads calling at once must all see the same id.
  for (const auto& id : seen) EXPECT_EQ(id, seen.front());

  std::error_code ignored;
  fs::remove_all(dir / "local", ignored);
  EXPECT_EQ(device_id(), seen.front()) << "a later call does not go back to the disk";
  // Once the state folder is deleted, the cached id is still returned and the file is not written
  // again.
  EXPECT_FALSE(fs::exists(dir / "local" / "quillon-launcher" / "client" / "cache" / "state" / "install-id"));
}

}  // namespace
}  // namespace quillon::install_id_test
