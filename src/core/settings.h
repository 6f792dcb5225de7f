#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json/record.h"

namespace quillon::core {

// The player's launcher settings as the interface sends them. The core stores them and takes no behaviour
// from them.
struct LauncherSettings {
  std::string app_theme;
  std::string data_dir;
  std::string java_path;
  std::string backend_url;
  std::uint8_t max_parallel_downloads = 0;
  std::uint32_t memory_mb = 0;
  bool use_server_memory = false;
  bool auto_update = false;
  bool close_on_launch = false;
  std::string microsoft_client_id;

  bool operator==(const LauncherSettings&) const = default;
};

// The record's JSON form: ten required fields in this order, read from an object by key (unknown keys
// skipped) or from an array of the ten values; null is refused everywhere.
const json::Record<LauncherSettings>& json_record(json::Tag<LauncherSettings>);

// The settings file's text: the ten keys in field order, indented by two spaces, no final line break.
std::string launcher_settings_to_pretty_json(const LauncherSettings& settings);

// Writes "settings.json" into `config_dir` (replacing the file as a whole). Failure: the system's text.
std::optional<std::string> save_settings_file(const std::string& config_dir, const LauncherSettings& settings);

}  // namespace quillon::core
