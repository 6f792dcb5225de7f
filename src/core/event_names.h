#pragma once

#include <memory>
#include <string_view>

#include "core/app_handle.h"

namespace quillon::core {

// The events the core pushes to the page.
inline constexpr std::string_view kEventLauncherUpdateProgress = "launcher-update-progress";
inline constexpr std::string_view kEventModpackProgress = "modpack-progress";
inline constexpr std::string_view kEventPackwizProgress = "packwiz-progress";
inline constexpr std::string_view kEventMinecraftExited = "minecraft-exited";

// An event name holds only ASCII letters, digits, "-", "/", ":" and "_" (and at least one of them).
bool is_valid_event_name(std::string_view name);

// The window as the command bodies see it: events with a name that is not valid are dropped instead of
// reaching the page; everything else goes to `window` unchanged.
std::shared_ptr<AppHandle> checked_app_handle(std::shared_ptr<AppHandle> window);

}  // namespace quillon::core
