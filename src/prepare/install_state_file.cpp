/*
 * Defines the JSON form of the install state document and of the records nested in it, and builds
 * and writes that document. Each json_record function builds its field list once, in a
 * function-local static, and returns that same instance on every call. The fields are listed in
 * ascending byte order of their keys, because the serialiser writes them in declaration order and
 * the file's keys must come out sorted. install_state_document fills the document from a manifest
 * and a clock. install_state_text renders it, and write_install_state_file stores that text under
 * the database lock.
 */
#include "prepare/install_state_file.h"

#include "instances/local_db.h"
#include "instances/manifest_fingerprint.h"

namespace quillon::prepare {

namespace {

// A flag written as true when set and left out otherwise.
struct TrueOrAbsent {
  using value_type = bool;
  // Reads the stored boolean as it is, so an explicit false in an existing file is accepted as
  // well as true.
  template <class Src>
  static void read(Src& src, bool& out) {
    out = src.read_bool();
  }
  static void write(json::Writer& w, bool v) { w.boolean(v); }
  // A false flag counts as none, so together with omit_when_none in the record only a true
  // "runtime" is ever written.
  static bool is_none(bool v) { return !v; }
};

}  // namespace

// Keys in byte order: complete, downloaded, object_count, size, skipped.
const json::Record<AssetsSummary>& json_record(json::Tag<AssetsSummary>) {
  using R = AssetsSummary;
  static const auto record = json::Record<R>("AssetsSummary")
                                 .field("complete", &R::complete)
                                 .field("downloaded", &R::downloaded)
                                 .field("object_count", &R::object_count)
                                 .field("size", &R::size)
                                 .field("skipped", &R::skipped);
  return record;
}

const json::Record<ManagedFileEntry>& json_record(json::Tag<ManagedFileEntry>) {
  using R = ManagedFileEntry;
  // "object" and "path" use absent_none, so a missing key reads as an empty optional, and
  // omit_when_none, so an empty optional writes no key at all.
  static const auto record = json::Record<R>("ManagedFileEntry")
                                 .field("action", &R::action)
                                 .field("checksum", &R::checksum)
                                 .field("object", &R::object, json::absent_none, json::omit_when_none)
                                 .field("path", &R::path, json::absent_none, json::omit_when_none)
                                 .field<TrueOrAbsent>("runtime", &R::runtime, json::defaulted, json::omit_when_none)
                                 .field("size", &R::size);
  return record;
}

const json::Record<InstallDownloads>& json_record(json::Tag<InstallDownloads>) {
  using R = InstallDownloads;
  // The three list members are written as JSON arrays, which are "[]" when empty. Their elements
  // use the records of DownloadedFileEntry, ManagedFileEntry and PackageEntry.
  static const auto record = json::Record<R>("InstallDownloads")
                                 .field("asset_index", &R::asset_index)
                                 .field("assets", &R::assets)
                                 .field("client_jar", &R::client_jar)
                                 .field("libraries", &R::libraries)
                                 .field("managed_files", &R::managed_files)
                                 .field("packages", &R::packages);
  return record;
}

const json::Record<MetadataDigests>& json_record(json::Tag<MetadataDigests>) {
  using R = MetadataDigests;
  static const auto record = json::Record<R>("MetadataDigests")
                                 .field("loader_profile_sha256", &R::loader_profile_sha256)
                                 .field("minecraft_version_sha256", &R::minecraft_version_sha256)
                                 .field("version_manifest_v2_sha256", &R::version_manifest_v2_sha256);
  return record;
}

const json::Record<InstallStateDocument>& json_record(json::Tag<InstallStateDocument>) {
  using R = InstallStateDocument;
  // "loader" sorts before "loader_version" because it is a prefix of it, and "manifest_sha256"
  // sorts before "metadata" because 'a' < 'e'.
  static const auto record = json::Record<R>("InstallStateDocument")
                                 .field("downloads", &R::downloads)
                                 .field("fabric_loader_version", &R::fabric_loader_version)
                                 .field("instance_uuid", &R::instance_uuid)
                                 .field("java_version", &R::java_version)
                                 .field("loader", &R::loader)
                                 .field("loader_version", &R::loader_version)
                                 .field("manifest_sha256", &R::manifest_sha256)
                                 .field("metadata", &R::metadata)
                                 .field("minecraft_version", &R::minecraft_version)
                                 .field("prepared_at", &R::prepared_at);
  return record;
}

// Only action, checksum, path and size are copied. "object" stays unset and "runtime" stays false,
// so neither key appears for entries built here.
ManagedFileEntry managed_file_entry(const sync::ContentEntry& content) {
  ManagedFileEntry entry;
  entry.action = content.action;
  entry.checksum = content.checksum;
  entry.path = content.path;
  entry.size = content.size;
  return entry;
}

// The clock is a parameter so a caller can fix "prepared_at". The other values come from the
// manifest or are passed in and moved into the document.
InstallStateDocument install_state_document(const instances::InstanceManifest& manifest,
                                            std::string manifest_sha256, MetadataDigests metadata,
                                            InstallDownloads downloads, const Clock& clock) {
  InstallStateDocument document;
  document.downloads = std::move(downloads);
  // Kept exactly as the manifest stores it. The trimmed or substituted value goes into
  // loader_version below.
  document.fabric_loader_version = manifest.fabric_loader_version;
  document.instance_uuid = manifest.instance_uuid;
  document.java_version = manifest.java_version;
  document.loader = instances::normalize_loader_name(manifest.loader);
  // For example, a loader_version of "  " with a fabric_loader_version of "0.15.7" gives "0.15.7".
  document.loader_version = instances::effective_loader_version(manifest);
  document.manifest_sha256 = std::move(manifest_sha256);
  document.metadata = std::move(metadata);
  document.minecraft_version = manifest.minecraft_version;
  document.prepared_at = format_rfc3339_utc(clock.now());
  return document;
}

std::string install_state_text(const InstallStateDocument& document) { return json::to_pretty(document); }

std::optional<std::string> write_install_state_file(const std::filesystem::path& instance_folder,
                                                    const InstallStateDocument& document) {
  // The result is nullopt on success, or the error text of the locked write.
  return instances::write_file_under_db_lock(instance_folder / kInstallStateFileName, install_state_text(document));
}

}  // namespace quillon::prepare

namespace quillon::net {

const json::Record<DownloadedFileEntry>& json_record(json::Tag<DownloadedFileEntry>) {
  using R = DownloadedFileEntry;
  static const auto record = json::Record<R>("DownloadedFileEntry")
                                 .field("id", &R::id)
                                 .field("path", &R::path)
                                 .field("sha1", &R::sha1)
                                 .field("size", &R::size);
  return record;
}

}  // namespace quillon::net

namespace quillon::sync {

const json::EnumInfo<PackageAction>& json_enum(json::Tag<PackageAction>) {
  // The JSON names come from package_action_name, so the file uses the same text for each action
  // as the rest of the sync code.
  static const json::EnumInfo<PackageAction> info{{PackageAction::unchanged, package_action_name(PackageAction::unchanged)},
                                                  {PackageAction::downloaded, package_action_name(PackageAction::downloaded)},
                                                  {PackageAction::extracted, package_action_name(PackageAction::extracted)}};
  return info;
}

const json::Record<PackageEntry>& json_record(json::Tag<PackageEntry>) {
  using R = PackageEntry;
  // Only "written_checksums" is optional. The other eight keys are always written.
  static const auto record = json::Record<R>("PackageEntry")
                                 .field("action", &R::action)
                                 .field("cache_path", &R::cache_path)
                                 .field("checksum", &R::checksum)
                                 .field("files", &R::files)
                                 .field("folder", &R::folder)
                                 .field("id", &R::id)
                                 .field("name", &R::name)
                                 .field("size", &R::size)
                                 .field("written_checksums", &R::written_checksums, json::absent_none,
                                        json::omit_when_none);
  return record;
}

}  // namespace quillon::sync
