/*
 * Runs the pack content step of a launch and reports what it gave. launch_pack_content decides
 * whether the packwiz sync runs at all. log_pack_content_result then turns its outcome into at
 * most one log line, and into the launch's failure text when the outcome is an error.
 */
#include "packwiz/launch_step.h"

#include "common/launcher_log.h"
#include "common/log_text.h"
#include "modpack/local_state.h"

namespace quillon::packwiz {

Outcome<PackwizSyncOutcome> launch_pack_content(const PackwizEmit& emit, std::string_view installation_id,
                                                const std::optional<std::string>& backend_url,
                                                const PackwizRunSettings& settings) {
  // Checked first, so run_packwiz_sync is never called for an installation a versioned modpack
  // manages.
  if (modpack::instance_has_versioned_modpack(installation_id)) {
    return PackwizSyncOutcome{PackwizSkipped{std::string(kManagedByVersionedModpack)}};
  }
  return run_packwiz_sync(emit, installation_id, backend_url, settings);
}

std::optional<std::string> log_pack_content_result(std::string_view instance_uuid,
                                                   const Outcome<PackwizSyncOutcome>& result) {
  const std::string instance = "instance=" + std::string(instance_uuid);
  // The error is sanitized for the log line only; the returned failure text carries it as the sync
  // gave it.
  if (!result) {
    (void)write_log_line(kLogError, kLogTargetPackwiz, "sync_failed",
                         instance + " error=" + sanitize_log_text(result.error()));
    return std::string(kPackUpdateFailed) + result.error();
  }
  // Holds a reference to `instance`, which lives until this function returns, past the synchronous
  // visit.
  struct Line {
    const std::string& instance;
    void operator()(const PackwizUpToDate& o) const {
      (void)write_log_line(kLogInfo, kLogTargetPackwiz, "modpack_up_to_date", instance + " version=" + o.version);
    }
    void operator()(const PackwizUpdated& o) const {
      (void)write_log_line(kLogInfo, kLogTargetPackwiz, "modpack_updated",
                           instance + " version=" + o.version + " downloaded=" + std::to_string(o.downloaded.size()) +
                               " removed=" + std::to_string(o.removed.size()));
    }
    void operator()(const PackwizOffline& o) const {
      (void)write_log_line(kLogWarn, kLogTargetPackwiz, "offline_fallback",
                           instance + " message=" + sanitize_log_text(o.message));
    }
    // A skipped sync writes no line.
    void operator()(const PackwizSkipped&) const {}
  };
  // Every alternative of the outcome variant needs its own operator() here, or this visit does not
  // compile.
  std::visit(Line{instance}, *result);
  return std::nullopt;
}

}  // namespace quillon::packwiz
