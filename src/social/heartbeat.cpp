#include "social/heartbeat.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/shutdown.h"
#include "runtime/sleep.h"
#include "social/social.h"

namespace quillon::social {

namespace {

constexpr std::string_view kHeartbeatPath = "/v1/social/presence/heartbeat";

void send_heartbeat(const HeartbeatInputs& inputs, nlohmann::json body) {
  // The outcome is dropped: a failed heartbeat changes nothing for the game.
  (void)send_social_request(inputs.backend_url, inputs.provider, inputs.client_id, "POST", kHeartbeatPath, body);
}

}  // namespace

void run_presence_heartbeat(const HeartbeatInputs& inputs, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    send_heartbeat(inputs, nlohmann::json{{"instance_name", inputs.instance_name},
                                          {"instance_uuid", inputs.instance_uuid},
                                          {"status", "playing"}});
    bool stopped = false;
    for (int step = 0; step < kHeartbeatSteps; ++step) {
      if (stop.load()) {
        stopped = true;
        break;
      }
      runtime::sleep_for(std::chrono::seconds(1));
    }
    if (stopped) break;
  }
  send_heartbeat(inputs,
                 nlohmann::json{{"instance_name", nullptr}, {"instance_uuid", nullptr}, {"status", "launcher"}});
}

bool start_presence_heartbeat(std::string backend_url, std::string provider, std::string client_id,
                              std::string instance_uuid, std::string instance_name,
                              std::shared_ptr<std::atomic<bool>> stop) {
  if (backend_url.find_first_not_of(" \t\n\r\f\v") == std::string::npos) return false;
  HeartbeatInputs inputs{std::move(backend_url), std::move(provider), std::move(client_id), std::move(instance_uuid),
                         std::move(instance_name)};
  // Nobody waits for the task; it keeps the flag alive until it ends. It is tracked work: the end of the
  // launcher stops it at its next wait (no "launcher" heartbeat then, as the game may still run).
  return runtime::background_work().post(runtime::task_pool(), [inputs = std::move(inputs), stop = std::move(stop)] {
    run_presence_heartbeat(inputs, *stop);
  });
}

}  // namespace quillon::social
