#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

// Checks for paths that come from manifests and other outside records before any file is touched.
namespace quillon::instances {

// A path, or the Spanish text of why it was refused.
struct CheckedPath {
  std::optional<std::filesystem::path> path;
  std::string error;
  bool ok() const { return path.has_value(); }
};

// A manifest path with every "\" turned into "/" (not trimmed). Refused with
// "path de manifest invalido: {path as given}" when it is empty or blank, begins with "/" after the
// replacement, or holds ":" anywhere.
std::variant<std::string, std::string> normalize_manifest_path(std::string_view path);

// `base` joined with `relative`, read with "/" and "\" as separators. Refused with
// "path fuera de la instancia: {relative as given}" when it holds a NUL byte, a drive or network prefix, a
// root, a ".." component, or names the base folder itself (nothing but "." components). "." components are
// dropped. Touches no file.
CheckedPath resolve_inside_instance(const std::filesystem::path& base, std::string_view relative);
// The same check and join as text, without building a path object; nothing when refused (the refusal text
// is resolve_inside_instance's).
std::optional<std::string> join_inside_instance(std::string_view base, std::string_view relative);

// An open descriptor below an instance folder, or the Spanish refusal / the system's text.
struct OpenedInside {
  int fd = -1;  // owned by the caller
  std::string error;
  bool ok() const { return fd >= 0; }
};

// Opens `relative` (checked as resolve_inside_instance checks it) below the folder `base` without ever
// leaving it: no symbolic link is followed in any component, and nothing resolves above `base`
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS). `flags` and `mode` are open(2)'s; O_CLOEXEC is
// always added. Writers of files inside an instance open through this, since resolve_inside_instance alone
// is lexical: a symbolic link placed in the instance could otherwise lead a write outside it.
OpenedInside open_inside_instance(const std::filesystem::path& base, std::string_view relative, int flags,
                                  unsigned mode = 0644);

// The one check for a manifest path used as a file or folder below `base`: normalize_manifest_path, then
// resolve_inside_instance on the result. The first refusal is the answer.
CheckedPath check_manifest_path(const std::filesystem::path& base, std::string_view manifest_path);

// Whether a normalised relative path lies in one of `folders`: its text before the first "/" (all of it
// without one; "" when it begins with "/") equals one of the names, byte for byte. "\" is no separator here.
bool is_in_folder_set(std::string_view relative, const std::set<std::string>& folders);

// Whether a path relative to the game folder lies in the player's own data that no sync from outside may
// delete or replace: the folders "saves" and "screenshots" (ASCII case ignored) and everything in them.
// "/" and "\" separate components; empty and "." components are skipped. "saves.zip" is no player data.
bool is_player_data_path(std::string_view relative);

// What the launcher keeps for itself inside a game folder, beside the game's and the player's files: the
// packwiz sync's cache folder, the folder of the managed marker, the key-binding preset's marker, and the
// start of the performance preset's marker (its version follows).
inline constexpr std::string_view kPackwizCacheFolder = ".packwiz";
inline constexpr std::string_view kLauncherMarkerFolder = "quillon-updater";
inline constexpr std::string_view kKeysMarkerName = ".quillon-teclas";
inline constexpr std::string_view kPerformanceMarkerPrefix = ".quillon-performance-";

// Whether a path relative to the game folder names something the launcher keeps there for itself, which no
// pack may place, replace or remove: the folders ".packwiz" and "quillon-updater" (each itself, as a file in
// its place would block it, and everything in it), and at the top of the game folder the markers
// ".quillon-teclas" and ".quillon-performance-*". Compared component by component as is_player_data_path
// does (ASCII case ignored, "/" and "\" both separators, empty and "." components skipped), a ".." taking
// back the component before it; a path that climbs out of the game folder names none of them. Game files
// under like names elsewhere ("config/.packwiz/x", "packwiz/x", ".packwiz-notes.txt") are no launcher's.
bool is_launcher_own_path(std::string_view relative);

}  // namespace quillon::instances
