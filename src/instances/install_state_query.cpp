/*
 * Decides whether an installation's files are on disk and reconciles its stored install state with
 * that. The file helpers use error_code overloads and non-throwing parsing, so a missing or
 * unreadable item reads as absent rather than failing. Recorded relative paths are tested only
 * after resolve_inside_instance accepts them under the game folder. load_install_state gathers all
 * evidence inside one db.update call, writes downloaded, and then moves the status to Ready or
 * NotInstalled unless the installation is busy.
 */
#include "instances/install_state_query.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "instances/download_control.h"
#include "instances/installation_id.h"
#include "instances/safe_path.h"

namespace quillon::instances {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGameFolder = "game";
constexpr std::string_view kModsFolder = "mods";
constexpr std::string_view kPreparedFile = "install_state.json";
constexpr std::string_view kModpackState = "modpack/estado.json";

// The JSON value of a small state file, or nothing when it cannot be read or parsed.
std::optional<nlohmann::json> read_json_file(const fs::path& path) {
  // The error_code overloads used throughout turn any filesystem error into a false answer instead
  // of an exception.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // With exceptions off, malformed JSON comes back as a discarded value, which the next line turns
  // into nothing.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A regular file as the entry itself is: a symbolic link (whatever it points to) is not one.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file reports as a symlink and is
  // refused.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// `relative` checked to stay inside `game` and naming a plain file there.
bool names_file_inside(const fs::path& game, std::string_view relative) {
  // A path the check refuses, or one naming a folder or link, counts as absent.
  CheckedPath checked = resolve_inside_instance(game, relative);
  return checked.ok() && is_plain_file(*checked.path);
}

bool is_jar_name(const fs::path& name) {
  const std::string ext = name.extension().string();
  // extension() keeps the dot, so "mod.JAR" gives ".JAR", lowered to "jar" and accepted, while
  // "a.jarx" is five characters and refused.
  if (ext.size() != 4 || ext[0] != '.') return false;
  std::string lower;
  // ASCII-only lowering, independent of the locale.
  std::transform(ext.begin() + 1, ext.end(), std::back_inserter(lower),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return lower == "jar";
}

bool jar_present(const fs::path& game) {
  std::error_code ec;
  // A missing or unreadable mods folder sets ec and gives false.
  fs::directory_iterator it(game / kModsFolder, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    if (!is_jar_name(entry.path().filename())) continue;
    std::error_code status_ec;
    // Links are skipped even when their target is a jar, matching is_plain_file.
    if (entry.symlink_status(status_ec).type() != fs::file_type::regular) continue;
    std::error_code size_ec;
    const std::uintmax_t size = entry.file_size(size_ec);
    // Zero-byte jars do not count, and a size that cannot be read skips the entry.
    if (!size_ec && size > 0) return true;
  }
  return false;
}

bool prepared_for(const std::optional<nlohmann::json>& state, std::string_view installation_id) {
  if (!state || !state->is_object()) return false;
  auto uuid = state->find("instance_uuid");
  auto prepared_at = state->find("prepared_at");
  // Only the presence of a string prepared_at is checked, not its value.
  return uuid != state->end() && uuid->is_string() && uuid->get_ref<const std::string&>() == installation_id &&
         prepared_at != state->end() && prepared_at->is_string();
}

bool managed_file_present(const nlohmann::json& state, const fs::path& game) {
  const nlohmann::json::json_pointer pointer("/downloads/managed_files");
  // contains with a pointer tests the whole path, so the at call below cannot throw for a missing
  // key.
  if (!state.contains(pointer)) return false;
  const nlohmann::json& files = state.at(pointer);
  if (!files.is_array()) return false;
  for (const nlohmann::json& element : files) {
    if (!element.is_object()) continue;
    auto path = element.find("path");
    if (path == element.end() || !path->is_string()) continue;
    // One present file is enough here, unlike the manifest check, which needs every file.
    if (names_file_inside(game, path->get_ref<const std::string&>())) return true;
  }
  return false;
}

bool manifest_files_present(const LocalBackendDb& db, std::string_view installation_id, const fs::path& game) {
  auto manifest = std::find_if(db.manifests.begin(), db.manifests.end(),
                               [&](const InstanceManifest& m) { return m.instance_uuid == installation_id; });
  // Only the first manifest for this id is used. An empty file list is refused here because all_of
  // over an empty list would be true.
  if (manifest == db.manifests.end() || manifest->files.empty()) return false;
  return std::all_of(manifest->files.begin(), manifest->files.end(),
                     [&](const ManifestFile& file) { return names_file_inside(game, file.path); });
}

void mark_ready(InstanceInstallState& entry, const Clock& clock) {
  entry.status = InstallStatus::Ready;
  entry.progress = 100;
  entry.message = std::string(kInstalledMessage);
  entry.updated_at = format_rfc3339_utc(clock.now());
}

void mark_not_installed(InstanceInstallState& entry, const Clock& clock) {
  entry.status = InstallStatus::NotInstalled;
  entry.progress = 0;
  entry.message = std::string(kNotInstalledMessage);
  // Clearing the release fields drops the record of which release was installed; mark_ready leaves
  // them alone.
  entry.release_id.reset();
  entry.release_version.reset();
  entry.release_checksum.reset();
  entry.updated_at = format_rfc3339_utc(clock.now());
}

}  // namespace

bool list_modpack_managed_files(const fs::path& installation_dir, std::string_view installation_id) {
  const std::optional<nlohmann::json> state = read_json_file(installation_dir / kModpackState);
  if (!state || !state->is_object()) return false;
  auto uuid = state->find("instance_uuid");
  if (uuid == state->end() || !uuid->is_string() || uuid->get_ref<const std::string&>() != installation_id) {
    return false;
  }
  auto version = state->find("version");
  if (version == state->end() || !version->is_string()) return false;
  auto files = state->find("files");
  if (files == state->end() || !files->is_object() || files->empty()) return false;
  const fs::path game = installation_dir / kGameFolder;
  if (!is_folder(game)) return false;
  // The keys of "files" are the recorded paths; their values are not read.
  for (const auto& [recorded, record] : files->items()) {
    std::string path = recorded;
    // A path recorded on Windows as "mods\a.jar" is tested as "mods/a.jar".
    std::replace(path.begin(), path.end(), '\\', '/');
    // A colon marks a drive such as "C:/x", which could never lie below the game folder.
    if (path.find(':') != std::string::npos) continue;
    if (names_file_inside(game, path)) return true;
  }
  return false;
}

Outcome<InstanceInstallState> load_install_state(const LocalDb& db, const Clock& clock,
                                                 std::string_view installation_id) {
  std::optional<InstanceInstallState> answer;
  auto failure = db.update([&](LocalBackendDb& data) -> std::optional<std::string> {
    // Both calls run before the lookup below, so the not-found answer only comes back when they
    // leave no entry for this id.
    ensure_install_state_entries(data, clock);
    find_or_insert_install_state(data, installation_id, clock);
    DirResult folder = instance_directory(installation_id);
    // Returning the folder's error text ends the lambda early, and load_install_state answers that
    // text as its failure.
    if (!folder.ok()) return std::move(folder.error);
    const fs::path& dir = *folder.path;
    const fs::path game = dir / kGameFolder;

    // Taken once, before anything on disk is looked at.
    const bool busy = is_installation_busy(installation_id);
    // Read from the loaded database before the entry is changed, with the same check for every
    // manifest file.
    const bool manifest_present = manifest_files_present(data, installation_id, game);

    auto entry = std::find_if(data.install_states.begin(), data.install_states.end(),
                              [&](const InstanceInstallState& s) { return s.instance_uuid == installation_id; });
    if (entry == data.install_states.end()) return std::string(kInstallStateNotFound);

    // Evidence in order: the modpack files, then a jar or managed file, then the manifest.
    bool found = list_modpack_managed_files(dir, installation_id);
    if (!found && is_folder(game)) {
      const std::optional<nlohmann::json> prepared_state = read_json_file(dir / kPreparedFile);
      const bool prepared = prepared_for(prepared_state, installation_id);
      // The jar and managed-file checks apply only to a prepared installation or one already
      // stored as Ready. For example, a NotInstalled entry with a 10-byte jar but no prepared file
      // stays not found unless its manifest files are present.
      if (prepared || entry->status == InstallStatus::Ready) {
        found = jar_present(game) || (prepared && managed_file_present(*prepared_state, game));
      }
    }
    if (!found) found = manifest_present;

    // downloaded is refreshed even while the installation is busy; only the status is then left
    // untouched.
    entry->downloaded = found;
    if (!busy) {
      // Error is never moved by either branch, and Ready with files found or NotInstalled without
      // them stays as stored.
      if (found && (entry->status == InstallStatus::NotInstalled || entry->status == InstallStatus::Checking ||
                    entry->status == InstallStatus::Downloading)) {
        mark_ready(*entry, clock);
      } else if (!found && (entry->status == InstallStatus::Checking ||
                            entry->status == InstallStatus::Downloading || entry->status == InstallStatus::Ready)) {
        mark_not_installed(*entry, clock);
      }
    }
    // The copy is taken after the changes, so the reply shows the same entry the save writes.
    answer = *entry;
    return std::nullopt;
  });
  if (failure) return Failed{std::move(*failure)};
  return std::move(*answer);
}

Outcome<InstanceInstallState> load_install_state(std::string_view installation_id) {
  return load_install_state(LocalDb(), system_clock(), installation_id);
}

}  // namespace quillon::instances
