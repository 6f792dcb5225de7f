#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/backend_requests.h"
#include "instances/install_state.h"
#include "instances/local_db.h"
#include "instances/manifest.h"
#include "net/http_client.h"

// The preparation of one installation: from its instance manifest to the install state "Instancia lista".
// One run resolves the manifest (the back-end when the caller names one, else the local database), answers
// at once when the installation on disk is already complete for it, and otherwise creates the folders,
// runs the game-file and loader steps, the file sync of the managed files and packages, writes
// "install_state.json" and marks the installation ready.
//
// Every stage is recorded in the installation's install state as its own transaction of the local database
// (a fresh load, the change, the save), never by saving a copy held across a download: commands that write
// the database meanwhile keep their changes. The fetched manifest and the missing install states go into the
// database with the first stage record (or the ready record of the fast path).
//
// The run keeps its installation id in the set of installations being prepared from start to end, however
// it ends. It is a plain blocking call whose waits are wait points: a stopped run unwinds with
// runtime::OperationDiscarded, logs no final line and records nothing; the download control records the
// cancellation.
namespace quillon::prepare {

// Stage texts.
inline constexpr std::string_view kStageVersionManifest = "Descargando manifest de Minecraft";
inline constexpr std::string_view kStageVersionDocument = "Descargando version Minecraft";
inline constexpr std::string_view kStageJava = "Preparando Java {}";
inline constexpr std::string_view kStageLoaderProfile = "Preparando perfil {}";
inline constexpr std::string_view kStageClientJar = "Descargando client jar";
inline constexpr std::string_view kStageAssetIndex = "Descargando asset index";
inline constexpr std::string_view kStageAssets = "Descargando assets";
inline constexpr std::string_view kStageLibraries = "Descargando libraries";
inline constexpr std::string_view kStageFileSync = "Sincronizando archivos de instancia";
inline constexpr std::string_view kInstanceReady = "Instancia lista";
// Followed by the failure text cleaned for the log.
inline constexpr std::string_view kPrepareFailedPrefix = "Error preparando instancia: ";

struct PrepareRequest {
  std::string instance_uuid;  // the installation id
  std::optional<std::string> backend_url;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> java_path;  // a Java executable, or a text asking for automatic detection
};

// How the run reaches the outside beyond the defaults (tests on loopback).
struct PrepareSettings {
  instances::BackendHttp backend{};
  net::ClientOptions client{};
  const Clock* clock = nullptr;  // the system clock when null
};

// Replaces the first manifest whose instance_uuid is the manifest's, else appends it.
void upsert_manifest(instances::LocalBackendDb& db, const instances::InstanceManifest& manifest);

// The pipeline proper: the install state as stored at its end, or the failure text of the step that ended
// it (whatever was written before stays).
Outcome<instances::InstanceInstallState> prepare_instance_files(const PrepareRequest& request,
                                                                const PrepareSettings& settings = {});

// The entry of the instance commands: logs "prepare_requested", runs prepare_instance_files, then logs
// "prepare_completed" with the elapsed time, or "prepare_failed" with the failure cleaned by
// sanitize_log_text and stores (error, 0, "Error preparando instancia: {cleaned}") in one transaction (its
// own failure ignored). The caller gets the failure text as it was.
Outcome<instances::InstanceInstallState> run_prepare_task(const PrepareRequest& request,
                                                          const PrepareSettings& settings = {});

}  // namespace quillon::prepare
