#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "json/record.h"

// How far one installation has got. Kept in the "install_states" list of the local instance database and
// sent as the reply of the install-state commands.
namespace quillon::instances {

enum class InstallStatus { NotInstalled, Checking, Downloading, Ready, Error };

struct InstanceInstallState {
  std::string instance_uuid;
  InstallStatus status = InstallStatus::NotInstalled;
  // Absent until the files were checked on disk; the writers leave the key out while it is absent.
  std::optional<bool> downloaded;
  std::uint8_t progress = 0;
  std::string message;
  std::string updated_at;
  std::optional<std::string> release_id;
  std::optional<std::uint32_t> release_version;
  std::optional<std::string> release_checksum;

  bool operator==(const InstanceInstallState&) const = default;
};

const json::EnumInfo<InstallStatus>& json_enum(json::Tag<InstallStatus>);
const json::Record<InstanceInstallState>& json_record(json::Tag<InstanceInstallState>);

// "not_installed", "checking", "downloading", "ready", "error".
std::string_view install_status_name(InstallStatus status);

// The status named `name`, or the error "unknown variant `{name}`, expected one of ...".
json::Result<InstallStatus> identify_install_status(std::string_view name);

// The index of `key` among the nine fields in declaration order, or nothing.
std::optional<std::size_t> identify_install_state_field(std::string_view key);

// The state of an installation that has none yet: not_installed, progress 0, "No instalado", the time now,
// `downloaded` and the release fields absent.
InstanceInstallState fresh_install_state(std::string installation_id, const Clock& clock);

// Compact JSON text (command replies).
std::string install_state_to_json(const InstanceInstallState& state);

// Indented form at the writer's current depth (the database file).
void serialize_install_state_pretty(json::Writer& writer, const InstanceInstallState& state);

// Reads one record at the reader's position, object or array form (throws json::Failure).
InstanceInstallState visit_install_state_json(json::TextReader& reader);

}  // namespace quillon::instances
