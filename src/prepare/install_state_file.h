#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "instances/manifest.h"
#include "json/record.h"
#include "net/download_streams.h"
#include "sync/content_fetch.h"
#include "sync/packages.h"

// "install_state.json": what the last complete preparation of an installation put on disk, and from which
// manifest. One JSON object whose keys come out in ascending byte order at every level (the records below
// declare their fields in that order), indented by two spaces, "[]" for an empty list, no final line feed.
// The preparation writes the whole document at its end; nothing ever changes part of it.
namespace quillon::prepare {

inline constexpr std::string_view kInstallStateFileName = "install_state.json";

// What the asset step did: every object of the index is in place.
struct AssetsSummary {
  bool complete = true;
  std::uint64_t downloaded = 0;    // objects whose file was absent when the step began
  std::uint64_t object_count = 0;  // objects in the asset index
  std::uint64_t size = 0;          // declared sizes added up, stopping at the largest 64-bit value
  std::uint64_t skipped = 0;       // objects whose file was present (verified, fetched again on a mismatch)

  bool operator==(const AssetsSummary&) const = default;
};

// One managed file as the file sync reports it. "object" and "path" are written only when present, and
// "runtime" only when true.
struct ManagedFileEntry {
  std::string action;
  std::string checksum;
  std::optional<std::string> object;
  std::optional<std::string> path;
  bool runtime = false;
  std::uint64_t size = 0;

  bool operator==(const ManagedFileEntry&) const = default;
};

// The file sync's report of one content object as a managed-file entry.
ManagedFileEntry managed_file_entry(const sync::ContentEntry& content);

struct InstallDownloads {
  net::DownloadedFileEntry asset_index;
  AssetsSummary assets;
  net::DownloadedFileEntry client_jar;
  std::vector<net::DownloadedFileEntry> libraries;  // game libraries, then loader libraries
  std::vector<ManagedFileEntry> managed_files;
  std::vector<sync::PackageEntry> packages;
};

// SHA-256 (64 lower-case hex digits) of the exact bytes written to the instance's "metadata" folder.
struct MetadataDigests {
  std::string loader_profile_sha256;
  std::string minecraft_version_sha256;
  std::string version_manifest_v2_sha256;

  bool operator==(const MetadataDigests&) const = default;
};

struct InstallStateDocument {
  InstallDownloads downloads;
  std::string fabric_loader_version;  // the manifest's, untrimmed
  std::string instance_uuid;
  std::uint8_t java_version = 0;
  std::string loader;          // normalised: "fabric", "quilt", "forge" or "neoforge"
  std::string loader_version;  // the effective loader version
  std::string manifest_sha256;
  MetadataDigests metadata;
  std::string minecraft_version;
  std::string prepared_at;  // RFC 3339 in UTC, "+00:00"
};

const json::Record<AssetsSummary>& json_record(json::Tag<AssetsSummary>);
const json::Record<ManagedFileEntry>& json_record(json::Tag<ManagedFileEntry>);
const json::Record<InstallDownloads>& json_record(json::Tag<InstallDownloads>);
const json::Record<MetadataDigests>& json_record(json::Tag<MetadataDigests>);
const json::Record<InstallStateDocument>& json_record(json::Tag<InstallStateDocument>);

// The document of a preparation of `manifest`: its uuid, versions and Java, the normalised loader and the
// effective loader version taken from it, "prepared_at" the clock's now.
InstallStateDocument install_state_document(const instances::InstanceManifest& manifest,
                                            std::string manifest_sha256, MetadataDigests metadata,
                                            InstallDownloads downloads, const Clock& clock = system_clock());

// The file's text.
std::string install_state_text(const InstallStateDocument& document);

// Replaces `instance_folder`/"install_state.json" with the document as one atomic replacement under the
// local database's file lock; nothing, or the write's error text (the previous file then stays).
std::optional<std::string> write_install_state_file(const std::filesystem::path& instance_folder,
                                                    const InstallStateDocument& document);

}  // namespace quillon::prepare

// The JSON forms of records that other modules own, declared where the install state writes them.
namespace quillon::net {
// {"id", "path", "sha1" (null when none), "size"}
const json::Record<DownloadedFileEntry>& json_record(json::Tag<DownloadedFileEntry>);
}  // namespace quillon::net

namespace quillon::sync {
const json::EnumInfo<PackageAction>& json_enum(json::Tag<PackageAction>);
// {"action", "cache_path", "checksum", "files", "folder", "id", "name", "size", "written_checksums"}, the last
// one left out when none was recorded and its members in byte order of their paths
const json::Record<PackageEntry>& json_record(json::Tag<PackageEntry>);
}  // namespace quillon::sync
