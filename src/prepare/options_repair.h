#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Options of a new game profile: Spanish and the modpack's defaults and key bindings.
namespace quillon::prepare {

// Puts "lang:es_es" into "config/defaultoptions/options.txt" when the game folder has a
// "config/defaultoptions" folder and removes a stub options.txt there, so the defaults mod writes a complete
// one at the next start. Without that folder it creates a missing options.txt holding only "lang:es_es"; an
// existing options.txt (or a link at its name) is never touched then. The defaults copy is written through a
// config folder the player linked, and through a copy that is itself a link; one that is no regular file, or
// too large for an options file, stays as it is (one WARN line names it) and the rest of the repair goes on.
// Only the launcher's own stub is removed, never a link at options.txt. Nothing on success, else the error
// text (a link that leads nowhere named as the core names it).
std::optional<std::string> repair_options_txt(const std::filesystem::path& game_folder);

// Copies the "key_" bindings of "config/defaultoptions/keybindings.txt" into the matching lines of
// options.txt, once per content of that file: ".quillon-teclas" holds the SHA-256 of the content applied.
// Between changes of the file, the player's own rebinding stays. An options.txt that is a link (to a file
// shared between instances) is written through and stays a link; the marker is the launcher's own plain
// file. Either file being no regular file, or too large, leaves everything as it is with a WARN line. Nothing
// on success, else the error text.
std::optional<std::string> apply_keybinding_preset(const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
