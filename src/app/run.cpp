#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/startup.h"
#include "core/dispatcher.h"
#include "core/process_services.h"
#include "handover/single_instance.h"
#include "resources/embedded.h"
#include "runtime/shutdown.h"
#include "shell/window.h"

namespace quillon::app {

namespace {

[[noreturn]] void fail_running(const std::string& description) {
  std::fprintf(stderr, "error while running Quillon Launcher: %s\n", description.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailureExitCode);
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void run(int argc, char** argv) {
  // Single instance first, so that a second start never builds anything it would throw away.
  const std::filesystem::path instance_dir = handover::default_instance_dir();
  handover::AcquireResult instance = handover::acquire_instance(instance_dir);
  if (instance.secondary) {
    handover::HandoverMessage message;
    for (int i = 0; i < argc; ++i) message.args.emplace_back(argv[i]);
    std::error_code ignored;
    message.cwd = std::filesystem::current_path(ignored).string();
    if (auto error = handover::hand_over(instance_dir, message)) fail_running(*error);
    std::_Exit(0);
  }
  if (!instance.primary) fail_running("single instance: " + instance.error);

  // The embedded interface and the application context, built on the context thread.
  const resources::EmbeddedResources& embedded = resources::interface_resources();
  const resources::AppContext context = build_context_on_thread(embedded);

  core::connect_process_services();
  auto window = std::make_shared<shell::GtkAppHandle>();
  auto dispatcher = std::make_shared<core::Dispatcher>(window);
  instance.primary->serve([window](handover::HandoverMessage message) {
    focus_existing_window(*window, message.args, message.cwd);
    shell::probe("handover");
  });

  shell::ShellOptions options;
  options.probe_file = env_or_empty("QUILLON_PROBE_FILE");
  options.hide_when_ready = env_or_empty("QUILLON_PROBE_HIDE") == "1";
  options.probe_event = env_or_empty("QUILLON_PROBE_EVENT") == "1";
  options.probe_command = env_or_empty("QUILLON_PROBE_COMMAND");
  options.page_console = env_or_empty("QUILLON_PAGE_CONSOLE") == "1";
  options.probe_layout_file = env_or_empty("QUILLON_PROBE_LAYOUT");
  options.setup_hook = [dispatcher] {
    // The launcher state of the Discord presence: the same entry the page's "discord_set_launcher" uses.
    setup_hook([dispatcher] { dispatcher->invoke_handler("discord_set_launcher", "null", [](bool, std::string) {}); });
  };
  try {
    shell::run_window(context, window, [dispatcher](std::string_view name, std::string_view args, core::Reply reply) {
      dispatcher->invoke_handler(name, args, std::move(reply));
    }, options);
  } catch (const std::exception& e) {
    fail_running(e.what());
  }

  // The window is gone: the background work (command tasks, a game's watcher and heartbeat, presence updates)
  // is stopped and waited for, a bounded time, then the process ends here without tearing down GTK and the
  // web view. A running game keeps running.
  (void)runtime::stop_background_work();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace quillon::app
