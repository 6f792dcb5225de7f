/*
 * Tests the per-launch argument file under the client home's sessions folder. It checks the file's
 * random hex names and private modes, and the quoted one-per-line content. It checks that a
 * sessions folder open to others or reached through a link is refused. It checks removal by
 * function, by a guard whose task is cancelled, and by the sweep of stale folders. It also checks
 * the redacted copy of the arguments shown to the player. Each fixture test runs in a fresh
 * TempClientHome, so sessions() starts out absent.
 */
#include "launch/argument_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/sleep.h"

namespace quillon::launch::argument_file_test {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// lstat reports a link's own mode rather than its target's; a path that cannot be read gives 0,
// which equals none of the expected modes.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode;
}

// The names in `folder`; none when it does not exist.
std::set<std::string> entries_if_present(const fs::path& folder) {
  // Passing an error_code makes a missing folder yield an empty range instead of an exception.
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename());
  return names;
}

// Only lowercase hex passes, so a name in upper case fails this check.
bool is_hex32(const std::string& name) {
  return name.size() == 32 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class ArgumentFileTest : public ::testing::Test {
 protected:
  fs::path sessions() const { return home_.state_dir() / "sessions"; }
  testing::TempClientHome home_;
};

TEST_F(ArgumentFileTest, PrivateFileInAPrivateFreshFolder) {
  ::umask(0);  // even with nothing masked, nobody else may read the token
  // With the mask cleared, the 0700 and 0600 modes checked below can only come from the modes the
  // writer itself asks for.
  const Outcome<ArgumentFile> written = write_launch_arguments_file({"-Xmx2048M", "--accessToken", "secret"});
  ::umask(022);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->folder.parent_path(), sessions());
  EXPECT_EQ(written->path.parent_path(), written->folder);
  EXPECT_TRUE(is_hex32(written->folder.filename()));
  EXPECT_TRUE(is_hex32(written->path.filename()));
  EXPECT_NE(written->folder.filename(), written->path.filename());

  // The whole st_mode is compared, so the file type is checked along with the permission bits.
  EXPECT_EQ(mode_of(sessions()), S_IFDIR | 0700);
  EXPECT_EQ(mode_of(written->folder), S_IFDIR | 0700);
  EXPECT_EQ(mode_of(written->path), S_IFREG | 0600);
  // Each argument is quoted on its own line, with no newline after the last one.
  EXPECT_EQ(testing::read_file(written->path), "\"-Xmx2048M\"\n\"--accessToken\"\n\"secret\"");

  // A second file never reuses the folder.
  const Outcome<ArgumentFile> second = write_launch_arguments_file({});
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(second->folder, written->folder);
  // An empty list still creates a regular file, with no bytes in it.
  EXPECT_EQ(testing::read_file(second->path), "");
  EXPECT_TRUE(fs::is_regular_file(second->path));

  remove_launch_arguments_file(*written);
  remove_launch_arguments_file(*second);
  // Removal deletes each per-launch folder too, not only the file inside it.
  EXPECT_THAT(entries_if_present(sessions()), IsEmpty());
  remove_launch_arguments_file(*second);  // twice: nothing happens
}

TEST_F(ArgumentFileTest, SessionsFolderOpenToOthersIsRefused) {
  fs::create_directories(sessions());
  ::chmod(sessions().c_str(), 0755);
  // 0755 lets others list the folder, so the write fails with EACCES and creates nothing inside
  // it.
  const Outcome<ArgumentFile> written = write_launch_arguments_file({"x"});
  EXPECT_EQ(written.error(), "Permission denied (os error 13)");
  EXPECT_THAT(entries_if_present(sessions()), IsEmpty());
}

TEST_F(ArgumentFileTest, LinkedSessionsFolderIsRefused) {
  // The sessions folder is a link to a folder of this user: refused as not private, and nothing written
  // through it.
  const fs::path elsewhere = home_.root() / "elsewhere";
  // The target is private, so only the link itself can be the reason the write is refused.
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  fs::create_directories(sessions().parent_path());
  fs::create_directory_symlink(elsewhere, sessions());
  EXPECT_FALSE(write_launch_arguments_file({"x"}).ok());
  EXPECT_THAT(entries_if_present(elsewhere), IsEmpty());
}

struct QuoteRow {
  // Becomes the suffix of the test name, so it must stay a valid test name identifier.
  std::string name;
  std::vector<std::string> arguments;
  std::string content;
};

class QuoteTest : public ::testing::TestWithParam<QuoteRow> {};

TEST_P(QuoteTest, GoldenBytes) { EXPECT_EQ(argument_file_content(GetParam().arguments), GetParam().content); }

// The rows show the quoting. Backslash and double quote get a backslash in front. CR and LF each
// become one blank, so "\r\n" becomes two blanks. Tabs, other control bytes, non-ASCII bytes and
// ${x} pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, QuoteTest,
    ::testing::Values(
        QuoteRow{"MemoryPathAndQuote",
                 {"-Xmx2048M", "C:\\Games\\x y", "say \"hi\""},
                 "\"-Xmx2048M\"\n\"C:\\\\Games\\\\x y\"\n\"say \\\"hi\\\"\""},
        QuoteRow{"LineBreaksBecomeBlanks", {"a\nb\r\nc"}, "\"a b  c\""},
        QuoteRow{"TabsAndControlsKept", {"a\tb\x01"}, "\"a\tb\x01\""},
        QuoteRow{"EmptyArgument", {""}, "\"\""},
        QuoteRow{"TrailingBackslash", {"end\\"}, "\"end\\\\\""},
        QuoteRow{"NonAsciiAndPlaceholderText", {"G\xC3\xB3mez ${x}"}, "\"G\xC3\xB3mez ${x}\""},
        QuoteRow{"NoArguments", {}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(ArgumentFileTest, GuardRemovesTheFileWhenTheOperationIsDropped) {
  // Hands the written file out of the task before the task blocks; the test thread waits on it at
  // the get below.
  std::promise<ArgumentFile> written;
  auto task = runtime::spawn(runtime::task_pool(), [&] {
    Outcome<ArgumentFile> file = write_launch_arguments_file({"--accessToken", "secret"});
    if (!file) throw std::runtime_error(file.error());
    // The guard lives on the task's stack, so cancellation that unwinds the sleep runs its
    // destructor.
    ArgumentFileGuard guard(*file);
    written.set_value(*file);
    runtime::sleep_for(std::chrono::hours(1));  // the start that never comes: a stop ends this wait
  });
  const ArgumentFile file = written.get_future().get();
  ASSERT_TRUE(fs::exists(file.path));
  task.cancel();
  // Cancelling ends the hour-long sleep, and get reports the discard as OperationDiscarded.
  EXPECT_THROW(task.get(), runtime::OperationDiscarded);
  EXPECT_FALSE(fs::exists(file.folder));
  EXPECT_THAT(entries_if_present(sessions()), IsEmpty());
}

TEST_F(ArgumentFileTest, GuardMovedAndRemovedEarly) {
  const Outcome<ArgumentFile> file = write_launch_arguments_file({"a"});
  ASSERT_TRUE(file.ok()) << file.error();
  // Default-constructed, it holds no file until the move below.
  ArgumentFileGuard outer;
  {
    ArgumentFileGuard inner(*file);
    outer = std::move(inner);
  }
  EXPECT_TRUE(fs::exists(file->path));  // the moved-from guard removed nothing
  outer.remove();
  EXPECT_FALSE(fs::exists(file->folder));
  EXPECT_FALSE(outer.file().has_value());
}

TEST_F(ArgumentFileTest, SweepRemovesWhatNoLaunchHolds) {
  const Outcome<ArgumentFile> live = write_launch_arguments_file({"still starting"});
  ASSERT_TRUE(live.ok()) << live.error();

  // A folder named like a launch folder that no written file belongs to.
  const fs::path stale = sessions() / "0123456789abcdef0123456789abcdef";
  fs::create_directories(stale);
  testing::TempDir outside;
  const fs::path kept = outside / "kept.txt";
  {
    std::ofstream(kept) << "mine";
  }
  fs::create_symlink(outside.path(), stale / "link");  // inside a stale folder: removed as a link only
  const fs::path linked = sessions() / "fedcba9876543210fedcba9876543210";
  fs::create_directory_symlink(outside.path(), linked);  // a link named like a launch folder: left alone
  // Not a 32-character hex name, so the sweep keeps it.
  const fs::path other = sessions() / "notes";
  fs::create_directories(other);

  sweep_stale_sessions();

  // symlink_status confirms the stale folder itself is gone, not just that a link target cannot be
  // resolved.
  EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_EQ(testing::read_file(kept), "mine");
  EXPECT_TRUE(fs::exists(other));
  // A file written by write_launch_arguments_file and not yet removed survives the sweep.
  EXPECT_TRUE(fs::exists(live->path));
  remove_launch_arguments_file(*live);
  sweep_stale_sessions();
  // Once the live file is removed, a second sweep leaves only the link and the non-hex folder.
  EXPECT_EQ(entries_if_present(sessions()), (std::set<std::string>{linked.filename(), "notes"}));
}

// ---- the display copy ----

struct RedactRow {
  std::string name;
  std::vector<std::string> arguments;
  // The value to hide; the list may hold it after the flag, joined to the flag, or inside other
  // arguments.
  std::string token;
  std::vector<std::string> shown;
};

class RedactTest : public ::testing::TestWithParam<RedactRow> {};

TEST_P(RedactTest, Shown) {
  const RedactRow& row = GetParam();
  EXPECT_EQ(redact_launch_args(row.arguments, row.token), row.shown);
}

// A long dotted value, used to check that it is hidden wherever it appears.
const std::string kLongToken = "eyJhbGciOiJIUzI1NiJ9.payload.sig";

// The rows show redaction. The argument right after an exact, case-sensitive "--accessToken"
// becomes "<redacted>", and a flag in last place hides nothing. The long token is replaced at each
// place it occurs, even inside "--flag=" and property arguments. A token of "0" is hidden only
// after the flag: "--xuid 0" and "1080" keep their zeros.
INSTANTIATE_TEST_SUITE_P(
    Rows, RedactTest,
    ::testing::Values(
        RedactRow{"AfterTheFlag",
                  {"--username", "Steve", "--accessToken", "abc", "--uuid", "u"},
                  "abc",
                  {"--username", "Steve", "--accessToken", "<redacted>", "--uuid", "u"}},
        RedactRow{"FlagLast", {"--username", "Steve", "--accessToken"}, "abc", {"--username", "Steve", "--accessToken"}},
        RedactRow{"ReplacedFlagHidesNothing",
                  {"--accessToken", "--accessToken", "visible"},
                  "x",
                  {"--accessToken", "<redacted>", "visible"}},
        RedactRow{"ExactFlagOnly", {"--accesstoken", "abc", "-accessToken", "abc"}, "abc",
                  {"--accesstoken", "abc", "-accessToken", "abc"}},
        RedactRow{"EmptyList", {}, "abc", {}},
        RedactRow{"LongTokenAfterTheFlag", {"--accessToken", kLongToken}, kLongToken, {"--accessToken", "<redacted>"}},
        RedactRow{"LongTokenJoinedToItsFlag",
                  {"--accessToken=" + kLongToken, "--uuid", "u"},
                  kLongToken,
                  {"--accessToken=<redacted>", "--uuid", "u"}},
        RedactRow{"LongTokenInAProperty",
                  {"-Dauth=" + kLongToken + "," + kLongToken, "main"},
                  kLongToken,
                  {"-Dauth=<redacted>,<redacted>", "main"}},
        RedactRow{"LegacyTokenZero",
                  {"--xuid", "0", "--accessToken", "0", "-Xmx1024M", "--width", "1080"},
                  "0",
                  {"--xuid", "0", "--accessToken", "<redacted>", "-Xmx1024M", "--width", "1080"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::launch::argument_file_test
