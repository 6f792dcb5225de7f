#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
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
                                                const Clock& clock = system_clock(),
                                                SaveMode mode = SaveMode::durable);

// The least time between two writes of the same status of one installation.
inline constexpr std::chrono::milliseconds kInstallProgressInterval{250};

// Records the steps of installation runs in the local database, coalescing progress: a step whose status
// differs from the last one written is written at once (durable); a step of the same status is written
// (progress_only) when `interval` has passed since the installation's last write, and otherwise kept as
// pending, replaced by the next step and written by that step or by flush(). Each write is one
// record_install_event, so the launcher log gets one line per write. Dropping the recorder flushes.
// Thread-safe: one lock per recorder, held across its writes.
class InstallProgressRecorder {
 public:
  explicit InstallProgressRecorder(LocalDb db = LocalDb(), const Clock& clock = system_clock(),
                                   std::chrono::milliseconds interval = kInstallProgressInterval)
      : db_(std::move(db)), clock_(&clock), interval_(interval) {}
  ~InstallProgressRecorder();
  InstallProgressRecorder(const InstallProgressRecorder&) = delete;
  InstallProgressRecorder& operator=(const InstallProgressRecorder&) = delete;

  // Nothing, or the database's error text of a write made now (a pending step never fails).
  std::optional<std::string> record(std::string_view installation_id, InstallStatus status, unsigned progress,
                                    std::string_view message);
  // Writes every pending step; the first error text, if any.
  std::optional<std::string> flush();

 private:
  struct Written {
    std::optional<InstallStatus> status;  // none until a write succeeded
    TimePoint at{};
    std::optional<InstallEvent> pending;
  };
  std::optional<std::string> write(const std::string& installation_id, Written& written, const InstallEvent& event,
                                   SaveMode mode);

  LocalDb db_;
  const Clock* clock_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::map<std::string, Written, std::less<>> installations_;
};

}  // namespace quillon::instances
