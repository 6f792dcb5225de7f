/*
 * Checks read_regular_file by path and read_regular_file_at by name under a folder descriptor
 * against the same rows with a 32-byte limit. Both must give the same status and bytes for each
 * kind of entry. Sizes come from the file's metadata, so an oversized sparse file is refused
 * without reading. Entries that are not regular files, such as a FIFO, /dev/zero and a folder, are
 * refused without waiting on them.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "test_support.h"

namespace quillon::files::regular_file_test {
namespace {

namespace fs = std::filesystem;
using ::quillon::testing::TempDir;
using test::write_file;

// What a link may lead to: only a regular file within the limit is read; a FIFO without a writer, a device
// that never ends and a sparse file far over the limit are answered at once, without a byte read.
TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsLimit) {
  TempDir dir;
  write_file(dir / "small.txt", "key_jump:key.keyboard.space\n");
  // 32 bytes equal the limit and are read; 33 bytes are one over and give too_large.
  write_file(dir / "limit.txt", std::string(32, 'x'));
  write_file(dir / "over.txt", std::string(33, 'x'));
  write_file(dir / "empty.txt", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    const int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 8 << 30 bytes is 8 GiB, refused from its size alone.
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);  // 8 GiB of nothing on disk
    ::close(fd);
  }
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "small.txt", dir / "link.txt");
  // A link to a missing target is reported as missing, like an absent name.
  fs::create_symlink(dir / "unplugged", dir / "dangling.txt");
  fs::create_symlink("/dev/zero", dir / "zero");

  struct Row {
    const char* name;
    ReadStatus status;
    std::string bytes;
  };
  const std::vector<Row> rows{
      {"small.txt", ReadStatus::read, "key_jump:key.keyboard.space\n"},
      {"limit.txt", ReadStatus::read, std::string(32, 'x')},
      {"empty.txt", ReadStatus::read, ""},
      {"link.txt", ReadStatus::read, "key_jump:key.keyboard.space\n"},
      {"over.txt", ReadStatus::too_large, ""},
      {"sparse", ReadStatus::too_large, ""},
      {"fifo", ReadStatus::not_regular, ""},
      {"zero", ReadStatus::not_regular, ""},
      {"folder", ReadStatus::not_regular, ""},
      {"absent.txt", ReadStatus::missing, ""},
      {"dangling.txt", ReadStatus::missing, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const BoundedRead by_path = read_regular_file(dir / row.name, 32);
    EXPECT_EQ(by_path.status, row.status);
    EXPECT_EQ(by_path.bytes, row.bytes);
    // The folder is opened again for each row and closed after the read.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const BoundedRead by_name = read_regular_file_at(folder, row.name, 32);
    ::close(folder);
    EXPECT_EQ(by_name.status, row.status);
    EXPECT_EQ(by_name.bytes, row.bytes);
  }
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // With following turned off, a link to a regular file is reported as not_regular.
  EXPECT_EQ(read_regular_file_at(folder, "link.txt", 32, false).status, ReadStatus::not_regular);
  // A 16 GiB limit is above the 8 GiB sparse size, so the open succeeds.
  EXPECT_EQ(open_regular_file_at(folder, "sparse", std::uint64_t{16} << 30).status, ReadStatus::read);
  ::close(folder);
}

}  // namespace
}  // namespace quillon::files::regular_file_test
