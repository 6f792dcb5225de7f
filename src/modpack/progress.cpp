/*
 * Builds what a modpack sync reports: progress records as compact JSON, delivered to the
 * install-state database and to the optional emitter, the placement progress schedule, the mapping
 * between phases and install statuses, and the end-of-run summary as JSON or as a debug line. Both
 * summary renderings are visitors over the summary's variant, with one operator per alternative.
 * The debug form comes from small overloads that append to one string: texts are escaped, numbers
 * are decimal, optionals and lists wrap their elements, and DebugStruct chains fields.
 */
#include "modpack/progress.h"

#include <algorithm>
#include <cstdio>

#include "instances/install_events.h"
#include "instances/installation_id.h"
#include "json/writer.h"
#include "modpack/hash_text.h"

namespace quillon::modpack {

namespace {

using Summary = ModpackSyncSummary;

// ---- debug rendering

void debug_text(std::string& out, std::string_view text) {
  // Quote, backslash, newline, carriage return and tab get short escapes, other control bytes and
  // DEL get a hex escape, and bytes from 0x80 up are copied as they are, so UTF-8 text passes
  // through unchanged.
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void debug_value(std::string& out, const std::string& text) { debug_text(out, text); }
void debug_value(std::string& out, std::uint64_t number) { out += std::to_string(number); }
// Declared ahead so the optional and list templates below can render manual downloads; its body
// needs DebugStruct, which is defined after them.
void debug_value(std::string& out, const ManualDownload& manual);

// An absent value renders as None and a present one as Some(inner), e.g. Some("1.4.0").
template <class T>
void debug_value(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  debug_value(out, *value);
  out += ')';
}

// Elements are separated by commas inside brackets, and an empty list renders as [].
template <class T>
void debug_value(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    debug_value(out, list[i]);
  }
  out += ']';
}

// "Name { a: 1, b: \"x\" }" built one field at a time.
class DebugStruct {
 public:
  // Holds a reference to the output, so the string must outlive the builder; every chain must end
  // with finish(), or the closing brace is never written.
  DebugStruct(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " {";
  }
  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    debug_value(out_, value);
    return *this;
  }
  void finish() { out_ += " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void debug_value(std::string& out, const ManualDownload& manual) {
  DebugStruct(out, "ManualDownload")
      .field("path", manual.path)
      .field("file_name", manual.file_name)
      .field("page_url", manual.page_url)
      .field("project_id", manual.project_id)
      .field("file_id", manual.file_id)
      .field("size", manual.size)
      .finish();
}

// ---- JSON of the summary

void write_string_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

// Writes into an object the caller has already opened: "estado" always comes first, then the
// alternative's fields in order.
struct SummaryWriter {
  json::Writer& w;

  void tag(std::string_view estado) {
    w.key("estado");
    w.string(estado);
  }
  void operator()(const Summary::SinModpack&) { tag("sin_modpack"); }
  void operator()(const Summary::AlDia& s) {
    tag("al_dia");
    w.key("version");
    w.string(s.version);
  }
  void operator()(const Summary::Actualizado& s) {
    tag("actualizado");
    w.key("version");
    w.string(s.version);
    w.key("descargados");
    w.unsigned_int(s.descargados);
    w.key("borrados");
    w.unsigned_int(s.borrados);
    w.key("conservados");
    write_string_list(w, s.conservados);
  }
  void operator()(const Summary::SinConexion& s) {
    tag("sin_conexion");
    w.key("mensaje");
    w.string(s.mensaje);
    w.key("version_local");
    // A missing local version is written as an explicit null rather than omitted, so the key is
    // always present.
    if (s.version_local) {
      w.string(*s.version_local);
    } else {
      w.null();
    }
  }
  void operator()(const Summary::DescargaManual& s) {
    tag("descarga_manual");
    w.key("version");
    w.string(s.version);
    w.key("archivos");
    json::write(w, s.archivos);
  }
};

// The same alternatives as SummaryWriter, but the field-less SinModpack is printed as its bare
// name, with no braces.
struct SummaryDebug {
  std::string& out;

  void operator()(const Summary::SinModpack&) { out += "SinModpack"; }
  void operator()(const Summary::AlDia& s) { DebugStruct(out, "AlDia").field("version", s.version).finish(); }
  void operator()(const Summary::Actualizado& s) {
    DebugStruct(out, "Actualizado")
        .field("version", s.version)
        .field("descargados", s.descargados)
        .field("borrados", s.borrados)
        .field("conservados", s.conservados)
        .finish();
  }
  void operator()(const Summary::SinConexion& s) {
    DebugStruct(out, "SinConexion").field("mensaje", s.mensaje).field("version_local", s.version_local).finish();
  }
  void operator()(const Summary::DescargaManual& s) {
    DebugStruct(out, "DescargaManual").field("version", s.version).field("archivos", s.archivos).finish();
  }
};

}  // namespace

// Built once on first use as a function-local static; the field order here is the key order that
// serialize_modpack_progress writes.
const json::Record<ModpackProgress>& json_record(json::Tag<ModpackProgress>) {
  using P = ModpackProgress;
  static const auto r = json::Record<P>("ModpackProgress")
                            .field("instance_uuid", &P::instance_uuid)
                            .field("fase", &P::fase)
                            .field("mensaje", &P::mensaje)
                            .field("porcentaje", &P::porcentaje)
                            .field("actual", &P::actual)
                            .field("total", &P::total)
                            .field("bytes_descargados", &P::bytes_descargados)
                            .field("bytes_totales", &P::bytes_totales)
                            .field("version", &P::version)
                            .field("manuales", &P::manuales);
  return r;
}

std::string serialize_modpack_progress(const ModpackProgress& progress) { return json::to_compact(progress); }

// Any phase not named here, such as descargando or aplicando, records Downloading.
instances::InstallStatus install_status_for_phase(std::string_view fase) {
  using instances::InstallStatus;
  if (fase == kFaseComprobando) return InstallStatus::Checking;
  if (fase == kFaseListo) return InstallStatus::Ready;
  if (fase == kFaseError || fase == kFaseDescargaManual) return InstallStatus::Error;
  if (fase == kFaseSinInstalar) return InstallStatus::NotInstalled;
  return InstallStatus::Downloading;
}

std::string_view phase_for_install_status(instances::InstallStatus status) {
  using instances::InstallStatus;
  // Downloading breaks out to the final return, which also covers any value outside the listed
  // enumerators.
  switch (status) {
    case InstallStatus::NotInstalled: return kFaseSinInstalar;
    case InstallStatus::Checking: return kFaseComprobando;
    case InstallStatus::Ready: return kFaseListo;
    case InstallStatus::Error: return kFaseError;
    case InstallStatus::Downloading: break;
  }
  return kFaseDescargando;
}

void emit_modpack_progress(const ModpackProgressReporter& reporter, ModpackProgress progress) {
  // The uuid is overwritten here, so whatever the caller put in the record is replaced.
  progress.instance_uuid = reporter.installation_id;
  // The install state is a courtesy to the interface: a database that cannot be written never fails the sync.
  // A refused installation id (the run's own first failure) is never written into the database.
  if (!instances::check_installation_id(reporter.installation_id)) {
    (void)instances::record_install_event(instances::LocalDb(), reporter.installation_id,
                                          install_status_for_phase(progress.fase), progress.porcentaje,
                                          progress.mensaje);
  }
  // The event is sent after the database write, whatever that write returned.
  if (reporter.emit) reporter.emit(std::string(kModpackProgressEvent), serialize_modpack_progress(progress));
}

void report_modpack_progress(const ModpackProgressReporter& reporter, std::string_view fase, std::uint8_t porcentaje,
                             std::string_view mensaje, std::optional<std::string> version) {
  ModpackProgress progress;
  progress.fase = std::string(fase);
  progress.porcentaje = porcentaje;
  progress.mensaje = std::string(mensaje);
  progress.version = std::move(version);
  emit_modpack_progress(reporter, std::move(progress));
}

std::optional<ModpackProgress> placement_progress(std::string_view version, std::uint64_t step, std::uint64_t total) {
  // Due only on every tenth step or on the last one: with a total of 25, steps 10, 20 and 25
  // report, and step 0 never does.
  if (step == 0 || (step % 10 != 0 && step != total)) return std::nullopt;
  // A zero total is taken as one so the division is defined, and the min caps the share at 7, so
  // the percentage never passes 99 even when step exceeds total.
  const std::uint64_t divisor = total == 0 ? 1 : total;
  ModpackProgress progress;
  progress.fase = std::string(kFaseAplicando);
  // Step 10 of 25 gives 7*10/25 = 2, so 94; step 25 gives 7, so 99; step 10 with a total of 0
  // gives min(70, 7), so 99.
  progress.porcentaje = static_cast<std::uint8_t>(92 + std::min<std::uint64_t>(7 * step / divisor, 7));
  progress.mensaje = "Instalando archivos " + std::to_string(step) + "/" + std::to_string(total);
  progress.version = std::string(version);
  return progress;
}

std::string serialize_modpack_sync_summary(const ModpackSyncSummary& summary) {
  std::string out;
  json::Writer w(out);
  // The object is opened here and closed after the visit, so each SummaryWriter operator writes
  // only keys and values.
  w.begin_object();
  std::visit(SummaryWriter{w}, summary.value);
  w.end_object();
  return out;
}

std::string debug_modpack_sync_summary(const ModpackSyncSummary& summary) {
  std::string out;
  std::visit(SummaryDebug{out}, summary.value);
  return out;
}

// Built once on first use; the key order follows the fields below.
const json::Record<ModpackStatus>& json_record(json::Tag<ModpackStatus>) {
  using S = ModpackStatus;
  static const auto r = json::Record<S>("ModpackStatus")
                            .field("instalada", &S::instalada)
                            .field("remota", &S::remota)
                            .field("actualizacion_disponible", &S::actualizacion_disponible);
  return r;
}

std::string serialize_modpack_status(const ModpackStatus& status) { return json::to_compact(status); }

bool same_manifest_digest(const std::optional<std::string>& stored, std::string_view published) {
  // The length test avoids the two lower-cased copies when the sizes differ, and an absent stored
  // digest never matches.
  return stored && stored->size() == published.size() && ascii_lower(*stored) == ascii_lower(published);
}

}  // namespace quillon::modpack
