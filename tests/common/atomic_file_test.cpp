#include "common/atomic_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "common/random.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon {
namespace {

using quillon::testing::read_file;

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// True when `path` is `prefix` followed by a lower-case UUID.
bool is_temp_name(const std::string& path, const std::string& prefix) {
  if (!path.starts_with(prefix)) return false;
  std::string rest = path.substr(prefix.size());
  for (char c : rest)
    if (c >= 'A' && c <= 'F') return false;
  return rest.size() == 36 && is_uuid_text(rest) && rest[14] == '4';
}

TEST(AtomicFile, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"/d/local_backend.json", "/d/local_backend.tmp-"},
      {"/d/a.b.c", "/d/a.b.tmp-"},
      {"/d/noext", "/d/noext.tmp-"},
      {"/d/.hidden", "/d/.hidden.tmp-"},
      {"rel.json", "rel.tmp-"},
  };
  for (const auto& c : cases) {
    std::string got = atomic_temp_path(c.target).string();
    EXPECT_TRUE(is_temp_name(got, c.prefix)) << c.target << " -> " << got;
  }
  EXPECT_NE(atomic_temp_path("/d/x.json"), atomic_temp_path("/d/x.json"));
}

TEST(AtomicFile, CreatesReplacesAndLeavesNothingBeside) {
  quillon::testing::TempDir dir;
  const auto target = dir / "a" / "b" / "state.json";
  ASSERT_FALSE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_FALSE(write_file_atomically(target, ""));
  EXPECT_EQ(read_file(target), "");
  ASSERT_FALSE(write_file_atomically(target, std::string(1 << 20, 'x')));
  EXPECT_EQ(read_file(target).size(), 1u << 20);
  EXPECT_EQ(entries(dir / "a" / "b"), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  quillon::testing::TempDir dir;
  const auto target = dir / "busy";
  std::filesystem::create_directory(target);
  { std::ofstream(target / "keep") << "old"; }
  auto err = write_file_atomically(target, "new");
  ASSERT_TRUE(err);
  const std::string head = "no se pudo mover archivo temporal ";
  const std::string tail = " a " + target.string() + ": Is a directory";
  ASSERT_TRUE(err->starts_with(head) && err->ends_with(tail)) << *err;
  EXPECT_TRUE(is_temp_name(err->substr(head.size(), err->size() - head.size() - tail.size()),
                           dir.path().string() + "/busy.tmp-"))
      << *err;
  EXPECT_EQ(read_file(target / "keep"), "old");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, ParentThatIsAFileIsRefused) {
  quillon::testing::TempDir dir;
  { std::ofstream(dir / "plain") << "x"; }
  const auto target = dir / "plain" / "state.json";
  auto err = write_file_atomically(target, "y");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("no se pudo crear carpeta para " + target.string() + ": ")) << *err;
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST(AtomicFile, TemporaryFileThatCannotBeCreated) {
  auto err = write_file_atomically("/proc/self/quillon-state.json", "y");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("no se pudo escribir archivo temporal /proc/self/quillon-state.tmp-")) << *err;
}

}  // namespace
}  // namespace quillon
