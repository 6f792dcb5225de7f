#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::core {

// How one argument is read from the request's argument object.
enum class ArgKind : std::uint8_t {
  text,          // a string; required
  opt_text,      // a string, null or absent
  opt_edition,   // "full", "light", null or absent
  u32,           // an integer 0..4294967295 without fraction or exponent; required
  bytes,         // an array of integers 0..255; required
  opt_value,     // any JSON value, null or absent
  settings,      // LauncherSettings record
  report_input,  // ReportInput record
};

struct ArgSpec {
  std::string_view key;  // camelCase key in the argument object
  ArgKind kind;
};

enum class Command : std::uint8_t {
  save_settings,
  system_memory_info,
  edition_recommendation,
  version_list,
  fabric_loader_version_list,
  library_list,
  directory_list,
  launch_tunnelports,
  open_logs_folder,
  open_external_url,
  check_launcher_update,
  install_launcher_update,
  login_microsoft,
  login_microsoft_device_code,
  refresh_auth,
  is_logged_in,
  logout,
  apply_skin,
  apply_current_skin_variant,
  java_installations,
  instances,
  create_instance,
  claim_instance_code,
  instance_manifest,
  install_state,
  remove_download,
  modpack_status,
  modpack_open_manual_pages,
  modpack_open_manual_folder,
  prepare_instance,
  launch_instance,
  sync_packwiz_modpack,
  modpack_sync,
  control_instance_download,
  login_discord,
  discord_profile,
  logout_discord,
  ensure_social_session,
  social_request,
  discord_set_playing,
  discord_set_downloading,
  discord_set_launcher,
  prepare_report,
  send_report,
};

inline constexpr std::size_t kCommandCount = 44;

struct CommandSpec {
  Command id;
  std::string_view name;
  bool runs_inline;   // decoded and answered by the dispatcher before it returns
  bool takes_app;     // the body receives the application handle first
  std::span<const ArgSpec> args;  // in decoding order
};

// The table of every command, in a fixed order.
std::span<const CommandSpec> command_table();

// Finds a command by its exact name (byte for byte, case-sensitive, no trimming). Compares in place: first
// the length, then the names of that length.
const CommandSpec* find_command(std::string_view name);

}  // namespace quillon::core
