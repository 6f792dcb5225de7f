/*
 * Turns the way a sync ended into the command's reply, and writes the progress event and the reply
 * as JSON objects through json::Writer. packwiz_outcome_to_result visits the outcome variant with
 * one overload for each alternative. emit_packwiz_progress builds a PackwizProgress, serialises it
 * and hands it to the emitter under kPackwizProgressEvent.
 */
#include "packwiz/progress.h"

#include "json/writer.h"
#include "prepare/percent_field.h"

namespace quillon::packwiz {

namespace {

// An absent value is written as null, so its key is always present.
void optional_string(json::Writer& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

PackwizSyncResult packwiz_outcome_to_result(PackwizSyncOutcome outcome) {
  struct Mapping {
    PackwizSyncResult operator()(PackwizUpToDate& o) const {
      // Up to date means nothing was downloaded or removed; only the unchanged count is carried.
      return {"up_to_date", std::move(o.version), 0, 0, o.unchanged, "Modpack al día"};
    }
    PackwizSyncResult operator()(PackwizUpdated& o) const {
      // Counts come from the list sizes: 3 downloaded and 1 removed give "Actualización
      // completada: 3 descargados, 1 eliminados".
      const std::uint64_t d = o.downloaded.size();
      const std::uint64_t r = o.removed.size();
      return {"updated", std::move(o.version), d, r, o.unchanged,
              "Actualización completada: " + std::to_string(d) + " descargados, " + std::to_string(r) + " eliminados"};
    }
    // Offline and skipped endings carry no version and zero counts; their message is passed on as
    // it is.
    PackwizSyncResult operator()(PackwizOffline& o) const { return {"offline", std::nullopt, 0, 0, 0, std::move(o.message)}; }
    PackwizSyncResult operator()(PackwizSkipped& o) const { return {"skipped", std::nullopt, 0, 0, 0, std::move(o.message)}; }
  };
  // The outcome is taken by value so that each overload can move its strings out.
  return std::visit(Mapping{}, outcome);
}

std::string serialize_packwiz_progress(const PackwizProgress& progress) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("instance_uuid");
  w.string(progress.instance_uuid);
  w.key("step");
  w.string(progress.step);
  w.key("current");
  w.unsigned_int(progress.current);
  w.key("total");
  w.unsigned_int(progress.total);
  // prepare::serialize_percent_field writes the percent field between total and message.
  prepare::serialize_percent_field(w, progress.percent);
  w.key("message");
  w.string(progress.message);
  w.key("file_name");
  optional_string(w, progress.file_name);
  w.end_object();
  return out;
}

std::string serialize_packwiz_sync_result(const PackwizSyncResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("status");
  w.string(result.status);
  w.key("version");
  optional_string(w, result.version);
  w.key("downloaded_count");
  w.unsigned_int(result.downloaded_count);
  w.key("removed_count");
  w.unsigned_int(result.removed_count);
  w.key("unchanged_count");
  w.unsigned_int(result.unchanged_count);
  w.key("message");
  w.string(result.message);
  w.end_object();
  return out;
}

void emit_packwiz_progress(const PackwizEmit& emit, std::string_view installation_id, std::string_view step,
                           std::uint64_t current, std::uint64_t total, std::uint8_t percent, std::string_view message,
                           std::optional<std::string_view> file_name) {
  // Without an emitter nothing is built or serialised.
  if (!emit) return;
  PackwizProgress progress{std::string(installation_id), std::string(step), current, total, percent,
                           std::string(message), std::nullopt};
  if (file_name) progress.file_name = std::string(*file_name);
  emit(std::string(kPackwizProgressEvent), serialize_packwiz_progress(progress));
}

}  // namespace quillon::packwiz
