/*
 * Finds and creates the client's home folder and its subfolders, and rewrites a child process
 * environment to point at them. resolve_client_home tries the base variable or its XDG/HOME
 * fallback first, then QUILLON_CLIENT_HOME, then private folders under PUBLIC, PROGRAMDATA and the
 * temp folder. It accepts the first candidate that passes a real write test. Environment reads go
 * through client_env_lookup, which a ScopedClientEnv replaces for its lifetime. Each folder getter
 * resolves the home again, creates its subfolder and passes on the first failure.
 */
#include "common/client_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "common/os_error.h"
#include "common/unicode.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteTestName = ".quillon-write-test";

// Guards only the pointer swap; lookups copy the shared_ptr out and run without the lock.
std::mutex g_env_mutex;
std::shared_ptr<const EnvLookup> g_env_override;

// Paired with the pid, gives each write test its own name so that concurrent tests do not collide
// on O_EXCL.
std::atomic<unsigned long long> g_write_test_counter{0};

std::optional<std::string> make_dirs(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_error_text(error);
  return std::nullopt;
}

// The first candidate: the base variable, or the desktop's per-user base when it is unset.
std::optional<fs::path> first_candidate(std::string_view base_variable, const EnvLookup& env) {
  const fs::path suffix = fs::path("quillon-launcher") / "client";
  if (auto base = env(std::string(base_variable))) return fs::path(*base) / suffix;

  // LOCALAPPDATA selects the cache base; any other variable selects the data base. With the base
  // and XDG unset and HOME=/home/a, LOCALAPPDATA gives /home/a/.cache/quillon-launcher/client.
  const bool cache = base_variable == "LOCALAPPDATA";
  auto xdg = env(cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME");
  // Relative XDG values are to be ignored by desktop convention.
  if (xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / suffix;
  auto home = env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return (cache ? fs::path(*home) / ".cache" : fs::path(*home) / ".local" / "share") / suffix;
}

DirResult child_folder(const DirResult& parent, const char* name) {
  // A failed parent is passed on unchanged, so client_logs_dir reports the data folder's error
  // without trying "logs".
  if (!parent.ok()) return parent;
  fs::path folder = *parent.path / name;
  if (auto error = make_dirs(folder)) return {std::nullopt, *error};
  return {std::move(folder), {}};
}

DirResult home_folder(std::string_view base_variable, const char* name) {
  return child_folder(resolve_client_home(base_variable), name);
}

}  // namespace

std::optional<std::string> process_env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset values and values that are not valid UTF-8 both count as absent.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

EnvLookup client_env_lookup() {
  std::shared_ptr<const EnvLookup> override_lookup;
  {
    std::lock_guard lock(g_env_mutex);
    override_lookup = g_env_override;
  }
  // The function is copied out of the shared object, so the returned lookup stays usable after its
  // ScopedClientEnv ends.
  if (override_lookup) return *override_lookup;
  return process_env_value;
}

ScopedClientEnv::ScopedClientEnv(EnvLookup lookup) {
  auto replacement = std::make_shared<const EnvLookup>(std::move(lookup));
  std::lock_guard lock(g_env_mutex);
  // Keeps the previous override, which the destructor puts back, so nested scopes restore the
  // outer lookup.
  previous_ = std::exchange(g_env_override, std::move(replacement));
}

ScopedClientEnv::~ScopedClientEnv() {
  std::lock_guard lock(g_env_mutex);
  g_env_override = std::move(previous_);
}

std::optional<std::string> ensure_writable_dir(const fs::path& folder) {
  if (auto error = make_dirs(folder)) return error;

  // For example, pid 4321 and counter 7 give ".quillon-write-test.4321.7".
  const std::string name = fmt::format("{}.{}.{}", kWriteTestName, static_cast<long>(::getpid()),
                                       g_write_test_counter.fetch_add(1, std::memory_order_relaxed));
  const fs::path file = folder / name;
  // Creating a fresh file proves that the folder accepts new files; O_EXCL with O_NOFOLLOW never
  // opens an existing file or link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error_text(errno);
  const char content[] = {'o', 'k'};
  std::size_t written = 0;
  int write_error = 0;
  // Retries short writes and EINTR; a zero-byte write counts as EIO so that the loop cannot spin.
  while (written < sizeof content) {
    const ssize_t n = ::write(fd, content + written, sizeof content - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error = errno;
      break;
    }
    if (n == 0) {
      write_error = EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A close error is kept only when no write error came first, and EINTR from close is not treated
  // as a failure.
  if (::close(fd) != 0 && write_error == 0 && errno != EINTR) write_error = errno;
  // The test file is removed even after a failed write; if removal also fails, the write error,
  // when there is one, is reported first.
  if (::unlink(file.c_str()) != 0) {
    const int unlink_error = errno;
    return os_error_text(write_error != 0 ? write_error : unlink_error);
  }
  if (write_error != 0) return os_error_text(write_error);
  return std::nullopt;
}

fs::path system_temp_dir(const EnvLookup& env) {
  auto tmpdir = env("TMPDIR");
  if (tmpdir && !tmpdir->empty()) return fs::path(*tmpdir);
  return fs::path("/tmp");
}

std::optional<std::string> ensure_private_dir(const fs::path& folder) {
  if (folder.has_parent_path()) {
    if (auto error = make_dirs(folder.parent_path())) return error;
  }
  // EEXIST is accepted so that an existing folder is checked below instead of failing here.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error_text(errno);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return os_error_text(errno);
  if (!S_ISDIR(info.st_mode)) return os_error_text(ENOTDIR);
  // A folder owned by another user, or with any group or other bit set (mode 0755, for example),
  // is refused.
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return os_error_text(EACCES);
  return std::nullopt;
}

DirResult resolve_client_home(std::string_view base_variable) {
  return resolve_client_home(base_variable, client_env_lookup());
}

DirResult resolve_client_home(std::string_view base_variable, const EnvLookup& env) {
  // A client home made here is the user's alone (0700); one that exists keeps its mode.
  auto create_private = [](const fs::path& folder) {
    // make_dirs answers error text on failure, so an unmakeable parent skips the mkdir; mkdir's
    // own result is ignored and the write test that follows decides.
    if (folder.has_parent_path() && make_dirs(folder.parent_path())) return;
    ::mkdir(folder.c_str(), 0700);
  };
  if (auto candidate = first_candidate(base_variable, env)) {
    create_private(*candidate);
    if (!ensure_writable_dir(*candidate)) return {std::move(*candidate), {}};
  }
  if (auto explicit_home = env("QUILLON_CLIENT_HOME")) {
    fs::path candidate(*explicit_home);
    create_private(candidate);
    if (!ensure_writable_dir(candidate)) return {std::move(candidate), {}};
  }

  // Shared places serve only as a folder of this user alone.
  std::vector<fs::path> shared;
  if (auto value = env("PUBLIC")) shared.push_back(fs::path(*value) / "QuillonLauncher");
  if (auto value = env("PROGRAMDATA")) shared.push_back(fs::path(*value) / "QuillonLauncher");
  shared.push_back(system_temp_dir(env) / "QuillonLauncher");
  for (auto& candidate : shared) {
    // A candidate that fails the private check is skipped for the next one.
    if (ensure_private_dir(candidate)) continue;
    if (!ensure_writable_dir(candidate)) return {std::move(candidate), {}};
  }
  return {std::nullopt, std::string(kClientHomeFailure)};
}

DirResult client_config_dir() { return home_folder("APPDATA", "config"); }
DirResult client_data_dir() { return home_folder("APPDATA", "data"); }
DirResult client_logs_dir() { return child_folder(client_data_dir(), "logs"); }
DirResult client_cache_dir() { return home_folder("LOCALAPPDATA", "cache"); }
DirResult client_tmp_dir() { return child_folder(client_cache_dir(), "tmp"); }
DirResult client_runtimes_dir() { return child_folder(client_cache_dir(), "runtimes"); }
DirResult client_state_dir() { return child_folder(client_cache_dir(), "state"); }

std::vector<std::pair<std::string, std::string>> client_env_entries() {
  std::vector<std::pair<std::string, std::string>> entries;
  // Folders that fail to resolve are left out, so apply_client_env keeps whatever the environment
  // already had for those names.
  if (auto data = client_data_dir(); data.ok()) entries.emplace_back("APPDATA", data.path->string());
  if (auto cache = client_cache_dir(); cache.ok()) entries.emplace_back("LOCALAPPDATA", cache.path->string());
  if (auto tmp = client_tmp_dir(); tmp.ok()) {
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) entries.emplace_back(name, tmp.path->string());
  }
  return entries;
}

void apply_client_env(std::vector<std::string>& environment) {
  for (const auto& [name, value] : client_env_entries()) {
    const std::string prefix = name + "=";
    bool replaced = false;
    for (auto it = environment.begin(); it != environment.end();) {
      // Matching on "NAME=" keeps "TMP=" from matching "TMPDIR=" entries.
      if (it->compare(0, prefix.size(), prefix) != 0) {
        ++it;
      } else if (!replaced) {
        *it = prefix + value;
        replaced = true;
        ++it;
      } else {
        it = environment.erase(it);  // a second entry of the same name would shadow ours
      }
    }
    // A name absent from the environment is appended once.
    if (!replaced) environment.push_back(prefix + value);
  }
}

}  // namespace quillon
