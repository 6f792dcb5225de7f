/*
 * Maps Maven coordinates to relative jar paths, pulls coordinates out of bracketed install-profile
 * values, builds flattened loader-profile file names and finds an installed loader profile in a
 * versions folder. maven_path and find_loader_profile share is_plain_component, so no coordinate
 * part or version id can name a folder outside the one it is joined to. find_loader_profile tries
 * the exact "{id}/{id}.json" before scanning the folder, and the scan is sorted so its answer does
 * not depend on listing order.
 */
#include "prepare/maven.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.h"
#include "common/unicode.h"
#include "prepare/version_document.h"

namespace quillon::prepare {

namespace fs = std::filesystem;

namespace {

// Always yields at least one part: "" gives one empty part, and "a::b" gives "a", "", "b", so
// adjacent separators leave empty parts that is_plain_component later refuses.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// A single path component that stays where it is put.
bool is_plain_component(std::string_view part) {
  // The length 3 is needed so the NUL is part of the set; a plain literal would end at it.
  return !part.empty() && part != "." && part != ".." && part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// `found` is changed only when the file exists.
bool profile_at(const fs::path& folder, std::string_view name, fs::path& found) {
  fs::path candidate = folder / (std::string(name) + ".json");
  if (!file_exists(candidate)) return false;
  found = std::move(candidate);
  return true;
}

}  // namespace

// Example: "net.neoforged:neoforge:21.1.7:client" splits the group into "net" and "neoforged" and
// gives "net/neoforged/neoforge/21.1.7/neoforge-21.1.7-client.jar".
Outcome<std::string> maven_path(std::string_view coordinate) {
  const std::vector<std::string_view> parts = split(coordinate, ':');
  const auto refused = [&] { return Failed{fmt::format(fmt::runtime(kInvalidCoordinateText), coordinate)}; };
  if (parts.size() < 3) return refused();
  // A fifth part or later is neither checked nor used.
  const std::size_t used = std::min<std::size_t>(parts.size(), 4);
  for (std::size_t i = 1; i < used; ++i) {
    if (!is_plain_component(parts[i])) return refused();
  }
  const std::vector<std::string_view> group = split(parts[0], '.');
  for (std::string_view level : group) {
    if (!is_plain_component(level)) return refused();
  }

  std::string path;
  for (std::string_view level : group) {
    path.append(level);
    path += '/';
  }
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];
  path += fmt::format("{}/{}/{}-{}", artifact, version, artifact, version);
  if (used == 4) path += fmt::format("-{}", parts[3]);
  path += ".jar";
  return path;
}

std::optional<std::string> bracketed_coordinate(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // The size check keeps "[" alone from counting as both brackets.
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
  const std::string_view inside = trimmed.substr(1, trimmed.size() - 2);
  // With no "@", find gives npos and the whole inside is kept.
  return std::string(inside.substr(0, inside.find('@')));
}

bool is_neoforge_library_name(std::string_view name) {
  return name.starts_with("net.neoforged:neoforge:") || name.starts_with("net.neoforged:forge:");
}

std::string loader_profile_file_name(std::string_view loader, std::string_view minecraft_version,
                                     std::string_view loader_version) {
  const auto flatten = [](std::string_view text) {
    std::string out(text);
    // Example: "1.20.1" stays as it is, while "a/b:c" becomes "a_b_c", so a version can never add
    // a folder to the name.
    std::replace_if(out.begin(), out.end(), [](char c) { return c == '/' || c == '\\' || c == ':'; }, '_');
    return out;
  };
  return fmt::format("loader-{}-{}-{}.json", loader, flatten(minecraft_version), flatten(loader_version));
}

Outcome<fs::path> find_loader_profile(const fs::path& versions_dir, std::string_view id) {
  fs::path found;
  // The installation's own version first: a longer version that merely begins with the same text (21.1.77
  // for 21.1.7) must never stand in for it.
  if (is_plain_component(id) && profile_at(versions_dir / std::string(id), id, found)) return found;

  std::error_code error;
  fs::directory_iterator listing(versions_dir, error);
  if (error) return Failed{os_error_text(error)};
  std::vector<std::string> names;
  // A failing step leaves its code in `error`, which is checked once the loop ends.
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    names.push_back(listing->path().filename().string());
  }
  if (error) return Failed{os_error_text(error)};
  // Sorting makes the first match fixed, whatever order the system lists the folders in.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    if (!name.starts_with(id) || name.size() == id.size()) continue;
    const char next = name[id.size()];
    // Example: for id "neoforge-21.1.7", "neoforge-21.1.77" is skipped at '7', while for
    // "1.20.1-forge-47.3.0" the name "1.20.1-forge-47.3.0-beta" passes at '-'.
    if ((next >= '0' && next <= '9') || next == '.') continue;
    if (profile_at(versions_dir / name, name, found)) return found;
  }
  return Failed{fmt::format(fmt::runtime(kLoaderProfileNotFoundText), id)};
}

bool has_neoforge_client_library(const nlohmann::json& downloads, std::string_view loader_version) {
  const nlohmann::json* libraries = json_member(downloads, "libraries");
  if (libraries == nullptr || !libraries->is_array()) return false;
  const std::string neoforge = fmt::format("net.neoforged:neoforge:{}:client", loader_version);
  const std::string forge = fmt::format("net.neoforged:forge:{}:client", loader_version);
  for (const nlohmann::json& entry : *libraries) {
    const std::optional<std::string> id = json_optional_string(entry, "id");
    // The "id" must equal one of the two full texts; a different classifier or version is passed
    // over.
    if (!id || (*id != neoforge && *id != forge)) continue;
    const std::optional<std::string> path = json_optional_string(entry, "path");
    std::error_code error;
    // Entries without a "path", or whose path is not a regular file, are skipped and the search
    // goes on.
    if (path && fs::is_regular_file(*path, error)) return true;
  }
  return false;
}

std::string loader_display_name(std::string_view loader) {
  if (loader == "neoforge") return "NeoForge";
  if (loader == "forge") return "Forge";
  if (loader == "quilt") return "Quilt";
  return "Fabric";
}

}  // namespace quillon::prepare
