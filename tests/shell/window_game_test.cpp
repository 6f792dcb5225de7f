// The launcher's window closed while a game it launched runs: the page launches the test game for a signed-in
// player with a back-end (so the presence heartbeat and the exit watcher run), the window is closed, and the
// launcher ends with 0 while the game runs on. Under a private X server, session bus and keyring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "fakes/wait.h"
#include "launch/invoke/launch_world.h"

#if defined(QUILLON_TEST_GAME_JAR) && defined(QUILLON_TEST_JAVA) && defined(QUILLON_LAUNCHER_PATH)

extern char** environ;

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes one key into the page's local storage before the launcher starts, as the web view keeps it: one
// SQLite table, keys as text, values as UTF-16LE blobs (the value here is ASCII).
void seed_page_storage(const std::string& key, const std::string& value) {
  const fs::path dir = fs::path(::getenv("XDG_DATA_HOME")) / "quillon-launcher" / "webview" / "localstorage";
  fs::create_directories(dir);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string blob;
  for (unsigned char c : value) {
    blob += kHex[c >> 4];
    blob += kHex[c & 15];
    blob += "00";
  }
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT "
      "FAIL); INSERT INTO ItemTable VALUES ('" + key + "', X'" + blob + "');";
  const std::string command = "sqlite3 '" + (dir / "quillon_localhost_0.localstorage").string() + "' \"" + sql + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The rest of the probe file's first line that begins with `prefix`.
std::optional<std::string> probe_line(const fs::path& probe, const std::string& prefix) {
  std::ifstream in(probe);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return std::nullopt;
}

TEST(WindowGame, ClosingTheWindowWhileTheGameRunsEndsTheLauncherWithZeroAndTheGameRunsOn) {
  LaunchWorld world;
  ASSERT_NO_FATAL_FAILURE(world.prepare());
  ASSERT_NO_FATAL_FAILURE(world.sign_in());
  // The page itself reaches nothing outside: no update checks, its back-end on a closed loopback port.
  ASSERT_NO_FATAL_FAILURE(
      seed_page_storage("quillon-settings", R"({"auto_update":false,"backend_url":"http://127.0.0.1:9"})"));

  const fs::path probe = world.work().path() / "probe";
  const fs::path ready = world.work().path() / "ready";
  ::setenv("QUILLON_PROBE_FILE", probe.c_str(), 1);
  ::setenv("QUILLON_PROBE_COMMAND", ("launch_instance " + world.launch_arguments().dump()).c_str(), 1);
  ::setenv("QUILLON_TEST_MODE", "hold", 1);
  ::setenv("QUILLON_TEST_READY", ready.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string err = (world.work().path() / "err").string();
  posix_spawn_file_actions_addopen(&actions, 1, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  char* argv[] = {const_cast<char*>(QUILLON_LAUNCHER_PATH), nullptr};
  pid_t launcher = -1;
  ASSERT_EQ(::posix_spawn(&launcher, QUILLON_LAUNCHER_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  struct EndLauncher {
    pid_t pid;
    bool reaped = false;
    ~EndLauncher() {
      if (reaped) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } end_launcher{launcher};

  std::optional<std::string> reply;
  ASSERT_TRUE(wait_until([&] { return (reply = probe_line(probe, "command ")).has_value(); }, 180s))
      << read_whole(probe) << read_whole(err);
  const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << *reply;
  GameKiller game{static_cast<pid_t>(parsed.at("pid").get<std::uint32_t>())};
  ASSERT_TRUE(wait_until([&] { return fs::exists(ready); }, 60s));

  // SIGTERM closes the window, as its Cerrar button does.
  ASSERT_EQ(::kill(launcher, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(wait_until([&] { return ::waitpid(launcher, &status, WNOHANG) == launcher; }, 60s)) << read_whole(err);
  end_launcher.reaped = true;
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << read_whole(err);
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_whole(err);
  EXPECT_TRUE(process_alive(game.pid));
}

}  // namespace
}  // namespace quillon::testing

#endif
