/*
 * Deletes the folder of one of the built-in installations and resets its install state.
 * remove_instance_download checks the id against a fixed list and takes a removal guard for it. It
 * confirms that the folder's canonical path is exactly the instances folder plus the id under the
 * client data folder, and deletes the tree. Then, in one database transaction, it drops every
 * install state of that id and inserts a fresh one, which it answers.
 */
#include "instances/removal.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/client_home.h"
#include "common/os_error.h"
#include "files/folder_walk.h"
#include "instances/download_control.h"
#include "instances/installation_id.h"

namespace quillon::instances {

namespace fs = std::filesystem;

namespace {

// Any id outside this list is refused before anything on disk is touched.
constexpr std::array<std::string_view, 6> kRemovableIds = {
    "quillon-rpg",       "quillon-cobble",       "quillon-vanilla",
    "quillon-rpg-light", "quillon-cobble-light", "quillon-vanilla-light",
};

// Nothing when the folder resolves to where the installation belongs, else the answer.
std::optional<std::string> check_folder_location(const fs::path& folder, std::string_view installation_id) {
  DirResult data = client_data_dir();
  if (!data.ok()) return std::move(data.error);
  std::error_code ec;
  // Both sides are canonicalized, so links and relative parts resolve before the comparison.
  const fs::path root = fs::canonical(*data.path / kInstancesFolder, ec);
  if (ec) return os_error_text(ec);
  const fs::path resolved = fs::canonical(folder, ec);
  if (ec) return os_error_text(ec);
  // Only exact equality passes: a folder whose link leads into a subfolder, a sibling or anywhere
  // else is refused.
  if (resolved != root / fs::path(std::string(installation_id))) return std::string(kFolderPointsElsewhere);
  return std::nullopt;
}

}  // namespace

bool is_removable_installation(std::string_view installation_id) {
  return std::find(kRemovableIds.begin(), kRemovableIds.end(), installation_id) != kRemovableIds.end();
}

Outcome<InstanceInstallState> remove_instance_download(const RemovalEnv& env, std::string_view installation_id) {
  if (!is_removable_installation(installation_id)) return Failed{std::string(kUnknownRemovableDownload)};
  // The guard stays in scope for the whole call, covering both the deletion and the state reset.
  std::optional<RemovalGuard> removing = try_begin_removal(installation_id);
  if (!removing) return Failed{std::string(kRemovalWhileBusy)};

  DirResult folder = instance_directory(installation_id);
  if (!folder.ok()) return Failed{std::move(folder.error)};

  std::error_code ec;
  // symlink_status does not follow a final link, so a link in the folder's place counts as present
  // and is then judged by its target.
  const fs::file_status status = fs::symlink_status(*folder.path, ec);
  // not_found comes with an error code in the ordinary absent case; only other errors stop the
  // removal.
  if (ec && status.type() != fs::file_type::not_found) return Failed{os_error_text(ec)};
  // With no folder there, nothing is deleted, but the install state is still reset below.
  if (status.type() != fs::file_type::not_found) {
    if (auto refusal = check_folder_location(*folder.path, installation_id)) return Failed{std::move(*refusal)};
    if (env.before_delete) env.before_delete();
    // Never through a symbolic link: a link inside is removed as itself. One folder open at a time, so a pack's
    // path of thousands of folders is removed like any other.
    if (auto failed = files::remove_tree(*folder.path)) return Failed{std::string(kRemovalFailed) + *failed};
  }

  std::optional<InstanceInstallState> answer;
  auto failure = env.db.update([&](LocalBackendDb& db) -> std::optional<std::string> {
    // Every state with this id is erased, duplicates included, before find_or_insert_install_state
    // adds a new default one using the clock.
    std::erase_if(db.install_states,
                  [&](const InstanceInstallState& s) { return s.instance_uuid == installation_id; });
    find_or_insert_install_state(db, installation_id, *env.clock);
    auto entry = std::find_if(db.install_states.begin(), db.install_states.end(),
                              [&](const InstanceInstallState& s) { return s.instance_uuid == installation_id; });
    if (entry != db.install_states.end()) answer = *entry;
    return std::nullopt;
  });
  if (failure) return Failed{std::move(*failure)};
  // answer is empty only when no entry with the id exists after the insert.
  if (!answer) return Failed{std::string(kRemovedStateMissing)};
  return std::move(*answer);
}

Outcome<InstanceInstallState> remove_instance_download(std::string_view installation_id) {
  // A default-constructed RemovalEnv supplies the database, clock and hook.
  return remove_instance_download(RemovalEnv{}, installation_id);
}

}  // namespace quillon::instances
