/*
 * Implements the TempClientHome fixture. The constructor creates the fixture's folders and points
 * the environment at them through set_env and unset_env. Both record each variable's first prior
 * value in saved_, and the destructor restores those values. log_text joins the log files in name
 * order.
 */
#include "fakes/client_home.h"

#include "fakes/files.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace quillon::testing {

TempClientHome::TempClientHome() {
  // client-home is left out of this list, so it stays absent until the folder resolution creates
  // it.
  for (const auto& folder : {appdata(), localappdata(), xdg_data(), xdg_cache(), home(), tmp()}) {
    std::filesystem::create_directories(folder);
  }
  set_env("APPDATA", appdata().string());
  set_env("LOCALAPPDATA", localappdata().string());
  set_env("QUILLON_CLIENT_HOME", client_home_override().string());
  set_env("XDG_DATA_HOME", xdg_data().string());
  set_env("XDG_CACHE_HOME", xdg_cache().string());
  set_env("HOME", home().string());
  set_env("TMPDIR", tmp().string());
  unset_env("PUBLIC");
  unset_env("PROGRAMDATA");
}

std::string TempClientHome::log_text() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error_code overload, a missing logs folder yields no entries instead of throwing, so
  // the text is empty.
  for (const auto& entry : std::filesystem::directory_iterator(logs_dir(), ec)) files.push_back(entry.path());
  // Sorting by path joins the files in the order of their names.
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& file : files) all += read_file(file);
  return all;
}

TempClientHome::~TempClientHome() {
  // Each variable gets back the value it had before the fixture, or is removed if it had none.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

// Only the first call for a name saves a value, so a later set_env in the same test cannot
// overwrite the original that the destructor restores.
void TempClientHome::remember(const std::string& name) {
  const bool known = std::any_of(saved_.begin(), saved_.end(),
                                 [&](const auto& entry) { return entry.first == name; });
  if (known) return;
  // The value is copied into a string at once, since a later setenv may invalidate the pointer
  // getenv returned.
  const char* value = ::getenv(name.c_str());
  saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
}

void TempClientHome::set_env(const std::string& name, const std::string& value) {
  remember(name);
  // The name is remembered before setenv, so even if setenv fails and this throws, the destructor
  // still restores the variable.
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    throw std::runtime_error("setenv failed for " + name);
  }
}

void TempClientHome::unset_env(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

}  // namespace quillon::testing
