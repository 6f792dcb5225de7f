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

// The instance manifest: what one edition of one instance needs on disk and at start, with its entry
// records and the engine artefact. Every record reads from JSON text (the local database file) and from
// parsed values (back-end replies), in object and array form, and writes compact (command replies) and
// indented (the database file).
namespace quillon::instances {

struct ManifestDirectory {
  std::string path;

  bool operator==(const ManifestDirectory&) const = default;
};

struct ManifestFile {
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::string checksum;
  std::optional<std::string> source;
  // Any JSON value is accepted here; strings are trimmed, numbers become their decimal text, everything
  // else (and a blank string) is none. Always written as a string or null.
  std::optional<std::string> project_id;
  std::optional<std::string> file_id;
  std::optional<std::unordered_map<std::string, std::string>> hashes;

  bool operator==(const ManifestFile&) const = default;
};

struct ManifestPackage {
  std::string id;
  std::string folder;
  std::string name;
  std::string url;
  std::uint64_t size = 0;
  std::string checksum;

  bool operator==(const ManifestPackage&) const = default;
};

// Libraries and assets have one shape; they differ only in the name their readers quote in errors.
struct ManifestLibrary {
  std::string id;
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::string checksum;

  bool operator==(const ManifestLibrary&) const = default;
};

struct ManifestAsset {
  std::string id;
  std::string path;
  std::string url;
  std::uint64_t size = 0;
  std::string checksum;

  bool operator==(const ManifestAsset&) const = default;
};

struct MotorQuillonManifest {
  std::string url;
  std::string sha256;
  std::string version;

  bool operator==(const MotorQuillonManifest&) const = default;
};

enum class ResourcePolicyMode { Strict, Merge, Ignore };

using ResourcePolicies = std::unordered_map<std::string, ResourcePolicyMode>;

struct InstanceManifest {
  std::string instance_uuid;
  std::optional<InstanceEdition> edition;
  bool motor_quillon_enabled = false;
  std::optional<MotorQuillonManifest> motor_quillon;
  std::optional<std::string> release_id;
  std::optional<std::uint32_t> release_version;
  std::optional<std::string> release_checksum;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::string fabric_loader_version;
  std::uint8_t java_version = 0;
  std::uint32_t memory_mb = 0;
  std::optional<std::uint32_t> min_ram_mb;
  std::optional<std::string> server_address;
  std::optional<std::string> packwiz_base_url;
  ResourcePolicies resource_policies;
  std::vector<std::string> launch_args;
  std::vector<ManifestDirectory> directories;
  std::vector<ManifestFile> files;
  std::vector<ManifestPackage> packages;
  std::vector<ManifestLibrary> libraries;
  std::vector<ManifestAsset> assets;

  bool operator==(const InstanceManifest&) const = default;
};

// Defaults of absent keys, made afresh on every call. The loader defaults also serve QuillonInstance.
std::string default_loader();          // "fabric"
std::string default_loader_version();  // "0.16.14"
ResourcePolicies default_resource_policies();  // mods, config, resourcepacks, shaderpacks: merge

std::string_view resource_policy_mode_name(ResourcePolicyMode mode);  // "strict", "merge", "ignore"

// The reading rule of project_id and file_id applied to one value already read.
std::optional<std::string> optional_id_text(const json::AnyValue& value);

// Field codec of project_id and file_id: reads one whole value of any kind and keeps it as optional text.
struct OptionalIdText {
  using value_type = std::optional<std::string>;
  template <class Src>
  static void read(Src& src, value_type& out) {
    out = optional_id_text(src.read_any());
  }
  static void write(json::Writer& w, const value_type& v) {
    if (v) w.string(*v);
    else w.null();
  }
  static bool is_none(const value_type& v) { return !v.has_value(); }
};

const json::EnumInfo<ResourcePolicyMode>& json_enum(json::Tag<ResourcePolicyMode>);
const json::Record<ManifestDirectory>& json_record(json::Tag<ManifestDirectory>);
const json::Record<ManifestFile>& json_record(json::Tag<ManifestFile>);
const json::Record<ManifestPackage>& json_record(json::Tag<ManifestPackage>);
const json::Record<ManifestLibrary>& json_record(json::Tag<ManifestLibrary>);
const json::Record<ManifestAsset>& json_record(json::Tag<ManifestAsset>);
const json::Record<MotorQuillonManifest>& json_record(json::Tag<MotorQuillonManifest>);
const json::Record<InstanceManifest>& json_record(json::Tag<InstanceManifest>);

// Index of a key among a record's fields in declaration order, or nothing (exact, case-sensitive).
std::optional<std::size_t> identify_instance_manifest_field(std::string_view key);
std::optional<std::size_t> identify_manifest_file_field(std::string_view key);

// --- Text readers: one record at the reader's position, object or array form (throw json::Failure).
InstanceManifest visit_instance_manifest_json(json::TextReader& reader);
ManifestDirectory visit_manifest_directory_json(json::TextReader& reader);
ManifestFile visit_manifest_file_json(json::TextReader& reader);
ManifestPackage visit_manifest_package_json(json::TextReader& reader);
ManifestLibrary visit_manifest_library_json(json::TextReader& reader);
ManifestAsset visit_manifest_asset_json(json::TextReader& reader);
MotorQuillonManifest visit_motor_manifest_json(json::TextReader& reader);
// The manifest's motor_quillon value: a literal null is none.
std::optional<MotorQuillonManifest> deserialize_motor_manifest_json(json::TextReader& reader);

// --- Whole texts (strict: nothing but blanks may follow).
json::Result<InstanceManifest> parse_instance_manifest(std::string_view text);

// --- Readers from parsed values (consumed); errors carry no position.
json::Result<InstanceManifest> instance_manifest_from_json_value(nlohmann::json& value);
json::Result<InstanceManifest> instance_manifest_from_json_value(nlohmann::json&& value);
json::Result<ManifestDirectory> deserialize_manifest_directory_from_value(nlohmann::json&& value);
json::Result<ManifestFile> deserialize_manifest_file_from_value(nlohmann::json&& value);
json::Result<ManifestPackage> deserialize_manifest_package_from_value(nlohmann::json&& value);
json::Result<ManifestLibrary> deserialize_manifest_library_from_value(nlohmann::json&& value);
json::Result<ManifestAsset> deserialize_manifest_asset_from_value(nlohmann::json&& value);
json::Result<MotorQuillonManifest> deserialize_motor_manifest_from_value(nlohmann::json&& value);

// --- Compact writers.
std::string instance_manifest_to_json(const InstanceManifest& manifest);
void serialize_manifest_directory(std::string& out, const ManifestDirectory& entry);
void serialize_manifest_file(std::string& out, const ManifestFile& entry);
void serialize_manifest_package(std::string& out, const ManifestPackage& entry);
void serialize_manifest_asset(std::string& out, const ManifestAsset& entry);
void serialize_manifest_asset(std::string& out, const ManifestLibrary& entry);
void serialize_motor_manifest(std::string& out, const MotorQuillonManifest& motor);

// --- Indented writers, at the writer's current depth.
void serialize_instance_manifest_pretty(json::Writer& writer, const InstanceManifest& manifest);
void serialize_manifest_directory_pretty(json::Writer& writer, const ManifestDirectory& entry);
void serialize_manifest_file_pretty(json::Writer& writer, const ManifestFile& entry);
void serialize_manifest_package_pretty(json::Writer& writer, const ManifestPackage& entry);
void serialize_manifest_asset_pretty(json::Writer& writer, const ManifestAsset& entry);
void serialize_manifest_asset_pretty(json::Writer& writer, const ManifestLibrary& entry);
void serialize_motor_manifest_pretty(json::Writer& writer, const MotorQuillonManifest& motor);

}  // namespace quillon::instances
