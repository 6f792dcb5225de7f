/*
 * Tests newest_file_with_prefix and read_report_log_tail. NewestFile creates files in a temporary
 * directory with write times set relative to one fixed now_, which is passed in wherever an age
 * limit applies, so ages compare exactly. LogTail writes logs of chosen sizes around
 * kLogWindowBytes and kLogTailBytes. It checks the returned tail: redacted, decoded lossily,
 * trimmed to line and character boundaries, or empty for files that are not regular or whose
 * redaction fails.
 */
#include "reports/log_files.h"

#include "reports/redaction.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "fakes/temp_dir.h"
#include "test_support.h"

namespace quillon::reports::log_files_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using test::spaced;
using test::write;

class NewestFile : public ::testing::Test {
 protected:
  // A file written `age` before `now_`.
  fs::path file(const std::string& name, fs::file_time_type::duration age) {
    fs::path path = dir_ / name;
    write(path, "x");
    // A negative age gives a future write time.
    fs::last_write_time(path, now_ - age);
    return path;
  }

  testing::TempDir dir_;
  fs::file_time_type now_ = fs::file_time_type::clock::now();
};

TEST_F(NewestFile, CrashReportAgeIsStrictlyUnderAnHour) {
  file("crash-61.txt", minutes(61));
  // A crash exactly 3600 s old is already too old: the limit is strict.
  file("crash-exact.txt", seconds(3600));
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "crash-", seconds(3600), now_), std::nullopt);
  fs::path recent = file("crash-59.txt", minutes(59));
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "crash-", seconds(3600), now_), recent);
}

TEST_F(NewestFile, FutureTimeIsSkippedOnlyWithAnAgeLimit) {
  fs::path future = file("crash-future.txt", -minutes(5));
  fs::path old = file("crash-old.txt", minutes(10));
  // With an age limit the future file is skipped and the older one wins.
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "crash-", seconds(3600), now_), old);
  // Without a limit the future file is newest and is returned.
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "crash-"), future);
}

TEST_F(NewestFile, WriteTimeDecidesNotTheName) {
  fs::path newer = file("quillon-launcher.2020-01-01.log", minutes(1));
  file("quillon-launcher.2030-12-31.log", minutes(30));
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "quillon-launcher."), newer);
}

TEST_F(NewestFile, EqualTimesGoToTheLaterName) {
  file("quillon-launcher.b", minutes(2));
  // Creation order does not matter: on equal times the greatest name, "c", wins.
  fs::path later = file("quillon-launcher.c", minutes(2));
  file("quillon-launcher.a", minutes(2));
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "quillon-launcher."), later);
}

TEST_F(NewestFile, OnlyRegularFilesWithTheExactPrefix) {
  fs::path target = file("other.log", minutes(50));
  fs::create_symlink(target, dir_ / "crash-link.txt");
  fs::create_directory(dir_ / "crash-folder");
  file("Crash-upper.txt", seconds(1));
  ASSERT_EQ(::mkfifo((dir_ / "crash-fifo").c_str(), 0600), 0);
  // A link, a folder, a fifo, a differently cased prefix and a regular file without the prefix all
  // yield nothing.
  EXPECT_EQ(newest_file_with_prefix(dir_.path(), "crash-"), std::nullopt);
  // A missing directory gives an empty result rather than an error.
  EXPECT_EQ(newest_file_with_prefix(dir_ / "missing", "crash-"), std::nullopt);
}

class LogTail : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(LogTail, RedactsDecodesLossilyAndKeepsTheTail) {
  fs::path log = dir_ / "latest.log";
  write(log, "start\nAuthorization: Bearer x\n\xff end\n");
  // The header value is redacted, and the invalid 0xFF byte becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(read_report_log_tail(log), "start\nAuthorization: [REDACTED]\n\xEF\xBF\xBD end\n");
}

TEST_F(LogTail, LogWhoseRedactionFailsIsLeftOut) {
  fs::path log = dir_ / "latest.log";
  write(log, "token=abc\n");
  ScopedRedactionWorkLimit limit(1);
  // A log whose redaction fails is left out rather than attached unredacted.
  EXPECT_EQ(read_report_log_tail(log), std::nullopt);
}

TEST_F(LogTail, FirstLineIsDroppedOnlyAboveTheWindow) {
  // The only line feed is the last byte: a window of the whole file keeps everything, a window that had to
  // drop its partial first line keeps nothing.
  fs::path exact = dir_ / "exact.log";
  write(exact, spaced(kLogWindowBytes - 1) + "\n");
  auto whole = read_report_log_tail(exact);
  ASSERT_TRUE(whole.has_value());
  // The file fills the window exactly, so nothing is dropped and the result is the last
  // kLogTailBytes bytes.
  EXPECT_EQ(whole->size(), kLogTailBytes);

  fs::path over = dir_ / "over.log";
  write(over, spaced(kLogWindowBytes) + "\n");
  // One byte more makes the first line partial, and since it ends at the last byte, dropping it
  // leaves an empty string, not an empty optional.
  EXPECT_EQ(read_report_log_tail(over), "");
}

TEST_F(LogTail, WindowAboveTwoMebibytesWithoutLineFeedGivesNothing) {
  fs::path exact = dir_ / "exact.log";
  write(exact, spaced(kLogWindowBytes));
  EXPECT_TRUE(read_report_log_tail(exact).has_value());
  fs::path over = dir_ / "over.log";
  write(over, spaced(kLogWindowBytes + 1));
  // One byte past the window with no line feed at all gives no tail.
  EXPECT_EQ(read_report_log_tail(over), std::nullopt);
}

TEST_F(LogTail, TailStartingInsideACharacterBeginsWithTheNextOne) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "é";
  text += "x";  // 200,001 bytes: the cut point lands on a continuation byte
  fs::path log = dir_ / "latest.log";
  write(log, text);
  auto tail = read_report_log_tail(log);
  ASSERT_TRUE(tail.has_value());
  // The stray continuation byte at the cut is dropped instead of replaced, so the tail is one byte
  // short.
  EXPECT_EQ(tail->size(), kLogTailBytes - 1);
  EXPECT_TRUE(tail->starts_with("é"));
  EXPECT_TRUE(tail->ends_with("éx"));
}

TEST_F(LogTail, FifoSymlinkAndFolderAreNotRead) {
  fs::path fifo = dir_ / "latest.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nobody writes to the FIFO: a reader that opened it blocking would never return.
  EXPECT_EQ(read_report_log_tail(fifo), std::nullopt);

  fs::path real = dir_ / "real.log";
  write(real, "contenido\n");
  fs::path link = dir_ / "link.log";
  fs::create_symlink(real, link);
  // A link is refused even though its target reads normally below.
  EXPECT_EQ(read_report_log_tail(link), std::nullopt);
  EXPECT_EQ(read_report_log_tail(real), "contenido\n");

  EXPECT_EQ(read_report_log_tail(dir_.path()), std::nullopt);
  // Directories and missing files also give no tail.
  EXPECT_EQ(read_report_log_tail(dir_ / "missing.log"), std::nullopt);
}

}  // namespace
}  // namespace quillon::reports::log_files_test
