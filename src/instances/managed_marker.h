#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The marker file that tells other tools the launcher manages a game folder. The modpack sync, the
// preparation and the launch all make sure it is there; once present it is never rewritten.
namespace quillon::instances {

// Below the game folder.
inline constexpr std::string_view kManagedMarkerPath = "quillon-updater/managed-by-launcher";
// The 17 bytes of a new marker.
inline constexpr std::string_view kManagedMarkerText = "QUILLON Launcher\n";

// Nothing when anything at all (a file of any content, a folder, a link) is already at the marker's path, or
// once a new marker was written through a unique temporary file renamed into place, the "quillon-updater"
// folder created first when missing. Everything is reached beneath the game folder (files/beneath.h): a
// "quillon-updater" that is a symbolic link fails with files::kLinkInTheWayText and "quillon-updater", and
// nothing is written through it. Otherwise the system's error text alone.
std::optional<std::string> ensure_launcher_managed_marker(const std::filesystem::path& game_folder);

}  // namespace quillon::instances
