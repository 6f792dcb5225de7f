#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "instances/install_state.h"
#include "instances/instance_types.h"
#include "prepare/modpack_step.h"
#include "prepare/pipeline.h"
#include "prepare/presets.h"

// The prepare_instance command: installs or brings up to date one installation without starting the game,
// as the one long instance operation of the process (run_controlled_download: pause, resume, cancel).
namespace quillon::prepare {

struct PrepareCommandServices {
  PrepareSettings settings{};
  ModpackStep modpack_step{};  // empty: no modpack step
  // The modpack's local state as the performance preset reads it (the modpack module's reader in the
  // launcher).
  ModpackStateReader preset_state_reader = no_modpack_state;
};

// One attempt of the command's work: run_prepare_task; a state that is not ready is the answer as it is;
// otherwise the modpack step (no second preparation), then, unless the step reported manual downloads,
// the performance preset and the options repair in the installation's game folder; the answer is then the
// install state read afresh (load_install_state). A preparation failure is answered unchanged.
Outcome<instances::InstanceInstallState> prepare_body(const PrepareRequest& request,
                                                      const PrepareCommandServices& services = {});

// The command: the installation id of `instance_uuid` and `edition`, then prepare_body in the download
// control's frame; the install state as install_state_to_json writes it, or the failure text.
Outcome<std::string> prepare_instance_command(std::string_view instance_uuid,
                                              std::optional<instances::InstanceEdition> edition,
                                              PrepareRequest arguments, const PrepareCommandServices& services = {});

}  // namespace quillon::prepare
