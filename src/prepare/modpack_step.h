#pragma once

#include <optional>
#include <string>
#include <string_view>

// The modpack step shared by the preparation and launch commands: bring an installation's game folder to the
// modpack version the community back-end publishes, and turn the outcome into success or the text the
// command answers with. Until the versioned modpack sync is wired in, the step succeeds without work.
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

// Nothing on success, else the text the command answers with.
std::optional<std::string> sync_modpack_then_prepare(const ModpackStepRequest& request);

}  // namespace quillon::prepare
