#include "prepare/pipeline.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/client_home.h"
#include "common/launcher_log.h"
#include "common/log_text.h"
#include "files/attributes.h"
#include "files/beneath.h"
#include "instances/download_control.h"
#include "instances/install_events.h"
#include "instances/install_state_query.h"
#include "instances/installation_id.h"
#include "instances/managed_marker.h"
#include "instances/manifest_fingerprint.h"
#include "instances/manifest_source.h"
#include "instances/safe_path.h"
#include "java/detect.h"
#include "java/managed_runtime.h"
#include "net/session.h"
#include "prepare/existing_install.h"
#include "prepare/game_files.h"
#include "prepare/install_state_file.h"
#include "prepare/maven.h"
#include "prepare/version_document.h"
#include "sync/file_sync.h"

namespace quillon::prepare {

namespace {

namespace fs = std::filesystem;

const Clock& clock_of(const PrepareSettings& settings) { return settings.clock ? *settings.clock : system_clock(); }

instances::InstanceInstallState* find_state(instances::LocalBackendDb& db, std::string_view id) {
  for (instances::InstanceInstallState& state : db.install_states) {
    if (state.instance_uuid == id) return &state;
  }
  return nullptr;
}

void copy_release(instances::InstanceInstallState& state, const instances::InstanceManifest& manifest) {
  state.release_id = manifest.release_id;
  state.release_version = manifest.release_version;
  state.release_checksum = manifest.release_checksum;
}

// The run's view of the local database: every change is one transaction on a fresh load.
class StageRecorder {
 public:
  StageRecorder(std::string id, const Clock& clock)
      : id_(std::move(id)), clock_(clock), db_(data_dir_source(), clock) {}

  // Before the first record: the fetched manifest and the installation's entry go in with it.
  void carry_manifest(instances::InstanceManifest manifest) { pending_manifest_ = std::move(manifest); }

  // One stage: the entry's status, progress, message and time; `logged` stages also write the progress line.
  std::optional<std::string> stage(instances::InstallStatus status, unsigned progress, std::string message,
                                   bool logged) {
    return change([&](instances::InstanceInstallState& state, instances::LocalBackendDb& db) {
      set(state, db, status, progress, std::move(message), logged);
    });
  }

  // The ready record with the manifest's release fields; the entry as saved, or the failure text.
  Outcome<instances::InstanceInstallState> ready(const instances::InstanceManifest& manifest, bool logged) {
    instances::InstanceInstallState saved;
    auto failure = change([&](instances::InstanceInstallState& state, instances::LocalBackendDb& db) {
      set(state, db, instances::InstallStatus::Ready, 100, std::string(kInstanceReady), logged);
      copy_release(state, manifest);
      saved = state;
    });
    if (failure) return Failed{std::move(*failure)};
    return saved;
  }

 private:
  static instances::DataDirSource data_dir_source() { return instances::DataDirSource(&client_data_dir); }

  void set(instances::InstanceInstallState& state, instances::LocalBackendDb& db, instances::InstallStatus status,
           unsigned progress, std::string message, bool logged) {
    if (logged) {
      instances::log_instance_event(db, id_, {status, static_cast<std::uint8_t>(progress), std::move(message)}, clock_);
      return;
    }
    state.status = status;
    state.progress = static_cast<std::uint8_t>(progress);
    state.message = std::move(message);
    state.updated_at = format_rfc3339_utc(clock_.now());
  }

  std::optional<std::string> change(
      const std::function<void(instances::InstanceInstallState&, instances::LocalBackendDb&)>& apply) {
    auto failure = db_.update([&](instances::LocalBackendDb& db) -> std::optional<std::string> {
      if (pending_manifest_) upsert_manifest(db, *pending_manifest_);
      instances::find_or_insert_install_state(db, id_, clock_);
      instances::InstanceInstallState* state = find_state(db, id_);
      if (!state) return std::string(instances::kInstallStateNotFound);
      apply(*state, db);
      return std::nullopt;
    });
    if (!failure) pending_manifest_.reset();
    return failure;
  }

  std::string id_;
  const Clock& clock_;
  instances::LocalDb db_;
  std::optional<instances::InstanceManifest> pending_manifest_;
};

// Where the run's manifest came from: fetched from a back-end (kept in the database with the first record),
// and whether that back-end is the community API's own origin, whose manifests alone may send the launcher
// session with their downloads.
struct ManifestSource {
  bool fetched = false;
  sync::ManifestOrigin origin = sync::ManifestOrigin::elsewhere;
};

// The manifest of the run: the back-end's when one is named (its failure is the answer, the database is not
// consulted), else the database's record for the id. Only the latter loads the database here; the load adds
// the default manifests and install states of the instances that lack them and saves them, as every later
// record of the run does too.
Outcome<instances::InstanceManifest> resolve_manifest(const PrepareRequest& request, const PrepareSettings& settings,
                                                      ManifestSource& source) {
  source = {};
  if (auto base = instances::trim_backend_url(request.backend_url)) {
    auto manifest = instances::fetch_instance_manifest(settings.backend, *base, request.instance_uuid,
                                                       request.profile_id, request.profile_name);
    source.fetched = manifest.ok();
    if (source.fetched && net::credentials_allowed(*base)) source.origin = sync::ManifestOrigin::community_api;
    return manifest;
  }
  const instances::LoadResult loaded =
      instances::LocalDb(instances::DataDirSource(&client_data_dir), clock_of(settings)).load();
  if (!loaded.ok()) return Failed{loaded.error};
  for (const auto& manifest : loaded.db->manifests) {
    if (manifest.instance_uuid == request.instance_uuid) return manifest;
  }
  return Failed{std::string(instances::kManifestNotFound)};
}

void log_manifest(std::string_view id, const instances::InstanceManifest& manifest) {
  const std::string message = fmt::format(
      "instance={} minecraft={} loader={} loader_version={} release_id={} release_version={} files={} "
      "libraries={} assets={} packages={}",
      id, manifest.minecraft_version, manifest.loader, effective_loader_version(manifest),
      manifest.release_id.value_or("none"), manifest.release_version.value_or(0), manifest.files.size(),
      manifest.libraries.size(), manifest.assets.size(), manifest.packages.size());
  (void)write_log_line(kLogInfo, kLogTargetInstaller, "manifest_resolved", message);
}

std::optional<std::string> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return error.message();
  return std::nullopt;
}

// The manifest's folders below the game folder, each checked before anything is created: one refusal ends
// the run with no folder made. Each as the text of its path below the game folder.
Outcome<std::vector<std::string>> manifest_folders(const fs::path& game, const instances::InstanceManifest& manifest) {
  std::vector<std::string> folders;
  for (const auto& directory : manifest.directories) {
    auto checked = instances::check_manifest_path(game, directory.path);
    if (!checked.ok()) return Failed{std::move(checked.error)};
    folders.push_back(checked.path->lexically_relative(game).generic_string());
  }
  return folders;
}

// Whether the folder `relative` below the game folder is one of its own, reached without a link on the way.
bool is_own_folder(const fs::path& game, std::string_view relative) {
  return files::open_folder_beneath(game, relative, false, relative, files::Links::refuse).ok();
}

// The metadata and game folders, then the game folder's own: "mods" made writable when it is a folder there,
// and each manifest folder created (or made writable) beneath the game folder the way files are placed in it,
// so that nothing in a manifest folder's name leads outside it. A folder the player linked (to share resource
// packs or shaders between instances) is entered as any folder and missing folders are created behind it;
// the permissions of what lies behind a link are the player's and stay as they are. A link that leads
// nowhere, or to no folder, ends the run naming the linked folder, nothing created where it leads.
std::optional<std::string> prepare_folders(const fs::path& instance, const fs::path& game,
                                           const instances::InstanceManifest& manifest) {
  auto folders = manifest_folders(game, manifest);
  if (!folders.ok()) return folders.error();
  const fs::path metadata = instance / kMetadataFolderName;
  if (auto failure = create_folder(metadata)) return failure;
  if (auto failure = instances::save_packwiz_base_url(metadata, manifest.packwiz_base_url)) return failure;
  if (auto failure = files::ensure_game_folder(game)) return failure;
  if (auto mods = files::open_folder_beneath(game, "mods", false, "mods", files::Links::refuse)) {
    files::clear_file_attributes(mods->get());
  }
  for (const std::string& folder : *folders) {
    auto opened = files::open_folder_beneath(game, folder, true, folder, files::Links::follow);
    if (!opened) return opened.error();
    if (is_own_folder(game, folder)) files::clear_file_attributes(opened->get());
  }
  return std::nullopt;
}

Outcome<std::string> choose_java(const net::HttpClient& client, const PrepareRequest& request, std::uint32_t major) {
  auto managed = [&client](std::uint32_t wanted) -> java::JavaChoice {
    auto path = java::ensure_java_runtime(client, wanted);
    if (!path.ok()) return {"", path.error()};
    return {std::move(*path), ""};
  };
  java::JavaChoice choice = java::choose_java_for_instance(request.java_path, major, managed);
  if (!choice.ok()) return Failed{std::move(choice.error)};
  return std::move(choice.path);
}

template <class T>
Failed failure_of(Outcome<T>&& outcome) {
  return std::move(outcome).take_failure();
}

// The full run after the folders: the game files, the loader, the file sync, the install state file.
Outcome<instances::InstanceInstallState> install(const PrepareRequest& request, const PrepareSettings& settings,
                                                 StageRecorder& stages, const instances::InstanceManifest& manifest,
                                                 sync::ManifestOrigin origin, const fs::path& instance) {
  const std::string& id = request.instance_uuid;
  const Clock& clock = clock_of(settings);
  const fs::path metadata = instance / kMetadataFolderName;
  using S = instances::InstallStatus;

  if (auto failure = stages.stage(S::Downloading, 10, std::string(kStageVersionManifest), false))
    return Failed{*failure};
  const net::HttpClient client(settings.client);

  auto version_manifest = fetch_version_manifest(client, metadata);
  if (!version_manifest.ok()) return failure_of(std::move(version_manifest));
  if (auto failure = stages.stage(S::Downloading, 18, std::string(kStageVersionDocument), false))
    return Failed{*failure};
  auto url = version_json_path(version_manifest->text, manifest.minecraft_version);
  if (!url.ok()) return failure_of(std::move(url));
  auto version_document = fetch_version_document(client, *url, metadata, manifest.minecraft_version);
  if (!version_document.ok()) return failure_of(std::move(version_document));
  // A version the launcher could not start is refused before anything else is fetched for it.
  if (const nlohmann::json document = nlohmann::json::parse(version_document->text, nullptr, false);
      !document.is_discarded()) {
    if (auto refused = unsupported_version_text(document, manifest.minecraft_version)) return Failed{std::move(*refused)};
  }
  const std::string loader = instances::normalize_loader_name(manifest.loader);
  const std::string loader_version = effective_loader_version(manifest);
  const std::uint32_t java_major = java_major_version(version_document->text);

  if (auto failure = stages.stage(S::Downloading, 22, fmt::format(kStageJava, java_major), true))
    return Failed{*failure};
  auto java_path = choose_java(client, request, java_major);
  if (!java_path.ok()) return failure_of(std::move(java_path));

  if (auto failure =
          stages.stage(S::Downloading, 25, fmt::format(kStageLoaderProfile, loader_display_name(loader)), false)) {
    return Failed{*failure};
  }
  const DirResult cache = client_cache_dir();
  if (!cache.ok()) return Failed{cache.error};
  auto profile_text = fetch_loader_profile(client, loader, manifest.minecraft_version, loader_version,
                                           version_document->text, *cache.path, *java_path);
  if (!profile_text.ok()) return failure_of(std::move(profile_text));
  auto profile =
      save_loader_profile(metadata, loader, manifest.minecraft_version, loader_version, std::move(*profile_text));
  if (!profile.ok()) return failure_of(std::move(profile));

  const fs::path game_files = shared_game_folder(*cache.path);
  InstallDownloads downloads;
  if (auto failure = stages.stage(S::Downloading, 32, std::string(kStageClientJar), true)) return Failed{*failure};
  auto client_jar = download_client_jar(client, version_document->text, game_files, manifest.minecraft_version);
  if (!client_jar.ok()) return failure_of(std::move(client_jar));
  downloads.client_jar = std::move(*client_jar);

  if (auto failure = stages.stage(S::Downloading, 36, std::string(kStageAssetIndex), true)) return Failed{*failure};
  auto asset_index = download_asset_index(client, version_document->text, game_files);
  if (!asset_index.ok()) return failure_of(std::move(asset_index));
  downloads.asset_index = std::move(*asset_index);

  if (auto failure = stages.stage(S::Downloading, 40, std::string(kStageAssets), true)) return Failed{*failure};
  auto assets = download_asset_objects(client, downloads.asset_index, game_files, id);
  if (!assets.ok()) return failure_of(std::move(assets));
  downloads.assets = *assets;

  if (auto failure = stages.stage(S::Downloading, 90, std::string(kStageLibraries), true)) return Failed{*failure};
  auto libraries = download_libraries(client, version_document->text, game_files);
  if (!libraries.ok()) return failure_of(std::move(libraries));
  auto loader_libraries = download_loader_libraries(client, profile->text, game_files);
  if (!loader_libraries.ok()) return failure_of(std::move(loader_libraries));
  downloads.libraries = std::move(*libraries);
  for (auto& library : *loader_libraries) downloads.libraries.push_back(std::move(library));

  if (auto failure = stages.stage(S::Downloading, 96, std::string(kStageFileSync), true)) return Failed{*failure};
  auto synced = sync::sync_instance_files(client, manifest, instance, id, origin);
  if (!synced.ok()) return failure_of(std::move(synced));
  for (const auto& content : synced->content) downloads.managed_files.push_back(managed_file_entry(content));
  downloads.packages = std::move(synced->packages);

  auto fingerprint = instances::compute_manifest_sha256(manifest);
  if (!fingerprint.ok()) return failure_of(std::move(fingerprint));
  MetadataDigests digests;
  digests.loader_profile_sha256 = profile->sha256;
  digests.minecraft_version_sha256 = version_document->sha256;
  digests.version_manifest_v2_sha256 = version_manifest->sha256;
  const InstallStateDocument document =
      install_state_document(manifest, std::move(*fingerprint), std::move(digests), std::move(downloads), clock);
  if (auto failure = write_install_state_file(instance, document)) return Failed{std::move(*failure)};

  return stages.ready(manifest, false);
}

}  // namespace

void upsert_manifest(instances::LocalBackendDb& db, const instances::InstanceManifest& manifest) {
  for (auto& stored : db.manifests) {
    if (stored.instance_uuid == manifest.instance_uuid) {
      stored = manifest;
      return;
    }
  }
  db.manifests.push_back(manifest);
}

Outcome<instances::InstanceInstallState> prepare_instance_files(const PrepareRequest& request,
                                                                const PrepareSettings& settings) {
  const std::string& id = request.instance_uuid;
  auto guard = instances::register_active_prepare(id);
  if (!guard.ok()) return failure_of(std::move(guard));

  StageRecorder stages(id, clock_of(settings));
  ManifestSource source;
  auto manifest = resolve_manifest(request, settings, source);
  if (!manifest.ok()) return failure_of(std::move(manifest));
  if (source.fetched) stages.carry_manifest(*manifest);
  log_manifest(id, *manifest);

  const DirResult instance = instances::instance_directory(id);
  if (!instance.ok()) return Failed{instance.error};
  const fs::path game = *instance.path / "game";
  // The game folder first: a link there that leads nowhere (a drive not plugged in) is named, and nothing is
  // created where it leads.
  if (auto failure = files::ensure_game_folder(game)) return Failed{std::move(*failure)};
  if (auto failure = instances::ensure_launcher_managed_marker(game)) return Failed{std::move(*failure)};

  auto complete = check_existing_install(*instance.path, *manifest);
  if (!complete.ok()) return failure_of(std::move(complete));
  if (*complete) return stages.ready(*manifest, true);

  if (auto failure = prepare_folders(*instance.path, game, *manifest)) return Failed{std::move(*failure)};
  return install(request, settings, stages, *manifest, source.origin, *instance.path);
}

Outcome<instances::InstanceInstallState> run_prepare_task(const PrepareRequest& request,
                                                          const PrepareSettings& settings) {
  const std::string& id = request.instance_uuid;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  (void)write_log_line(kLogInfo, kLogTargetInstaller, "prepare_requested", fmt::format("instance={}", id));

  auto result = prepare_instance_files(request, settings);
  if (result.ok()) {
    (void)write_log_line(kLogInfo, kLogTargetInstaller, "prepare_completed",
                         fmt::format("instance={} elapsed_ms={}", id, elapsed_ms()));
    return result;
  }
  const std::string cleaned = sanitize_log_text(result.error());
  (void)write_log_line(kLogError, kLogTargetInstaller, "prepare_failed",
                       fmt::format("instance={} elapsed_ms={} error={}", id, elapsed_ms(), cleaned));
  (void)instances::record_install_event(
      instances::LocalDb(instances::DataDirSource(&client_data_dir), clock_of(settings)), id,
      instances::InstallStatus::Error, 0, std::string(kPrepareFailedPrefix) + cleaned, clock_of(settings));
  return result;
}

}  // namespace quillon::prepare
