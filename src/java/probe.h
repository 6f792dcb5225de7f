#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

// Asking a Java runtime which version it is.
//
// A probe runs the executable as a child process (no shell, no input, the client environment) and reads
// what it prints. A probe still running after its time limit (20 s unless a caller gives another) is
// killed and counts as failed, so a hung "java" cannot hang the installation list, a preparation or a
// launch. A runtime is accepted for a game version only when its major version equals the one required.
namespace quillon::java {

inline constexpr std::chrono::milliseconds kJavaProbeLimit{20000};

inline constexpr std::string_view kUnknown = "desconocida";
inline constexpr std::string_view kNoOutput = "sin salida";

// Source labels of an installation.
inline constexpr std::string_view kSourceJavaHome = "JAVA_HOME";
inline constexpr std::string_view kSourcePath = "PATH";
inline constexpr std::string_view kSourceManaged = "Quillon Launcher Runtime";
inline constexpr std::string_view kSourceCommonFolder = "Carpeta comun";

// One probed installation. Its JSON form is compact with the keys in this order.
struct JavaInstallation {
  std::string path;          // the executable's full path as text
  std::string version;       // the "java.version" property, or "desconocida"
  std::uint32_t major = 0;   // parse_java_major of the version; 0 when it yields none
  std::string architecture;  // the "os.arch" property, or "desconocida"
  std::string source;        // where it was found (the labels above)

  bool operator==(const JavaInstallation&) const = default;
};
const json::Record<JavaInstallation>& json_record(json::Tag<JavaInstallation>);

// The reply of the installation list: a JSON array.
std::string installations_to_json(const std::vector<JavaInstallation>& installations);

// The probe text, or the message of why there is none.
struct ProbeText {
  std::string text;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Runs `java -XshowSettings:properties -version` without the variables _JAVA_OPTIONS, JAVA_TOOL_OPTIONS and
// JDK_JAVA_OPTIONS. The text is standard output, "\n", standard error, as UTF-8 (invalid bytes replaced).
// Messages: "no se pudo ejecutar Java: {system error}" and "Java termino con {exit code text}: {first line
// of the text that is not blank, or "sin salida"}".
ProbeText run_java_probe(const std::filesystem::path& java, std::chrono::milliseconds limit = kJavaProbeLimit);

// The value of the first line "name = value" whose key, trimmed, is exactly `name` (trimmed as well).
std::optional<std::string> read_probe_property(std::string_view text, std::string_view name);

// The major version of a version text: "1.8.0_392" -> 8, "17.0.9" -> 17, "21-ea" -> 21, "9" -> 9; 0 when the
// text yields none.
std::uint32_t parse_java_major(std::string_view version);

// The probe of one executable as an installation found at `source`, or the probe's message.
struct ProbedInstallation {
  std::optional<JavaInstallation> installation;
  std::string error;
  bool ok() const { return installation.has_value(); }
};
ProbedInstallation probe_java_installation(const std::filesystem::path& java, std::string_view source,
                                           std::chrono::milliseconds limit = kJavaProbeLimit);

// The major version by the full probe; nothing when the probe fails or the major is 0.
std::optional<std::uint32_t> probe_java_major(const std::filesystem::path& java,
                                              std::chrono::milliseconds limit = kJavaProbeLimit);
// The version text probe_java_major reads from a probe text: the "java.version" property, else the first
// word after "version" on the first line that has one (quote characters stripped).
std::optional<std::string> version_from_probe_text(std::string_view text);

// The major version by `java -version` alone (environment unchanged, exit code ignored); nothing when it
// cannot run, is killed at its limit or prints no version. 0 is possible.
std::optional<std::uint32_t> probe_java_version(const std::filesystem::path& java,
                                                std::chrono::milliseconds limit = kJavaProbeLimit);
// What probe_java_version reads from standard error, "\n", standard output: the first word that, with
// quotes, commas and semicolons stripped from its ends, begins with a digit and holds a number between the
// separators ".", "_", "-" and "+"; its second number when the first is 1, else its first.
std::optional<std::uint32_t> major_from_version_output(std::string_view text);

// True when the Java path setting asks for automatic detection: trimmed and lower-cased, it contains
// "auto detectar".
bool is_auto_detect(std::string_view java_path_setting);

}  // namespace quillon::java
