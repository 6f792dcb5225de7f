#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

// Small value types carried by the instance records: the instance status, the edition and the details of an
// instance's Bedrock server. Each reads from JSON text and from parsed values and writes compact and
// indented through the json layer (json::parse, json::from_value, json::to_compact, json::to_pretty, or as
// fields of other records).
namespace quillon::instances {

enum class InstanceStatus { Ready, Updating, Downloading, Running, Archived, Locked };

enum class InstanceEdition { Full, Light };

struct BedrockConnectionInfo {
  std::string server_name;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> protocol_uri;

  bool operator==(const BedrockConnectionInfo&) const = default;
};

// "ready", "updating", ... / "full", "light".
std::string_view instance_status_name(InstanceStatus status);
std::string_view instance_edition_name(InstanceEdition edition);

const json::EnumInfo<InstanceStatus>& json_enum(json::Tag<InstanceStatus>);
const json::EnumInfo<InstanceEdition>& json_enum(json::Tag<InstanceEdition>);
const json::Record<BedrockConnectionInfo>& json_record(json::Tag<BedrockConnectionInfo>);

}  // namespace quillon::instances
