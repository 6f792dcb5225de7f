#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"
#include "instances/install_state.h"
#include "instances/local_db.h"

// Steps of an installation, recorded in its install state and in the launcher log.
namespace quillon::instances {

struct InstallEvent {
  InstallStatus status = InstallStatus::NotInstalled;
  std::uint8_t progress = 0;
  std::string message;
};

// Sets the installation's install state (appending a fresh one when it has none) to the event's status,
// progress and message with the current UTC time, and writes the installer progress line to the launcher
// log (a failed write is ignored). Only `db` in memory is changed.
void log_instance_event(LocalBackendDb& db, std::string_view installation_id, const InstallEvent& event,
                        const Clock& clock = system_clock());

// Records one step of an installation in the local database: load, the event (progress limited to 100),
// save, as one transaction of the database. Nothing, or the database's error text (nothing is logged when
// the load fails).
std::optional<std::string> record_install_event(const LocalDb& db, std::string_view installation_id,
                                                InstallStatus status, unsigned progress, std::string_view message,
                                                const Clock& clock = system_clock());

}  // namespace quillon::instances
