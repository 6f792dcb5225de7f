#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "instances/backend_requests.h"
#include "instances/download_control.h"
#include "instances/instance_types.h"
#include "launch/pipeline.h"
#include "prepare/modpack_step.h"

// The launch_instance command: the back-end's permission, the modpack step (which prepares the
// installation when it must), then the game launch, as the one long instance operation of the process.
namespace quillon::launch {

inline constexpr std::string_view kAccessUnreachableText = "no se pudo validar acceso con el backend: ";
inline constexpr std::string_view kAccessRejectedWhat = "acceso a instancia";

struct LaunchArguments {
  LaunchInputs inputs;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
};

struct LaunchCommandServices {
  LaunchSettings settings{};
  prepare::ModpackStep modpack_step{};  // empty: no modpack step
};

// GET "{base}/v1/instances/{encoded uuid}/access" with the profile query, the launcher session attached.
// Nothing to do without a back-end; a 2xx passes; otherwise the texts above.
std::optional<std::string> check_instance_access(const instances::BackendHttp& http,
                                                 const std::optional<std::string>& backend_url,
                                                 std::string_view instance_uuid,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& profile_name);

// One attempt: access check, modpack step, run_game_launch.
Outcome<LaunchResult> launch_body(const GameWindow& window, const LaunchArguments& arguments,
                                  instances::AttemptControl& control, const LaunchCommandServices& services);

// The command: launch_body in the download control's frame; the LaunchResult as compact JSON, or the text.
Outcome<std::string> launch_instance_command(const GameWindow& window, LaunchArguments arguments,
                                             const LaunchCommandServices& services = {});

}  // namespace quillon::launch
