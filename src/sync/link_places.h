#pragma once

#include <set>
#include <string>
#include <string_view>

#include "instances/linked_places.h"

// The file sync's use of the game folder's linked places (instances/linked_places.h).
namespace quillon::sync {

using instances::LinkedPlaces;

// Whether a sync leaves `relative` (below the game folder) alone: in one of `ignore_folders` (silently), or in
// the player's worlds and screenshots ("player_data_skipped") or the launcher's own files
// ("launcher_file_skipped"), each of these with a WARN line naming `what`.
bool kept_apart(std::string_view relative, const std::set<std::string>& ignore_folders, std::string_view what);

}  // namespace quillon::sync
