#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Where a path below the game folder really lies once the links the player made on its way are followed, so
// that what a sync never touches (the ignore folders, the player's worlds and screenshots, the launcher's own
// files) stays untouched when a linked folder leads back into one of them, as when the path names it.
namespace quillon::sync {

// The places of one game folder, each folder looked up once.
class LinkedPlaces {
 public:
  explicit LinkedPlaces(const std::filesystem::path& game);

  // The path below the game folder ("/" separated) of the file `relative` ("/" or "\" separated) with the
  // folders on its way followed (its own name is not), when a link on the way leads elsewhere inside the
  // game folder. Nothing when no link leads it elsewhere, when it leads outside the game folder (a place the
  // player chose), or when that cannot be told.
  std::optional<std::string> redirected(std::string_view relative);

 private:
  std::filesystem::path game_;
  std::filesystem::path canonical_;
  std::map<std::string, std::optional<std::filesystem::path>> folders_;  // by the folder's text below the game
};

// Whether a sync leaves `relative` (below the game folder) alone: in one of `ignore_folders` (silently), or in
// the player's worlds and screenshots ("player_data_skipped") or the launcher's own files
// ("launcher_file_skipped"), each of these with a WARN line naming `what`.
bool kept_apart(std::string_view relative, const std::set<std::string>& ignore_folders, std::string_view what);

}  // namespace quillon::sync
