/*
 * Describes QuillonInstance to the json library as one record table and provides parsing, field
 * lookup and serialization helpers that all go through it. The table is a function-local static
 * built on first use and shared by every helper. Compact text, pretty output, reading at a
 * reader's position, parsing text and converting an nlohmann value therefore all agree on keys and
 * defaults. A field added, renamed or given another option in the table changes every one of those
 * forms at once.
 */
#include "instances/instance.h"

#include <nlohmann/json.hpp>

#include "instances/manifest.h"

namespace quillon::instances {

const json::Record<QuillonInstance>& json_record(json::Tag<QuillonInstance>) {
  using R = QuillonInstance;
  // Each quoted key is the JSON name; "public" maps to the member is_public, so the JSON and C++
  // names differ there. The options after a member decide how a missing key is read and whether an
  // empty value is written.
  static const auto record =
      json::Record<R>("QuillonInstance")
          .field("uuid", &R::uuid)
          .field("display_name", &R::display_name)
          .field("launcher_label", &R::launcher_label, json::defaulted)
          .field("description", &R::description)
          .field("thumbnail_uid", &R::thumbnail_uid)
          .field("icon_uid", &R::icon_uid)
          .field("minecraft_version", &R::minecraft_version)
          .field("loader", &R::loader, json::default_to(default_loader()))
          .field("loader_version", &R::loader_version, json::default_to(default_loader_version()))
          .field("fabric_loader_version", &R::fabric_loader_version)
          .field("public", &R::is_public)
          .field("premium_only", &R::premium_only, json::default_to(false))
          .field("access_locked", &R::access_locked, json::default_to(false))
          .field("access_lock_reason", &R::access_lock_reason, json::defaulted)
          .field("online_players", &R::online_players, json::default_to(std::uint32_t{0}))
          .field("archived", &R::archived)
          .field("status", &R::status)
          .field("size", &R::size)
          .field("created_at", &R::created_at)
          .field("updated_at", &R::updated_at)
          .field("tags", &R::tags)
          .field("progress", &R::progress, json::absent_none)
          .field("release_version", &R::release_version, json::absent_none)
          .field("current_release_id", &R::current_release_id, json::absent_none)
          .field("draft_dirty", &R::draft_dirty, json::absent_none)
          .field("server_address", &R::server_address, json::defaulted)
          .field("available_editions", &R::available_editions, json::defaulted)
          .field("default_edition", &R::default_edition, json::defaulted)
          .field("packwiz_urls", &R::packwiz_urls, json::defaulted)
          .field("bedrock_info", &R::bedrock_info, json::defaulted);
  return record;
}

std::optional<std::size_t> identify_quillon_instance_field(std::string_view key) {
  // A negative index from the table's find means the key is unknown.
  int i = json_record(json::Tag<QuillonInstance>{}).find(key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

QuillonInstance visit_quillon_instance_json(json::TextReader& reader) {
  QuillonInstance out;
  json::read(reader, out);
  return out;
}

json::Result<QuillonInstance> parse_quillon_instance(std::string_view text) {
  return json::parse<QuillonInstance>(text);
}

json::Result<QuillonInstance> deserialize_quillon_instance_from_value(nlohmann::json&& value) {
  // The value is passed on as a named lvalue, so nothing is moved out of it here.
  return json::from_value<QuillonInstance>(value);
}

json::Result<std::vector<QuillonInstance>> deserialize_quillon_instance_list_from_value(nlohmann::json&& value) {
  return json::from_value<std::vector<QuillonInstance>>(value);
}

void serialize_quillon_instance(std::string& out, const QuillonInstance& instance) {
  // A new Writer over the caller's string; the pretty form below instead continues the caller's
  // writer.
  json::Writer w(out);
  json::write(w, instance);
}

void serialize_quillon_instance_pretty(json::Writer& writer, const QuillonInstance& instance) {
  json::write(writer, instance);
}

std::string quillon_instance_to_json(const QuillonInstance& instance) { return json::to_compact(instance); }

}  // namespace quillon::instances
