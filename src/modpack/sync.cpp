#include "modpack/sync.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "common/unicode.h"
#include "files/beneath.h"
#include "files/temporary_name.h"
#include "instances/backend_requests.h"
#include "instances/install_state_query.h"
#include "instances/installation_id.h"
#include "instances/local_db.h"
#include "instances/manifest_source.h"
#include "modpack/file_ops.h"
#include "modpack/hash_text.h"
#include "modpack/local_state.h"
#include "modpack/update_run.h"
#include "modpack/version_request.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"

namespace quillon::modpack {

namespace fs = std::filesystem;

namespace {

detail::UpdateRunHook& update_run_hook() {
  static detail::UpdateRunHook hook;
  return hook;
}

constexpr std::string_view kCheckFailed = "No se pudo comprobar el modpack: ";

ModpackSyncSummary summary(auto variant) { return ModpackSyncSummary{std::move(variant)}; }

bool any_record_without_stamp(const LocalState& state) {
  return std::any_of(state.files.begin(), state.files.end(),
                     [](const auto& entry) { return !entry.second.mtime_ns.has_value(); });
}

// Completes the stamps of records that lack them on the blocking pool and writes the state when one changed.
Outcome<LocalState> refresh_stamps(const fs::path& game_folder, const fs::path& modpack_folder, LocalState state) {
  try {
    return runtime::run_blocking([game_folder, modpack_folder, state = std::move(state)]() mutable -> Outcome<LocalState> {
      Outcome<bool> changed = refresh_missing_stamps(game_folder, state);
      if (!changed) return Failed{changed.error()};
      if (*changed) {
        if (auto failure = write_modpack_local_state(modpack_folder, state)) return Failed{std::move(*failure)};
      }
      return std::move(state);
    });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (const std::exception& e) {
    return Failed{e.what()};
  }
}

// The installed game check: nothing when the stored manifest fits the published version (or no manifest is
// stored), else the mismatch.
std::optional<ModpackSyncError> check_installed_game(std::string_view installation_id, const RemoteVersion& published) {
  auto stored = instances::read_instance_manifest(instances::LocalDb(), instances::BackendHttp{}, std::nullopt,
                                                  installation_id, std::nullopt, std::nullopt);
  if (!stored) return std::nullopt;
  const instances::InstanceManifest& manifest = *stored;
  std::string_view installed_loader_version = trim_white_space(manifest.loader_version);
  if (installed_loader_version.empty()) installed_loader_version = trim_white_space(manifest.fabric_loader_version);
  const std::string_view minecraft = trim_white_space(manifest.minecraft_version);
  const bool fits = minecraft == trim_white_space(published.minecraft_version) &&
                    ascii_lower(trim_white_space(manifest.loader)) == ascii_lower(trim_white_space(published.loader)) &&
                    loader_versions_match(minecraft, installed_loader_version, published.loader_version);
  if (fits) return std::nullopt;
  return ModpackSyncError{
      ModpackSyncErrorKind::InstanceMismatch,
      "El modpack " + published.version + " necesita Minecraft " + published.minecraft_version + " con " +
          published.loader + " " + published.loader_version + ", pero la instancia tiene Minecraft " +
          manifest.minecraft_version + " con " + manifest.loader + " " + std::string(installed_loader_version)};
}

// Offline the installed version is played as it is on disk, so only while every file the state records is in
// place (the look of the up-to-date test, presence only). A linked folder on the way to a missing one that leads
// nowhere (a drive not plugged in) is named as the full pass names it; otherwise the first missing file that is
// forced, with what kept the back-end from answering. A file that is not forced is the player's once placed:
// deleting it is how they get the version's own back, which the next run that reaches the back-end writes, so
// the game starts without it. The sentence shows the path cut (files::shown_path); the log line keeps it whole.
std::optional<std::string> offline_file_missing(std::string_view installation_id, const fs::path& game_folder,
                                                const LocalState& state, std::string_view unreachable) {
  const std::vector<std::string> missing = missing_recorded_files(game_folder, state);
  if (missing.empty()) return std::nullopt;
  std::set<std::string> folders;
  for (const std::string& recorded : missing) {
    const std::string path = normalize_relative_path(recorded).value();
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (!folders.insert(folder).second) continue;
    auto opened = files::open_folder_beneath(game_folder, folder, false, folder, files::Links::follow);
    if (!opened.ok() && files::is_link_failure(opened.error())) return opened.error();
  }
  const auto needed = std::ranges::find_if(missing, [&](const std::string& recorded) {
    const auto record = state.files.find(recorded);
    return record == state.files.end() || record->second.forced;
  });
  if (needed == missing.end()) return std::nullopt;
  (void)write_log_line(kLogInfo, kLogTargetModpack, "pack_file_missing",
                       "instance=" + std::string(installation_id) + " file=" + sanitize_log_text(*needed));
  return "Sin conexión con QUILLON (" + std::string(unreachable) + ")" + std::string(kOfflineFileMissingText) +
         files::shown_path(*needed);
}

// The installation's install state as the run finds it, as the report that records it again. A check left
// behind by an earlier run that never finished is no state to return to: it reads as not installed, like a
// missing entry, and the next reading of the state settles it from what is on disk.
ModpackProgress install_state_found(std::string_view installation_id) {
  ModpackProgress found;
  found.fase = std::string(kFaseSinInstalar);
  found.mensaje = std::string(instances::kNotInstalledMessage);
  const instances::LoadResult loaded = instances::LocalDb().load();
  if (!loaded.ok()) return found;
  for (const instances::InstanceInstallState& state : loaded.db->install_states) {
    if (state.instance_uuid != installation_id || state.status == instances::InstallStatus::Checking) continue;
    found.fase = std::string(phase_for_install_status(state.status));
    found.porcentaje = state.progress;
    found.mensaje = state.message;
    break;
  }
  return found;
}

}  // namespace

ModpackSyncError sync_failure(std::string message) {
  return ModpackSyncError{ModpackSyncErrorKind::Failed, std::move(message)};
}

std::string sync_base_url(std::string_view base_url) {
  std::string_view base = trim_white_space(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

ModpackSyncResult run_modpack_sync(std::string_view installation_id, std::string_view base_url, ModpackEmit emit,
                                   const ModpackNetSettings& settings) {
  const ModpackProgressReporter reporter{std::move(emit), std::string(installation_id)};
  ModpackSyncResult result = sync_versioned_modpack(installation_id, base_url, reporter, settings);
  const std::string instance = "instance=" + std::string(installation_id);
  if (result) {
    (void)write_log_line("INFO", kLogTargetModpack, "sync_finished",
                         instance + " result=" + debug_modpack_sync_summary(*result));
    return result;
  }
  const std::string& message = result.error().message;
  (void)write_log_line("ERROR", kLogTargetModpack, "sync_failed", instance + " error=" + message);
  report_modpack_progress(reporter, kFaseError, 0, "[modpack] " + message, std::nullopt);
  return result;
}

ModpackSyncResult sync_versioned_modpack(std::string_view installation_id, std::string_view base_url,
                                         const ModpackProgressReporter& reporter,
                                         const ModpackNetSettings& settings) {
  UpdateRunInputs run;
  run.installation_id = std::string(installation_id);
  run.base_url = sync_base_url(base_url);

  const DirResult instance = instances::instance_directory(installation_id);
  if (!instance.ok()) return sync_failure(instance.error);
  run.instance_folder = *instance.path;
  run.game_folder = run.instance_folder / kGameFolder;
  run.modpack_folder = run.instance_folder / kModpackFolder;
  // The game folder first: one that is a link leading nowhere (a drive not plugged in) is named before anything
  // below it is looked at, and nothing is created where it leads.
  if (auto failure = files::ensure_game_folder(run.game_folder)) return sync_failure(std::move(*failure));
  {
    std::error_code ec;
    fs::create_directories(run.modpack_folder, ec);
    if (ec) return sync_failure(ec.message());
  }
  if (auto failure = ensure_launcher_managed_marker(run.game_folder)) return sync_failure(std::move(*failure));

  run.state = read_modpack_local_state(run.modpack_folder);
  if (run.state.instance_uuid == installation_id && any_record_without_stamp(run.state)) {
    Outcome<LocalState> refreshed = refresh_stamps(run.game_folder, run.modpack_folder, std::move(run.state));
    if (!refreshed) return sync_failure(refreshed.error());
    run.state = std::move(refreshed).value();
  }

  run.settings = settings;
  run.client = build_modpack_http_client(settings);
  ModpackProgress found = install_state_found(installation_id);
  report_modpack_progress(reporter, kFaseComprobando, 1, "Buscando actualizaciones del modpack", std::nullopt);

  VersionReply reply = request_remote_version(run.client, run.base_url, installation_id);
  if (!reply) {
    const VersionRequestFailure& failure = reply.error();
    if (failure.may_fall_back && run.state.version) {
      if (auto missing = offline_file_missing(installation_id, run.game_folder, run.state, failure.text)) {
        return sync_failure(std::move(*missing));
      }
      const std::string& installed = *run.state.version;
      report_modpack_progress(reporter, kFaseListo, 100,
                              "Sin conexión con QUILLON: se usará el modpack instalado (" + installed + ")", installed);
      return summary(ModpackSyncSummary::SinConexion{failure.text, installed});
    }
    return sync_failure(std::string(kCheckFailed) + failure.text);
  }
  if (!reply->has_value()) {
    // Nothing published: the check changed nothing, so the install state goes back to what it was and the
    // interface hears that last (a preparation stays ready, the launch goes on from there).
    emit_modpack_progress(reporter, std::move(found));
    return summary(ModpackSyncSummary::SinModpack{});
  }
  run.published = std::move(**reply);

  if (auto mismatch = check_installed_game(installation_id, run.published)) return std::move(*mismatch);

  // On purpose: a version with no installable file is never answered al_dia here, since the files test needs
  // at least one record. Every later sync of such a version goes through the update run again and answers
  // "verificado". Cheap, and it keeps this test simple; do not change it without changing the update run.
  if (same_manifest_digest(run.state.manifest_sha512, run.published.manifest_sha512) &&
      modpack_files_unchanged(run.game_folder, run.state)) {
    const std::string& version = run.published.version;
    report_modpack_progress(reporter, kFaseListo, 100, "Modpack " + version + " al día", version);
    return summary(ModpackSyncSummary::AlDia{version});
  }

  if (const auto& hook = update_run_hook()) return hook(run, reporter);
  return run_modpack_update(std::move(run), reporter);
}

Checked<ModpackStatus> query_modpack_status(std::string_view installation_id, std::string_view base_url,
                                            const ModpackNetSettings& settings) {
  const DirResult instance = instances::instance_directory(installation_id);
  if (!instance.ok()) return instance.error;
  const LocalState state = read_modpack_local_state(*instance.path / kModpackFolder);
  const ModpackClient client = build_modpack_http_client(settings);
  // Unlike a sync, the status query takes the address as given but for its trailing "/".
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  auto remote = fetch_remote_version(client, base_url, installation_id);
  if (!remote) return remote.error();
  ModpackStatus status;
  status.instalada = state.version;
  status.remota = std::move(*remote);
  status.actualizacion_disponible =
      status.remota && !same_manifest_digest(state.manifest_sha512, status.remota->manifest_sha512);
  return status;
}

void detail::set_update_run_hook(UpdateRunHook hook) { update_run_hook() = std::move(hook); }

}  // namespace quillon::modpack
