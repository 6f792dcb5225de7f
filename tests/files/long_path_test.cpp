#include "files/long_path.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/deep_paths.h"
#include "fakes/temp_dir.h"
#include "files/beneath.h"
#include "files/regular_file.h"

namespace quillon::files::long_path_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::nested_path;
using ::quillon::testing::TempDir;
using ::quillon::testing::write_nested_file;

// 45 folders of 100 bytes: 4,545 bytes below the temporary folder, past what the system takes in one call.
const std::string kFolder(100, 'd');
const std::string kDeep = nested_path(kFolder, 45, "");

struct LongPathRow {
  std::string name;
  std::string below;      // the path below the temporary folder
  int error;              // what stat_path answers
  bool regular = false;   // a regular file, once links are followed
};
void PrintTo(const LongPathRow& row, std::ostream* os) { *os << row.name; }

class LongPaths : public ::testing::TestWithParam<LongPathRow> {
 protected:
  void SetUp() override {
    write_nested_file(dir_.path(), kDeep + "/x.cfg", "deep");
    write_nested_file(dir_.path(), "short/y.cfg", "short");
    // A link two thousand bytes down leads back up to the short folder; "..", past the cut of a piece, climbs out
    // of where the link led.
    fs::create_directory_symlink(dir_ / "short", dir_ / nested_path(kFolder, 20, "to-short"));
  }

  TempDir dir_;
};

TEST_P(LongPaths, AreLookedUpAsOneCallWouldLookThemUp) {
  const LongPathRow& row = GetParam();
  const fs::path path = dir_ / row.below;
  struct stat info {};
  EXPECT_EQ(stat_path(path, info), row.error);
  if (row.error != 0) return;
  EXPECT_EQ(S_ISREG(info.st_mode), row.regular);
  if (!row.regular) return;
  const RegularFile file = open_regular_file(path, 100);
  ASSERT_EQ(file.status, ReadStatus::read);
  char bytes[16] = {};
  EXPECT_GT(::read(file.fd.get(), bytes, sizeof bytes), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LongPaths,
    ::testing::Values(
        LongPathRow{"short file, taken whole", "short/y.cfg", 0, true},
        LongPathRow{"file past the system's limit", kDeep + "/x.cfg", 0, true},
        LongPathRow{"folder past the limit", kDeep, 0, false},
        LongPathRow{"missing file past the limit", kDeep + "/nothing.cfg", ENOENT},
        LongPathRow{"missing folder on the way", nested_path(kFolder, 30, "missing/") + kDeep + "/x.cfg", ENOENT},
        LongPathRow{"a file where a folder is needed", kDeep + "/x.cfg/" + kDeep, ENOTDIR},
        LongPathRow{"through a link deep down", nested_path(kFolder, 20, "to-short/y.cfg"), 0, true},
        LongPathRow{"dot dot after the link, past a piece's cut",
                    nested_path(kFolder, 20, "to-short/../") + kDeep + "/x.cfg", 0, true}),
    [](const ::testing::TestParamInfo<LongPathRow>& info) {
      std::string name;
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A path the system takes whole keeps no descriptor; a longer one holds the folder its leading pieces reached, and
// the rest is shorter than PATH_MAX.
TEST(PathAt, CutsOnlyWhatTheSystemCannotTakeInOneCall) {
  TempDir dir;
  write_nested_file(dir.path(), kDeep + "/x.cfg", "deep");
  const PathAt whole = path_at(dir / "a/b");
  EXPECT_FALSE(whole.held);
  EXPECT_EQ(whole.rest, (dir / "a/b").string());

  const PathAt cut = path_at(dir / kDeep / "x.cfg");
  ASSERT_EQ(cut.error, 0);
  ASSERT_TRUE(cut.held);
  EXPECT_LT(cut.rest.size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_TRUE((dir / kDeep / "x.cfg").string().ends_with("/" + cut.rest));
  UniqueFd opened = open_path(dir / kDeep / "x.cfg", O_RDONLY);
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace quillon::files::long_path_test
