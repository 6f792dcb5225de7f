/*
 * Turns a checked report form into a fitted payload. assemble_report refuses a bad form first,
 * then fills each free text through truncate_report_text and describes the processor. When the
 * player agrees it attaches logs from collect_logs, and fit_report_payload produces the final
 * bytes. ReportServices may supply the folder lookups and the clock; empty ones fall back to the
 * real functions.
 */
#include "reports/assembly.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/unicode.h"
#include "instances/installation_id.h"
#include "reports/log_files.h"
#include "reports/redaction.h"

namespace quillon::reports {

namespace fs = std::filesystem;

std::optional<std::string> processor_name_from_cpuinfo(std::string_view cpuinfo) {
  for (std::string_view line : split_lines(cpuinfo)) {
    // Only the first line that starts with "model name" and has a colon decides; a blank or
    // non-UTF-8 value there gives nothing, and later lines are not tried.
    if (!line.starts_with("model name")) continue;
    std::size_t colon = line.find(':');
    // A "model name" line without a colon is skipped, and the search goes on.
    if (colon == std::string_view::npos) continue;
    std::string_view value = trim_white_space(line.substr(colon + 1));
    if (value.empty() || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_processor_name() {
  // An unreadable file gives nothing, and an empty one finds no match.
  std::ifstream in("/proc/cpuinfo");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return processor_name_from_cpuinfo(text.str());
}

namespace {

// Applied with all_of, so an empty instance id passes the character check.
bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Counts scalar values, not bytes, for the description limit, before any trimming.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for ([[maybe_unused]] const Utf8Scalar& c : Utf8Scalars(text)) ++n;
  return n;
}

// The logs of the launcher and, with an instance, its game log and its latest crash report.
Outcome<ReportLogs> collect_logs(const ReportForm& form, const ReportServices& services) {
  ReportLogs logs;
  // A missing launcher folder or launcher log leaves that log absent and does not fail the report.
  DirResult logs_dir = services.logs_dir ? services.logs_dir() : client_logs_dir();
  if (logs_dir.ok()) {
    if (auto file = newest_file_with_prefix(*logs_dir.path, kLauncherLogPrefix))
      logs.launcher = read_report_log_tail(*file);
  }
  // Without an instance only the launcher log is gathered.
  if (form.instance_id.empty()) return logs;
  DirResult instance = services.instance_dir ? services.instance_dir(form.instance_id)
                                             : instances::instance_directory(form.instance_id);
  // Unlike the launcher folder, a failing instance folder fails the whole report.
  if (!instance.ok()) return Failed{std::string(kCannotReadInstance)};
  logs.launch = read_report_log_tail(*instance.path / "logs" / "latest.log");
  // An injected clock lets the crash-report age be checked against a fixed time.
  fs::file_time_type now = services.now ? services.now() : fs::file_time_type::clock::now();
  // Only a crash report written in the past and less than 3600 seconds before now is attached.
  if (auto file = newest_file_with_prefix(*instance.path / "game" / "crash-reports", kCrashPrefix, kMaxCrashAge,
                                          now))
    logs.crash = read_report_log_tail(*file);
  return logs;
}

}  // namespace

std::optional<std::string> check_report_form(const ReportForm& form) {
  const bool ok = !trim_white_space(form.description).empty() &&
                  scalar_count(form.description) <= kMaxDescriptionChars && form.server.size() <= kMaxServerBytes &&
                  form.player_name.size() <= kMaxPlayerNameBytes && form.instance_id.size() <= kMaxInstanceIdBytes &&
                  std::all_of(form.instance_id.begin(), form.instance_id.end(), is_id_byte) &&
                  (form.edition == "light" || form.edition == "full");
  if (ok) return std::nullopt;
  return std::string(kCheckReportData);
}

Outcome<FittedPayload> assemble_report(const ReportForm& form, const ReportServices& services) {
  if (auto refused = check_report_form(form)) return Failed{std::move(*refused)};
  ReportPayload payload;
  // The form check counted scalars, but this cut counts UTF-16 units after redaction, so 4000
  // characters outside the BMP are cut to 2000.
  payload.description = truncate_report_text(trim_white_space(form.description), kMaxDescriptionChars);
  // Instance id and edition are copied unchanged, because the check already limited them.
  payload.instance_id = form.instance_id;
  payload.server = truncate_report_text(form.server, kMaxServerBytes);
  payload.edition = form.edition;
  payload.player_name = truncate_report_text(form.player_name, kMaxPlayerNameBytes);
  payload.attach_logs = form.attach_logs;
  payload.launcher_version = services.launcher_version;
  payload.os = kOsName;
  payload.ram_mb = services.ram_mb;
  // With no processor name and 8 logical processors this gives "x86_64; 8 núcleos lógicos".
  std::string processor = services.processor_name.value_or(std::string(kDefaultProcessor));
  processor += "; " + std::to_string(services.logical_processors);
  processor += kLogicalCores;
  payload.cpu = truncate_report_text(processor, kMaxProcessorUnits);
  if (form.attach_logs) {
    Outcome<ReportLogs> logs = collect_logs(form, services);
    // A failure to read the instance folder aborts the report with its text.
    if (!logs.ok()) return std::move(logs).take_failure();
    payload.logs = std::move(*logs);
  }
  // Fitting can still fail, when the payload stays too large or a text is not valid UTF-8.
  return fit_report_payload(std::move(payload));
}

}  // namespace quillon::reports
