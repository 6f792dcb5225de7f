/*
 * Tests the log writer: format_log_line builds one line from a time, level, target, event and
 * message; write_log_line_in appends it to a daily file in a given folder; write_log_line does the
 * same in the client logs folder taken from the current client environment. log_status and
 * log_install_progress wrap write_log_line and report no error. Times come from Clock objects, so
 * dates and midnight rollover are fixed, and the last test checks that concurrent appends keep
 * lines whole.
 */
#include "common/launcher_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "common/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"

namespace quillon::launcher_log_test {
namespace {

using quillon::testing::table_env;

using quillon::testing::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The instant at which the local clock shows the given date and time.
TimePoint local_time(int year, int month, int day, int hour, int minute, int second, int millis) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies, so the local wall time given is kept in
  // any time zone.
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields)) + std::chrono::milliseconds(millis);
}

// A clock that gives the listed instants one after the other.
class SequenceClock final : public Clock {
 public:
  explicit SequenceClock(std::vector<TimePoint> times) : times_(std::move(times)) {}
  // at() throws once the list runs out, so a writer that reads the clock more often than listed
  // makes the test fail.
  TimePoint now() const override { return times_.at(next_++); }

 private:
  std::vector<TimePoint> times_;
  mutable std::size_t next_ = 0;
};

TEST(LauncherLog, LineFormatAndNormalisation) {
  const TimePoint t = local_time(2025, 3, 14, 18, 2, 7, 415);
  struct Case {
    const char* level;
    const char* target;
    const char* event;
    const char* message;
    const char* line;
  };
  // Level, target and event are trimmed, and in each field runs of white space, including line
  // breaks, tabs, vertical tab, form feed and Unicode spaces, collapse to one space with the ends
  // trimmed; an empty or blank message still leaves the space after the event, and other text such
  // as a URL is kept as is.
  const std::vector<Case> cases{
      {"INFO", "launcher", "status", "logout completado",
       "2025-03-14 18:02:07.415 [INFO] [launcher] event=status logout completado\n"},
      {"INFO", "launcher", "status", "", "2025-03-14 18:02:07.415 [INFO] [launcher] event=status \n"},
      {"ERROR", "minecraft", "spawn_failed", "  instance=a\n\terror=no\r\nmore  ",
       "2025-03-14 18:02:07.415 [ERROR] [minecraft] event=spawn_failed instance=a error=no more\n"},
      {" WARN ", "\tpackwiz  ", "offline  mode", "x",
       "2025-03-14 18:02:07.415 [WARN] [packwiz] event=offline mode x\n"},
      {"INFO", "modpack", "plan", "a\xc2\xa0\xc2\xa0" "b\xe3\x80\x80" "c\x0b\x0c" "d",
       "2025-03-14 18:02:07.415 [INFO] [modpack] event=plan a b c d\n"},
      {"INFO", "installer", "progress", "see https://example.com/x?token=1",
       "2025-03-14 18:02:07.415 [INFO] [installer] event=progress see https://example.com/x?token=1\n"},
      {"INFO", "launcher", "status", " \n\t ", "2025-03-14 18:02:07.415 [INFO] [launcher] event=status \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(t, c.level, c.target, c.event, c.message), c.line) << c.message;
  }
}

TEST(LauncherLog, WritesTheDailyFileInTheLogsFolder) {
  testing::TempDir dir;
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()}, {"TMPDIR", (dir / "tmp").string()}}));
  testing::FakeClock clock(local_time(2025, 3, 14, 18, 2, 7, 415));
  ASSERT_EQ(write_log_line(clock, "INFO", "launcher", "status", "logout completado"), std::nullopt);
  clock.advance(1500ms);
  ASSERT_EQ(write_log_line(clock, "WARN", "packwiz", "offline_mode", "instance=x error=y"), std::nullopt);

  const fs::path file =
      dir / "roaming" / "quillon-launcher" / "client" / "data" / "logs" / "quillon-launcher.2025-03-14.log";
  EXPECT_EQ(read_file(file),
            "2025-03-14 18:02:07.415 [INFO] [launcher] event=status logout completado\n"
            "2025-03-14 18:02:08.915 [WARN] [packwiz] event=offline_mode instance=x error=y\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The daily file is created with mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LauncherLog, LocalMidnightStartsANewFile) {
  testing::TempDir dir;
  testing::FakeClock clock(local_time(2025, 3, 14, 23, 59, 59, 999));
  ASSERT_EQ(write_log_line_in(dir.path(), clock, "INFO", "launcher", "status", "antes"), std::nullopt);
  // 23:59:59.999 plus one millisecond is 00:00:00.000 the next day, so the file name takes the new
  // date.
  clock.advance(1ms);
  ASSERT_EQ(write_log_line_in(dir.path(), clock, "INFO", "launcher", "status", "despues"), std::nullopt);
  EXPECT_EQ(read_file(dir / "quillon-launcher.2025-03-14.log"),
            "2025-03-14 23:59:59.999 [INFO] [launcher] event=status antes\n");
  EXPECT_EQ(read_file(dir / "quillon-launcher.2025-03-15.log"),
            "2025-03-15 00:00:00.000 [INFO] [launcher] event=status despues\n");

  // The file's date and the line's time are two readings of the clock.
  SequenceClock turning({local_time(2025, 3, 15, 23, 59, 59, 999), local_time(2025, 3, 16, 0, 0, 0, 1)});
  // The first reading, 15 March at 23:59:59.999, picks the file, and the second, 16 March at
  // 00:00:00.001, stamps the line, so the line lands in the 15th's file bearing the 16th's time.
  ASSERT_EQ(write_log_line_in(dir.path(), turning, "INFO", "launcher", "status", "borde"), std::nullopt);
  EXPECT_EQ(read_file(dir / "quillon-launcher.2025-03-15.log"),
            "2025-03-15 00:00:00.000 [INFO] [launcher] event=status despues\n"
            "2025-03-16 00:00:00.001 [INFO] [launcher] event=status borde\n");
}

TEST(LauncherLog, FailuresAreReportedOrSwallowedAsTheCallerAsks) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  const std::string bad = (dir / "file" / "below").string();

  {
    ScopedClientEnv env(table_env({{"APPDATA", bad}, {"TMPDIR", bad}}));
    // With no usable home, write_log_line returns the resolver's Spanish message, while log_status
    // swallows the same failure.
    EXPECT_EQ(write_log_line("INFO", "launcher", "status", "x"),
              std::optional<std::string>("no se pudo preparar una ruta limpia para Quillon Launcher"));
    log_status("nothing to report");  // must not throw
  }

  // A home that works but whose logs folder cannot be made.
  const fs::path data = dir / "roaming" / "quillon-launcher" / "client" / "data";
  fs::create_directories(data);
  // A regular file named "logs" blocks the folder, so the error carries the system text and the
  // file is left untouched.
  std::ofstream(data / "logs") << "in the way";
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()}, {"TMPDIR", bad}}));
  auto error = write_log_line("INFO", "launcher", "status", "x");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("(os error"), std::string::npos) << *error;
  log_status("nothing to report");
  EXPECT_EQ(read_file(data / "logs"), "in the way");
}

TEST(LauncherLog, InstallerProgressLineSpellsTheStatus) {
  const std::vector<std::pair<int, std::string>> spellings{
      {0, "notinstalled"}, {1, "checking"}, {2, "downloading"}, {3, "ready"}, {4, "error"}};
  // The status ordinals 0 to 4 map to fixed lowercase words.
  for (const auto& [ordinal, text] : spellings) EXPECT_EQ(install_status_log_text(ordinal), text);

  EXPECT_EQ(installer_progress_message("quillon-rpg-light", 0, 150, "No instalado"),
            "instance=quillon-rpg-light status=notinstalled progress=150 message=No instalado");

  testing::TempDir dir;
  ScopedClientEnv env(table_env({{"APPDATA", (dir / "roaming").string()}, {"TMPDIR", (dir / "tmp").string()}}));
  // The line break in the message is collapsed to a space, and only one daily file is created.
  log_install_progress("quillon-cobble", 2, 42, "Descargando\narchivos");
  const fs::path logs = dir / "roaming" / "quillon-launcher" / "client" / "data" / "logs";
  ASSERT_EQ(std::distance(fs::directory_iterator(logs), fs::directory_iterator()), 1);
  const std::string content = read_file(fs::directory_iterator(logs)->path());
  EXPECT_NE(content.find(" [INFO] [installer] event=progress instance=quillon-cobble status=downloading "
                         "progress=42 message=Descargando archivos\n"),
            std::string::npos)
      << content;
}

TEST(LauncherLog, LinesFromManyThreadsStayWhole) {
  testing::TempDir dir;
  testing::FakeClock clock(local_time(2025, 3, 14, 12, 0, 0, 0));
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // The 300-character padding makes each line long, so interleaved writes would split lines; each
  // line must start with the full prefix and end with the padding, and each thread must produce
  // exactly 200 of the 1600 lines.
  const std::string padding(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        write_log_line_in(dir.path(), clock, "INFO", "modpack", "plan",
                          "thread=" + std::to_string(t) + " line=" + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(read_file(dir / "quillon-launcher.2025-03-14.log"));
  std::map<int, int> per_thread;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.rfind("2025-03-14 12:00:00.000 [INFO] [modpack] event=plan thread=", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - padding.size()), padding) << line;
    per_thread[std::stoi(line.substr(line.find("thread=") + 7))]++;
  }
  EXPECT_EQ(count, kThreads * kLines);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(per_thread[t], kLines);
}

}  // namespace
}  // namespace quillon::launcher_log_test
