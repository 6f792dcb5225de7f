#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "instances/instance_types.h"
#include "json/record.h"

// One instance as the player sees it in the library. Travels in the local database ("instances"), in
// command replies (compact) and in back-end replies (read from parsed values).
namespace quillon::instances {

struct QuillonInstance {
  std::string uuid;
  std::string display_name;
  std::string launcher_label;
  std::string description;
  std::string thumbnail_uid;
  std::string icon_uid;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::string fabric_loader_version;
  bool is_public = false;  // key "public"
  bool premium_only = false;
  bool access_locked = false;
  std::optional<std::string> access_lock_reason;
  std::uint32_t online_players = 0;
  bool archived = false;
  InstanceStatus status = InstanceStatus::Ready;
  std::uint64_t size = 0;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> tags;
  std::optional<std::uint8_t> progress;
  std::optional<std::uint32_t> release_version;
  std::optional<std::string> current_release_id;
  std::optional<bool> draft_dirty;
  std::optional<std::string> server_address;
  std::vector<InstanceEdition> available_editions;
  std::optional<InstanceEdition> default_edition;
  std::unordered_map<std::string, std::string> packwiz_urls;
  std::optional<BedrockConnectionInfo> bedrock_info;

  bool operator==(const QuillonInstance&) const = default;
};

const json::Record<QuillonInstance>& json_record(json::Tag<QuillonInstance>);

// Index of `key` among the thirty fields in declaration order, or nothing (exact, case-sensitive).
std::optional<std::size_t> identify_quillon_instance_field(std::string_view key);

// Reads one record at the reader's position, object or array form (throws json::Failure).
QuillonInstance visit_quillon_instance_json(json::TextReader& reader);

// Whole text, strict.
json::Result<QuillonInstance> parse_quillon_instance(std::string_view text);

// Readers from parsed values (consumed). The list must be an array; its first failing element fails it.
json::Result<QuillonInstance> deserialize_quillon_instance_from_value(nlohmann::json&& value);
json::Result<std::vector<QuillonInstance>> deserialize_quillon_instance_list_from_value(nlohmann::json&& value);

// Compact form appended to `out`.
void serialize_quillon_instance(std::string& out, const QuillonInstance& instance);
// Indented form at the writer's current depth.
void serialize_quillon_instance_pretty(json::Writer& writer, const QuillonInstance& instance);
// The compact text of one record (reply of the create and claim commands).
std::string quillon_instance_to_json(const QuillonInstance& instance);

}  // namespace quillon::instances
