/*
 * Checks and normalises every relative path a pack names before anything is joined below the game
 * folder, and sorts paths into the launcher's own and the player's own. joined_pack_path does the
 * shared work: it reads "\" as "/", refuses roots, drives, control characters, ".." and over-long
 * names or paths, and rejoins what is left. validate_pack_relative_path refuses the launcher's own
 * results, and launcher_file_of returns exactly those. metafile_stored_name and
 * metafile_target_path then place a metafile's download beside the metafile. Only strings are
 * handled.
 */
#include "packwiz/paths.h"

#include "files/temporary_name.h"
#include "instances/safe_path.h"
#include "packwiz/cache.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::packwiz {

// Fails the build unless the cache folder written here and the folder instances treats as the
// launcher's own are the same text.
static_assert(kCacheFolder == instances::kPackwizCacheFolder, "no pack may name the cache's folder");

namespace {

constexpr std::string_view kRefusedComponents = "ruta con componentes no permitidos: ";
constexpr std::string_view kEmptyPath = "ruta vacia: ";

// Bytes below 0x20, NUL included. The unsigned cast keeps bytes of 0x80 and above, which are parts
// of UTF-8 sequences, from counting as control characters.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "C:" at the start, with or without a separator or a name after it.
bool has_drive_prefix(std::string_view path) {
  // Only one ASCII letter followed by ":" counts, so "1:a" or "ab:c" is not a drive.
  return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':';
}

std::string ascii_lower_slashed(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

namespace {

// validate_pack_relative_path without the launcher's own files: the path's components joined with "/", or
// the refusal.
Outcome<std::string> joined_pack_path(std::string_view path) {
  // Every refusal quotes the path as given, not its slashed form.
  auto refuse = [&] { return Failed(std::string(kRefusedComponents) + std::string(path)); };
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  for (char c : slashed) {
    if (is_control(c)) return refuse();
  }
  // A root, a network share ("//server/share") and a drive ("C:", "C:/", "C:a.jar") are all refused.
  if (slashed.starts_with('/') || has_drive_prefix(slashed)) return refuse();

  std::vector<std::string_view> kept;
  std::string_view rest(slashed);
  // Splits on "/": "a//./b" yields "a", "", "." and "b", and only "a" and "b" are kept. A trailing
  // "/" leaves no extra component.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    // ".." is refused anywhere, even where the path would stay inside the folder ("a/../b").
    if (component == "..") return refuse();
    kept.push_back(component);
  }
  // Paths such as "", "." or "./" leave no component.
  if (kept.empty()) return Failed(std::string(kEmptyPath) + std::string(path));
  // A name or path no file system takes: refused before anything of the pack is fetched, rather than failing at its
  // write, and named as the pack gives it.
  if (auto too_long = files::too_long_for_file_system(slashed)) {
    // A path-too-long text is returned as the check built it. A name too long is reworded to quote
    // the pack's own path.
    if (too_long->starts_with(files::kPathTooLongText)) return Failed(std::move(*too_long));
    return Failed(std::string(files::kNameTooLongText) + std::string(path));
  }

  // Rejoins the kept components: "mods\\.\\a.jar" becomes "mods/a.jar".
  std::string out;
  for (std::string_view component : kept) {
    if (!out.empty()) out += '/';
    out.append(component);
  }
  return out;
}

}  // namespace

Outcome<std::string> validate_pack_relative_path(std::string_view path) {
  auto joined = joined_pack_path(path);
  // Only a path that passed every shared check is compared, and other refusals pass through
  // unchanged.
  if (joined && instances::is_launcher_own_path(*joined)) {
    return Failed(std::string(kRefusedComponents) + std::string(path));
  }
  return joined;
}

std::optional<std::string> launcher_file_of(std::string_view path) {
  auto joined = joined_pack_path(path);
  if (!joined || !instances::is_launcher_own_path(*joined)) return std::nullopt;
  return std::move(joined).value();
}

bool is_packwiz_user_file(std::string_view path) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "options.txt", "optionsof.txt", "optionsshaders.txt", "servers.dat", "servers.dat_old", "realms_persistence.json",
  };
  // Besides the player's worlds and screenshots, which no sync touches (instances::is_player_data_path).
  static constexpr std::array<std::string_view, 4> kFolders = {
      "logs/", "crash-reports/", "resourcepacks/", "shaderpacks/",
  };
  // Lower-cased with "/" separators, so "Logs\\Latest.LOG" is matched like "logs/latest.log".
  const std::string lower = ascii_lower_slashed(path);
  if (instances::is_player_data_path(lower)) return true;
  const std::size_t slash = lower.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
  for (std::string_view known : kNames) {
    if (name == known) return true;
  }
  if (name.ends_with(".log")) return true;
  for (std::string_view folder : kFolders) {
    // The folder must start the path: "x/logs/a.txt" is not matched here, though its name could
    // be.
    if (lower.starts_with(folder)) return true;
  }
  return false;
}

Outcome<std::string> metafile_stored_name(const PwModToml& metafile, std::string_view checked_entry_path) {
  if (metafile.filename.empty()) {
    // The entry path was already checked, so its last component needs no further test:
    // "mods/a.pw.toml" gives "a.pw.toml".
    const std::size_t slash = checked_entry_path.rfind('/');
    return std::string(slash == std::string_view::npos ? checked_entry_path : checked_entry_path.substr(slash + 1));
  }
  const std::string& name = metafile.filename;
  bool plain = name != "." && name != "..";
  for (char c : name) {
    // Any separator, drive colon or control character anywhere makes the name unplain.
    if (c == '/' || c == '\\' || c == ':' || is_control(c)) plain = false;
  }
  if (!plain) return Failed(std::string(kRefusedComponents) + name);
  return name;
}

std::string metafile_target_path(std::string_view checked_entry_path, std::string_view stored_name) {
  const std::size_t slash = checked_entry_path.rfind('/');
  // An entry without a folder, such as "x.pw.toml", puts the download in the game folder itself.
  if (slash == std::string_view::npos) return std::string(stored_name);
  return std::string(checked_entry_path.substr(0, slash + 1)) + std::string(stored_name);
}

}  // namespace quillon::packwiz
