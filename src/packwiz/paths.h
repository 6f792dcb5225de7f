#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packwiz/documents.h"
#include "common/outcome.h"

// The paths a pack may name, the files of the game folder that belong to the player, and where a metafile's
// download is stored. Pure functions: nothing is read or written.
namespace quillon::packwiz {

// A pack path made safe to join below the game folder: "\" read as "/", empty and "." components dropped.
// Refused with "ruta con componentes no permitidos: {path}" for a ".." component, a root, a drive ("C:",
// "C:/", "C:a.jar") or network prefix ("//server/share"), a NUL byte or any other C0 control character, or
// a path that names what the launcher keeps for itself in the game folder (instances::is_launcher_own_path:
// ".packwiz/cache.json" is never a pack's); "ruta vacia: {path}" when no component remains;
// files::kNameTooLongText + {path} for a component longer than any file system takes (files::kMaxNameBytes
// bytes), files::kPathTooLongText + {path} cut for display (files::shown_path) for a path longer than the system
// takes (files::kMaxPathBytes once joined). {path} is the text as given. The result is the remaining components joined with "/". Every pack path goes through it:
// index entries, metafile targets, and the cached paths a run sweeps or removes.
Outcome<std::string> validate_pack_relative_path(std::string_view path);

// The checked path (as validate_pack_relative_path joins it) when `path` passes every other check but names
// what the launcher keeps for itself: a pack entry or metafile target naming it is skipped, not refused (an
// author who exports their own game folder ships such files). Nothing for any other path, refused or not.
std::optional<std::string> launcher_file_of(std::string_view path);

// True when the path (relative to the game folder) names a file of the player's that the sync never
// removes: a file named options.txt, optionsof.txt, optionsshaders.txt, servers.dat, servers.dat_old,
// realms_persistence.json or *.log in any folder, the player's worlds and screenshots
// (instances::is_player_data_path: "saves" and "screenshots" with everything in them), or anything under
// logs/, crash-reports/, resourcepacks/ or shaderpacks/ (ASCII letter case ignored, "\" read as "/").
bool is_packwiz_user_file(std::string_view path);

// The name under which a metafile's download is stored: `filename` when not empty, else the last
// component of the entry's checked path. It must be one plain name (no "/", "\", ":", NUL or other control
// character, not "." or ".."): a remote pack must not place a file anywhere else than beside its
// metafile. Refused with "ruta con componentes no permitidos: {filename}". A name longer than any file system
// takes is refused with the file's path once it is joined to the metafile's folder (metafile_target_path), as
// every path of the pack is.
Outcome<std::string> metafile_stored_name(const PwModToml& metafile, std::string_view checked_entry_path);

// The checked entry path without its last component, joined with the stored name ("/" separators):
// mods/a.pw.toml with a.jar gives mods/a.jar, x.pw.toml gives a file in the game folder itself.
std::string metafile_target_path(std::string_view checked_entry_path, std::string_view stored_name);

}  // namespace quillon::packwiz
