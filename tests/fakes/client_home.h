#pragma once

// A private client home for one test: a fresh temporary folder, and every environment variable that
// the folder resolution reads pointed inside it until the fixture goes out of scope, when the
// previous values (or their absence) are restored.
//
//   <root>/appdata         APPDATA        base of the configuration and data folders
//   <root>/localappdata    LOCALAPPDATA   base of the cache folder and what lies under it
//   <root>/client-home     QUILLON_CLIENT_HOME (not created: the resolution creates it when used)
//   <root>/xdg-data        XDG_DATA_HOME
//   <root>/xdg-cache       XDG_CACHE_HOME
//   <root>/home            HOME
//   <root>/tmp             TMPDIR         so the last-resort candidate under the system's temporary
//                                         folder stays inside the fixture as well
// PUBLIC and PROGRAMDATA are unset. The folders other than client-home exist from the start.
//
// Environment changes affect the whole process; use it in tests that run one at a time (gtest's
// default) and not while other threads read the environment.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/temp_dir.h"

namespace quillon::testing {

class TempClientHome {
 public:
  TempClientHome();
  ~TempClientHome();  // restores every variable it changed, then removes the folder
  TempClientHome(const TempClientHome&) = delete;
  TempClientHome& operator=(const TempClientHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path appdata() const { return root() / "appdata"; }
  std::filesystem::path localappdata() const { return root() / "localappdata"; }
  std::filesystem::path client_home_override() const { return root() / "client-home"; }
  std::filesystem::path xdg_data() const { return root() / "xdg-data"; }
  std::filesystem::path xdg_cache() const { return root() / "xdg-cache"; }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path tmp() const { return root() / "tmp"; }

  // Where the folders are expected when the first candidate (APPDATA / LOCALAPPDATA) is usable.
  std::filesystem::path roaming_client_home() const {
    return appdata() / "quillon-launcher" / "client";
  }
  std::filesystem::path local_client_home() const {
    return localappdata() / "quillon-launcher" / "client";
  }
  std::filesystem::path config_dir() const { return roaming_client_home() / "config"; }
  std::filesystem::path data_dir() const { return roaming_client_home() / "data"; }
  std::filesystem::path logs_dir() const { return data_dir() / "logs"; }
  std::filesystem::path cache_dir() const { return local_client_home() / "cache"; }
  std::filesystem::path tmp_dir() const { return cache_dir() / "tmp"; }
  std::filesystem::path runtimes_dir() const { return cache_dir() / "runtimes"; }
  std::filesystem::path state_dir() const { return cache_dir() / "state"; }

  // Everything the launcher logged so far, its daily files one after the other; empty without a log folder.
  std::string log_text() const;

  // Further changes for one test, also undone at scope end.
  void set_env(const std::string& name, const std::string& value);
  void unset_env(const std::string& name);

 private:
  void remember(const std::string& name);

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // first value seen
};

}  // namespace quillon::testing
