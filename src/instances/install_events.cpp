#include "instances/install_events.h"

#include <algorithm>

#include "common/launcher_log.h"

namespace quillon::instances {

void log_instance_event(LocalBackendDb& db, std::string_view installation_id, const InstallEvent& event,
                        const Clock& clock) {
  find_or_insert_install_state(db, installation_id, clock);
  for (InstanceInstallState& state : db.install_states) {
    if (state.instance_uuid != installation_id) continue;
    state.status = event.status;
    state.progress = event.progress;
    state.message = event.message;
    state.updated_at = format_rfc3339_utc(clock.now());
    break;
  }
  log_install_progress(installation_id, static_cast<int>(event.status), event.progress, event.message);
}

std::optional<std::string> record_install_event(const LocalDb& db, std::string_view installation_id,
                                                InstallStatus status, unsigned progress, std::string_view message,
                                                const Clock& clock) {
  const InstallEvent event{status, static_cast<std::uint8_t>(std::min(progress, 100u)), std::string(message)};
  return db.update([&](LocalBackendDb& loaded) -> std::optional<std::string> {
    log_instance_event(loaded, installation_id, event, clock);
    return std::nullopt;
  });
}

}  // namespace quillon::instances
