/*
 * Names the engine jar and deletes its outdated copies from a folder, and starts Java with a
 * single argument-file parameter. The graphics preference is a no-op. The jar's name comes from an
 * allow-listed version, and the pruning compares entries against the path built from that name.
 */
#include "launch/game_process.h"

#include <system_error>

#include "common/os_error.h"

namespace quillon::launch {

namespace fs = std::filesystem;

void apply_gpu_preference(std::string_view /*java_path*/) {}

Outcome<fs::path> motor_artifact_name(const fs::path& folder, std::string_view version) {
  // ASCII allow-list with no "/" or "\", so "1.2-b" gives folder/"quillon_motor-1.2-b.jar" while
  // "../x" fails.
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  if (version.empty()) return Failed{std::string(kInvalidMotorVersionText)};
  for (const char c : version) {
    if (!allowed(c)) return Failed{std::string(kInvalidMotorVersionText)};
  }
  std::string name(kMotorJarPrefix);
  name += version;
  name += kMotorJarSuffix;
  return folder / name;
}

std::optional<std::string> remove_stale_motor_jars(const fs::path& folder, const std::optional<fs::path>& current) {
  std::error_code error;
  (void)fs::status(folder, error);
  if (error) return std::nullopt;  // no folder: nothing to remove
  fs::directory_iterator entry(folder, error);
  for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(kMotorJarPrefix) || !name.ends_with(kMotorJarSuffix)) continue;
    std::error_code kind_error;
    // status() follows links, so a link to a regular file passes here and the link itself is then
    // removed.
    if (!fs::is_regular_file(entry->status(kind_error))) continue;
    if (current && entry->path() == *current) continue;
    // remove() unlinks the entry itself: a link goes, whatever it points at stays.
    std::error_code removal;
    // A false result with no error means the entry was already gone. The first real failure ends
    // the scan.
    if (!fs::remove(entry->path(), removal) && removal) return os_error_text(removal);
  }
  // An error from listing or advancing, once the loop has ended.
  if (error) return os_error_text(error);
  return std::nullopt;
}

platform::SpawnOutcome<platform::ChildProcess> start_game_process(std::string_view java_path, const ArgumentFile& file,
                                                                  const fs::path& game_dir, int output_fd) {
  platform::ChildCommand command = platform::hidden_command(fs::path(java_path));
  std::string argument = "@";
  argument += file.path.string();
  command.arguments = {argument};
  command.working_dir = game_dir;
  // Both streams share one descriptor, so their lines interleave in the launch log in the order
  // they are written.
  command.out = platform::ChildOutput::to_descriptor(output_fd);
  command.err = platform::ChildOutput::to_descriptor(output_fd);
  return platform::spawn_child(command);
}

}  // namespace quillon::launch
