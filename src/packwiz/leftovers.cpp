/*
 * Recognizes the staged temporaries of pack downloads by name and deletes them in one folder,
 * following the player's linked folders.
 */
#include "packwiz/leftovers.h"

#include "files/beneath.h"
#include "files/temporary_name.h"

namespace quillon::packwiz {

bool is_pack_download_leftover(std::string_view name) { return files::is_temporary(name, files::kStagedForm); }

void sweep_pack_download_leftovers(const std::filesystem::path& game_folder, std::string_view relative_folder) {
  // Links::follow enters folders the player linked, as the pack's files are reached.
  files::sweep_beneath(game_folder, relative_folder, is_pack_download_leftover, files::Links::follow);
}

}  // namespace quillon::packwiz
