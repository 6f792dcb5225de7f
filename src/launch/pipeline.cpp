/*
 * Turns a prepared installation into a running, watched game: run_game_launch walks the numbered
 * steps, and the first step that fails ends it with its text. The helpers here compute the pieces
 * it needs: the memory, the player session, the engine jar in the mods folder and the JSON result.
 * LaunchSettings.hooks lets the pack content, heartbeat and presence steps be replaced, and
 * default_launch_hooks wires in the real modules. The commit callback divides the function: a
 * failure before it leaves no process behind, while after it the started process is either
 * reported as an early exit or handed to start_exit_watcher. One log descriptor receives both the
 * head lines and the game's own output.
 */
#include "launch/pipeline.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <system_error>
#include <unistd.h>

#include "auth/discord_records.h"
#include "auth/usable_session.h"
#include "common/launcher_log.h"
#include "common/unicode.h"
#include "files/beneath.h"
#include "files/checksum.h"
#include "files/verify_sha256.h"
#include "instances/installation_id.h"
#include "instances/local_db.h"
#include "instances/managed_marker.h"
#include "instances/manifest_source.h"
#include "json/writer.h"
#include "launch/argument_file.h"
#include "launch/command_line.h"
#include "launch/game_process.h"
#include "launch/natives.h"
#include "net/status.h"
#include "packwiz/launch_step.h"
#include "platform/process.h"
#include "prepare/presets.h"
#include "presence/presence.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "social/heartbeat.h"

namespace quillon::launch {

namespace fs = std::filesystem;

namespace {

// Turns an errno value into the system's message, for raw POSIX calls that report no
// std::error_code.
std::string system_error_text(int error_number) { return std::system_category().message(error_number); }

// The launch log's descriptor, closed on every way out of the launch; the game keeps its own copies.
class LogFile {
 public:
  // A negative fd (a failed open) is accepted and never closed, which lets the caller test fd()
  // right after construction.
  explicit LogFile(int fd) : fd_(fd) {}
  ~LogFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// write may write only part of the buffer, so the loop continues from the rest. EINTR is retried,
// and a zero-byte write is reported as a failure so that the loop cannot spin forever. This helper
// also writes the whole engine jar body, not just log lines.
std::optional<std::string> write_line(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error_text(errno);
    if (n == 0) return std::string("failed to write whole buffer");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

Outcome<fs::path> instance_folder(const std::string& installation_id) {
  DirResult dir = instances::instance_directory(installation_id);
  if (!dir.ok()) return Failed{std::move(dir.error)};
  return *dir.path;
}

// create_directories succeeds when the folder already exists; only the error_code reports a
// failure.
std::optional<std::string> create_folders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// Single spaces between items, with no leading or trailing space: {"a", "b"} gives "a b".
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

}  // namespace

// The keys always come in the same order, and pid is written as JSON null when it is absent.
std::string serialize_launch_result(const LaunchResult& result) {
  std::string out;
  quillon::json::Writer w(out);
  w.begin_object();
  w.key("instance_uuid");
  w.string(result.instance_uuid);
  w.key("pid");
  if (result.pid) w.unsigned_int(*result.pid); else w.null();
  w.key("java_path");
  w.string(result.java_path);
  w.key("main_class");
  w.string(result.main_class);
  w.end_object();
  return out;
}

// The namespace and the id are joined with no separator; of the 64 hex digits of the digest only
// the first 32 are kept, so the same Discord id always maps to the same offline id.
std::string offline_profile_id(std::string_view profile_id) {
  std::string message(kOfflineNamespace);
  message.append(profile_id);
  return files::sha256_hex(message).substr(0, 32);
}

Outcome<PlayerSession> launch_session(std::string_view client_id, const Clock& clock) {
  auto microsoft = auth::valid_minecraft_session(client_id, clock);
  if (microsoft.ok()) {
    return PlayerSession{microsoft->access_token, microsoft->profile.id, microsoft->profile.name, "msa"};
  }
  auto discord = auth::read_stored_discord_profile();
  // When the Discord fallback also fails, the Microsoft failure is what the caller sees.
  if (!discord.ok()) return Failed{microsoft.error()};
  return PlayerSession{"0", offline_profile_id(discord->id), discord->name, "legacy"};
}

// Example: "quillon-cobble" asked for 4096 with no manifest minimum raises the minimum to 5120, so
// the result is 5120. Any other installation asked for 0 with no minimum gives 0, which is below
// 1025 and becomes 1024. Every value from 0 to 1024 ends as 1024.
std::uint32_t effective_memory_mb(std::string_view installation_id, std::uint32_t memory_mb,
                                  std::optional<std::uint32_t> min_ram_mb) {
  if (installation_id == "quillon-cobble" || installation_id == "quillon-cobble-light") {
    min_ram_mb = std::max<std::uint32_t>(min_ram_mb.value_or(0), 5120);
  }
  const std::uint32_t value = min_ram_mb ? std::max(memory_mb, *min_ram_mb) : memory_mb;
  return value < 1025 ? 1024 : value;
}

std::optional<std::string> sync_motor_artifact(const fs::path& mods_dir, bool wanted,
                                               const std::optional<instances::MotorQuillonManifest>& motor,
                                               const net::ClientOptions& client) {
  // Not wanted: every engine jar is removed (nullopt keeps none), and the answer is that removal's
  // text or nothing.
  if (!wanted) return remove_stale_motor_jars(mods_dir, std::nullopt);
  if (!motor) return std::string(kMotorMissingText);
  // The digest and the jar's name, taken again after the download as before it.
  const auto target = [&]() -> Outcome<std::pair<std::string, fs::path>> {
    auto digest = files::normalize_sha256(motor->sha256);
    if (!digest) return Failed{std::string(kMotorShaInvalidText)};
    auto jar = motor_artifact_name(mods_dir, motor->version);
    if (!jar.ok()) return std::move(jar).take_failure();
    // "mods" may be a folder the player linked, shared between instances: the jar goes where it leads, and a
    // link that leads nowhere is named rather than answered with the system's "File exists".
    auto mods = files::open_folder_beneath(mods_dir.parent_path(), mods_dir.filename().string(), true,
                                           mods_dir.filename().string(), files::Links::follow);
    // Opening "mods" beneath its parent also creates it when absent (the true argument), so the
    // jar path and the temporary path after the download point into an existing folder.
    if (!mods.ok()) return std::move(mods).take_failure();
    // The expected value carries the "sha256:" prefix, the same form that both verify_sha256 calls
    // below receive.
    return std::pair{"sha256:" + *digest, *jar};
  };
  auto before = target();
  if (!before.ok()) return before.error();
  {
    const auto& [expected, jar] = *before;
    std::error_code ec;
    // symlink_status counts a link as present even when it leads nowhere; a status error yields no
    // file type, so exists is false and the jar is downloaded.
    if (fs::exists(fs::symlink_status(jar, ec))) {
      auto matches = files::verify_sha256(jar.string(), expected);
      if (!matches.ok()) return matches.error();
      // A jar that already matches is kept, only the other engine jars are removed, and nothing is
      // downloaded; a jar that does not match falls through to the download.
      if (*matches) return remove_stale_motor_jars(mods_dir, jar);
    }
  }

  net::HttpClient http(client);
  net::Request request;
  request.url = std::string(trim_white_space(motor->url));
  // The whole body is held in memory, so the cap bounds memory use as well as the transfer.
  request.max_body_bytes = kMaxMotorJarBytes;
  request.speed_floor = http.new_step_floor();  // a download step of one transfer
  net::SendResult sent = http.send(request);
  if (!sent.ok()) {
    const auto& error = *sent.error;
    // A failure while reading the body, or an aborted transfer, uses the read text; every other
    // transport failure uses the download text.
    if (error.kind == net::TransportErrorKind::body || error.kind == net::TransportErrorKind::aborted) {
      return fmt::format(kMotorReadText, error.message);
    }
    return fmt::format(kMotorDownloadText, error.message);
  }
  if (!sent.response->success()) return fmt::format(kMotorDownloadText, sent.response->status_text());

  auto after = target();
  if (!after.ok()) return after.error();
  const auto& [expected, jar] = *after;
  // The temporary file sits in the same mods folder, so the final rename stays within one folder
  // and one filesystem.
  const fs::path temporary = mods_dir / fmt::format(".quillon_motor-{}.download", motor->version);
  {
    // O_TRUNC overwrites a temporary file left by an earlier attempt; O_NOFOLLOW refuses a link
    // placed at that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return system_error_text(errno);
    auto failure = write_line(fd, sent.response->body);
    // A close failure is reported only when the write itself succeeded, so the first error is
    // kept.
    if (::close(fd) != 0 && !failure) failure = system_error_text(errno);
    if (failure) return failure;
  }
  auto matches = files::verify_sha256(temporary.string(), expected);
  if (!matches.ok()) return matches.error();
  if (!*matches) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::string(kMotorDownloadedShaText);
  }
  // The old jars are removed before the rename; if the rename then fails, the engine jar of this
  // version is absent and the launch fails with the rename's text.
  if (auto failure = remove_stale_motor_jars(mods_dir, std::nullopt)) return failure;
  std::error_code ec;
  fs::rename(temporary, jar, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

LaunchHooks default_launch_hooks() {
  LaunchHooks hooks;
  hooks.pack_content = [](const GameWindow& window, const std::string& installation_id,
                          const std::string& instance_uuid, const std::optional<std::string>& backend_url) {
    // The hook's progress goes through window.emit, and the packwiz result is turned into a log
    // entry and the failure text in one place.
    const auto result = packwiz::launch_pack_content(window.emit, installation_id, backend_url);
    return packwiz::log_pack_content_result(instance_uuid, result);
  };
  hooks.start_heartbeat = [](std::string backend_url, std::string provider, std::string client_id,
                             std::string instance_uuid, std::string instance_name,
                             std::shared_ptr<std::atomic<bool>> stop) {
    social::start_presence_heartbeat(std::move(backend_url), std::move(provider), std::move(client_id),
                                     std::move(instance_uuid), std::move(instance_name), std::move(stop));
  };
  // Handed on to the exit watcher inside GameProcessWatch, which resets the presence when the game
  // ends.
  hooks.reset_presence = presence::reset_presence_to_launcher;
  return hooks;
}

Outcome<LaunchResult> run_game_launch(const GameWindow& window, const LaunchInputs& inputs,
                                      const CommitLaunch& commit, const LaunchSettings& settings) {
  const Clock& clock = settings.clock != nullptr ? *settings.clock : system_clock();
  const std::string& uuid = inputs.instance_uuid;
  // 1-2. The instance and its installation.
  if (trim_white_space(uuid).empty()) return Failed{std::string(kUuidRequiredText)};
  // The installation id is derived from the uuid and the optional edition; it keys the manifest,
  // the folders and the memory rule below.
  auto id = instances::installation_id(uuid, inputs.edition);
  if (!id.ok()) return std::move(id).take_failure();
  const std::string installation = *id;

  // A launcher that ended while a game started leaves its launch folder behind.
  sweep_stale_sessions();

  // 3. Pack content.
  if (settings.hooks.pack_content) {
    // An empty hook skips the step entirely; a returned text fails the launch before anything else
    // is touched.
    if (auto failure = settings.hooks.pack_content(window, installation, uuid, inputs.backend_url)) {
      return Failed{std::move(*failure)};
    }
  }

  // 4. Option presets, each on the game folder resolved afresh.
  if (auto failure = prepare::apply_option_steps(installation, settings.preset_state_reader, /*key_bindings=*/true)) {
    return Failed{std::move(*failure)};
  }

  // 5-6. Manifest and memory.
  instances::LocalDb db(instances::DataDirSource(&client_data_dir), clock);
  auto manifest =
      instances::read_instance_manifest(db, settings.backend, std::nullopt, installation, std::nullopt, std::nullopt);
  if (!manifest.ok()) return std::move(manifest).take_failure();
  const std::uint32_t memory = effective_memory_mb(installation, inputs.memory_mb, manifest->min_ram_mb);

  // 7-8. Folders and the engine jar.
  auto folder = instance_folder(installation);
  if (!folder.ok()) return std::move(folder).take_failure();
  const fs::path mods = *folder / "game" / "mods";
  // An edition given by the caller overrides the manifest's edition.
  const auto edition = inputs.edition ? inputs.edition : manifest->edition;
  // For any other edition, or with the engine disabled, sync_motor_artifact removes engine jars,
  // so a switch away from Light cleans the mods folder on the next launch.
  const bool motor_wanted = edition == instances::InstanceEdition::Light && manifest->motor_quillon_enabled;
  if (auto failure = sync_motor_artifact(mods, motor_wanted, manifest->motor_quillon, settings.client)) {
    return Failed{std::move(*failure)};
  }

  // 9. Who plays.
  auto session = launch_session(inputs.client_id, clock);
  if (!session.ok()) return std::move(session).take_failure();

  // 10-11. The command line, the game folder and the natives.
  LaunchRequest request{installation,          session->access_token, session->profile_id, session->player_name,
                        session->user_type,    inputs.java_path,      memory};
  auto built = build_launch_command(request, settings.java);
  if (!built.ok()) return std::move(built).take_failure();
  const LaunchCommand& command = *built;
  // Never created where the player's link at the game folder leads (a drive not plugged in is named).
  if (auto failure = files::ensure_game_folder(command.game_dir)) return Failed{std::move(*failure)};
  if (auto failure = instances::ensure_launcher_managed_marker(command.game_dir)) return Failed{std::move(*failure)};
  // The natives folder must exist before extract_natives, which opens it with O_DIRECTORY; the
  // files are extracted again on every launch, overwriting the earlier ones.
  if (auto failure = create_folders(command.natives_dir)) return Failed{std::move(*failure)};
  auto count = extract_natives(command.native_jars, command.natives_dir);
  if (!count.ok()) return std::move(count).take_failure();
  if (auto failure = check_lwjgl_extracted(command.natives_dir, *count)) return Failed{std::move(*failure)};

  // 12. The launch log and its head (the token only ever appears redacted there).
  auto log_folder = instance_folder(installation);
  if (!log_folder.ok()) return std::move(log_folder).take_failure();
  const fs::path launch_log = *log_folder / "logs" / "latest.log";
  if (auto failure = create_folders(launch_log.parent_path())) return Failed{std::move(*failure)};
  // O_TRUNC starts each launch with a fresh log. The head must be written before
  // start_game_process, because the game's output goes to this same descriptor after it.
  LogFile log(::open(launch_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (log.fd() < 0) return Failed{system_error_text(errno)};
  const std::string head[] = {
      "Quillon Launcher launch log",
      "Instance: " + uuid,
      "Minecraft: " + command.minecraft_version,
      "Loader: " + command.loader + " " + command.loader_version,
      fmt::format("Memory: {} MB", command.memory_mb),
      "Java: " + command.java_path,
      "Main class: " + command.main_class,
      "Game dir: " + command.game_dir.string(),
      "Natives dir: " + command.natives_dir.string(),
      fmt::format("Native files extracted: {}", *count),
      "Args: " + join(redact_launch_args(command.args, session->access_token)),
      "---- Minecraft output ----",
  };
  for (const auto& line : head) {
    // Each head line gets its own newline; a failed write stops the launch before Java starts.
    if (auto failure = write_line(log.fd(), line + "\n")) return Failed{std::move(*failure)};
  }

  // 13-15.
  if (auto failure = write_log_line(
          kLogInfo, kLogTargetMinecraft, "launch_requested",
          fmt::format("instance={} minecraft={} loader={} loader_version={} java={} memory_mb={} natives={} "
                      "launch_log={}",
                      uuid, command.minecraft_version, command.loader, command.loader_version, command.java_path,
                      command.memory_mb, *count, launch_log.string()))) {
    return Failed{std::move(*failure)};
  }
  apply_gpu_preference(command.java_path);
  auto written = write_launch_arguments_file(command.args);
  if (!written.ok()) return std::move(written).take_failure();
  // From here the argument file is held by the guard; it is removed explicitly below, once the
  // one-second check is over or the start has failed.
  ArgumentFileGuard argument_file(std::move(*written));

  // 16-17. From here on the attempt is no longer discarded: a started game is always checked and watched.
  if (commit && !commit()) throw runtime::OperationDiscarded();
  auto started = start_game_process(command.java_path, *argument_file.file(), command.game_dir, log.fd());
  if (!started.ok()) {
    // The argument file is removed before the failure is logged and returned, since no game will
    // ever read it.
    argument_file.remove();
    (void)write_log_line(kLogError, kLogTargetMinecraft, "spawn_failed",
                         fmt::format("instance={} error={}", uuid, started.error()));
    return Failed{fmt::format(kJavaStartText, started.error())};
  }
  platform::ChildProcess process = std::move(started).value();
  const auto started_at = std::chrono::steady_clock::now();

  // 18. The early-exit check. Not a wait point: a launcher that is ending still lets the game read its
  // argument file and hands it on (its watcher then lets it go), instead of killing it here.
  {
    runtime::ScopedContext unstoppable(runtime::Context{{}, runtime::current_context().sleeper});
    runtime::sleep_for(std::chrono::seconds(1));
  }
  // The argument file is removed after the one-second check whether or not the game is still
  // running; the game has had that second to read it.
  argument_file.remove();
  // try_wait does not block: a game still running gives nothing and the launch continues, while an
  // ended game turns into the early-exit failure.
  if (auto ended = process.try_wait()) {
    auto lines = read_last_log_lines(launch_log, kEarlyExitLogLines);
    auto crash = find_newest_crash_report(command.game_dir);
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_at).count();
    (void)write_log_line(kLogError, kLogTargetMinecraft, "early_exit",
                         fmt::format("instance={} exit_code={} elapsed_ms={} crash_report={} launch_log={}", uuid,
                                     ended->code, elapsed_ms, crash ? crash->string() : "none", launch_log.string()));
    // When the last lines cannot be read, they are treated as empty and the ". Ultimas lineas"
    // part is left out of the message.
    const std::string shown_lines = lines.ok() ? *lines : std::string();
    return Failed{fmt::format(kEarlyExitText, platform::exit_status_text(ended->code), launch_log.string(),
                              crash ? ". Crash report: " + crash->string() : "",
                              shown_lines.empty() ? "" : ". Ultimas lineas: " + shown_lines)};
  }

  // 19-21. The running game: heartbeat, hidden window, watcher.
  const auto pid = static_cast<std::uint32_t>(process.pid());
  // One stop flag is shared by the heartbeat and the watch, so the watcher can stop the heartbeat
  // when the game ends.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // A heartbeat starts only with a non-blank back-end URL and a hook set; without them the flag
  // still goes to the watcher.
  if (inputs.backend_url && !trim_white_space(*inputs.backend_url).empty() && settings.hooks.start_heartbeat) {
    // "msa" sessions report the "microsoft" provider; the other value launch_session produces,
    // "legacy", comes from the Discord fallback and reports "discord".
    const std::string provider = session->user_type == "msa" ? "microsoft" : "discord";
    settings.hooks.start_heartbeat(*inputs.backend_url, provider, inputs.client_id, uuid, inputs.instance_name,
                                   stop);
  }
  if (window.hide) window.hide();
  // The watch takes ownership of the process; from here only the watcher waits on it.
  GameProcessWatch watch{std::move(process), started_at, command.game_dir, launch_log, uuid, pid, stop, window,
                         installation, settings.hooks.reset_presence};
  start_exit_watcher(std::move(watch));

  // 22-23. The game runs and is watched: a failed log line changes nothing about that, so it is not an error.
  (void)write_log_line(kLogInfo, kLogTargetMinecraft, "process_started", fmt::format("instance={} pid={}", uuid, pid));
  // pid is always set on this path, so the JSON result carries a number here.
  return LaunchResult{uuid, pid, command.java_path, command.main_class};
}

}  // namespace quillon::launch
