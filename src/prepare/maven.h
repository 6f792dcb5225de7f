#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/outcome.h"

// Maven coordinates and loader profiles: the relative path of a coordinate's jar, the coordinates that
// NeoForge install profiles write in brackets, the names of the stored loader profiles and the lookup of an
// installed profile in the shared versions folder. Only find_loader_profile and
// has_neoforge_client_library look at the file system, and nothing here writes.
namespace quillon::prepare {

inline constexpr std::string_view kInvalidCoordinateText = "coordenada maven invalida: {}";
inline constexpr std::string_view kLoaderProfileNotFoundText = "perfil de loader no encontrado: {}";

// "group/as/folders/artifact/version/artifact-version[-classifier].jar" ("/"-separated) for
// "group:artifact:version[:classifier]"; parts after the fourth are ignored and no "@" extension is
// recognised. "coordenada maven invalida: {coordinate}" for fewer than three parts, and for a part that
// could leave the library folder: an empty part or group level, ".", "..", or one holding "/", "\" or NUL.
Outcome<std::string> maven_path(std::string_view coordinate);

// The coordinate inside "[...]" (before a "@" extension) of a text trimmed of white space; nothing when the
// trimmed text is not bracketed. "[]" gives the empty text.
std::optional<std::string> bracketed_coordinate(std::string_view text);

// Whether a library name begins with "net.neoforged:neoforge:" or "net.neoforged:forge:".
bool is_neoforge_library_name(std::string_view name);

// "loader-{loader}-{minecraft_version}-{loader_version}.json", with every "/", "\" and ":" of the two
// versions turned into "_".
std::string loader_profile_file_name(std::string_view loader, std::string_view minecraft_version,
                                     std::string_view loader_version);

// The profile document of version `id` in `versions_dir`: "{id}/{id}.json" when it exists; otherwise the
// first folder in byte order whose name is `id` followed by a character that is neither a digit nor "."
// (so "1.20.1-forge-47.3.0-beta" serves "1.20.1-forge-47.3.0", but "neoforge-21.1.77" never serves
// "neoforge-21.1.7") and that holds its own "{name}.json". A folder that cannot be listed gives the system's
// text; no match gives "perfil de loader no encontrado: {id}".
Outcome<std::filesystem::path> find_loader_profile(const std::filesystem::path& versions_dir, std::string_view id);

// Whether the install state's "downloads" record lists the NeoForge patched client of `loader_version`
// ("net.neoforged:neoforge:{v}:client" or "net.neoforged:forge:{v}:client") with a "path" that names an
// existing regular file.
bool has_neoforge_client_library(const nlohmann::json& downloads, std::string_view loader_version);

// "NeoForge", "Forge", "Quilt" for "neoforge", "forge", "quilt" exactly; "Fabric" for anything else.
std::string loader_display_name(std::string_view loader);

}  // namespace quillon::prepare
