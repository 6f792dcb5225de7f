/*
 * Builds and appends launcher log lines. write_log_line resolves the logs folder from the client
 * home. write_log_line_in then names the day's file from the clock and creates the folder.
 * format_log_line builds the text with every field collapsed to single-spaced text. append_line
 * opens, writes and closes the file for each line. The install-progress helpers only shape a
 * message and hand it to the same path, discarding any failure.
 */
#include "common/launcher_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/client_home.h"
#include "common/os_error.h"
#include "common/unicode.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// Returns nothing on success or the text of the first failure, so a later close error never hides
// an earlier write error.
std::optional<std::string> append_line(const fs::path& file, std::string_view line) {
  // O_APPEND makes each write land at the current end of file even when another writer appends
  // meanwhile; O_NOFOLLOW makes the open fail when a symbolic link takes the file's place.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  std::optional<std::string> error;
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      // Interrupted writes are retried, and a partial write loops on the remainder.
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      break;
    }
    if (n == 0) {
      error = "failed to write whole buffer";
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  // The close result counts only when no write failed, and EINTR from close is not treated as a
  // failure.
  if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
  return error;
}

}  // namespace

std::string normalize_log_message(std::string_view text) { return collapse_white_space(text); }

std::string log_file_name(TimePoint t) { return "quillon-launcher." + format_local_date(t) + ".log"; }

std::string format_log_line(TimePoint t, std::string_view level, std::string_view target, std::string_view event,
                            std::string_view message) {
  // For example, level "INFO", target "launcher", event "status" and message "logout  completado"
  // with a line break inside give "<timestamp> [INFO] [launcher] event=status logout completado"
  // plus a line feed; the normalising keeps each event on one line.
  return fmt::format("{} [{}] [{}] event={} {}\n", format_local_log_timestamp(t), normalize_log_message(level),
                     normalize_log_message(target), normalize_log_message(event),
                     normalize_log_message(message));
}

std::optional<std::string> write_log_line(std::string_view level, std::string_view target, std::string_view event,
                                          std::string_view message) {
  return write_log_line(system_clock(), level, target, event, message);
}

std::optional<std::string> write_log_line(const Clock& clock, std::string_view level, std::string_view target,
                                          std::string_view event, std::string_view message) {
  DirResult logs = client_logs_dir();
  // A logs folder that cannot be resolved yields its own error text, and nothing is written.
  if (!logs.ok()) return logs.error;
  return write_log_line_in(*logs.path, clock, level, target, event, message);
}

std::optional<std::string> write_log_line_in(const fs::path& logs_dir, const Clock& clock,
                                             std::string_view level, std::string_view target,
                                             std::string_view event, std::string_view message) {
  const fs::path file = logs_dir / log_file_name(clock.now());
  std::error_code error;
  // create_directories reports no error when the folder already exists; any other failure is
  // returned in the os_error_text form.
  fs::create_directories(logs_dir, error);
  if (error) return os_error_text(error);
  return append_line(file, format_log_line(clock.now(), level, target, event, message));
}

void log_status(std::string_view message) { write_log_line(kLogInfo, kLogTargetLauncher, "status", message); }

std::string_view install_status_log_text(int status_ordinal) {
  // Any ordinal outside 0 to 3, negative ones included, gives "error".
  switch (status_ordinal) {
    case 0: return "notinstalled";
    case 1: return "checking";
    case 2: return "downloading";
    case 3: return "ready";
    default: return "error";
  }
}

std::string installer_progress_message(std::string_view installation_id, int status_ordinal, unsigned progress,
                                       std::string_view message) {
  // The fields are not normalised here; format_log_line later collapses white space in the whole
  // message, so an id or message with line breaks still ends up on one line.
  return fmt::format("instance={} status={} progress={} message={}", installation_id,
                     install_status_log_text(status_ordinal), progress, message);
}

void log_install_progress(std::string_view installation_id, int status_ordinal, std::uint8_t progress,
                          std::string_view message) {
  write_log_line(kLogInfo, kLogTargetInstaller, "progress",
                 installer_progress_message(installation_id, status_ordinal, progress, message));
}

}  // namespace quillon
