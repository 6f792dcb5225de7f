#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "modpack/http.h"
#include "modpack/progress.h"
#include "modpack/validate.h"

// The entry of the versioned modpack sync of one installation and the first phase of the sync proper: the
// folders, the stored state, the published version, and the three early answers (nothing published, offline
// with an installed version whose recorded forced files are all in place, already up to date) or the refusal when
// the installed game or loader does not fit. When nothing is published, the run's last report records the install
// state again as the run found it (a check left by an earlier run reads as not installed). Everything after the
// decision to update is the update run (update_run.h), which continues the run with the same client and
// reporter.
//
// A run is one operation on the caller's task: the stamp refresh waits on the blocking pool and every
// request is a wait point of the runtime, so a dropped operation stops there (OperationDiscarded). Nothing is
// rolled back.
namespace quillon::modpack {

enum class ModpackSyncErrorKind : std::uint8_t {
  // The installed game version, loader or loader version does not fit the published modpack version; the
  // instance has to be prepared again before the sync can succeed.
  InstanceMismatch = 0,
  Failed = 1,
};

struct ModpackSyncError {
  ModpackSyncErrorKind kind = ModpackSyncErrorKind::Failed;
  std::string message;

  // The text form: the message alone.
  const std::string& text() const { return message; }
  bool operator==(const ModpackSyncError&) const = default;
};

class [[nodiscard]] ModpackSyncResult : public Expected<ModpackSyncSummary, ModpackSyncError> {
 public:
  using Expected<ModpackSyncSummary, ModpackSyncError>::Expected;
  const ModpackSyncError& error() const { return this->failure(); }
};

// The failure of a run whose back-end cannot be reached while a file the state records is missing, after
// "Sin conexión con QUILLON ({failure})" and before the file's recorded path cut for display (files::shown_path:
// the file's name whole): the installed version is played as it is on disk, and a world opened without its mods
// loses their blocks. The interface finds the path after it; the log line "pack_file_missing" (INFO, "instance={id}
// file={path}") has it whole.
inline constexpr std::string_view kOfflineFileMissingText = " y falta un archivo del modpack: ";

// Shorthand for a failure of kind Failed.
ModpackSyncError sync_failure(std::string message);

// The base address of a run: Unicode white space trimmed at both ends, then every trailing "/" removed. An
// empty result stays empty.
std::string sync_base_url(std::string_view base_url);

// The entry. Builds the reporter (emit, installation id), runs sync_versioned_modpack, then logs (target
// "modpack") "sync_finished" with "instance={id} result={debug summary}" at INFO, or "sync_failed" with
// "instance={id} error={message}" at ERROR followed by the progress report "error", 0,
// "[modpack] " + message, no version. The error is returned unchanged.
//   - the modpack_sync command passes the installation id, the command's backendUrl as given, and the
//     window's emitter; it answers serialize_modpack_sync_summary or "[modpack] " + the message;
//   - the preparation's modpack step skips the call when the trimmed base is empty.
// `settings` is for tests (CA bundle, proxy, time limits); the defaults are the product's.
ModpackSyncResult run_modpack_sync(std::string_view installation_id, std::string_view base_url, ModpackEmit emit,
                                   const ModpackNetSettings& settings = {});

// The sync proper: the first phase, then run_modpack_update (update_run.h) when the installation must be
// updated. Failures are kind Failed except the installed-game mismatch (InstanceMismatch). A game folder that is
// a link leading nowhere (a drive not plugged in) fails first, with files::kGameFolderLinkLeadsNowhereText and
// its path, and nothing is created where it leads. A back-end that cannot be reached (no answer, a 5xx) with a
// version installed answers SinConexion only while every recorded file is in place (missing_recorded_files), but
// for those recorded not forced (the player's once placed); otherwise it fails with files::kLinkLeadsNowhereText
// and the linked folder when a linked folder on the way to a missing file leads nowhere, else with "Sin conexión
// con QUILLON ({failure})" + kOfflineFileMissingText + the first missing forced file's recorded path, cut for
// display.
ModpackSyncResult sync_versioned_modpack(std::string_view installation_id, std::string_view base_url,
                                         const ModpackProgressReporter& reporter,
                                         const ModpackNetSettings& settings = {});

// The reply of the status query for one installation: instalada from its estado.json, remota from the same
// version request as a sync's (none for 404) on the address with its trailing "/" removed and nothing else
// (no trimming, an empty address is used as it is), actualizacion_disponible when a version is published and the
// stored manifest digest is absent or differs (same_manifest_digest). Files are not examined and nothing is
// created. Failures: the installation id's or data folder's text, or the version request's failure text.
Checked<ModpackStatus> query_modpack_status(std::string_view installation_id, std::string_view base_url,
                                            const ModpackNetSettings& settings = {});

struct UpdateRunInputs;

namespace detail {
// Test hook in place of run_modpack_update: sees what the first phase hands on. Empty: the update run.
using UpdateRunHook = std::function<ModpackSyncResult(const UpdateRunInputs&, const ModpackProgressReporter&)>;
void set_update_run_hook(UpdateRunHook hook);
}  // namespace detail

}  // namespace quillon::modpack
