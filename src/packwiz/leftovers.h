#pragma once

#include <filesystem>
#include <string_view>

// The hidden temporary files a pack file download writes beside its target ("." + name + ".quillon-tmp-" +
// a UUID text, the name shortened where the whole would not fit: files/temporary_name.h) stay behind when the
// run is killed before it can remove them. The next run deletes them before it writes into their folder.
namespace quillon::packwiz {

bool is_pack_download_leftover(std::string_view name);

// Deletes the leftovers (regular files and links, nothing else) in one folder of the game folder ("" for
// the game folder itself), reached through the player's linked folders as the pack's files are: a folder shared
// with another instance gets its leftovers swept too, except a temporary whose writer (another instance's run at
// this moment) still holds it. A folder that is missing or cannot be entered, and a deletion that fails, are
// left as they are.
void sweep_pack_download_leftovers(const std::filesystem::path& game_folder, std::string_view relative_folder);

}  // namespace quillon::packwiz
