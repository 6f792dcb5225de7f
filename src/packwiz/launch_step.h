#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "packwiz/progress.h"
#include "packwiz/sync_run.h"

// The pack content step of a game launch: the packwiz sync runs only when no versioned modpack manages the
// installation, and the launch logs what it gave before going on or stopping.
namespace quillon::packwiz {

inline constexpr std::string_view kManagedByVersionedModpack = "gestionado por modpack versionado";
inline constexpr std::string_view kPackUpdateFailed = "Error al actualizar el modpack: ";

// Skipped with "gestionado por modpack versionado" when a versioned modpack version is installed for the
// installation; otherwise run_packwiz_sync.
Outcome<PackwizSyncOutcome> launch_pack_content(const PackwizEmit& emit, std::string_view installation_id,
                                                const std::optional<std::string>& backend_url,
                                                const PackwizRunSettings& settings = {});

// Writes the launch's line for the result (target "packwiz", instance = the launch's instance uuid):
//   up to date  INFO  modpack_up_to_date  "instance={} version={}"
//   updated     INFO  modpack_updated     "instance={} version={} downloaded={} removed={}"
//   offline     WARN  offline_fallback    "instance={} message={}"
//   skipped     no line
//   error       ERROR sync_failed         "instance={} error={}"
// and answers the launch's failure "Error al actualizar el modpack: {error}" for an error, nothing
// otherwise. A line that cannot be written is ignored.
std::optional<std::string> log_pack_content_result(std::string_view instance_uuid,
                                                   const Outcome<PackwizSyncOutcome>& result);

}  // namespace quillon::packwiz
