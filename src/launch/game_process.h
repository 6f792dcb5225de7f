#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "launch/argument_file.h"
#include "platform/process.h"

// The game's process and what the launch does around its start: the process itself (Java with the single
// argument "@{argument file}", in the game folder, its output into the launch log), the graphics preference
// of the Java executable, and the name and the outdated copies of the engine jar in the game's "mods"
// folder. The process gets what every child of the launcher gets (platform/process.h): no shell, no input,
// a session of its own, only the standard descriptors and the client environment.
namespace quillon::launch {

inline constexpr std::string_view kInvalidMotorVersionText = "version invalida para Motor Quillon";
inline constexpr std::string_view kMotorJarPrefix = "quillon_motor-";
inline constexpr std::string_view kMotorJarSuffix = ".jar";

// Linux has no per-program graphics adapter preference to set, so nothing is done and nothing logged.
void apply_gpu_preference(std::string_view java_path);

// folder / "quillon_motor-{version}.jar". The version must be non-empty ASCII letters, digits, "-", "."
// and "_" only (so it can never leave the folder); otherwise "version invalida para Motor Quillon".
Outcome<std::filesystem::path> motor_artifact_name(const std::filesystem::path& folder, std::string_view version);

// Deletes the engine jars of other versions: every entry named "quillon_motor-*.jar" (at least 14
// characters) that is a regular file, except `current`. A missing folder is success; a folder that cannot
// be listed, or a jar that cannot be deleted, gives the system's text. A link is removed as a link, never
// followed.
std::optional<std::string> remove_stale_motor_jars(const std::filesystem::path& folder,
                                                   const std::optional<std::filesystem::path>& current);

// Starts the game: `java_path` with the single argument "@" + the argument file's path, in `game_dir`,
// standard output and standard error both onto `output_fd` (the launch log). The system's error when Java
// cannot be started.
platform::SpawnOutcome<platform::ChildProcess> start_game_process(std::string_view java_path, const ArgumentFile& file,
                                                                  const std::filesystem::path& game_dir, int output_fd);

}  // namespace quillon::launch
