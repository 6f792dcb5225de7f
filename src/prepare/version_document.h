#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "instances/manifest_fingerprint.h"

// Helpers on the JSON documents of an installation that the preparation and the launch share: reading a
// document, taking its text members, the canonical loader name, the Java major a version document asks for,
// the libraries the install state lists, and the placeholders of the version documents' arguments.
// Everything here is synchronous and keeps no state.
namespace quillon::prepare {

inline constexpr std::string_view kReadFailureText = "no se pudo leer {}: {}";
inline constexpr std::string_view kMissingFieldText = "campo requerido ausente: {}";
inline constexpr std::string_view kNoLibraryListText = "install_state sin libraries";
inline constexpr std::string_view kLibraryWithoutPathText = "library sin path";
inline constexpr std::string_view kNoLibrariesText = "no hay libraries descargadas; prepara la instancia otra vez";

// The Java major assumed when a version document names none (or names something that is not one).
inline constexpr std::uint32_t kDefaultJavaMajor = 17;
// Java reads argument files ("@file") from this version on; the game's token travels in one.
inline constexpr std::uint32_t kMinimumJavaMajor = 9;
// A game version the launcher cannot start; {} is the version.
inline constexpr std::string_view kUnsupportedVersionText =
    "Minecraft {} no es compatible con Quillon Launcher: solo se pueden jugar las versiones 1.19 y posteriores";

// One library of the install state whose file is on disk.
struct InstalledLibrary {
  std::string id;               // "library" when the entry has no text "id"
  std::filesystem::path path;   // as the entry writes it
  bool operator==(const InstalledLibrary&) const = default;
};

// Keys are whole placeholders ("${game_directory}"), values the texts that replace them.
using PlaceholderTable = std::unordered_map<std::string, std::string>;

// The parsed document at `path`. A read failure gives "no se pudo leer {path}: {system text}", a parse
// failure the JSON reader's own text.
Outcome<nlohmann::json> read_json_file(const std::filesystem::path& path);

// The whole content of the file at `path`, or the system's text for why it could not be read.
Outcome<std::string> read_text_file(const std::filesystem::path& path);

// The member `name` of an object, or nothing when it is absent or `object` is no object.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view name);

// The text member `name` of an object; "campo requerido ausente: {name}" when it is absent, not a string, or
// `object` is no object.
Outcome<std::string> json_string_field(const nlohmann::json& object, std::string_view name);

// The text member `name` of an object, or nothing when it is absent or not a string.
std::optional<std::string> json_optional_string(const nlohmann::json& object, std::string_view name);

// The canonical loader name, shared with the manifest fingerprint: "neoforge", "forge" or "quilt" for those
// names (white space around them and ASCII case ignored); "fabric" for every other text, the empty one
// included.
using instances::normalize_loader_name;

// "/javaVersion/majorVersion" when it is a non-negative JSON integer below 2^32, else 17. A fraction, a
// negative number or a string holding digits all give 17.
std::uint32_t java_major_from_version_json(const nlohmann::json& version_document);

// Nothing when the launcher can start the version that `version_document` describes, else
// kUnsupportedVersionText for `minecraft_version`: its Java (java_major_from_version_json) is older than 9, or
// its natives come only inside libraries (a "natives" member or "downloads/classifiers" on an entry of
// "libraries") while no library's "name" holds ":natives-linux". A document without any natives passes.
std::optional<std::string> unsupported_version_text(const nlohmann::json& version_document,
                                                    std::string_view minecraft_version);

// The libraries of "/downloads/libraries" of an install state whose files exist, in list order. Fails with
// "install_state sin libraries" when that is no array, "library sin path" for an entry without a text
// "path", and "no hay libraries descargadas; prepara la instancia otra vez" when no listed file exists.
Outcome<std::vector<InstalledLibrary>> read_installed_libraries(const nlohmann::json& install_state);

// `text` with every "${name}" found in `table` replaced by its value, in one scan from left to right. A
// value put in is never scanned again, so a player name or folder holding another placeholder's text stays
// as it is; a placeholder missing from the table stays literal.
std::string substitute_placeholders(std::string_view text, const PlaceholderTable& table);

}  // namespace quillon::prepare
