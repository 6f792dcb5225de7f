#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "platform/process.h"

// What happens once a launched game has survived its first second: a plain thread of its own waits for the
// game's end, then logs it, appends a summary to the launch log, stops the presence heartbeat, tells the
// interface ("minecraft-exited"), puts the Discord presence back to the launcher and shows the window again.
// When the launcher ends first, the wait ends and the game runs on. Also the two readers the launch uses when
// the game ends within its first second.
namespace quillon::launch {

inline constexpr std::string_view kMinecraftExitedEvent = "minecraft-exited";
inline constexpr std::string_view kSummaryHeadLine = "---- Launcher process summary ----";

// The launcher window and the interface, as the launch and its watcher see them. Every member may be empty
// (no window); calls come from any thread.
struct GameWindow {
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
  std::function<void()> hide;
  std::function<void()> show;
  std::function<void()> focus;
};

// The running game, handed whole from the launch to the watcher thread.
struct GameProcessWatch {
  platform::ChildProcess process;
  std::chrono::steady_clock::time_point started_at;
  std::filesystem::path game_dir;
  std::filesystem::path launch_log;
  std::string instance_uuid;
  std::uint32_t pid = 0;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  GameWindow window;
  std::string installation_id;
  std::function<void()> reset_presence;  // empty: nothing
};

// The payload of "minecraft-exited": a JSON object with its eight keys in byte order.
struct MinecraftExitedPayload {
  std::optional<std::string> crash_report;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::int32_t> exit_code;
  std::string instance_uuid;
  std::string log_path;
  std::string modpack_id;
  std::uint32_t pid = 0;
  bool success = false;
};
std::string serialize_exited_payload(const MinecraftExitedPayload& payload);

// Waits (without a time limit) for the game's end and finishes the launch. Never fails: every step's
// failure is ignored and the next one runs. When the calling operation is stopped (the launcher is ending)
// the game is let go, still running, and nothing more is done.
void watch_game_process(GameProcessWatch watch);

// Starts watch_game_process on a plain thread of its own, tracked work of the program (the end of the
// launcher stops it). False when no thread could be made or the launcher is ending: the watch is then run
// here, so the game never goes unwatched while the launcher lives.
bool start_exit_watcher(GameProcessWatch watch);

// Appends the summary block to the launch log, right where the game's output ends. The open error, else
// nothing (a failed line is skipped and the next one still written).
std::optional<std::string> append_process_summary(const std::filesystem::path& launch_log,
                                                  std::optional<std::int32_t> exit_code, bool success,
                                                  std::uint64_t elapsed_ms,
                                                  const std::optional<std::filesystem::path>& crash_report);

// The newest "*.txt" (extension compared exactly) in game_dir/"crash-reports" by modification time; among
// equal times the later one in listing order. None when the folder cannot be listed or holds none.
std::optional<std::filesystem::path> find_newest_crash_report(const std::filesystem::path& game_dir);

// The last `count` lines of a UTF-8 text file that do not begin with "Args:", in file order, joined by
// " | " (a carriage return before a line feed dropped). The system's text, or the UTF-8 error.
Outcome<std::string> read_last_log_lines(const std::filesystem::path& path, std::size_t count);

}  // namespace quillon::launch
