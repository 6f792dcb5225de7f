#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "instances/install_events.h"
#include "instances/install_state.h"
#include "json/record.h"
#include "modpack/manual.h"
#include "modpack/remote_version.h"

// What a versioned modpack sync tells the interface while it runs (the "modpack-progress" event, also stored
// as the installation's install state), the summary a run that did not fail ends with, and the reply of the
// status query. Reporting never fails a sync: a failed install-state record or event delivery is dropped.
namespace quillon::modpack {

inline constexpr std::string_view kModpackProgressEvent = "modpack-progress";

// Phases of a run.
inline constexpr std::string_view kFaseComprobando = "comprobando";
inline constexpr std::string_view kFaseDescargando = "descargando";
inline constexpr std::string_view kFaseDescargaManual = "descarga_manual";
inline constexpr std::string_view kFaseAplicando = "aplicando";
inline constexpr std::string_view kFaseListo = "listo";
inline constexpr std::string_view kFaseError = "error";
// Only the last report of a run that found nothing published, when the installation was not installed.
inline constexpr std::string_view kFaseSinInstalar = "sin_instalar";

// The payload of "modpack-progress". Every key is always written, in this order.
struct ModpackProgress {
  std::string instance_uuid;  // the installation id of the run
  std::string fase;
  std::string mensaje;
  std::uint8_t porcentaje = 0;
  std::uint64_t actual = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_descargados = 0;
  std::uint64_t bytes_totales = 0;
  std::optional<std::string> version;     // null while no version is known
  std::vector<ManualDownload> manuales;   // only in the phase "descarga_manual"

  bool operator==(const ModpackProgress&) const = default;
};

const json::Record<ModpackProgress>& json_record(json::Tag<ModpackProgress>);

// Compact JSON of the record, the ten keys in declaration order (version null when absent).
std::string serialize_modpack_progress(const ModpackProgress& progress);

// Sends one event to every window; a failure to send is the sender's to swallow. An empty function sends
// nothing.
using ModpackEmit = std::function<void(const std::string& event, const std::string& payload_json)>;

// The progress context of one run: where events go (optional) and the installation they are about.
struct ModpackProgressReporter {
  ModpackEmit emit;
  std::string installation_id;
  // Where the run's install state goes (the client home's database), shared by the reporter's copies; the
  // last copy dropped writes the step still pending, so the end of a run is never lost.
  std::shared_ptr<instances::InstallProgressRecorder> install_state =
      std::make_shared<instances::InstallProgressRecorder>();
};

// The install status a phase records: "comprobando" checking, "listo" ready, "error" and "descarga_manual"
// error, "sin_instalar" not installed, every other phase downloading.
instances::InstallStatus install_status_for_phase(std::string_view fase);

// The phase that records `status` (the converse of install_status_for_phase): downloading is "descargando".
std::string_view phase_for_install_status(instances::InstallStatus status);

// Delivers one record: its instance_uuid becomes the reporter's installation id; the installation's install
// state takes the phase's status, porcentaje and mensaje through the reporter's recorder (a change of status
// written at once, progress at most every kInstallProgressInterval; its failure ignored; nothing recorded for
// an id check_installation_id refuses); then, with an emitter, the event "modpack-progress" with the record's
// JSON, for every record. Never fails.
void emit_modpack_progress(const ModpackProgressReporter& reporter, ModpackProgress progress);

// A record with the counters 0 and no manual list, delivered through emit_modpack_progress.
void report_modpack_progress(const ModpackProgressReporter& reporter, std::string_view fase, std::uint8_t porcentaje,
                             std::string_view mensaje, std::optional<std::string> version);

// The placement report after `step` files placed of `total` (files to fetch plus files to delete, 0 taken as
// 1): fase "aplicando", porcentaje 92 + floor(7 x step / total), "Instalando archivos {step}/{total}". Due
// only after every tenth placed file and after the one whose step equals the total; nothing otherwise.
std::optional<ModpackProgress> placement_progress(std::string_view version, std::uint64_t step, std::uint64_t total);

// ---- Summary of a run

struct ModpackSyncSummary {
  // The back-end publishes no modpack for the installation.
  struct SinModpack {
    bool operator==(const SinModpack&) const = default;
  };
  // The installed files already match the published version.
  struct AlDia {
    std::string version;
    bool operator==(const AlDia&) const = default;
  };
  // An update run completed.
  struct Actualizado {
    std::string version;
    std::uint64_t descargados = 0;         // files the plan fetched, all placed
    std::uint64_t borrados = 0;            // removed paths now gone (deleted, or already gone)
    std::vector<std::string> conservados;  // files left as the player has them, in the plan's order
    bool operator==(const Actualizado&) const = default;
  };
  // The back-end could not be reached (or answered with a server error); the installed version stays.
  struct SinConexion {
    std::string mensaje;                       // the failure text
    std::optional<std::string> version_local;  // the installed version
    bool operator==(const SinConexion&) const = default;
  };
  // The update stopped: files must be fetched by hand.
  struct DescargaManual {
    std::string version;
    std::vector<ManualDownload> archivos;
    bool operator==(const DescargaManual&) const = default;
  };

  std::variant<SinModpack, AlDia, Actualizado, SinConexion, DescargaManual> value;

  bool operator==(const ModpackSyncSummary&) const = default;
};

// Compact JSON: "estado" first ("sin_modpack", "al_dia", "actualizado", "sin_conexion", "descarga_manual"),
// then the variant's fields in declaration order; version_local null when absent.
std::string serialize_modpack_sync_summary(const ModpackSyncSummary& summary);

// The summary as the log line shows it: the variant's name, and for a variant with fields
// " { name: value, ... }" (texts quoted and escaped, optionals as Some(..) or None, lists in brackets, manual
// downloads in the same struct form). `AlDia { version: "1.4.0" }`, `SinModpack`.
std::string debug_modpack_sync_summary(const ModpackSyncSummary& summary);

// ---- Status of an installation

struct ModpackStatus {
  std::optional<std::string> instalada;   // the installed version, from estado.json
  std::optional<RemoteVersion> remota;    // the published version; none when nothing is published
  bool actualizacion_disponible = false;  // whether a sync would update the installation

  bool operator==(const ModpackStatus&) const = default;
};

const json::Record<ModpackStatus>& json_record(json::Tag<ModpackStatus>);

// Compact JSON, the three keys in order; instalada and remota null when absent, remota with all its keys.
std::string serialize_modpack_status(const ModpackStatus& status);

// Whether a stored manifest digest names the published one: present, same length, equal ignoring ASCII case.
bool same_manifest_digest(const std::optional<std::string>& stored, std::string_view published);

}  // namespace quillon::modpack
