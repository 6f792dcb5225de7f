#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

// Small pieces shared by the option presets of an installation's game folder: reading a file that may be
// missing, replacing a file without losing it, and the line rules of the game's options files.
namespace quillon::prepare {

// The whole file as bytes, or nothing when it does not exist. Any other failure is the system's error
// text alone ("Is a directory (os error 21)").
Outcome<std::optional<std::string>> read_optional_bytes(const std::filesystem::path& path);

// The system's text used when a file that must be text is not valid UTF-8.
inline constexpr std::string_view kNotUtf8Text = "el contenido no es texto UTF-8 valido";

// Replaces `path` with `bytes` through a unique temporary file beside it (flushed, then renamed over the
// target); missing parent folders are created. The file keeps the permissions it had; a new file gets
// 0600. A failure is the system's error text alone. For the files at the top of the game folder, where no
// folder of the player's lies on the way: a symbolic link at `path` itself is replaced by the rename, as
// itself, and what it pointed at stays as it was.
std::optional<std::string> replace_keeping_mode(const std::filesystem::path& path, std::string_view bytes);

// Folders of the game folder that the player made symbolic links are the player's: a file the presets rewrite
// below such a folder, or a link standing at the file's own name there, is left as it is. The WARN line
// (target "installer") that names such a file: files::kLinkInTheWayText + its path below the game folder.
inline constexpr std::string_view kLinkedFileKeptEvent = "linked_file_kept";

// What became of a file of the game folder given to replace_in_game_folder.
enum class GameFileWrite { replaced, kept_behind_link };

// Replaces the file `relative` below the game folder with `bytes` without following a link: its folder is
// reached from the game folder through descriptors (files/beneath.h; missing folders created), the bytes go
// to a new temporary under a unique name in that folder, flushed, and renamed onto the name there; the folder
// is flushed after the rename. The file keeps the permissions of the regular file named `mode_name` in that
// folder (its own name when empty), 0600 when there is none. A symbolic link on the way or at the name
// itself writes nothing: one WARN line kLinkedFileKeptEvent names the file and the answer is
// `kept_behind_link`. A failure is the system's error text alone. Leftover temporaries of earlier calls for
// the same name are removed first.
Outcome<GameFileWrite> replace_in_game_folder(const std::filesystem::path& game_folder, std::string_view relative,
                                              std::string_view bytes, std::string_view mode_name = {});

// The lines of an options text: split at "\n", a "\r" directly before the "\n" belongs to the line end; a
// last piece without "\n" is a line when it is not empty (its "\r" stays); an empty text has no line.
std::vector<std::string_view> option_lines(std::string_view text);

// The pieces of a text, each ending just after a "\n"; the last may have none; an empty last piece is none.
std::vector<std::string_view> line_pieces(std::string_view text);

// A stub options file: its lines (split at "\n"), each trimmed of white space, empty ones left out, are
// exactly the single line "lang:es_es". An empty file is not a stub.
bool is_stub_options(std::string_view text);

inline constexpr std::string_view kLanguageLine = "lang:es_es";

// The game's live options file, at the top of the game folder.
inline constexpr std::string_view kOptionsFileName = "options.txt";
// The launcher's stub is 11 bytes; a file larger than this is the player's whatever it holds.
inline constexpr std::size_t kStubOptionsReadLimit = 4096;

// Whether the game folder's options.txt is a stub options file (is_stub_options), so that a pack's own
// options may take its place. The file is reached below the game folder without following a link in any
// component and read only up to kStubOptionsReadLimit bytes: a link, a folder, a larger file or one that
// cannot be read is never the stub.
bool holds_stub_options(const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
