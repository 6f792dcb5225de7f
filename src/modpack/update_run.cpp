#include "modpack/update_run.h"

namespace quillon::modpack {

// Placeholder until the update run is built: the first phase reaches this point only when the installation
// must be updated, and says so plainly instead of pretending to have updated anything.
ModpackSyncResult run_modpack_update(const UpdateRunInputs& inputs, const ModpackProgressReporter& /*reporter*/) {
  return sync_failure("la actualización del modpack " + inputs.published.version + " no está disponible todavía");
}

}  // namespace quillon::modpack
