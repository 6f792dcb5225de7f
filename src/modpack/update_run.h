#pragma once

#include <filesystem>
#include <string>

#include "common/time.h"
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
  const Clock* clock = nullptr;           // the final state's update time; null: the system clock
};

// Runs the update; its progress goes through `reporter`. In order: the manifest request (row "comprobando"
// 3), its digest against the published one, reading and validation, "comprobando" 5, the plan on the
// blocking pool with one place rule for the run (instances::PlaceRule) and its "plan" log line, the WARN lines
// (target "modpack") of what the plan left alone, each path once: "player_data_skipped" and
// "launcher_file_skipped" ("instance={id} file={path}", and " at={place}" where a player's link led it there)
// and "linked_file_kept" ("instance={id} file={key} reason=changed"), the object store folders, the downloads
// (update_steps.h and apply.h). Files to fetch by hand end the run with DescargaManual after "manuales.json" and
// the "descarga_manual" report, leaving the game folder and "estado.json" as they were. Otherwise, with no wait
// point left that a pause or cancel could stop it at: the checkpoint, placement ("aplicando" after every tenth
// file and the last), removal, the final state, "descargas" deleted, "listo" 100 and Actualizado. Every
// failure is of kind Failed and leaves what was already done.
ModpackSyncResult run_modpack_update(UpdateRunInputs inputs, const ModpackProgressReporter& reporter);

}  // namespace quillon::modpack
