/*
 * Runs the prepare_instance command. The installation id is resolved first, and then the download
 * control runs attempts of prepare_body. When a preparation ends ready, each attempt runs the
 * modpack step and the option steps, then reads the install state again through a fresh database
 * handle.
 */
#include "prepare/prepare_command.h"

#include <utility>

#include "common/client_home.h"
#include "instances/download_control.h"
#include "instances/install_state_query.h"
#include "instances/installation_id.h"
#include "instances/local_db.h"
#include "prepare/presets.h"

namespace quillon::prepare {

Outcome<instances::InstanceInstallState> prepare_body(const PrepareRequest& request,
                                                      const PrepareCommandServices& services) {
  auto prepared = run_prepare_task(request, services.settings);
  // A failure, or a state other than Ready, is answered as it is, so the modpack and option steps
  // only ever run on a ready installation.
  if (!prepared.ok() || prepared->status != instances::InstallStatus::Ready) return prepared;

  const std::string& id = request.instance_uuid;
  const ModpackStepRequest step{
      request.backend_url,          request.profile_id, request.profile_name, request.java_path, id,
      /*prepare_on_mismatch=*/false};
  const Clock& clock = services.settings.clock ? *services.settings.clock : system_clock();
  // Each call opens its own database handle, so the answer shows what the modpack and option steps
  // recorded after the preparation.
  const auto fresh_state = [&] {
    return instances::load_install_state(instances::LocalDb(instances::DataDirSource(&client_data_dir), clock), clock,
                                         id);
  };
  // An empty modpack_step counts as success. A failure text beginning with kModpackManualPrefix is
  // not an error: the option steps are skipped and the current state is answered.
  if (auto failure = services.modpack_step ? services.modpack_step(step) : std::nullopt) {
    if (failure->starts_with(kModpackManualPrefix)) return fresh_state();
    return Failed{std::move(*failure)};
  }

  if (auto failure = apply_option_steps(id, services.preset_state_reader, /*key_bindings=*/false)) {
    return Failed{std::move(*failure)};
  }
  return fresh_state();
}

Outcome<std::string> prepare_instance_command(std::string_view instance_uuid,
                                              std::optional<instances::InstanceEdition> edition,
                                              PrepareRequest arguments, const PrepareCommandServices& services) {
  // An id that cannot be formed is answered before the download control starts.
  auto id = instances::installation_id(instance_uuid, edition);
  if (!id.ok()) return std::move(id).take_failure();
  arguments.instance_uuid = *id;
  // The control receives a factory, so every attempt, including one after a resume, builds its own
  // closure from the arguments.
  auto state = instances::run_controlled_download(*id, [&arguments, &services] {
    // Each attempt owns copies of the arguments.
    return [request = arguments, services](instances::AttemptControl&) { return prepare_body(request, services); };
  });
  if (!state.ok()) return std::move(state).take_failure();
  return instances::install_state_to_json(*state);
}

}  // namespace quillon::prepare
