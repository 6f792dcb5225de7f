#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "instances/backend_requests.h"
#include "instances/manifest.h"
#include "instances/instance_types.h"
#include "java/detect.h"
#include "prepare/presets.h"
#include "launch/exit_watcher.h"
#include "net/http_client.h"

// The game launch: turns an installation the preparation made ready into a running, watched game. In
// order: pack content, option presets, manifest, engine jar, game session, command line, natives, launch
// log head, the start of Java with its output into that log, the check one second later that it still
// runs, heartbeat, hidden window and the exit watcher (exit_watcher.h).
//
// The launch runs as an attempt of the download control's frame. Just before Java starts the attempt is
// committed: from then on a pause or cancel of the player no longer discards it, so a started game always
// gets its one-second check, its argument file is always removed and it always gets its watcher, and a
// resume never starts a second game. Refused (the frame had already discarded it), no game is started.
namespace quillon::launch {

inline constexpr std::string_view kUuidRequiredText = "instance uuid requerido";
inline constexpr std::string_view kMotorMissingText = "el manifest activa Motor Quillon pero no incluye su artefacto";
inline constexpr std::string_view kMotorShaInvalidText = "SHA-256 invalido para Motor Quillon";
inline constexpr std::string_view kMotorDownloadText = "no se pudo descargar Motor Quillon: {}";
inline constexpr std::string_view kMotorReadText = "no se pudo leer Motor Quillon: {}";
inline constexpr std::string_view kMotorDownloadedShaText = "SHA-256 invalido para Motor Quillon descargado";
inline constexpr std::string_view kJavaStartText = "no se pudo iniciar Java: {}";
inline constexpr std::string_view kEarlyExitText = "Minecraft se cerro al iniciar ({}). Log: {}{}{}";
inline constexpr std::string_view kOfflineNamespace = "qzn-offline-profile-v1";
// The engine jar is downloaded whole into memory; no published jar comes near this.
inline constexpr std::uint64_t kMaxMotorJarBytes = 256ull << 20;
inline constexpr std::size_t kEarlyExitLogLines = 18;

struct LaunchInputs {
  std::string instance_uuid;  // used unchanged
  std::string instance_name;
  std::string client_id;
  std::string java_path;
  std::optional<std::string> backend_url;
  std::uint32_t memory_mb = 0;
  std::optional<instances::InstanceEdition> edition;
};

struct LaunchResult {
  std::string instance_uuid;
  std::optional<std::uint32_t> pid;
  std::string java_path;
  std::string main_class;
};
// Compact JSON: instance_uuid, pid (null when absent), java_path, main_class.
std::string serialize_launch_result(const LaunchResult& result);

// Who plays: the four texts the command line takes.
struct PlayerSession {
  std::string access_token;
  std::string profile_id;
  std::string player_name;
  std::string user_type;  // "msa" or "legacy"
};

// The offline player id of a Discord profile: the first 16 bytes of SHA-256("qzn-offline-profile-v1" + id)
// as 32 lower-case hex digits.
std::string offline_profile_id(std::string_view profile_id);

// The Microsoft session (cached while valid for more than five minutes, else renewed); when that fails, the
// stored Discord profile with token "0" and user type "legacy"; without one, the Microsoft failure.
Outcome<PlayerSession> launch_session(std::string_view client_id, const Clock& clock);

// The memory for the command line: the larger of the asked value and the manifest's minimum (at least 5120
// for the Cobble installations), then at least 1024.
std::uint32_t effective_memory_mb(std::string_view installation_id, std::uint32_t memory_mb,
                                  std::optional<std::uint32_t> min_ram_mb);

// Keeps the engine jar of the mods folder current: wanted for the light edition with the engine enabled
// (checked, else downloaded once into ".quillon_motor-{version}.download" and checked before it replaces
// the jar); otherwise every engine jar there is removed.
std::optional<std::string> sync_motor_artifact(const std::filesystem::path& mods_dir, bool wanted,
                                               const std::optional<instances::MotorQuillonManifest>& motor,
                                               const net::ClientOptions& client = {});

// Places the launch's neighbours reach through. The pack content step brings the installation's packwiz
// content up to date (its progress through the window's events) and answers the launch's failure text.
struct LaunchHooks {
  std::function<std::optional<std::string>(const GameWindow& window, const std::string& installation_id,
                                           const std::string& instance_uuid,
                                           const std::optional<std::string>& backend_url)>
      pack_content;
  std::function<void(std::string backend_url, std::string provider, std::string client_id,
                     std::string instance_uuid, std::string instance_name,
                     std::shared_ptr<std::atomic<bool>> stop)>
      start_heartbeat;
  std::function<void()> reset_presence;
};
// The hooks of a real launch: the packwiz run, the social heartbeat and the Discord presence.
LaunchHooks default_launch_hooks();

struct LaunchSettings {
  LaunchHooks hooks = default_launch_hooks();
  instances::BackendHttp backend{};
  net::ClientOptions client{};   // the engine jar download
  java::JavaSearch java{};
  const Clock* clock = nullptr;  // the system clock when null
  // The modpack's local state as the performance preset reads it (the modpack module's reader in the
  // launcher), so that untouched modpack shader settings are switched off on the Play path too.
  prepare::ModpackStateReader preset_state_reader = prepare::no_modpack_state;
};

// Asked just before Java starts; false (the operation was discarded) starts nothing.
using CommitLaunch = std::function<bool()>;

// The launch, in the order above, the first failing step's text answered. Before anything else the launch
// folders no launch of this process holds are swept (sweep_stale_sessions). The launch log is the
// instance's "logs/latest.log", created 0600 and truncated, with its head lines (the access token only ever
// redacted there) before the game's output. A game that has ended by the one-second check answers
// kEarlyExitText with the last kEarlyExitLogLines lines of that log; a failed "process_started" log line
// after that changes nothing.
Outcome<LaunchResult> run_game_launch(const GameWindow& window, const LaunchInputs& inputs,
                                      const CommitLaunch& commit, const LaunchSettings& settings = {});

}  // namespace quillon::launch
