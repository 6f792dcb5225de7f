#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "instances/install_state.h"
#include "modpack/progress.h"
#include "modpack/sync.h"
#include "prepare/modpack_step.h"
#include "prepare/pipeline.h"

// The modpack step of the preparation and launch commands, on the versioned modpack sync: bring the
// installation's game folder to the published modpack version, and turn the outcome into success or the
// text the command answers with. From the launch, a sync refused because the modpack needs another game
// version or loader prepares the installation again and syncs once more.
namespace quillon::modpack {

// What the step calls; tests script both.
struct ModpackStepServices {
  // The sync of the installation against the trimmed, non-empty base address.
  std::function<ModpackSyncResult(std::string_view installation_id, std::string_view base_url)> sync;
  // The preparation that heals a game or loader mismatch.
  std::function<Outcome<instances::InstanceInstallState>(const prepare::PrepareRequest&)> prepare;
};

// "Faltan {count} mod(s) que hay que descargar a mano desde CurseForge. Pulsa «Abrir páginas», descárgalos
// y vuelve a pulsar Jugar."
std::string manual_download_step_text(std::size_t count);

// Nothing to do without a back-end address, or when it is empty once Unicode white space and every trailing
// "/" are removed. Otherwise the sync with that base; when the request asks for healing and the sync is
// refused with InstanceMismatch: the preparation (its failure text answered unchanged, without prefix), then
// the sync a second time, whose result stands (there is no third). The last result answers:
//   failure          "[modpack] " + its message
//   manual downloads "[modpack-manual] " + manual_download_step_text(number of files)
//   anything else    nothing (success)
std::optional<std::string> sync_modpack_then_prepare(const prepare::ModpackStepRequest& request,
                                                     const ModpackStepServices& services);

// The step as the launcher's commands run it: run_modpack_sync with `emit` for its progress events, and
// run_prepare_task with `settings` for the healing.
std::function<std::optional<std::string>(const prepare::ModpackStepRequest&)> versioned_modpack_step(
    ModpackEmit emit, prepare::PrepareSettings settings = {});

}  // namespace quillon::modpack
