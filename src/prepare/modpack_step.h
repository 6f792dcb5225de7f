#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The seam of the modpack step shared by the preparation and launch commands: bring an installation's game
// folder to the modpack version the community back-end publishes, and turn the outcome into success or the
// text the command answers with. The step itself is the versioned modpack sync's (modpack/modpack_step.h),
// which sits above this module; the launcher's command bodies hand it to both commands.
namespace quillon::prepare {

// A step that needs manual downloads answers a text beginning with these 17 bytes; the preparation command
// then answers with the install state instead.
inline constexpr std::string_view kModpackManualPrefix = "[modpack-manual] ";
// Any other failure of the sync.
inline constexpr std::string_view kModpackFailurePrefix = "[modpack] ";

struct ModpackStepRequest {
  std::optional<std::string> backend_url;  // as the command received it
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> java_path;
  std::string installation_id;
  // A sync refused because the modpack needs another game version or loader prepares the installation
  // again and syncs once more (the launch); the preparation command has just prepared it and passes false.
  bool prepare_on_mismatch = false;
};

// The step: nothing on success, else the text the command answers with.
using ModpackStep = std::function<std::optional<std::string>(const ModpackStepRequest&)>;

}  // namespace quillon::prepare
