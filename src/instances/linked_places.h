#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// Where a path below a game folder really lies once the links the player made on its way are followed, and the
// one rule every writer of a pack's files (packwiz, the versioned modpack and its .mrpack, the instance file
// sync and its packages) applies with it: what no sync from outside touches (the player's worlds and
// screenshots, the launcher's own files) stays untouched when a link leads back into it, exactly as when the
// path names it.
namespace quillon::instances {

// What a sync from outside leaves alone below a game folder, whatever names it.
enum class KeptApart {
  none,
  player_data,    // the player's worlds and screenshots (is_player_data_path)
  launcher_file,  // what the launcher keeps there for itself (is_launcher_own_path)
};

// By the path itself ("/" or "\" separated below the game folder).
KeptApart kept_apart_by_path(std::string_view relative);

// The WARN log events of the two kinds: "player_data_skipped" and "launcher_file_skipped".
std::string_view kept_apart_event(KeptApart kind);

// The places of one game folder, each folder looked up once.
class LinkedPlaces {
 public:
  explicit LinkedPlaces(const std::filesystem::path& game);

  // The path below the game folder ("/" separated) of the file `relative` ("/" or "\" separated) with the
  // folders on its way followed, and with `through_file` the file itself too when it is a link (a file written
  // through its link lands where that leads; one removed as the link does not), when that leads elsewhere
  // inside the game folder. Nothing when no link leads it elsewhere, when it leads outside the game folder (a
  // place the player chose), or when that cannot be told.
  std::optional<std::string> redirected(std::string_view relative, bool through_file = false);

 private:
  std::optional<std::string> real_place(const std::string& written);

  std::filesystem::path game_;
  std::filesystem::path canonical_;
  std::map<std::string, std::optional<std::string>> folders_;  // by the folder's text below the game
};

// How a writer reaches a pack's file: to write it (through the file itself when it is a link), or to remove it
// (the file as it stands, a link removed as the link).
enum class Reach { write, remove };

// One run's rule over the pack's paths of one game folder. A path is left alone when it, or the place the
// player's links lead it to inside the game folder, is player data or the launcher's own (one WARN line
// naming it, once per path and kind in the run: event kept_apart_event(kind), fields "instance={id}
// file={path}" and, when a link led it there, " at={place}"), or lies in one of `ignore_folders` (silently:
// those are the instance's own choice).
class PlaceRule {
 public:
  PlaceRule(const std::filesystem::path& game, std::string_view log_target, std::string instance,
            std::set<std::string> ignore_folders = {});

  // Whether the writer leaves `relative` (a checked path below the game folder) alone.
  bool leaves_alone(std::string_view relative, Reach reach);
  // The same judgement of the path's own text alone, with its WARN line: for what is decided before the game
  // folder is looked at (a package's folder, an entry refused early).
  bool leaves_alone_by_path(std::string_view relative);
  // A path a writer leaves alone by a rule of its own format (a pack format's own list of the player's files,
  // an archive entry that names the launcher's file): the same WARN line of `kind`, once per path and kind in
  // the run. Always true.
  bool leaves_alone_as(KeptApart kind, std::string_view relative);

 private:
  bool logged_once(KeptApart kind, std::string_view file, std::optional<std::string_view> at);

  LinkedPlaces places_;
  std::string target_;
  std::string instance_;
  std::set<std::string> ignore_;
  std::set<std::string> logged_;
};

}  // namespace quillon::instances
