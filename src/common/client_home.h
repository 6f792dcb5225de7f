#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The client home: the one folder under which the launcher keeps its configuration, data, logs, caches,
// Java runtimes, temporary files and state. It is resolved anew on every request (nothing is cached), so
// every folder function below reads the environment and runs a write test each time it is called.
//
// Candidates, in order, for a base variable B ("APPDATA" for configuration and data, "LOCALAPPDATA" for
// the cache and what lies under it):
//   1. $B/quillon-launcher/client when B is set; without B, the per-user base of the desktop
//      ($XDG_DATA_HOME or ~/.local/share for APPDATA, $XDG_CACHE_HOME or ~/.cache for LOCALAPPDATA)
//      joined with quillon-launcher/client;
//   2. $QUILLON_CLIENT_HOME, unchanged;
//   3. $PUBLIC/QuillonLauncher, $PROGRAMDATA/QuillonLauncher and <temporary folder>/QuillonLauncher, each
//      only when it is (or can be made) a folder of this user alone: mode 0700, owned by the user, not a
//      symbolic link.
// The first candidate that passes ensure_writable_dir is the home.
namespace quillon {

inline constexpr std::string_view kClientHomeFailure = "no se pudo preparar una ruta limpia para Quillon Launcher";

// One environment variable; nothing when it is unset or its value is not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The real process environment.
std::optional<std::string> process_env_value(const std::string& name);

// The environment the folder functions read: the process environment unless a ScopedClientEnv replaces it.
EnvLookup client_env_lookup();

// Replaces the environment seen by the folder functions while alive (tests point the home at a private
// folder with it without touching the real environment).
class ScopedClientEnv {
 public:
  explicit ScopedClientEnv(EnvLookup lookup);
  ~ScopedClientEnv();
  ScopedClientEnv(const ScopedClientEnv&) = delete;
  ScopedClientEnv& operator=(const ScopedClientEnv&) = delete;

 private:
  std::shared_ptr<const EnvLookup> previous_;
};

// A folder path, or the message text of why it could not be had.
struct DirResult {
  std::optional<std::filesystem::path> path;
  std::string error;
  bool ok() const { return path.has_value(); }
};

// Creates the folder with its missing parents, writes a small test file in it and deletes the file again.
// Each test uses a file name of its own, so tests of one folder at the same moment do not disturb each
// other. Nothing on success; otherwise the system's text of the step that failed.
std::optional<std::string> ensure_writable_dir(const std::filesystem::path& folder);

// The client home for the base variable ("APPDATA" or "LOCALAPPDATA").
DirResult resolve_client_home(std::string_view base_variable);
DirResult resolve_client_home(std::string_view base_variable, const EnvLookup& env);

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temp_dir(const EnvLookup& env);

// Creates `folder` (and its missing parents) as a folder of this user alone, or checks that it already is
// one: a real folder, owned by the user, with no access for group or others. Nothing when it is.
std::optional<std::string> ensure_private_dir(const std::filesystem::path& folder);

// The seven folders, each created with its missing parents on every call.
DirResult client_config_dir();    // home(APPDATA)/config
DirResult client_data_dir();      // home(APPDATA)/data
DirResult client_logs_dir();      // data/logs
DirResult client_cache_dir();     // home(LOCALAPPDATA)/cache
DirResult client_tmp_dir();       // cache/tmp
DirResult client_runtimes_dir();  // cache/runtimes
DirResult client_state_dir();     // cache/state

// Environment entries for a child process: APPDATA = data folder, LOCALAPPDATA = cache folder, and TEMP,
// TMP and TMPDIR = temporary folder. A folder that cannot be had leaves its variables out.
std::vector<std::pair<std::string, std::string>> client_env_entries();

// Applies client_env_entries() to an environment of "NAME=value" texts (as handed to posix_spawn): an
// entry of the same name is replaced, otherwise the entry is added. Nothing else changes.
void apply_client_env(std::vector<std::string>& environment);

}  // namespace quillon
