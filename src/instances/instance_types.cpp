/*
 * Tables that bind the instance enums to their JSON names and the Bedrock record to its JSON keys.
 * The json layer reads and writes these types through the tables, and the two name helpers look up
 * the same tables, so the names they return match the JSON text.
 */
#include "instances/instance_types.h"

namespace quillon::instances {

const json::EnumInfo<InstanceStatus>& json_enum(json::Tag<InstanceStatus>) {
  static const json::EnumInfo<InstanceStatus> info{
      {InstanceStatus::Ready, "ready"},       {InstanceStatus::Updating, "updating"},
      {InstanceStatus::Downloading, "downloading"}, {InstanceStatus::Running, "running"},
      {InstanceStatus::Archived, "archived"}, {InstanceStatus::Locked, "locked"},
  };
  return info;
}

const json::EnumInfo<InstanceEdition>& json_enum(json::Tag<InstanceEdition>) {
  static const json::EnumInfo<InstanceEdition> info{
      {InstanceEdition::Full, "full"},
      {InstanceEdition::Light, "light"},
  };
  return info;
}

const json::Record<BedrockConnectionInfo>& json_record(json::Tag<BedrockConnectionInfo>) {
  using B = BedrockConnectionInfo;
  // protocol_uri is the only field marked json::defaulted.
  static const auto record = json::Record<B>("BedrockConnectionInfo")
                                 .field("server_name", &B::server_name)
                                 .field("host", &B::host)
                                 .field("port", &B::port)
                                 .field("protocol_uri", &B::protocol_uri, json::defaulted);
  return record;
}

// The name comes from the same static table the JSON reader and writer use.
std::string_view instance_status_name(InstanceStatus status) {
  return json_enum(json::Tag<InstanceStatus>{}).name(status);
}

std::string_view instance_edition_name(InstanceEdition edition) {
  return json_enum(json::Tag<InstanceEdition>{}).name(edition);
}

}  // namespace quillon::instances
