#pragma once

#include <atomic>
#include <memory>
#include <string>

// Tells the community back-end that the player is in a game while a launched game runs, and that the
// player is back in the launcher once it has ended.
namespace quillon::social {

struct HeartbeatInputs {
  std::string backend_url;
  std::string provider;  // "microsoft" or "discord"
  std::string client_id;
  std::string instance_uuid;
  std::string instance_name;
};

inline constexpr int kHeartbeatSteps = 25;  // one-second steps between two heartbeats

// The heartbeat loop on the calling thread: "playing" heartbeats every 25 one-second steps until `stop`
// is set, then one "launcher" heartbeat. Outcomes are dropped. Returns when done (or when the calling
// operation is discarded).
void run_presence_heartbeat(const HeartbeatInputs& inputs, const std::atomic<bool>& stop);

// Starts run_presence_heartbeat as a task nobody waits for (tracked work of the program, which the end of
// the launcher stops); nothing (false) for a blank back-end URL or once the launcher is ending. The launch
// calls it once the game has started; its exit watcher sets `stop`.
bool start_presence_heartbeat(std::string backend_url, std::string provider, std::string client_id,
                              std::string instance_uuid, std::string instance_name,
                              std::shared_ptr<std::atomic<bool>> stop);

}  // namespace quillon::social
