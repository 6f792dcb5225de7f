#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

// The modpack version that the community back-end publishes for one installation, as its version request
// answers it. Read once per sync run or status query and never changed afterwards.
namespace quillon::modpack {

struct RemoteVersion {
  std::optional<std::string> public_files_base_url;  // base of the version's file addresses
  std::string instance_uuid;
  std::string version;
  std::uint32_t version_number = 0;
  std::string manifest_sha512;  // digest of the manifest document, hexadecimal
  std::uint64_t manifest_size = 0;
  std::string minecraft_version;
  std::string loader;
  std::string loader_version;
  std::uint64_t files_count = 0;
  std::uint64_t total_size = 0;
  std::optional<std::string> published_at;  // as the back-end writes it, never parsed
  std::string notes;

  bool operator==(const RemoteVersion&) const = default;
};

// Keys in the order above. Required: instance_uuid, version, version_number, manifest_sha512,
// minecraft_version, loader, loader_version. The three counts default to 0, notes to "", and null is taken
// only by public_files_base_url and published_at.
const json::Record<RemoteVersion>& json_record(json::Tag<RemoteVersion>);

// The reply body: one object, nothing but white space after it.
json::Result<RemoteVersion> parse_remote_version(std::string_view text);

// Compact JSON with all thirteen keys in declaration order; an absent optional is written as null.
std::string serialize_remote_version(const RemoteVersion& version);

}  // namespace quillon::modpack
