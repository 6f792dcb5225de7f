/*
 * Records installation steps in the local database and throttles how often they are written.
 * log_instance_event rewrites one install-state entry in memory and sends a progress line to the
 * launcher log, and record_install_event runs that inside one db.update call.
 * InstallProgressRecorder keeps, under mutex_, a Written record per installation id. record either
 * writes at once or parks the step as pending; flush, which the destructor also runs, writes the
 * parked steps. write changes a Written record only after a successful save, so a failed write
 * leaves the last status, time and pending step as they were.
 */
#include "instances/install_events.h"

#include <algorithm>

#include "common/launcher_log.h"

namespace quillon::instances {

void log_instance_event(LocalBackendDb& db, std::string_view installation_id, const InstallEvent& event,
                        const Clock& clock) {
  // Done first so the loop below has an entry to update; the break stops at the first entry
  // carrying this id.
  find_or_insert_install_state(db, installation_id, clock);
  for (InstanceInstallState& state : db.install_states) {
    if (state.instance_uuid != installation_id) continue;
    state.status = event.status;
    state.progress = event.progress;
    state.message = event.message;
    state.updated_at = format_rfc3339_utc(clock.now());
    break;
  }
  // The status goes to the log as its enum position, NotInstalled 0 through Error 4.
  log_install_progress(installation_id, static_cast<int>(event.status), event.progress, event.message);
}

std::optional<std::string> record_install_event(const LocalDb& db, std::string_view installation_id,
                                                InstallStatus status, unsigned progress, std::string_view message,
                                                const Clock& clock, SaveMode mode) {
  // Clamped before the narrowing cast: 300 becomes 100, where a bare cast to uint8_t would wrap it
  // to 44.
  const InstallEvent event{status, static_cast<std::uint8_t>(std::min(progress, 100u)), std::string(message)};
  // The lambda changes only the loaded copy and returns nothing, so update's own result is the
  // only error text that can come back.
  return db.update(
      [&](LocalBackendDb& loaded) -> std::optional<std::string> {
        log_instance_event(loaded, installation_id, event, clock);
        return std::nullopt;
      },
      mode);
}

InstallProgressRecorder::~InstallProgressRecorder() {
  // A destructor is implicitly noexcept, so any exception escaping flush here would end the
  // program.
  try {
    (void)flush();
  } catch (...) {
    // The install state is a courtesy to the interface; the next run writes it again.
  }
}

std::optional<std::string> InstallProgressRecorder::write(const std::string& installation_id, Written& written,
                                                          const InstallEvent& event, SaveMode mode) {
  // Every write is a full load, change and save of the database, even for a throttled progress
  // step.
  auto failure = record_install_event(db_, installation_id, event.status, event.progress, event.message, *clock_, mode);
  // Only a successful save advances the status and time and clears the pending step; after a
  // failure the next record compares against the old values.
  if (!failure) {
    written.status = event.status;
    written.at = clock_->now();
    written.pending.reset();
  }
  return failure;
}

std::optional<std::string> InstallProgressRecorder::record(std::string_view installation_id, InstallStatus status,
                                                           unsigned progress, std::string_view message) {
  // The step is built and clamped before the lock is taken, so the lock covers only the map and
  // the write.
  InstallEvent event{status, static_cast<std::uint8_t>(std::min(progress, 100u)), std::string(message)};
  std::lock_guard lock(mutex_);
  auto it = installations_.find(installation_id);
  // The map's transparent comparator lets find take the string_view directly; a key string is
  // built only when a new installation is added.
  if (it == installations_.end()) it = installations_.emplace(std::string(installation_id), Written{}).first;
  Written& written = it->second;
  // The first step of an installation always lands here, because status starts empty and never
  // equals a real status.
  if (written.status != status) return write(it->first, written, event, SaveMode::durable);
  const TimePoint now = clock_->now();
  // A clock that went back counts as due, so a step is never held for longer than the interval.
  if (now < written.at || now - written.at >= interval_) {
    return write(it->first, written, event, SaveMode::progress_only);
  }
  // Any earlier pending step is overwritten, so at most the latest unwritten step of each
  // installation is kept.
  written.pending = std::move(event);
  return std::nullopt;
}

// write takes no lock itself, so holding mutex_ here across every write cannot deadlock.
std::optional<std::string> InstallProgressRecorder::flush() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> first;
  for (auto& [installation_id, written] : installations_) {
    if (!written.pending) continue;
    // A copy is taken because a successful write resets pending, which would destroy an event held
    // by reference.
    const InstallEvent event = *written.pending;
    auto failure = write(installation_id, written, event, SaveMode::progress_only);
    // Later installations are still written after a failure; a failed one keeps its pending step
    // for the next flush.
    if (failure && !first) first = std::move(failure);
  }
  return first;
}

}  // namespace quillon::instances
