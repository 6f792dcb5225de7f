#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd_io.h"
#include "common/outcome.h"
#include "packwiz/digest.h"
#include "packwiz/resources.h"

// Files of the game folder that the sync writes and removes. Every path is a checked relative path
// ("/" separators, no "..", no root) and is reached from the game folder one component at a time
// (files/beneath.h). A symbolic link already in the game folder is the player's, who chose where it leads:
// a folder that is a link (mods/ or resourcepacks/ shared between instances) is entered like any folder, a
// file that is a link is written through (what it leads to gets the new bytes, the link stays), and
// removing a file that is a link removes the link only. A link that leads nowhere, or to something that is
// not a folder, fails naming the linked folder, and nothing is created where it leads.
namespace quillon::packwiz {

// The largest single file a pack may install; a mod jar is a small fraction of it.
inline constexpr std::uint64_t kMaxPackFileBytes = 2ull * 1024 * 1024 * 1024;

// The folder `relative_folder` ("" for the game folder itself) opened below the game folder, each missing
// component created when `create` is set (files::open_folder_beneath), links followed. A link that leads
// nowhere or to no folder fails with files::kLinkLeadsNowhereText + the linked folder; any other failure with
// the system's text.
Outcome<UniqueFd> open_game_folder(const std::filesystem::path& game_folder, std::string_view relative_folder,
                                   bool create);

// What a download must hash to: the algorithm named by `hash_format` and the expected digest.
struct ExpectedDigest {
  std::string hash_format;
  std::string digest;
};

// Downloads `address` into the game file `relative_path`: the content is streamed to a fresh temporary file
// in the target's folder (through the player's links: for a file that is a link, in the folder of the file
// it leads to) while its digest is computed, checked, then renamed over the target; on any failure the
// temporary file is removed and the target is left as it was. The folder is reached before anything is
// fetched. Failures: the link texts of files/beneath.h (files::kLinkLeadsNowhereText + the linked folder,
// files::kFileLinkLeadsNowhereText + the path, files::kLinkedDiskFullText or files::kLinkedReadOnlyText + the
// link for a full or read-only drive behind one, at any step); the fetch's text; "hash corrupto para {display
// name}: esperado {expected}, obtenido {actual}" (an unknown format never matches; its "obtenido" is the
// SHA-256); the system's text of a folder or file that cannot be written (a full disk's text naming the folder).
std::optional<std::string> install_pack_file(const PackwizClient& client, PackOrigin origin, std::string_view address,
                                             const std::filesystem::path& game_folder, std::string_view relative_path,
                                             const ExpectedDigest& expected, std::string_view display_name);

// Whether the game file already holds the expected content: it exists, can be read and its digest under the
// declared algorithm matches (ASCII case ignored). The path is read through links (a folder the player linked
// elsewhere, a file that is a link): what is there counts, wherever it lies; nothing is written. Only a
// regular file of at most kMaxPackFileBytes is read (opened without waiting, files/regular_file.h): a FIFO,
// a device or a larger file counts as different without being read, as do an unknown format and a file that
// cannot be read.
bool game_file_matches(const std::filesystem::path& game_folder, std::string_view relative_path,
                       const ExpectedDigest& expected);

// The first of `cached_paths` (a cache's managed files) that is not in place: no regular file at its name once
// the player's links are followed (a linked folder, a file that is a link), a linked folder on its way leading
// nowhere included. Only metadata is looked at, each folder opened once; nothing is read or written. A path that
// validate_pack_relative_path refuses is no file of the pack's and is passed over. Nothing when all are there.
std::optional<std::string> first_missing_game_file(const std::filesystem::path& game_folder,
                                                   const std::vector<std::string>& cached_paths);

// files::kLinkLeadsNowhereText (or files::kGameFolderLinkLeadsNowhereText) naming the first linked folder on the
// way to one of `cached_paths` that leads nowhere or to no folder; nothing when each folder can be reached, or
// is simply missing. Nothing is created or written.
std::optional<std::string> unreachable_linked_folder(const std::filesystem::path& game_folder,
                                                     const std::vector<std::string>& cached_paths);

enum class RemovalResult {
  Removed,
  Missing,           // nothing is there
  Refused,           // the path fails the checks, or its folder cannot be entered
  Failed,            // a folder, or the removal failed
  LinkLeadsNowhere,  // a folder on the way is a link that leads nowhere or to no folder
  Unrecorded,        // behind a player's link, and no digest of what was placed there is known: kept
  Changed,           // behind a player's link, and it holds none of the digests it was placed with: kept
  Unreadable,        // behind a player's link, and it is no regular file that can be read to tell: kept
};

struct Removal {
  RemovalResult result = RemovalResult::Missing;
  // LinkLeadsNowhere: the core's text naming the linked folder. Failed: files::kLinkedReadOnlyText (or the full
  // drive's) + the link, when a player's link leads to such a drive; empty otherwise.
  std::string failure{};
};

// Removes an obsolete game file named by a cached path. The path must pass validate_pack_relative_path (so
// never the launcher's own files) and stay inside the game folder; folders the player linked are entered,
// and a file that is itself a link is removed as the link, never what it leads to. In a plain folder the file
// is removed whatever it holds. Behind a player's link (a linked folder on its way, or the file itself a link;
// the game folder being one does not count) it may be another file than the one placed there (the folder was
// pointed elsewhere, or is shared with another instance), so it is removed only when it (for a link: what the
// link leads to) still holds one of `placed`, the digests it was placed with; null `placed`: none is known.
Removal remove_game_file(const std::filesystem::path& game_folder, std::string_view cached_path,
                         const std::vector<ExpectedDigest>* placed);

}  // namespace quillon::packwiz
