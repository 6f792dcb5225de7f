#pragma once

#include <filesystem>
#include <string>

#include "modpack/http.h"
#include "modpack/local_state.h"
#include "modpack/progress.h"
#include "modpack/remote_version.h"
#include "modpack/sync.h"

// The update run: what a sync does once the first phase has decided that the installation must be brought
// to the published version (manifest, plan, downloads, placement, final local state).
namespace quillon::modpack {

// Everything the first phase hands on. The folders exist and the marker file is in place.
struct UpdateRunInputs {
  std::string installation_id;
  std::string base_url;  // trimmed as sync_base_url does
  std::filesystem::path instance_folder;
  std::filesystem::path game_folder;     // instance_folder / "game"
  std::filesystem::path modpack_folder;  // instance_folder / "modpack"
  LocalState state;                      // estado.json as read (stamps refreshed when they were)
  ModpackClient client;                  // the run's one client
  ModpackNetSettings settings;           // what built the client (for the jobs that build their own)
  RemoteVersion published;               // the published version
};

// Runs the update; its progress goes through `reporter`.
ModpackSyncResult run_modpack_update(const UpdateRunInputs& inputs, const ModpackProgressReporter& reporter);

}  // namespace quillon::modpack
