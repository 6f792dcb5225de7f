/*
 * Waits for a launched game to end and reports that end, and holds the helpers this needs.
 * start_exit_watcher moves the watch onto a tracked thread, or runs it on the caller's own thread
 * under the program's stop. watch_game_process waits on the child and times the run. When the exit
 * is not a success it looks for the newest crash report. It then writes a log line, appends a
 * summary to the launch log and sets the shared stop flag. After that it emits the exited event
 * (JSON from serialize_exited_payload), resets the presence and shows and focuses the window.
 * read_last_log_lines reads a log's tail.
 */
#include "launch/exit_watcher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/launcher_log.h"
#include "common/unicode.h"
#include "json/writer.h"
#include "runtime/cancel.h"
#include "runtime/shutdown.h"

namespace quillon::launch {

namespace {

// Turns an errno value into the system's message text.
std::string system_text(int error_number) { return std::system_category().message(error_number); }

// One write of the whole line, repeated when interrupted; false when it fails or accepts nothing.
bool write_all(int fd, std::string_view text) {
  // A partial write drops the bytes already accepted and loops for the rest; a zero-byte write
  // counts as failure so the loop cannot spin forever.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Keys are written in alphabetical order, and an empty optional becomes JSON null, e.g. no exit
// code gives "exit_code":null.
std::string serialize_exited_payload(const MinecraftExitedPayload& payload) {
  std::string out;
  quillon::json::Writer w(out);
  w.begin_object();
  w.key("crash_report");
  if (payload.crash_report) w.string(*payload.crash_report); else w.null();
  w.key("elapsed_ms");
  w.unsigned_int(payload.elapsed_ms);
  w.key("exit_code");
  if (payload.exit_code) w.signed_int(*payload.exit_code); else w.null();
  w.key("instance_uuid");
  w.string(payload.instance_uuid);
  w.key("log_path");
  w.string(payload.log_path);
  w.key("modpack_id");
  w.string(payload.modpack_id);
  w.key("pid");
  w.unsigned_int(payload.pid);
  w.key("success");
  w.boolean(payload.success);
  w.end_object();
  return out;
}

std::optional<std::string> append_process_summary(const std::filesystem::path& launch_log,
                                                  std::optional<std::int32_t> exit_code, bool success,
                                                  std::uint64_t elapsed_ms,
                                                  const std::optional<std::filesystem::path>& crash_report) {
  // O_APPEND puts the block after whatever the game has already written; the file is created with
  // mode 0600 when absent. The results of write_all are ignored, so one failed line does not stop
  // the later ones.
  const int fd = ::open(launch_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return system_text(errno);
  write_all(fd, std::string(kSummaryHeadLine) + "\n");
  // An absent code is written as "Exit code: unavailable".
  write_all(fd, fmt::format("Exit code: {}\n", exit_code ? std::to_string(*exit_code) : "unavailable"));
  write_all(fd, fmt::format("Successful exit: {}\n", success ? "true" : "false"));
  write_all(fd, fmt::format("Runtime: {} ms\n", elapsed_ms));
  if (crash_report) write_all(fd, fmt::format("Crash report: {}\n", crash_report->string()));
  ::close(fd);
  return std::nullopt;
}

std::optional<std::filesystem::path> find_newest_crash_report(const std::filesystem::path& game_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(game_dir / "crash-reports", ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time{};
  // An iteration error ends the scan but keeps the best entry found so far.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".txt") continue;
    std::error_code time_error;
    const auto time = it->last_write_time(time_error);
    if (time_error) continue;
    // The >= makes a later entry with an equal time replace the earlier one; entries whose time
    // cannot be read are skipped.
    if (!newest || time >= newest_time) {
      newest = path;
      newest_time = time;
    }
  }
  return newest;
}

Outcome<std::string> read_last_log_lines(const std::filesystem::path& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed{system_text(errno)};
  std::string text;
  char buffer[16384];
  // The whole file is read into memory before any line is picked; an interrupted read is retried.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return Failed{system_text(error)};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return Failed{"stream did not contain valid UTF-8"};

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  // Stopping once the rest is empty means a final line feed adds no empty line, while empty lines
  // in the middle stay. A "\r" is stripped only before a line feed, e.g. "a\r\nb\n" gives "a","b".
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::string_view> taken;
  // Lines are taken from the end, skipping "Args:" lines, until count are held; a count of 0 gives
  // an empty string.
  for (auto it = lines.rbegin(); it != lines.rend() && taken.size() < count; ++it) {
    if (it->starts_with("Args:")) continue;
    taken.push_back(*it);
  }
  std::string joined;
  // Walking the taken lines backwards restores file order, e.g. "x","Args: -y","z" with count 2
  // gives "x | z".
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (it != taken.rbegin()) joined += " | ";
    joined += *it;
  }
  return joined;
}

void watch_game_process(GameProcessWatch watch) {
  // Only the end of the launcher stops the wait (the program's stop): the game then runs on, unwatched, and
  // nothing of the game's end is reported.
  platform::ExitStatus status;
  try {
    // The wait throws OperationDiscarded when the current context is stopped; let_go then gives
    // the child up without ending it.
    status = watch.process.wait();
  } catch (const runtime::OperationDiscarded&) {
    watch.process.let_go();
    return;
  }
  const auto elapsed = std::chrono::steady_clock::now() - watch.started_at;
  const auto elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  // A lost status (the child reaped elsewhere) is a failed wait.
  const bool waited = !(status.code == -1 && !status.signal);
  std::optional<std::int32_t> exit_code;
  std::string status_text;
  if (waited) {
    exit_code = status.code;
    status_text = platform::exit_status_text(status.code);
  } else {
    status_text = "wait error: " + system_text(ECHILD);
  }
  const bool success = waited && *exit_code == 0;
  std::optional<std::filesystem::path> crash;
  // Crash reports are only looked for when the exit is not a success.
  if (!success) crash = find_newest_crash_report(watch.game_dir);

  (void)write_log_line(success ? kLogInfo : kLogError, kLogTargetMinecraft, "process_exited",
                       fmt::format("instance={} pid={} exit_code={} success={} elapsed_ms={} status={} "
                                   "crash_report={} launch_log={}",
                                   watch.instance_uuid, watch.pid,
                                   exit_code ? std::to_string(*exit_code) : "none", success ? "true" : "false",
                                   elapsed_ms, status_text, crash ? crash->string() : "none",
                                   watch.launch_log.string()));
  (void)append_process_summary(watch.launch_log, exit_code, success, elapsed_ms, crash);
  // The flag is set only after the log line and the summary are written.
  if (watch.stop_flag) watch.stop_flag->store(true);

  MinecraftExitedPayload payload;
  if (crash) payload.crash_report = crash->string();
  payload.elapsed_ms = elapsed_ms;
  payload.exit_code = exit_code;
  payload.instance_uuid = watch.instance_uuid;
  payload.log_path = watch.launch_log.string();
  payload.modpack_id = watch.installation_id;
  payload.pid = watch.pid;
  payload.success = success;
  // Each window callback is checked first because any of them may be empty.
  if (watch.window.emit) watch.window.emit(std::string(kMinecraftExitedEvent), serialize_exited_payload(payload));
  if (watch.reset_presence) watch.reset_presence();
  if (watch.window.show) watch.window.show();
  if (watch.window.focus) watch.window.focus();
}

bool start_exit_watcher(GameProcessWatch watch) {
  // The watch is moved into the thread only once it runs, so a refused thread still leaves it here.
  auto held = std::make_shared<GameProcessWatch>(std::move(watch));
  runtime::WorkTracker& work = runtime::background_work();
  // The lambda holds a copy of the shared pointer, so the watch lives until the thread takes it.
  if (work.start_thread([held] { watch_game_process(std::move(*held)); })) return true;
  // Under the program's stop, so that a launcher that is ending lets the game go at once.
  runtime::ScopedContext scope(runtime::Context{work.stop_token(), runtime::current_context().sleeper});
  watch_game_process(std::move(*held));
  // The caller was blocked here until the game ended.
  return false;
}

}  // namespace quillon::launch
