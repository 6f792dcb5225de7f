/*
 * Gathers Java runtime candidates from JAVA_HOME, PATH, the managed runtimes folder and the usual
 * installation folders. Each candidate is resolved to an executable "java", and duplicates are
 * told apart by canonical identity. find_java_installations probes each unique executable and
 * sorts the results. auto_detect_java only lists existing paths, unprobed, for a launch to try.
 * choose_java_for_instance tries the configured path, then a detected exact major, then the
 * fallback. The filesystem calls use error_code overloads, so an unreadable folder or path is
 * skipped rather than raising.
 */
#include "java/detect.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/launcher_log.h"
#include "common/unicode.h"

namespace quillon::java {

namespace fs = std::filesystem;

namespace {

// source is only ever set from the kSource constants.
struct Candidate {
  fs::path path;  // a folder that may hold "java", or the executable itself
  std::string_view source;
};

// The entries of a folder by name; none when it cannot be listed. Entries that cannot be read are skipped.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // Listing stops at the first increment error and keeps what was read. Sorting makes candidate
  // order independent of the file system's listing order.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The variable as an absolute path; nothing when it is unset, not text or relative.
std::optional<fs::path> absolute_variable(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The absolute folders of PATH, in order. An empty or relative entry names the working folder, so it is
// never searched.
std::vector<fs::path> path_folders(const EnvLookup& env) {
  std::vector<fs::path> folders;
  const auto value = env("PATH");
  if (!value) return folders;
  std::string_view rest = *value;
  for (;;) {
    // The last entry has no colon, so find gives npos and substr takes the rest. Example:
    // "/usr/bin::bin:/opt/j/bin" keeps "/usr/bin" and "/opt/j/bin".
    const std::size_t colon = rest.find(':');
    fs::path folder(rest.substr(0, colon));
    if (folder.is_absolute()) folders.push_back(std::move(folder));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

bool is_executable_file(const fs::path& path) {
  std::error_code error;
  // Both checks follow links, so a link to an executable counts; access tests the process's real
  // user.
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The executable a candidate leads to: the candidate itself when it is a file named "java", else its
// "java" entry; either must be an executable file.
std::optional<fs::path> resolve_executable(const fs::path& candidate) {
  std::error_code error;
  // status follows links, so a link to a folder is looked into; a missing candidate ends here.
  const fs::file_status status = fs::status(candidate, error);
  if (error) return std::nullopt;
  fs::path executable = fs::is_directory(status) ? candidate / "java" : candidate;
  // The name check refuses a file candidate such as "java17", while a folder always gets "java"
  // appended.
  if (executable.filename() != "java" || !is_executable_file(executable)) return std::nullopt;
  return executable;
}

// What tells two paths of one runtime apart from another runtime.
fs::path identity(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  // When canonical fails, the lexically normal form still makes "a/./b" and "a/x/../b" one
  // runtime.
  return error ? path.lexically_normal() : canonical;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::vector<fs::path> common_folders(const JavaSearch& search) {
  return search.common_folders ? *search.common_folders : default_java_folders(search.env);
}

std::vector<Candidate> installation_candidates(const JavaSearch& search) {
  std::vector<Candidate> candidates;
  // Pushes run in source order, and the first path to reach a runtime wins, so JAVA_HOME outranks
  // PATH, managed and common folders.
  if (auto home = absolute_variable(search.env, "JAVA_HOME")) candidates.push_back({*home / "bin", kSourceJavaHome});
  for (fs::path& folder : path_folders(search.env)) candidates.push_back({std::move(folder), kSourcePath});
  if (DirResult runtimes = client_runtimes_dir(); runtimes.ok()) {
    for (const fs::path& runtime : folder_entries(*runtimes.path)) {
      candidates.push_back({runtime / "bin", kSourceManaged});
      // Each managed runtime R gives R/bin and also R/X/bin for each entry X, covering runtimes
      // nested one level deeper.
      for (const fs::path& inner : folder_entries(runtime)) candidates.push_back({inner / "bin", kSourceManaged});
    }
  }
  for (const fs::path& folder : common_folders(search)) {
    for (const fs::path& entry : folder_entries(folder)) candidates.push_back({entry / "bin", kSourceCommonFolder});
  }
  return candidates;
}

}  // namespace

std::vector<fs::path> default_java_folders(const EnvLookup& env) {
  std::vector<fs::path> folders{"/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java"};
  if (auto home = absolute_variable(env, "HOME")) {
    folders.push_back(*home / ".sdkman" / "candidates" / "java");
    folders.push_back(*home / ".jdks");
  }
  return folders;
}

std::vector<JavaInstallation> find_java_installations(const JavaSearch& search) {
  std::vector<JavaInstallation> found;
  std::set<fs::path> probed;
  for (const Candidate& candidate : installation_candidates(search)) {
    const auto executable = resolve_executable(candidate.path);
    // The identity is recorded before probing, so a runtime whose probe fails is not retried
    // through another path.
    if (!executable || !probed.insert(identity(*executable)).second) continue;
    auto probe = probe_java_installation(*executable, candidate.source, search.probe_limit);
    if (probe.ok()) found.push_back(std::move(*probe.installation));
  }
  // Example: 17 at "/opt/a" and 21 at "/usr/b" order 21 first; with equal majors the smaller path
  // text leads.
  std::stable_sort(found.begin(), found.end(), [](const JavaInstallation& a, const JavaInstallation& b) {
    if (a.major != b.major) return a.major > b.major;
    return a.path < b.path;
  });
  return found;
}

std::vector<std::string> auto_detect_java(std::string_view preferred, const JavaSearch& search) {
  std::vector<std::string> paths;
  std::set<fs::path> seen;
  auto add = [&](const fs::path& path) {
    std::error_code error;
    // A path is listed only if it exists, once per identity; the preferred path is added first, so
    // it wins over the same runtime found later.
    if (!fs::exists(path, error) || !seen.insert(identity(path)).second) return;
    paths.push_back(path_text(path));
  };
  const std::string_view trimmed = trim_white_space(preferred);
  // Only the preferred path and the PATH entries are taken as given; JAVA_HOME and common folders
  // build bin/java below them.
  if (!trimmed.empty() && !is_auto_detect(trimmed)) add(fs::path(trimmed));
  if (auto home = absolute_variable(search.env, "JAVA_HOME")) add(*home / "bin" / "java");
  for (const fs::path& folder : common_folders(search)) {
    for (const fs::path& entry : folder_entries(folder)) add(entry / "bin" / "java");
  }
  // The search "where java" would make, done here.
  for (const fs::path& folder : path_folders(search.env)) {
    // PATH folders need an executable "java", whereas the other sources need only an existing
    // path.
    if (is_executable_file(folder / "java")) add(folder / "java");
  }
  return paths;
}

JavaChoice choose_java_for_instance(const std::optional<std::string>& java_path, std::uint32_t major,
                                    const ManagedJavaFallback& fallback, const JavaSearch& search) {
  if (java_path) {
    const std::string_view configured = trim_white_space(*java_path);
    if (!configured.empty() && !is_auto_detect(configured) &&
        probe_java_major(fs::path(configured), search.probe_limit) == major) {
      log_status(fmt::format("Java {} seleccionado listo", major));
      return {std::string(configured), {}};
    }
  }
  // Every runtime is probed before the first match is taken; among equal majors the smallest path
  // text wins.
  for (JavaInstallation& installation : find_java_installations(search)) {
    if (installation.major == major) {
      log_status(fmt::format("Java {} detectado listo", major));
      return {std::move(installation.path), {}};
    }
  }
  // The fallback's answer is returned as it is, its error text included.
  return fallback(major);
}

}  // namespace quillon::java
