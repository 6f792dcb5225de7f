#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/client_home.h"
#include "common/outcome.h"
#include "reports/payload.h"

// Building a problem report from the player's form: the form is checked, the machine is described, the
// logs are attached when the player agrees, every free text is redacted and the whole is fitted under the
// 1 MiB cap. Runs on a blocking worker; it reads files and keeps nothing between calls.
namespace quillon::reports {

inline constexpr std::string_view kCheckReportData = "Revisa los datos del reporte";
inline constexpr std::string_view kCannotReadInstance = "No se pudo leer la instancia";
inline constexpr std::string_view kOsName = "linux x86_64";
inline constexpr std::string_view kDefaultProcessor = "x86_64";
inline constexpr std::string_view kLogicalCores = " núcleos lógicos";
inline constexpr std::string_view kLauncherLogPrefix = "quillon-launcher.";
inline constexpr std::string_view kCrashPrefix = "crash-";
inline constexpr std::chrono::seconds kMaxCrashAge{3600};

inline constexpr std::size_t kMaxDescriptionChars = 4000;
inline constexpr std::size_t kMaxServerBytes = 160;
inline constexpr std::size_t kMaxPlayerNameBytes = 64;
inline constexpr std::size_t kMaxInstanceIdBytes = 128;
inline constexpr std::size_t kMaxProcessorUnits = 256;

// The form as the player filled it in (the dispatcher reads it from JSON and hands it over as it came).
struct ReportForm {
  std::string description;
  std::string instance_id;
  std::string server;
  std::string edition;
  std::string player_name;
  bool attach_logs = false;
};

// What the assembly takes from the rest of the launcher. Folder lookups left empty get the real ones
// (client_logs_dir, instances::instance_directory); `now` ages the crash reports.
struct ReportServices {
  std::uint64_t ram_mb = 0;                      // as the memory advice reports it
  std::uint32_t logical_processors = 0;          // 0 when unknown
  std::optional<std::string> processor_name;     // "model name" of the processor, when known
  std::string launcher_version;
  std::function<DirResult()> logs_dir;
  std::function<DirResult(std::string_view instance_id)> instance_dir;
  std::function<std::filesystem::file_time_type()> now;
};

// The first "model name" of /proc/cpuinfo-shaped text, trimmed; nothing when absent, blank or not UTF-8.
std::optional<std::string> processor_name_from_cpuinfo(std::string_view cpuinfo);
// The same read from /proc/cpuinfo.
std::optional<std::string> read_processor_name();

// Nothing when the form passes, else "Revisa los datos del reporte". Checked in this order: description
// blank, description over 4000 characters (before trimming), server over 160 bytes, player name over 64
// bytes, instance id over 128 bytes, instance id outside [A-Za-z0-9_-], edition neither "light" nor "full".
std::optional<std::string> check_report_form(const ReportForm& form);

// The fitted payload and its bytes, or the first failure text.
Outcome<FittedPayload> assemble_report(const ReportForm& form, const ReportServices& services);

}  // namespace quillon::reports
