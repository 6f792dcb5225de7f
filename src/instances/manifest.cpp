/*
 * Builds the JSON field tables for the manifest records and the resource-policy enum, and offers
 * named readers and writers that each hand one of those tables to the generic json layer. Each
 * json_record builds its table once, on first call, as a function-local static and returns that
 * same object afterwards. The text readers, the parsed-value readers and both writer forms all go
 * through these tables, so a field added to a record reaches every form at once. The project and
 * file ids go through OptionalIdText, which applies optional_id_text.
 */
#include "instances/manifest.h"

#include <nlohmann/json.hpp>

#include "common/unicode.h"

namespace quillon::instances {

std::string default_loader() { return "fabric"; }

std::string default_loader_version() { return "0.16.14"; }

// Four entries, all Merge; this map fills an absent resource_policies key when a manifest is read.
ResourcePolicies default_resource_policies() {
  return {
      {"mods", ResourcePolicyMode::Merge},
      {"config", ResourcePolicyMode::Merge},
      {"resourcepacks", ResourcePolicyMode::Merge},
      {"shaderpacks", ResourcePolicyMode::Merge},
  };
}

// One table serves both directions: these three names are the only ones a mode reads from or
// writes as.
const json::EnumInfo<ResourcePolicyMode>& json_enum(json::Tag<ResourcePolicyMode>) {
  static const json::EnumInfo<ResourcePolicyMode> info{
      {ResourcePolicyMode::Strict, "strict"},
      {ResourcePolicyMode::Merge, "merge"},
      {ResourcePolicyMode::Ignore, "ignore"},
  };
  return info;
}

// Looks the name up in the same table the JSON codec uses, so Merge gives "merge", exactly as it
// is written to the file.
std::string_view resource_policy_mode_name(ResourcePolicyMode mode) {
  return json_enum(json::Tag<ResourcePolicyMode>{}).name(mode);
}

// Worked cases: the string "  42 " gives "42", a string of only blanks gives none, the unsigned 7
// gives "7", the signed -3 gives "-3", floats go through json::format_float, and every other kind
// falls to the default and gives none.
std::optional<std::string> optional_id_text(const json::AnyValue& value) {
  using Kind = json::AnyValue::Kind;
  switch (value.kind) {
    case Kind::String: {
      // The trimmed view points into value.string; it is copied into a new string before
      // returning, so the result does not depend on value living on.
      std::string_view trimmed = trim_white_space(value.string);
      if (trimmed.empty()) return std::nullopt;
      return std::string(trimmed);
    }
    case Kind::Unsigned: return std::to_string(value.unsigned_value);
    case Kind::Signed: return std::to_string(value.signed_value);
    case Kind::Float: return json::format_float(value.float_value);
    default: return std::nullopt;
  }
}

const json::Record<ManifestDirectory>& json_record(json::Tag<ManifestDirectory>) {
  using R = ManifestDirectory;
  static const auto record = json::Record<R>("ManifestDirectory").field("path", &R::path);
  return record;
}

// Declaration order fixes what identify_manifest_file_field returns: path 0, url 1, size 2,
// checksum 3, source 4, project_id 5, file_id 6, hashes 7. The ids use OptionalIdText rather than
// the plain optional string codec.
const json::Record<ManifestFile>& json_record(json::Tag<ManifestFile>) {
  using R = ManifestFile;
  static const auto record = json::Record<R>("ManifestFile")
                                 .field("path", &R::path)
                                 .field("url", &R::url)
                                 .field("size", &R::size)
                                 .field("checksum", &R::checksum)
                                 .field("source", &R::source, json::defaulted)
                                 .field<OptionalIdText>("project_id", &R::project_id, json::defaulted)
                                 .field<OptionalIdText>("file_id", &R::file_id, json::defaulted)
                                 .field("hashes", &R::hashes, json::defaulted);
  return record;
}

const json::Record<ManifestPackage>& json_record(json::Tag<ManifestPackage>) {
  using R = ManifestPackage;
  static const auto record = json::Record<R>("ManifestPackage")
                                 .field("id", &R::id)
                                 .field("folder", &R::folder)
                                 .field("name", &R::name)
                                 .field("url", &R::url)
                                 .field("size", &R::size)
                                 .field("checksum", &R::checksum);
  return record;
}

namespace {
// One builder for both shapes, returned by value and copied into each caller's static; a field
// added here reaches libraries and assets alike.
template <class R>
json::Record<R> library_shape(std::string_view name) {
  return json::Record<R>(name)
      .field("id", &R::id)
      .field("path", &R::path)
      .field("url", &R::url)
      .field("size", &R::size)
      .field("checksum", &R::checksum);
}
}  // namespace

const json::Record<ManifestLibrary>& json_record(json::Tag<ManifestLibrary>) {
  static const auto record = library_shape<ManifestLibrary>("ManifestLibrary");
  return record;
}

const json::Record<ManifestAsset>& json_record(json::Tag<ManifestAsset>) {
  static const auto record = library_shape<ManifestAsset>("ManifestAsset");
  return record;
}

const json::Record<MotorQuillonManifest>& json_record(json::Tag<MotorQuillonManifest>) {
  using R = MotorQuillonManifest;
  static const auto record = json::Record<R>("MotorQuillonManifest")
                                 .field("url", &R::url)
                                 .field("sha256", &R::sha256)
                                 .field("version", &R::version);
  return record;
}

// Declaration order gives identify_instance_manifest_field its indices, e.g. instance_uuid 0,
// edition 1, minecraft_version 7, launch_args 17. The values handed to default_to are computed
// once, when this static is first built, not on each read.
const json::Record<InstanceManifest>& json_record(json::Tag<InstanceManifest>) {
  using R = InstanceManifest;
  static const auto record =
      json::Record<R>("InstanceManifest")
          .field("instance_uuid", &R::instance_uuid)
          .field("edition", &R::edition, json::defaulted)
          .field("motor_quillon_enabled", &R::motor_quillon_enabled, json::default_to(false))
          .field("motor_quillon", &R::motor_quillon, json::defaulted)
          .field("release_id", &R::release_id, json::absent_none)
          .field("release_version", &R::release_version, json::absent_none)
          .field("release_checksum", &R::release_checksum, json::absent_none)
          .field("minecraft_version", &R::minecraft_version)
          .field("loader", &R::loader, json::default_to(default_loader()))
          .field("loader_version", &R::loader_version, json::default_to(default_loader_version()))
          .field("fabric_loader_version", &R::fabric_loader_version)
          .field("java_version", &R::java_version)
          .field("memory_mb", &R::memory_mb)
          .field("min_ram_mb", &R::min_ram_mb, json::defaulted)
          .field("server_address", &R::server_address, json::defaulted)
          .field("packwiz_base_url", &R::packwiz_base_url, json::defaulted)
          .field("resource_policies", &R::resource_policies, json::default_to(default_resource_policies()))
          .field("launch_args", &R::launch_args)
          .field("directories", &R::directories)
          .field("files", &R::files)
          .field("packages", &R::packages, json::defaulted)
          .field("libraries", &R::libraries)
          .field("assets", &R::assets);
  return record;
}

namespace {
// Record::find gives a signed index, negative for an unknown key; that case becomes none and any
// other is cast, so "url" in ManifestFile gives 1 and "URL" gives none.
template <class R>
std::optional<std::size_t> field_index(std::string_view key) {
  int i = json_record(json::Tag<R>{}).find(key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// R starts value-initialised before json::read fills it; nothing here catches, so a json::Failure
// from the read reaches the caller.
template <class R>
R visit(json::TextReader& reader) {
  R out{};
  json::read(reader, out);
  return out;
}

template <class R>
json::Result<R> from_value(nlohmann::json&& value) {
  return json::from_value<R>(value);
}

// Builds a json::Writer on the caller's string and writes the record there;
// instance_manifest_to_json instead gets a fresh string from json::to_compact.
template <class R>
void compact(std::string& out, const R& value) {
  json::Writer w(out);
  json::write(w, value);
}
}  // namespace

std::optional<std::size_t> identify_instance_manifest_field(std::string_view key) {
  return field_index<InstanceManifest>(key);
}
std::optional<std::size_t> identify_manifest_file_field(std::string_view key) {
  return field_index<ManifestFile>(key);
}

InstanceManifest visit_instance_manifest_json(json::TextReader& reader) { return visit<InstanceManifest>(reader); }
ManifestDirectory visit_manifest_directory_json(json::TextReader& reader) { return visit<ManifestDirectory>(reader); }
ManifestFile visit_manifest_file_json(json::TextReader& reader) { return visit<ManifestFile>(reader); }
ManifestPackage visit_manifest_package_json(json::TextReader& reader) { return visit<ManifestPackage>(reader); }
ManifestLibrary visit_manifest_library_json(json::TextReader& reader) { return visit<ManifestLibrary>(reader); }
ManifestAsset visit_manifest_asset_json(json::TextReader& reader) { return visit<ManifestAsset>(reader); }
MotorQuillonManifest visit_motor_manifest_json(json::TextReader& reader) {
  return visit<MotorQuillonManifest>(reader);
}
// The same visit template, instantiated with the optional type, so the codec for std::optional
// decides how null is read.
std::optional<MotorQuillonManifest> deserialize_motor_manifest_json(json::TextReader& reader) {
  return visit<std::optional<MotorQuillonManifest>>(reader);
}

json::Result<InstanceManifest> parse_instance_manifest(std::string_view text) {
  return json::parse<InstanceManifest>(text);
}

// Both overloads hand the value to json::from_value as an lvalue, so the lvalue and rvalue forms
// read alike.
json::Result<InstanceManifest> instance_manifest_from_json_value(nlohmann::json& value) {
  return json::from_value<InstanceManifest>(value);
}
json::Result<InstanceManifest> instance_manifest_from_json_value(nlohmann::json&& value) {
  return json::from_value<InstanceManifest>(value);
}
json::Result<ManifestDirectory> deserialize_manifest_directory_from_value(nlohmann::json&& value) {
  return from_value<ManifestDirectory>(std::move(value));
}
json::Result<ManifestFile> deserialize_manifest_file_from_value(nlohmann::json&& value) {
  return from_value<ManifestFile>(std::move(value));
}
json::Result<ManifestPackage> deserialize_manifest_package_from_value(nlohmann::json&& value) {
  return from_value<ManifestPackage>(std::move(value));
}
json::Result<ManifestLibrary> deserialize_manifest_library_from_value(nlohmann::json&& value) {
  return from_value<ManifestLibrary>(std::move(value));
}
json::Result<ManifestAsset> deserialize_manifest_asset_from_value(nlohmann::json&& value) {
  return from_value<ManifestAsset>(std::move(value));
}
json::Result<MotorQuillonManifest> deserialize_motor_manifest_from_value(nlohmann::json&& value) {
  return from_value<MotorQuillonManifest>(std::move(value));
}

std::string instance_manifest_to_json(const InstanceManifest& manifest) { return json::to_compact(manifest); }
void serialize_manifest_directory(std::string& out, const ManifestDirectory& entry) { compact(out, entry); }
void serialize_manifest_file(std::string& out, const ManifestFile& entry) { compact(out, entry); }
void serialize_manifest_package(std::string& out, const ManifestPackage& entry) { compact(out, entry); }
void serialize_manifest_asset(std::string& out, const ManifestAsset& entry) { compact(out, entry); }
// This overload takes a ManifestLibrary; overload resolution on the argument type picks the
// library record even though the name says asset.
void serialize_manifest_asset(std::string& out, const ManifestLibrary& entry) { compact(out, entry); }
void serialize_motor_manifest(std::string& out, const MotorQuillonManifest& motor) { compact(out, motor); }

// The text form comes from the writer passed in: compact() and these functions make the same
// json::write call, so compact or indented output depends only on the writer.
void serialize_instance_manifest_pretty(json::Writer& writer, const InstanceManifest& manifest) {
  json::write(writer, manifest);
}
void serialize_manifest_directory_pretty(json::Writer& writer, const ManifestDirectory& entry) {
  json::write(writer, entry);
}
void serialize_manifest_file_pretty(json::Writer& writer, const ManifestFile& entry) { json::write(writer, entry); }
void serialize_manifest_package_pretty(json::Writer& writer, const ManifestPackage& entry) {
  json::write(writer, entry);
}
void serialize_manifest_asset_pretty(json::Writer& writer, const ManifestAsset& entry) { json::write(writer, entry); }
void serialize_manifest_asset_pretty(json::Writer& writer, const ManifestLibrary& entry) {
  json::write(writer, entry);
}
void serialize_motor_manifest_pretty(json::Writer& writer, const MotorQuillonManifest& motor) {
  json::write(writer, motor);
}

}  // namespace quillon::instances
