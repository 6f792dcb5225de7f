#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd_io.h"
#include "common/outcome.h"
#include "packwiz/digest.h"
#include "packwiz/resources.h"

// Files of the game folder that the sync writes and removes. Every path is a checked relative path
// ("/" separators, no "..", no root) and is reached from the game folder one component at a time without
// following a symbolic link, so a link placed in the game folder never leads a write or a removal outside
// it. Only the check of a file already in place reads through links.
namespace quillon::packwiz {

// The largest single file a pack may install; a mod jar is a small fraction of it.
inline constexpr std::uint64_t kMaxPackFileBytes = 2ull * 1024 * 1024 * 1024;

// The folder `relative_folder` ("" for the game folder itself) opened below the game folder, each missing
// component created when `create` is set (files::open_folder_beneath). A component that is a symbolic link
// fails with files::kLinkInTheWayText + the folder; any other failure with the system's text.
Outcome<UniqueFd> open_game_folder(const std::filesystem::path& game_folder, std::string_view relative_folder,
                                   bool create);

// What a download must hash to: the algorithm named by `hash_format` and the expected digest.
struct ExpectedDigest {
  std::string hash_format;
  std::string digest;
};

// Downloads `address` into the game file `relative_path`: the content is streamed to a fresh temporary file
// in the target's folder (reached without following a link; files::kLinkInTheWayText + the path for a link
// on the way) while its digest is computed, checked, then renamed over the target; on any failure the
// temporary file is removed and the target is left as it was. Failures: the fetch's text; "hash corrupto
// para {display name}: esperado {expected}, obtenido {actual}" (an unknown format never matches; its
// "obtenido" is the SHA-256); the system's text of a folder or file that cannot be written.
std::optional<std::string> install_pack_file(const PackwizClient& client, PackOrigin origin, std::string_view address,
                                             const std::filesystem::path& game_folder, std::string_view relative_path,
                                             const ExpectedDigest& expected, std::string_view display_name);

// Whether the game file already holds the expected content: it exists, can be read and its digest under the
// declared algorithm matches (ASCII case ignored). The path is read through links (a folder the player linked
// elsewhere, a file that is a link): what is there counts, wherever it lies; nothing is written. An unknown
// format, or a file that cannot be read or is no regular file, counts as different.
bool game_file_matches(const std::filesystem::path& game_folder, std::string_view relative_path,
                       const ExpectedDigest& expected);

enum class RemovalResult { Removed, Missing, Refused, Failed };

// Removes an obsolete game file named by a cached path. The path must pass validate_pack_relative_path and
// stay inside the game folder; each folder on the way is entered without following links. Refused: a path
// that fails those checks, passes through a link or whose folder cannot be entered; Missing: nothing is
// there; Failed: a folder, or the removal failed.
RemovalResult remove_game_file(const std::filesystem::path& game_folder, std::string_view cached_path);

}  // namespace quillon::packwiz
