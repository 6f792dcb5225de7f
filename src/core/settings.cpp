/*
 * Defines the JSON form of LauncherSettings and writes it out as the settings file. The record
 * lists the ten fields in struct order, and both the pretty text and the positional array form
 * follow that order. save_settings_file renders the text and replaces the file, answering the
 * system's error text on failure or nothing on success.
 */
#include "core/settings.h"

#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/os_error.h"

namespace quillon::core {

const json::Record<LauncherSettings>& json_record(json::Tag<LauncherSettings>) {
  // Renaming a key here changes both what the interface must send and the key written to the file.
  static const auto record = json::Record<LauncherSettings>("LauncherSettings")
                                 .field("app_theme", &LauncherSettings::app_theme)
                                 .field("data_dir", &LauncherSettings::data_dir)
                                 .field("java_path", &LauncherSettings::java_path)
                                 .field("backend_url", &LauncherSettings::backend_url)
                                 .field("max_parallel_downloads", &LauncherSettings::max_parallel_downloads)
                                 .field("memory_mb", &LauncherSettings::memory_mb)
                                 .field("use_server_memory", &LauncherSettings::use_server_memory)
                                 .field("auto_update", &LauncherSettings::auto_update)
                                 .field("close_on_launch", &LauncherSettings::close_on_launch)
                                 .field("microsoft_client_id", &LauncherSettings::microsoft_client_id);
  return record;
}

std::string launcher_settings_to_pretty_json(const LauncherSettings& settings) {
  return json::to_pretty(settings);
}

std::optional<std::string> save_settings_file(const std::string& config_dir, const LauncherSettings& settings) {
  const std::filesystem::path file = std::filesystem::path(config_dir) / "settings.json";
  std::error_code error;
  // The folder and its parents are made first because replace_file is told not to create it; a
  // folder that already exists leaves `error` clear.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return os_error_text(error);
  // The settings are no secret: the file keeps the usual mode. A failure is the system's own text.
  const auto failure = replace_file(file, launcher_settings_to_pretty_json(settings), {.mode = 0644, .create_folder = false});
  if (failure) return os_error_text(failure->error);
  return std::nullopt;
}

}  // namespace quillon::core
