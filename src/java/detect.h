#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/client_home.h"
#include "java/probe.h"

// Finding the Java runtimes on this machine and choosing one for an installation.
//
// Candidates come from JAVA_HOME, the absolute folders of PATH (an empty or relative entry would run a
// "java" planted in the working folder, so it is skipped), the managed runtimes folder and the usual
// installation folders of Linux distributions and tools. An executable is a file named exactly "java" that
// may be executed. One runtime is usually reachable under several paths (/usr/bin/java through
// alternatives, /bin merged into /usr/bin, versioned symbolic links in /usr/lib/jvm), so candidates are
// told apart by their canonical path: each runtime is probed once and listed under the first path and
// source that reached it. Nothing here fails; whatever cannot be read or probed is skipped.
namespace quillon::java {

// Where the searches look, and for how long one probe may run.
struct JavaSearch {
  EnvLookup env = process_env_value;  // JAVA_HOME, PATH and HOME
  // The folders whose entries E give E/bin candidates; nothing: default_java_folders(env).
  std::optional<std::vector<std::filesystem::path>> common_folders;
  std::chrono::milliseconds probe_limit = kJavaProbeLimit;
};

// /usr/lib/jvm, /usr/lib64/jvm, /usr/java, /opt/java, ~/.sdkman/candidates/java and ~/.jdks (the last two
// only when HOME is an absolute path).
std::vector<std::filesystem::path> default_java_folders(const EnvLookup& env);

// Every runtime found, probed: JAVA_HOME/bin ("JAVA_HOME"), each absolute PATH folder ("PATH"), the managed
// runtimes' R/bin and R/X/bin ("Quillon Launcher Runtime"), then E/bin of each common folder's entries
// ("Carpeta comun"). Runtimes whose probe fails are left out. Ordered by major version, largest first, then
// by path text. Starts one child process per runtime, one after another, and blocks until each ends.
std::vector<JavaInstallation> find_java_installations(const JavaSearch& search = {});

// The executables the launch tries, in order, probing nothing: the preferred path (trimmed; unless blank or
// automatic detection), JAVA_HOME/bin/java, E/bin/java of each common folder's entries, then each
// executable "java" in the absolute PATH folders. Only existing paths, each runtime once (by canonical
// path), the first path that reached it kept.
std::vector<std::string> auto_detect_java(std::string_view preferred, const JavaSearch& search = {});

// The Java for an installation's preparation: its path, or the failure text.
struct JavaChoice {
  std::string path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The last way to a Java of the required major: a managed runtime installed for it.
using ManagedJavaFallback = std::function<JavaChoice(std::uint32_t major)>;

// The configured path when its probe reports exactly `major` (logs "Java {major} seleccionado listo"),
// otherwise the first installation found with that major (logs "Java {major} detectado listo"), otherwise
// what `fallback` gives, unchanged. A setting that asks for automatic detection is not probed.
JavaChoice choose_java_for_instance(const std::optional<std::string>& java_path, std::uint32_t major,
                                    const ManagedJavaFallback& fallback, const JavaSearch& search = {});

}  // namespace quillon::java
