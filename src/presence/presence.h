#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/client_home.h"
#include "common/outcome.h"
#include "presence/ipc_client.h"

// The player's Discord status: idle in the launcher, downloading or playing an instance. Every update runs
// on a thread of its own that nobody waits for (tracked work, which the end of the launcher stops); the
// feature is off unless QUILLON_DISCORD_CLIENT_ID holds an application id. Nothing here writes to the
// launcher log or to standard error.
namespace quillon::presence {

inline constexpr std::string_view kPresenceLocked = "discord rpc bloqueado";

// The instance name with its white space collapsed to single blanks, "instancia" when nothing is left,
// cut to its first 96 characters (scalar values).
std::string normalize_presence_name(std::string_view instance_name);

// The activity Discord is sent: name and type always; details with a text; the small image and its text
// only with a text and a profile name that is not blank.
nlohmann::json presence_activity(const std::optional<std::string>& text,
                                 const std::optional<std::string>& profile_name);

// A connected client for the application id, or why not.
Outcome<DiscordIpcClient> connect_presence_client(const std::string& client_id);

// Applies one update (at most two connection attempts and two sends). Nothing, or "discord rpc bloqueado".
// The profile id is carried along and not used.
std::optional<std::string> discord_presence_worker(std::optional<std::string> text,
                                                   std::optional<std::string> profile_name,
                                                   std::optional<std::string> profile_id);

// Starts one thread that runs the worker and returns at once; when no thread can be made, or the launcher
// is ending, the update is dropped.
void spawn_presence_update(std::optional<std::string> text, std::optional<std::string> profile_name,
                           std::optional<std::string> profile_id);

// The launcher (idle) state, for the start-up and for when the game has exited.
void reset_presence_to_launcher();

// Tests only: how many workers are still running, how many connections were attempted since start, and the
// client slot emptied (closing any connection).
int running_presence_workers();
long presence_connection_attempts();
void reset_presence_slot_for_tests();
void poison_presence_slot_for_tests();

}  // namespace quillon::presence
