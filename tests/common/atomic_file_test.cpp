#include "common/atomic_file.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"

namespace quillon {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFile, TemporaryNameReplacesTheExtension) {
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  struct Case {
    const char* target;
    std::string pattern;
  };
  const std::vector<Case> cases = {
      {"/d/local_backend.json", "/d/local_backend\\.tmp-" + uuid},
      {"/d/a.b.c", "/d/a\\.b\\.tmp-" + uuid},
      {"/d/noext", "/d/noext\\.tmp-" + uuid},
      {"/d/.hidden", "/d/\\.hidden\\.tmp-" + uuid},
      {"rel.json", "rel\\.tmp-" + uuid},
  };
  for (const auto& c : cases) {
    std::string got = atomic_temp_path(c.target).string();
    EXPECT_TRUE(std::regex_match(got, std::regex(c.pattern))) << c.target << " -> " << got;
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
  EXPECT_TRUE(std::regex_match(*err, std::regex("no se pudo mover archivo temporal " + dir.path().string() +
                                                "/busy\\.tmp-[0-9a-f-]{36} a " + target.string() + ": .+")))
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
