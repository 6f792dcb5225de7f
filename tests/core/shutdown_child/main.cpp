// quillon-shutdown-child: starts one kind of the launcher's long-lived work, writes "started <detail>" on
// standard output once it is under way, and ends through the programs' own end (finish_program) when its
// standard input closes. It writes "ended cleanly" when that end found nothing still running: every job had
// unwound at its wait. The end is given more time than the programs' 2 s, so that a loaded machine cannot
// make a job that heeds the stop look like one that does not (those wait here for minutes).
//
//   quillon-shutdown-child heartbeat <back-end URL> <refresh token>   a Microsoft player's heartbeat
//   quillon-shutdown-child watcher <folder>                           a game's exit watcher (the game: sleep)
//   quillon-shutdown-child presence                                   a Discord presence update
//   quillon-shutdown-child update-check <back-end URL>                the check_launcher_update command
//
// The outside services are those of the launcher (QUILLON_ENDPOINT_*, XDG_RUNTIME_DIR, QUILLON_DISCORD_*).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/dispatcher.h"
#include "core/process_services.h"
#include "launch/exit_watcher.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"
#include "platform/process.h"
#include "platform/secret_backend.h"
#include "presence/presence.h"
#include "runtime/shutdown.h"
#include "social/heartbeat.h"

namespace {

using namespace quillon;

class QuietApp final : public core::AppHandle {
 public:
  void emit(const std::string&, const std::string&) override {}
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}
};

int usage() {
  std::fprintf(stderr, "usage: quillon-shutdown-child heartbeat|watcher|presence|update-check [argument...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string kind = argv[1];
  core::connect_process_services();
  std::string detail;
  std::unique_ptr<core::Dispatcher> dispatcher;

  if (kind == "heartbeat" && argc == 4) {
    platform::set_secret_backend(std::make_shared<platform::MemorySecretBackend>());
    if (auto failure = platform::write_secret(platform::kMinecraftRefreshTokenAccount, argv[3])) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 2;
    }
    if (!social::start_presence_heartbeat(argv[2], "microsoft", "demo-client", "u-1", "Survival",
                                          std::make_shared<std::atomic<bool>>(false))) {
      return 2;
    }
  } else if (kind == "watcher" && argc == 3) {
    const std::filesystem::path folder = argv[2];
    platform::ChildCommand command = platform::hidden_command("/bin/sleep");
    command.arguments = {"600"};
    auto game = platform::spawn_child(command);
    if (!game.ok()) {
      std::fprintf(stderr, "%s\n", game.error().c_str());
      return 2;
    }
    const auto pid = static_cast<std::uint32_t>(game.value().pid());
    detail = std::to_string(pid);
    launch::GameProcessWatch watch{std::move(game).value(), std::chrono::steady_clock::now(), folder,
                                   folder / "latest.log", "u-1", pid, std::make_shared<std::atomic<bool>>(false),
                                   {}, "inst", {}};
    if (!launch::start_exit_watcher(std::move(watch))) return 2;
  } else if (kind == "presence" && argc == 2) {
    presence::spawn_presence_update("Jugando Survival", "Dani", std::nullopt);
  } else if (kind == "update-check" && argc == 3) {
    dispatcher = std::make_unique<core::Dispatcher>(std::make_shared<QuietApp>());
    dispatcher->invoke_handler("check_launcher_update", nlohmann::json{{"backendUrl", argv[2]}}.dump(),
                               [](bool, std::string) {});
  } else {
    return usage();
  }

  std::printf("started %s\n", detail.c_str());
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }

  const int code = runtime::finish_program(0, std::chrono::seconds(20));
  std::printf("ended cleanly\n");
  return code;
}
