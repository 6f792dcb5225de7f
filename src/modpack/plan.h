#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/outcome.h"
#include "instances/linked_places.h"
#include "modpack/local_state.h"
#include "modpack/manifest.h"

// What one modpack update does with every file of the game folder, decided before anything is touched: keep
// what already equals the manifest, fetch what is missing or must be replaced, remove what the previous
// version installed and the new one no longer lists, and leave alone what the player changed (unless the
// manifest forces it) and the player's own data. Planning reads metadata and hashes files; it writes nothing.
namespace quillon::modpack {

// Followed by the normalised path.
inline constexpr std::string_view kDuplicatePath = "Ruta duplicada en el modpack: ";

// A manifest file to download or extract, with its normalised path. The entry is the manifest's own: a plan is
// used while the manifest it was made from lives, and copies no entry of it.
struct PlannedFetch {
  const ModpackFile* file = nullptr;
  std::string path;

  bool operator==(const PlannedFetch&) const = default;
};

// A path with the record the next local state keeps for it.
struct PlannedRecord {
  std::string path;
  LocalFileRecord record;

  bool operator==(const PlannedRecord&) const = default;
};

struct SyncPlan {
  std::vector<PlannedRecord> keep;             // wanted files already as published
  std::vector<PlannedFetch> fetch;             // wanted files to download or extract
  std::vector<std::string> remove;             // keys of the previous state to delete
  std::vector<std::string> preserved;          // files left as the player has them
  std::vector<PlannedRecord> preserved_records;  // the launcher's records of the wanted ones among them
  std::vector<std::string> skipped_user_paths;   // wanted paths that are player data
  // Wanted files that name what the launcher keeps for itself (names_launcher_file): the normalised path, or
  // the .mrpack entry when only the entry names it. Never fetched, placed or recorded.
  std::vector<std::string> skipped_launcher_paths;
  // Wanted files that a player's link leads into the player's data or the launcher's own files (the place rule
  // has logged each). Never fetched, placed or recorded.
  std::vector<std::string> skipped_linked_paths;
  // Keys of the previous state (also in preserved) whose files a player's link reaches and whose bytes are not
  // what the launcher placed there: kept, and forgotten.
  std::vector<std::string> kept_behind_links;

  bool operator==(const SyncPlan&) const = default;
};

// Player data the plan never installs, replaces or removes, after ASCII lower-casing: the marker file (and
// anything below it), "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat", "servers.dat_old"
// at the top of the game folder, and the folders "saves", "screenshots", "logs", "crash-reports" with
// everything in them. "saves.zip" or "config/options.txt" are not player data.
bool is_preserved_user_path(std::string_view path);

// One file the plan hashes: its path as the manifest or the previous state gives it, the record the previous
// state holds for it (the state's own, which outlives the plan), and the most of it that is read. A larger
// file is no file the pack brings, so it is never read: it differs from what the manifest wants and from what
// the launcher installed.
struct PlanCandidate {
  std::string path;
  const LocalFileRecord* record = nullptr;
  std::uint64_t max_bytes = kMaxUndeclaredFileBytes;
};

// The candidate's hash and metadata (recorded hash reused when the stamps match; too large and unread above its
// limit), or nothing when the path (links followed) is not a regular file; the path's refusal or the hashing
// failure is the error.
Outcome<std::optional<LocalFileHash>> hash_plan_candidate(const std::filesystem::path& game_folder,
                                                          const PlanCandidate& candidate);

// The plan for the game folder, the validated manifest and the previous local state; the first failure ends it
// with no plan: a path refused by normalize_relative_path, a hashing failure, a file that changed while the plan
// looked at it (kFileChangedWhileHashing and the path), two wanted files with one normalised path
// (kDuplicatePath), or a player's link that leads nowhere or to no folder (files::kLinkLeadsNowhereText and the
// linked folder) on the way to a file to fetch or to remove, or a file to fetch that is itself such a link
// (files::kFileLinkLeadsNowhereText and the path), or a file to fetch whose name no file system takes
// (files::kNameTooLongText and the path), so that nothing is downloaded for a placement that could only fail. Folders the player linked are otherwise looked through like any folder: a file already right
// behind a link is kept. Every file is hashed at most once, on the verification workers; files whose recorded
// stamps still match are not read, forced old records no longer wanted and player data are never hashed, and
// no file is read past the size the pack allows it: the size a wanted file's entry declares, unless it may
// still be the launcher's earlier version of it (a record, not forced), and kMaxUndeclaredFileBytes otherwise.
// Wanted files naming what the launcher keeps for itself (names_launcher_file) are skipped, neither hashed
// nor fetched nor recorded. Player data the manifest lists is skipped, with one exception: the manifest's
// "options.txt" is fetched while the game folder holds none or only the launcher's stub options file (never a
// link, which is the player's), so a pack's own options land once. keep, fetch, preserved_records,
// skipped_user_paths, skipped_launcher_paths and the first part of preserved follow the manifest's order;
// remove and the rest of preserved follow the byte order of the previous state's paths. A previous record of
// something the launcher keeps for itself (instances::is_launcher_own_path) is neither hashed nor removed, and
// the plan forgets it.
//
// Where the player's links lead decides too (`rule`, or a rule of the plan's own over the game folder for the
// manifest's installation): a wanted file whose place, once the links on its way are followed, is the player's
// data or the launcher's own is skipped (skipped_linked_paths), and an old record there is neither hashed nor
// removed, the rule logging each once. A file of the previous version that the new one drops and that a link
// reaches (a linked folder on its way or the file itself a link, files::link_below; the game folder itself a
// link is the game folder moved, as plain as ever) is removed
// only when its bytes are those the launcher placed there (the record's sha512, read whole, neither the stamps
// nor the forced flag taken for it, and no further than the size it was recorded with): a player who points
// a linked folder elsewhere, or a record that is stale or forged, loses nothing the launcher did not put there.
// Otherwise it is preserved and listed in kept_behind_links.
Outcome<SyncPlan> plan_modpack_sync(const std::filesystem::path& game_folder, const ModpackManifest& manifest,
                                    const LocalState& old_state, instances::PlaceRule* rule = nullptr);

}  // namespace quillon::modpack
