// The end of a program while its long-lived work is under way: quillon-shutdown-child (the programs' own end
// over one kind of work each) and quillon-ui-host, with the outside services on loopback fakes. Each ends with
// its normal status, having stopped its work in time, and a game it watched runs on.
#ifdef QUILLON_SHUTDOWN_CHILD_PATH

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/endpoints.h"
#include "fakes/discord_ipc_fake.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/identity_services.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "launch/exit_watcher.h"

extern char** environ;

namespace quillon::core::shutdown_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

// A held answer: the fake keeps the request waiting until the test ends.
ScriptedResponse held() {
  ScriptedResponse response;
  response.delay = 10min;
  return response;
}

// A program run as a child with a pipe on each of its standard input and output.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args_text = args;
    std::vector<char*> argv;
    for (auto& a : args_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(stdout_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        out_.append(buffer, static_cast<std::size_t>(n));
      }
      read_all_ = true;
    });
  }
  ~Child() {
    close_stdin();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (stdout_ >= 0) ::close(stdout_);
  }

  bool running() const { return pid_ > 0; }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  // The rest of the first line that begins with `prefix`, once the child has written it.
  std::optional<std::string> wait_line(const std::string& prefix) const {
    std::optional<std::string> found;
    testing::wait_until([&] {
      const std::string text = out();
      for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        if (end == std::string::npos) break;
        if (text.compare(at, prefix.size(), prefix) == 0) {
          found = text.substr(at + prefix.size(), end - at - prefix.size());
          return true;
        }
        at = end + 1;
      }
      return false;
    }, 60s);
    return found;
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(std::exchange(stdin_, -1));
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit code (128 + the signal for a killed child), or nothing when it has not ended within the bound.
  std::optional<int> wait_exit(std::chrono::milliseconds bound = 90s) {
    testing::wait_until([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }, bound);
    // Everything it wrote, up to the end of its output.
    if (status_) testing::wait_until([&] { return read_all_.load(); }, bound);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::thread reader_;
  std::atomic<bool> read_all_{false};
  mutable std::mutex mutex_;
  std::string out_;
  std::optional<int> status_;
};

// Whether a process still runs (and is not a zombie waiting to be reaped).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

enum class Work {
  heartbeat_renewing,
  watcher_waiting,
  presence_connected,
  update_check,
  host_update_check,
  host_event_stream,
};

struct EndCase {
  const char* name;
  Work work;
};

class ProgramEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  // The launcher's environment for the child: the client home under the test's folder, the identity
  // services, the community API and the release feed on the loopback fakes, no proxy; `extra` entries added.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name.starts_with("QUILLON_") || name == "APPDATA" || name == "LOCALAPPDATA" || name == "XDG_RUNTIME_DIR" ||
          name == "http_proxy" || name == "https_proxy" || name == "all_proxy" || name == "HTTP_PROXY" ||
          name == "HTTPS_PROXY" || name == "ALL_PROXY") {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("APPDATA=" + home.path().string());
    env.push_back("LOCALAPPDATA=" + home.path().string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.path().string());
    Endpoints endpoints = identity.endpoints();
    // The loopback back-end is the community API here, so the heartbeat may send it the session.
    endpoints.community_api_host = "127.0.0.1:" + std::to_string(backend.port());
    for (const EndpointEntry& entry : endpoint_table()) {
      env.push_back(std::string("QUILLON_ENDPOINT_") + entry.name + "=" + endpoints.*entry.field);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The update endpoint on a listener that accepts and never answers: the check waits in its TLS handshake.
  std::string silent_https() const { return "https://127.0.0.1:" + std::to_string(silent.port()); }

  testing::TempDir home;
  testing::TempDir runtime_dir;
  testing::TempDir work;
  testing::FakeIdentityServices identity;
  FakeHttpServer backend;
  testing::RawSocketServer silent{std::vector{testing::RawStep::stall()}};
};

TEST_P(ProgramEnd, EndsWithItsNormalStatusWhileTheWorkIsUnderWay) {
  const std::string child_path = QUILLON_SHUTDOWN_CHILD_PATH;
  std::atomic<bool> stream_connected{false};
  std::string token;
  int port = 0;
  std::jthread stream;  // a request to the host; ends once the host has (declared first: the child goes first)
  std::optional<testing::FakeDiscordIpc> discord;
  std::optional<Child> child;
  std::optional<pid_t> game;
  struct KillGame {
    std::optional<pid_t>& pid;
    ~KillGame() {
      if (pid) ::kill(*pid, SIGKILL);
    }
  } kill_game{game};

  switch (GetParam().work) {
    case Work::heartbeat_renewing: {
      // No launcher session yet: the heartbeat renews the Minecraft session first, held at its last step.
      identity.set_refresh_token("rt-0");
      identity.server().enqueue("GET", testing::FakeIdentityServices::kProfilePath, held());
      child.emplace(std::vector<std::string>{child_path, "heartbeat", backend.base_url(), "rt-0"}, environment());
      ASSERT_TRUE(child->wait_line("started ")) << child->out();
      ASSERT_TRUE(testing::wait_until([&] {
        return identity.server().hit_count("GET", testing::FakeIdentityServices::kProfilePath) == 1;
      }, 60s));
      break;
    }
    case Work::watcher_waiting: {
      child.emplace(std::vector<std::string>{child_path, "watcher", work.path().string()}, environment());
      const auto pid = child->wait_line("started ");
      ASSERT_TRUE(pid) << child->out();
      game = static_cast<pid_t>(std::stol(*pid));
      ASSERT_TRUE(alive(*game));
      break;
    }
    case Work::presence_connected: {
      // Discord reads the handshake and never answers.
      discord.emplace(std::vector{testing::DiscordMode::silent}, runtime_dir.path());
      child.emplace(std::vector<std::string>{child_path, "presence"},
                    environment({"QUILLON_DISCORD_CLIENT_ID=1180000000000000000"}));
      ASSERT_TRUE(child->wait_line("started ")) << child->out();
      ASSERT_TRUE(discord->wait_for_frames(1));
      break;
    }
    case Work::update_check: {
      child.emplace(std::vector<std::string>{child_path, "update-check", silent_https()}, environment());
      ASSERT_TRUE(child->wait_line("started ")) << child->out();
      ASSERT_TRUE(testing::wait_until([&] { return silent.connection_count() == 1; }, 60s));
      break;
    }
#ifdef QUILLON_UI_HOST_PATH
    case Work::host_update_check:
    case Work::host_event_stream: {
      child.emplace(std::vector<std::string>{QUILLON_UI_HOST_PATH}, environment());
      const auto listening = child->wait_line("listening http://127.0.0.1:");
      ASSERT_TRUE(listening) << child->out();
      port = std::stoi(listening->substr(0, listening->find('/')));
      token = listening->substr(listening->find("quillon-http-bridge=") + 20);
      if (GetParam().work == Work::host_update_check) {
        stream = std::jthread([&] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(120s);
          (void)client.Post("/__bridge/invoke/check_launcher_update", {{"X-Quillon-Token", token}},
                            nlohmann::json{{"backendUrl", silent_https()}}.dump(), "application/json");
        });
        ASSERT_TRUE(testing::wait_until([&] { return silent.connection_count() == 1; }, 60s));
      } else {
        stream = std::jthread([&] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(120s);
          (void)client.Get("/__bridge/events?token=" + token, [&](const char*, std::size_t) {
            stream_connected = true;
            return true;
          });
        });
        ASSERT_TRUE(testing::wait_until([&] { return stream_connected.load(); }, 60s));
      }
      break;
    }
#else
    case Work::host_update_check:
    case Work::host_event_stream:
      GTEST_SKIP() << "built without quillon-ui-host";
#endif
  }

  const bool host = GetParam().work == Work::host_update_check || GetParam().work == Work::host_event_stream;
  if (host) {
    child->signal(SIGTERM);
  } else {
    child->close_stdin();
  }
  const std::optional<int> code = child->wait_exit();
  ASSERT_TRUE(code) << "the program did not end: " << child->out();
  EXPECT_EQ(*code, 0) << child->out();
  if (!host) {
    // The work heeded the stop: nothing was left running.
    EXPECT_NE(child->out().find("\nended cleanly\n"), std::string::npos) << child->out();
  }
  if (game) {
    // The game runs on, and nothing of its end was reported.
    EXPECT_TRUE(alive(*game));
    EXPECT_EQ(quillon::testing::read_file(work.path() / "latest.log").find(launch::kSummaryHeadLine),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Work, ProgramEnd,
                         ::testing::Values(EndCase{"heartbeat_renewing", Work::heartbeat_renewing},
                                           EndCase{"exit_watcher_waiting", Work::watcher_waiting},
                                           EndCase{"presence_worker_connected", Work::presence_connected},
                                           EndCase{"update_check_in_flight", Work::update_check},
                                           EndCase{"host_update_check_in_flight", Work::host_update_check},
                                           EndCase{"host_event_stream_open", Work::host_event_stream}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::core::shutdown_test

#endif
