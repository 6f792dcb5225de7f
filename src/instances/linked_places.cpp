/*
 * Judges which paths below a game folder a pack writer must leave alone. kept_apart_by_path
 * classifies a path's text. LinkedPlaces follows the player's symbolic links and caches each
 * folder's real place. PlaceRule combines the instance's ignore set, the classification of the
 * written path and the classification of the place a link leads it to, and logs each kept-apart
 * path once per kind within its own lifetime.
 */
#include "instances/linked_places.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "files/beneath.h"
#include "files/long_path.h"
#include "instances/safe_path.h"

namespace quillon::instances {

namespace fs = std::filesystem;

// Player data is checked first, so a path matching both tests counts as player data.
KeptApart kept_apart_by_path(std::string_view relative) {
  if (is_player_data_path(relative)) return KeptApart::player_data;
  if (is_launcher_own_path(relative)) return KeptApart::launcher_file;
  return KeptApart::none;
}

// Every caller here passes a kind other than none, so the second event name covers only
// launcher_file.
std::string_view kept_apart_event(KeptApart kind) {
  return kind == KeptApart::player_data ? "player_data_skipped" : "launcher_file_skipped";
}

// When the game folder cannot be canonicalised, canonical_ stays empty and redirected answers
// nothing for every path.
LinkedPlaces::LinkedPlaces(const fs::path& game) : game_(game) {
  std::error_code error;
  canonical_ = fs::canonical(game, error);
  if (error) canonical_.clear();
}

// Failed lookups are cached as nothing too, so each folder text is resolved once per LinkedPlaces.
std::optional<std::string> LinkedPlaces::real_place(const std::string& written) {
  auto found = folders_.find(written);
  if (found != folders_.end()) return found->second;
  // What exists is followed, the rest (still to be made) taken as written.
  return folders_.emplace(written, files::real_place_below(canonical_, written)).first->second;
}

std::optional<std::string> LinkedPlaces::redirected(std::string_view relative, bool through_file) {
  if (canonical_.empty()) return std::nullopt;
  const auto names = files::relative_components(relative);
  // An unusable or empty relative path can never be redirected.
  if (!names || names->empty()) return std::nullopt;
  const std::string written = files::joined_components(*names, names->size());
  std::optional<std::string> real;
  struct stat info {};
  if (through_file && files::stat_path(game_ / written, info, false) == 0 && S_ISLNK(info.st_mode)) {
    // The file itself leads somewhere: where it ends is where the bytes go. Not cached: files are many, and each
    // is looked up once.
    real = files::real_place_below(canonical_, written);
    if (!real) return std::nullopt;
  } else {
    // Otherwise only the parent folder is followed. Example: with "mods" linked to "shared/mods",
    // "mods/a.jar" resolves to "shared/mods/a.jar". A file at the top has empty folder text and
    // keeps its bare name.
    const std::optional<std::string> folder = real_place(files::joined_components(*names, names->size() - 1));
    if (!folder) return std::nullopt;
    real = folder->empty() ? names->back() : *folder + "/" + names->back();
  }
  // A place equal to the written path means no link changed anything.
  if (*real == written) return std::nullopt;
  return real;
}

PlaceRule::PlaceRule(const fs::path& game, std::string_view log_target, std::string instance,
                     std::set<std::string> ignore_folders)
    : places_(game), target_(log_target), instance_(std::move(instance)), ignore_(std::move(ignore_folders)) {}

// The key is the event name, a NUL byte and the file, so the same file logs once per kind. It
// always answers true so that callers can chain it after a kind test.
bool PlaceRule::logged_once(KeptApart kind, std::string_view file, std::optional<std::string_view> at) {
  std::string key(kept_apart_event(kind));
  key += '\0';
  key += file;
  if (logged_.insert(std::move(key)).second) {
    std::string message = "instance=" + instance_ + " file=" + sanitize_log_text(file);
    if (at) message += " at=" + sanitize_log_text(*at);
    (void)write_log_line(kLogWarn, target_, kept_apart_event(kind), message);
  }
  return true;
}

// Ignored folders are checked first and never logged.
bool PlaceRule::leaves_alone_by_path(std::string_view relative) {
  if (is_in_folder_set(relative, ignore_)) return true;
  const KeptApart kind = kept_apart_by_path(relative);
  return kind != KeptApart::none && logged_once(kind, relative, std::nullopt);
}

bool PlaceRule::leaves_alone_as(KeptApart kind, std::string_view relative) {
  return kind == KeptApart::none || logged_once(kind, relative, std::nullopt);
}

// The written path is judged before its real place. When only the real place is kept apart, the
// log names the written path and adds at= with the place.
bool PlaceRule::leaves_alone(std::string_view relative, Reach reach) {
  if (leaves_alone_by_path(relative)) return true;
  // Only a write follows a link on the file itself. A removal takes the link as it stands.
  const std::optional<std::string> real = places_.redirected(relative, reach == Reach::write);
  if (!real) return false;
  if (is_in_folder_set(*real, ignore_)) return true;
  const KeptApart kind = kept_apart_by_path(*real);
  return kind != KeptApart::none && logged_once(kind, relative, *real);
}

}  // namespace quillon::instances
