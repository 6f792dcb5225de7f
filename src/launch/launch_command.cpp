/*
 * Runs a launch as a controlled download attempt. Each attempt first asks the backend whether the
 * instance may be used. It then derives the installation id, runs the optional modpack step and
 * hands off to run_game_launch. The success result is serialized to a string, and any failure text
 * along the way ends the attempt.
 */
#include "launch/launch_command.h"

#include "common/install_id.h"
#include "instances/download_control.h"
#include "instances/installation_id.h"
#include "net/url.h"

namespace quillon::launch {

std::optional<std::string> check_instance_access(const instances::BackendHttp& http,
                                                 const std::optional<std::string>& backend_url,
                                                 std::string_view instance_uuid,
                                                 const std::optional<std::string>& profile_id,
                                                 const std::optional<std::string>& profile_name) {
  // With no backend URL the access check is skipped and the launch goes on.
  const auto base = instances::trim_backend_url(backend_url);
  if (!base) return std::nullopt;
  net::Request request;
  // The instance uuid is percent-encoded into the path; the profile and the device id go into the
  // query.
  request.url = instances::append_profile_query(*base + "/v1/instances/" + net::percent_encode(instance_uuid) + "/access",
                                                profile_id, profile_name, device_id());
  auto reply = instances::send_backend_request(http, std::move(request));
  // A transport failure yields the unreachable text followed by the error; a reply that is not a
  // success yields the backend's rejection text.
  if (!reply.ok()) return std::string(kAccessUnreachableText) + reply.error();
  if (!reply->success()) return instances::backend_rejection(kAccessRejectedWhat, *reply);
  return std::nullopt;
}

Outcome<LaunchResult> launch_body(const GameWindow& window, const LaunchArguments& arguments,
                                  instances::AttemptControl& control, const LaunchCommandServices& services) {
  const LaunchInputs& inputs = arguments.inputs;
  if (auto failure = check_instance_access(services.settings.backend, inputs.backend_url, inputs.instance_uuid,
                                           arguments.profile_id, arguments.profile_name)) {
    return Failed{std::move(*failure)};
  }
  auto id = instances::installation_id(inputs.instance_uuid, inputs.edition);
  if (!id.ok()) return std::move(id).take_failure();
  prepare::ModpackStepRequest step{inputs.backend_url, arguments.profile_id, arguments.profile_name,
                                   inputs.java_path,   *id,                  true};
  // The step runs only when a handler is set; any text it returns ends the launch.
  if (services.modpack_step) {
    if (auto failure = services.modpack_step(step)) return Failed{std::move(*failure)};
  }
  // The commit callback refers to control by reference, and control outlives this call.
  return run_game_launch(window, inputs, [&control] { return control.try_commit(); }, services.settings);
}

Outcome<std::string> launch_instance_command(const GameWindow& window, LaunchArguments arguments,
                                             const LaunchCommandServices& services) {
  // The id also keys the controlled download.
  auto id = instances::installation_id(arguments.inputs.instance_uuid, arguments.inputs.edition);
  if (!id.ok()) return std::move(id).take_failure();
  auto result = instances::run_controlled_download(*id, [&] {
    // Each attempt owns copies of the arguments, so a resumed launch starts again from the access check.
    return [window, arguments, services](instances::AttemptControl& control) {
      return launch_body(window, arguments, control, services);
    };
  });
  if (!result.ok()) return std::move(result).take_failure();
  return serialize_launch_result(*result);
}

}  // namespace quillon::launch
