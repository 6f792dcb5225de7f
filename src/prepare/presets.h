#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"
#include "prepare/options_file.h"

// The performance preset of the six official installations: lighter graphics defaults and the edition's
// resource-pack order for the light RPG and Cobble editions, and the shader loader switched off while the
// player's options are still fresh. The one-time steps (old pack list migration, switch-off of untouched
// modpack settings, their backups) run until the marker ".quillon-performance-0.1.25" is written at the end
// of a call in which every step succeeded. Every file of the game's (the defaults copies, the shader settings
// and their backups, the live options) is read and written through the folders the player linked as through
// any folder, and a file that is itself a link is written through (replace_in_game_folder); a write behind a
// link that leads nowhere fails the call naming the link. A file that is no regular file, or too large for an
// options file, is left as it is with one WARN line and the other steps go on. The marker is the launcher's
// own plain file.
namespace quillon::prepare {

// Option key to value; iterated in ascending byte order of the keys.
using OptionEntries = std::map<std::string, std::string>;

inline constexpr std::string_view kPresetVersion = "0.1.25";
inline constexpr std::string_view kPerformanceMarker = ".quillon-performance-0.1.25";

// The preset document as the program ships it (JSON text, parsed at every call).
std::string_view performance_preset_document();

// What the versioned modpack sync recorded for the files it installed: game-folder-relative path (forward
// slashes) to the SHA-512 of the file as installed.
struct ModpackFileDigests {
  std::map<std::string, std::string> sha512;
};

// Reads the modpack's local state from the instance's "modpack" folder; nothing when there is none.
using ModpackStateReader = std::function<std::optional<ModpackFileDigests>(const std::filesystem::path&)>;

// The reader used until the local modpack state is available to this module: there is never a state, so no
// settings file counts as an untouched modpack copy.
std::optional<ModpackFileDigests> no_modpack_state(const std::filesystem::path& modpack_folder);

// Applies the preset to one installation's game folder. `installation_id` is compared exactly; any other id
// than the six official ones succeeds at once and touches nothing. Nothing on success, else the error text.
std::optional<std::string> apply_performance_preset(const std::filesystem::path& game_folder,
                                                    std::string_view installation_id,
                                                    const ModpackStateReader& read_state = no_modpack_state);

// A failure of the option steps is this + the step's own text, so that it reads apart from the modpack's
// failures (a link that leads nowhere included: the modpack was updated, the options were not applied).
inline constexpr std::string_view kOptionStepsFailedPrefix = "Error aplicando las opciones del juego: ";

// The option steps of an installation before it is played: the performance preset, the options repair and,
// when `key_bindings` is set (at a launch), the key-binding preset, each on the installation's game folder
// resolved afresh, in one OptionsFileWarnings scope (a file the steps leave alone is named once). The first
// failure ends them: kOptionStepsFailedPrefix + its text; the folder's own failure as it is.
std::optional<std::string> apply_option_steps(std::string_view installation_id, const ModpackStateReader& read_state,
                                              bool key_bindings);

// Sets `entries` in an options text (separator ':') or a shader settings text ('='): the first line of a
// key gets the value, later lines of the same key are dropped, missing keys are appended in byte order.
// Lines end with "\r\n" when the text holds one anywhere, else "\n"; the result always ends with a line end.
std::string merge_options_txt(std::string_view text, const OptionEntries& entries, char separator);

// Writes `text` as the file `relative` below the game folder (replace_in_game_folder: through the player's
// links) unless it already holds exactly those bytes, or is left alone as read_optional_text says. A failed
// read is read_optional_text's text; a failed write is replace_in_game_folder's (the system's text alone, or
// a link's).
std::optional<std::string> write_text_if_changed(const std::filesystem::path& game_folder, std::string_view relative,
                                                 std::string_view text);

// The text of the file `relative` below the game folder as read_optional_bytes reads it (nothing when missing,
// `skipped` when it is no regular file or too large), or "No se pudo leer {path}: {error}" (text that is not
// valid UTF-8 included).
Outcome<OptionsFileRead> read_optional_text(const std::filesystem::path& game_folder, std::string_view relative);

// Key to value of an options text (first ':'; nothing trimmed but trailing "\r"); the last value wins.
std::map<std::string, std::string> parse_options_map(std::string_view text);

// Whether the file is still the copy the versioned modpack sync installed (its recorded SHA-512).
Outcome<bool> is_unchanged_modpack_file(const std::filesystem::path& game_folder, std::string_view relative_path,
                                        const ModpackStateReader& read_state);

// Pack entries without "file/" stay; "file/{name}" stays only when "resourcepacks/{name}" is a regular file.
std::vector<std::string> keep_present_file_packs(const std::vector<std::string>& packs,
                                                 const std::filesystem::path& game_folder);
// The first "file/{name}" candidate whose file exists in "resourcepacks", if any.
std::optional<std::string> first_present_file_pack(const std::vector<std::string>& candidates,
                                                   const std::filesystem::path& game_folder);

}  // namespace quillon::prepare
