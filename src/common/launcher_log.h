#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.h"

// The launcher log: one file per local day in the logs folder, "quillon-launcher.YYYY-MM-DD.log", one line
// per event:
//   2025-03-14 18:02:07.415 [INFO] [launcher] event=status logout completado
// Levels are "INFO", "WARN" and "ERROR"; targets "launcher", "installer", "minecraft", "modpack" and
// "packwiz". The writer keeps no state and takes no lock: each line resolves the logs folder again and is
// appended with one write to a file opened in append mode, created 0600. URLs are not redacted here;
// callers that log outside text pass it through sanitize_log_text first, and secrets are never logged.
namespace quillon {

inline constexpr std::string_view kLogInfo = "INFO";
inline constexpr std::string_view kLogWarn = "WARN";
inline constexpr std::string_view kLogError = "ERROR";

inline constexpr std::string_view kLogTargetLauncher = "launcher";
inline constexpr std::string_view kLogTargetInstaller = "installer";
inline constexpr std::string_view kLogTargetMinecraft = "minecraft";
inline constexpr std::string_view kLogTargetModpack = "modpack";
inline constexpr std::string_view kLogTargetPackwiz = "packwiz";

// Every run of white space becomes one blank; the ends are trimmed.
std::string normalize_log_message(std::string_view text);

// "quillon-launcher.<local date>.log".
std::string log_file_name(TimePoint t);

// The line for the four texts (each normalised) at time t, with its line feed.
std::string format_log_line(TimePoint t, std::string_view level, std::string_view target, std::string_view event,
                            std::string_view message);

// Appends one line to today's file. Nothing, or the text of what failed: the folder message of the client
// home, or the system's text ("failed to write whole buffer" when a write accepts nothing).
std::optional<std::string> write_log_line(std::string_view level, std::string_view target, std::string_view event,
                                          std::string_view message);
// The same with the clock read for the file's date and, separately, for the line's time stamp.
std::optional<std::string> write_log_line(const Clock& clock, std::string_view level, std::string_view target,
                                          std::string_view event, std::string_view message);
// The same into the given logs folder (which is created when missing).
std::optional<std::string> write_log_line_in(const std::filesystem::path& logs_dir, const Clock& clock,
                                             std::string_view level, std::string_view target,
                                             std::string_view event, std::string_view message);

// INFO / launcher / status; a failure is swallowed.
void log_status(std::string_view message);

// How the installer progress line spells an install status, by its ordinal: 0 "notinstalled",
// 1 "checking", 2 "downloading", 3 "ready", 4 "error".
std::string_view install_status_log_text(int status_ordinal);

// "instance={} status={} progress={} message={}".
std::string installer_progress_message(std::string_view installation_id, int status_ordinal, unsigned progress,
                                       std::string_view message);

// Writes the installer progress line (INFO / installer / progress); the result is discarded. The install
// state bookkeeping that goes with it belongs to the local instance database, which calls this.
void log_install_progress(std::string_view installation_id, int status_ordinal, std::uint8_t progress,
                          std::string_view message);

}  // namespace quillon
