/*
 * Binds InstallStatus and InstanceInstallState to the json library's enum and record tables. Every
 * helper here routes through those two tables. Each table is a function-local static built on
 * first use, so all callers share one instance. The status name and lookup functions read the enum
 * table, while field lookup and the compact, pretty and reading serializers read the record table.
 * A key or name changed in a table therefore changes stored files and command replies at the same
 * time.
 */
#include "instances/install_state.h"

namespace quillon::instances {

const json::EnumInfo<InstallStatus>& json_enum(json::Tag<InstallStatus>) {
  // These strings are what the database file and command replies carry; a stored name missing from
  // this table is refused by identify_install_status with the table's unknown-variant error.
  static const json::EnumInfo<InstallStatus> info{
      {InstallStatus::NotInstalled, "not_installed"}, {InstallStatus::Checking, "checking"},
      {InstallStatus::Downloading, "downloading"},    {InstallStatus::Ready, "ready"},
      {InstallStatus::Error, "error"},
  };
  return info;
}

const json::Record<InstanceInstallState>& json_record(json::Tag<InstanceInstallState>) {
  using S = InstanceInstallState;
  // The JSON key "instance_uuid" is kept for the installation id. The options on "downloaded" and
  // the three release fields govern how those optional members are written and read.
  static const auto record = json::Record<S>("InstanceInstallState")
                                 .field("instance_uuid", &S::instance_uuid)
                                 .field("status", &S::status)
                                 .field("downloaded", &S::downloaded, json::defaulted, json::omit_when_none)
                                 .field("progress", &S::progress)
                                 .field("message", &S::message)
                                 .field("updated_at", &S::updated_at)
                                 .field("release_id", &S::release_id, json::absent_none)
                                 .field("release_version", &S::release_version, json::absent_none)
                                 .field("release_checksum", &S::release_checksum, json::absent_none);
  return record;
}

std::string_view install_status_name(InstallStatus status) {
  return json_enum(json::Tag<InstallStatus>{}).name(status);
}

json::Result<InstallStatus> identify_install_status(std::string_view name) {
  const auto& info = json_enum(json::Tag<InstallStatus>{});
  // An unknown name yields the table's error text rather than a default status.
  if (auto v = info.find(name)) return *v;
  return json::Error{info.unknown_variant(name)};
}

std::optional<std::size_t> identify_install_state_field(std::string_view key) {
  // A negative result from find means the key is not in the table; "progress", the fourth field
  // listed, would give 3.
  int idx = json_record(json::Tag<InstanceInstallState>{}).find(key);
  if (idx < 0) return std::nullopt;
  return static_cast<std::size_t>(idx);
}

// downloaded and the three release fields stay empty from default construction; only the clock
// decides updated_at, so a fixed clock yields a repeatable state.
InstanceInstallState fresh_install_state(std::string installation_id, const Clock& clock) {
  InstanceInstallState s;
  s.instance_uuid = std::move(installation_id);
  s.status = InstallStatus::NotInstalled;
  s.progress = 0;
  s.message = "No instalado";
  s.updated_at = format_rfc3339_utc(clock.now());
  return s;
}

std::string install_state_to_json(const InstanceInstallState& state) { return json::to_compact(state); }

void serialize_install_state_pretty(json::Writer& writer, const InstanceInstallState& state) {
  json::write(writer, state);
}

InstanceInstallState visit_install_state_json(json::TextReader& reader) {
  InstanceInstallState state;
  json::read(reader, state);
  return state;
}

}  // namespace quillon::instances
