/*
 * Maps a published modpack version to and from JSON through one field table, built once on first
 * use, whose order is the key order written. parse_remote_version and serialize_remote_version
 * hand the text or the value to the generic json::parse and json::to_compact for this type.
 */
#include "modpack/remote_version.h"

namespace quillon::modpack {

const json::Record<RemoteVersion>& json_record(json::Tag<RemoteVersion>) {
  // Only public_files_base_url and published_at carry json::absent_none, and only manifest_size,
  // files_count, total_size and notes carry json::defaulted; every other field has no such option.
  static const auto r = json::Record<RemoteVersion>("RemoteVersion")
                            .field("public_files_base_url", &RemoteVersion::public_files_base_url, json::absent_none)
                            .field("instance_uuid", &RemoteVersion::instance_uuid)
                            .field("version", &RemoteVersion::version)
                            .field("version_number", &RemoteVersion::version_number)
                            .field("manifest_sha512", &RemoteVersion::manifest_sha512)
                            .field("manifest_size", &RemoteVersion::manifest_size, json::defaulted)
                            .field("minecraft_version", &RemoteVersion::minecraft_version)
                            .field("loader", &RemoteVersion::loader)
                            .field("loader_version", &RemoteVersion::loader_version)
                            .field("files_count", &RemoteVersion::files_count, json::defaulted)
                            .field("total_size", &RemoteVersion::total_size, json::defaulted)
                            .field("published_at", &RemoteVersion::published_at, json::absent_none)
                            .field("notes", &RemoteVersion::notes, json::defaulted);
  return r;
}

json::Result<RemoteVersion> parse_remote_version(std::string_view text) { return json::parse<RemoteVersion>(text); }

std::string serialize_remote_version(const RemoteVersion& version) { return json::to_compact(version); }

}  // namespace quillon::modpack
