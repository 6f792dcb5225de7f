#include "launch/game_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fd_io.h"
#include "fakes/client_home.h"
#include "fakes/drives.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"
#include "launch/argument_file.h"
#include "launch/installation_fixture.h"
#include "platform/process.h"

namespace quillon::launch::game_process_test {
namespace {

namespace fs = std::filesystem;
using fixture::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// ---- the engine jar ----

struct MotorRow {
  std::string name;
  std::string version;
  bool accepted;
};

class MotorNameTest : public ::testing::TestWithParam<MotorRow> {};

TEST_P(MotorNameTest, AcceptedOrRefused) {
  const Outcome<fs::path> name = motor_artifact_name("/game/mods", GetParam().version);
  if (GetParam().accepted) {
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(*name, fs::path("/game/mods") / ("quillon_motor-" + GetParam().version + ".jar"));
  } else {
    EXPECT_EQ(name.error(), "version invalida para Motor Quillon");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, MotorNameTest,
                         ::testing::Values(MotorRow{"Dotted", "1.2.0", true},
                                           MotorRow{"DashAndUnderscore", "2024-05_b", true},
                                           MotorRow{"DotsOnlyStayInTheName", "..", true},
                                           MotorRow{"Empty", "", false}, MotorRow{"Blank", "1.0 beta", false},
                                           MotorRow{"Slash", "1/2", false}, MotorRow{"Climbing", "../x", false},
                                           MotorRow{"Backslash", "1\\2", false},
                                           MotorRow{"AccentedLetter", "v\xC3\xA9", false},
                                           MotorRow{"Nul", std::string("1\0", 2), false}),
                         [](const auto& info) { return info.param.name; });

TEST(RemoveStaleMotorJars, KeepsOnlyTheCurrentJar) {
  testing::TempDir dir;
  const fs::path mods = dir / "mods";
  for (const char* name : {"quillon_motor-1.0.jar", "quillon_motor-1.1.jar", "quillon_motor-.jar",
                           "quillon_motor-1.0.zip", "other.jar", "Quillon_motor-1.0.jar"}) {
    write_text(mods / name, name);
  }
  fs::create_directories(mods / "quillon_motor-x.jar");
  const fs::path outside = dir / "outside.jar";
  write_text(outside, "kept");
  fs::create_symlink(outside, mods / "quillon_motor-link.jar");

  EXPECT_EQ(remove_stale_motor_jars(mods, mods / "quillon_motor-1.1.jar"), std::nullopt);
  EXPECT_EQ(entries(mods), (std::set<std::string>{"quillon_motor-1.1.jar", "quillon_motor-1.0.zip", "other.jar",
                                                  "Quillon_motor-1.0.jar", "quillon_motor-x.jar"}));
  EXPECT_EQ(testing::read_file(outside), "kept");  // the link went, not what it pointed at

  EXPECT_EQ(remove_stale_motor_jars(mods, std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(mods / "quillon_motor-1.1.jar"));
}

TEST(RemoveStaleMotorJars, MissingFolderIsNothingToDo) {
  testing::TempDir dir;
  EXPECT_EQ(remove_stale_motor_jars(dir / "mods", std::nullopt), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "mods"));
}

TEST(RemoveStaleMotorJars, JarThatCannotBeDeleted) {
  testing::TempDir dir;
  write_text(dir / "mods" / "quillon_motor-1.0.jar", "old");
  testing::ReadOnlyFolder mods(dir / "mods");
  if (!mods.ready()) GTEST_SKIP() << mods.why();
  EXPECT_EQ(remove_stale_motor_jars(dir / "mods", std::nullopt), mods.refusal());
  EXPECT_EQ(testing::read_file(dir / "mods" / "quillon_motor-1.0.jar"), "old");
}

TEST(GpuPreference, NothingRunsAndNothingIsLogged) {
  testing::TempClientHome home;
  apply_gpu_preference("/usr/bin/java");
  apply_gpu_preference("   ");
  std::error_code error;
  EXPECT_FALSE(fs::exists(home.logs_dir(), error) && !fs::is_empty(home.logs_dir(), error));
}

// ---- the game process with a real JVM ----

// The machine's Java runs ArgPrinter (test_game/ArgPrinter.java, compiled once by the build): it prints its
// working folder, its own command line (NULs as "|") and then every argument followed by NUL.
class GameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(QUILLON_ARG_PRINTER_JAR) || !defined(QUILLON_TEST_JAVA)
    GTEST_SKIP() << "built without a JDK";
#endif
    // The JVM decodes the file's arguments in the locale's character set.
    home_.set_env("LC_ALL", "C.UTF-8");
  }

#if defined(QUILLON_ARG_PRINTER_JAR) && defined(QUILLON_TEST_JAVA)
  const std::string java_ = QUILLON_TEST_JAVA;
  const std::string printer_jar_ = QUILLON_ARG_PRINTER_JAR;
#else
  const std::string java_, printer_jar_;
#endif
  testing::TempClientHome home_;
  testing::TempDir dir_;
};

TEST_F(GameProcessTest, JavaReadsTheArgumentFileByteForByte) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.secret-token-of-the-player";
  const std::vector<std::string> odd = {
      "two words",
      "C:\\Games\\x y",
      "say \"hi\"",
      "Dani \"El\" G\xC3\xB3mez \\x",
      "tab\there",
      "\xC3\xB1 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE",
      "${x}",
      "",
      "end\\",
      "--accessToken",
      token,
  };
  std::vector<std::string> arguments = {"-cp", printer_jar_, "ArgPrinter"};
  arguments.insert(arguments.end(), odd.begin(), odd.end());

  const fs::path game_dir = dir_ / "game";
  fs::create_directories(game_dir);
  const fs::path log = dir_ / "latest.log";
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(out);

  const Outcome<ArgumentFile> file = write_launch_arguments_file(arguments);
  ASSERT_TRUE(file.ok()) << file.error();
  ArgumentFileGuard guard(*file);
  auto game = start_game_process(java_, *file, game_dir, out.get());
  ASSERT_TRUE(game.ok()) << game.error();
  const platform::ExitStatus status = game->wait();
  guard.remove();
  out.reset();
  EXPECT_TRUE(status.success()) << testing::read_file(log);

  const std::string printed = testing::read_file(log);
  const std::string head = "dir=" + fs::canonical(game_dir).string() + "\ncmdline=" + java_ +
                           "|@" + file->path.string() + "|\n";
  ASSERT_THAT(printed, ::testing::StartsWith(head));
  std::vector<std::string> received;
  std::string_view rest = std::string_view(printed).substr(head.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    ASSERT_NE(end, std::string_view::npos) << "unterminated argument";
    received.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(received, odd);
  EXPECT_THAT(printed.substr(0, head.size()), Not(HasSubstr(token)));  // never on the command line
  EXPECT_FALSE(fs::exists(file->folder));
}

TEST_F(GameProcessTest, JavaThatCannotStart) {
  const Outcome<ArgumentFile> file = write_launch_arguments_file({"x"});
  ASSERT_TRUE(file.ok()) << file.error();
  ArgumentFileGuard guard(*file);
  UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto game = start_game_process((dir_ / "no-java").string(), *file, dir_.path(), out.get());
  EXPECT_FALSE(game.ok());
  EXPECT_EQ(game.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quillon::launch::game_process_test
