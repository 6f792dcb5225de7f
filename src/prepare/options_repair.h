#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Options of a new game profile: Spanish and the modpack's defaults and key bindings.
namespace quillon::prepare {

// Puts "lang:es_es" into "config/defaultoptions/options.txt" when the game folder has a
// "config/defaultoptions" folder and removes a stub options.txt there, so the defaults mod writes a complete
// one at the next start. Without that folder it creates a missing options.txt holding only "lang:es_es"; an
// existing options.txt is never touched then. The defaults copy is read through any link but written only
// below the game folder's own folders: behind a folder the player linked, or where the copy itself is a
// link, it stays as it is (one WARN line names it) and the rest of the repair goes on. Nothing on success,
// else the error text.
std::optional<std::string> repair_options_txt(const std::filesystem::path& game_folder);

// Copies the "key_" bindings of "config/defaultoptions/keybindings.txt" into the matching lines of
// options.txt, once per content of that file: ".quillon-teclas" holds the SHA-256 of the content applied.
// Between changes of the file, the player's own rebinding stays. Nothing on success, else the error text.
std::optional<std::string> apply_keybinding_preset(const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
