#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "resources/app_config.h"

namespace quillon::app {

inline constexpr int kStartupFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it. On failure
// writes the start-up failure line to standard error and ends the process with exit code 101.
resources::AppContext build_context_on_thread(const resources::EmbeddedResources& resources);

// The second-start callback: the arguments and working directory are ignored; the window (when there is
// one) is asked to unminimize, to show and to take the focus, in that order.
void focus_existing_window(core::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// The set-up step: starts the presence update in the launcher state (no text, no player, no profile).
using PresenceStarter = std::function<void()>;
void setup_hook(const PresenceStarter& start_presence_update);

// The process entry: single-instance hand-over, context, dispatcher, window. Does not return while the
// application lives.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quillon::app
