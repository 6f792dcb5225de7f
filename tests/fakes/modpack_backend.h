#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/http_fake.h"

// The community back-end of the modpack sync on loopback: the published version and the manifest of an
// installation, the CurseForge lookup and the files under "/files/". Downloads are logged with the largest
// number of them that were in flight at once; a gate can hold them until a number are in flight together.
namespace quillon::testing {

class FakeModpackBackend {
 public:
  FakeModpackBackend() = default;

  std::string base_url() const { return server_.base_url(); }
  FakeHttpServer& server() { return server_; }

  // GET /v1/instances/{id}/version and the manifest at `manifest_path`, both JSON.
  void serve_version(const std::string& installation_id, std::string body) {
    server_.on("GET", "/v1/instances/" + installation_id + "/version", ScriptedResponse{.body = std::move(body)});
  }
  void serve_manifest(const std::string& manifest_path, std::string body) {
    server_.on("GET", manifest_path, ScriptedResponse{.body = std::move(body)});
  }

  // The answer of GET /v1/curseforge/files/{project}/{file}.
  void serve_curseforge(std::uint64_t project, std::uint64_t file, ScriptedResponse reply) {
    server_.on("GET", "/v1/curseforge/files/" + std::to_string(project) + "/" + std::to_string(file),
               std::move(reply));
  }

  // Serves `bytes` at "/files/{name}", open-ended ranges answered with 206; gives the full address.
  std::string add_file(const std::string& name, std::string bytes) {
    const std::string path = "/files/" + name;
    server_.on("GET", path, [this, bytes = std::move(bytes)](const RecordedRequest&) {
      enter();
      ScriptedResponse reply{.body = bytes, .content_type = "application/octet-stream", .honour_range = true};
      leave();
      return reply;
    });
    return base_url() + path;
  }

  // From now on every download waits (at most `bound`) until `count` downloads are in flight together; once
  // that happened the gate stays open.
  void hold_until_in_flight(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::lock_guard lock(mutex_);
    gate_ = count;
    gate_bound_ = bound;
  }

  // Requests under "/files/", in arrival order.
  std::vector<std::string> downloads() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& r : server_.requests()) {
      if (r.path.rfind("/files/", 0) == 0) paths.push_back(r.path);
    }
    return paths;
  }
  std::size_t max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }

 private:
  void enter() {
    std::unique_lock lock(mutex_);
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
    if (gate_ > 0 && in_flight_ >= gate_) gate_open_ = true;
    cv_.notify_all();
    if (gate_ > 0) cv_.wait_for(lock, gate_bound_, [this] { return gate_open_; });
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --in_flight_;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
  std::size_t gate_ = 0;
  bool gate_open_ = false;
  std::chrono::milliseconds gate_bound_{0};
  FakeHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace quillon::testing
