#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/packwiz_host.h"
#include "packwiz/cache.h"
#include "packwiz/sync_run.h"

namespace quillon::packwiz::testing {

namespace fs = std::filesystem;

// One installation in a private client home whose pack address points at a FakePackwizHost.
class PackwizRunFixture {
 public:
  explicit PackwizRunFixture(std::string id = "quillon-cobble") : id_(std::move(id)) {
    home_.unset_env("QUILLON_MODPACKS_BASE_URL");
    home_.unset_env("PACKWIZ_BASE_URL");
    settings_.net.use_proxy_env = false;
    settings_.clock = &clock_;
  }

  const std::string& id() const { return id_; }
  quillon::testing::TempClientHome& home() { return home_; }
  quillon::testing::FakePackwizHost& host() { return host_; }
  quillon::testing::FakeClock& clock() { return clock_; }
  const PackwizRunSettings& settings() const { return settings_; }
  PackwizRunSettings& settings() { return settings_; }
  fs::path instance() const { return home_.data_dir() / "instances" / id_; }
  fs::path game() const { return instance() / "game"; }

  // Points the installation at the host's pack (http, or the "file://" form).
  void point_at_pack(bool local = false) {
    fs::create_directories(instance());
    std::ofstream(instance() / "packwiz.url") << (local ? host_.file_pack_url() : host_.pack_url());
  }

  void write_game_file(const std::string& relative, const std::string& bytes) {
    fs::create_directories((game() / relative).parent_path());
    std::ofstream(game() / relative, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::optional<std::string> game_file(const std::string& relative) const {
    if (!fs::is_regular_file(game() / relative)) return std::nullopt;
    return quillon::testing::read_file(game() / relative);
  }

  void write_cache(const std::string& index_hash, const std::vector<std::string>& managed) {
    PackwizCache cache{"Cobble", "0.9.0", index_hash, managed, "2025-01-01T00:00:00+00:00", kPackReading};
    fs::create_directories(game() / ".packwiz");
    std::ofstream(packwiz_cache_path(game()), std::ios::binary) << serialize_packwiz_cache(cache);
  }
  std::string cache_text() const { return quillon::testing::read_file(packwiz_cache_path(game())); }

  // Runs the sync, recording every event payload.
  Outcome<PackwizSyncOutcome> run(const std::optional<std::string>& backend = std::nullopt) {
    events_.clear();
    const PackwizEmit emit = [this](const std::string& event, const std::string& payload) {
      events_.push_back(event == kPackwizProgressEvent ? payload : "unexpected event " + event);
    };
    return run_packwiz_sync(emit, id_, backend, settings_);
  }
  const std::vector<std::string>& events() const { return events_; }

  // Every line of the launcher log so far.
  std::string log_text() const {
    std::string all;
    const fs::path logs = home_.logs_dir();
    if (!fs::exists(logs)) return all;
    for (const auto& file : fs::directory_iterator(logs)) all += quillon::testing::read_file(file.path());
    return all;
  }

 private:
  std::string id_;
  quillon::testing::TempClientHome home_;
  quillon::testing::FakePackwizHost host_;
  quillon::testing::FakeClock clock_;
  PackwizRunSettings settings_;
  std::vector<std::string> events_;
};

// Writes `bytes` to the file at `path`, its folders created.
inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry below `folder` (links not followed) by its path below the folder: its permissions and a small
// file's bytes (a large one's size only: nothing here reads a file a link may have made huge), a link's
// target, "folder" or "other". Two equal maps mean that nothing below the folder was created, removed, written or
// re-linked in between.
inline std::map<std::string, std::string> listing_by_path(const fs::path& folder) {
  quillon::testing::TreeListingOptions options;
  options.read_limit = 1024 * 1024;
  return quillon::testing::tree_by_path(folder, options);
}

// The payload the run must send, written out independently of the serializer.
inline std::string event(const std::string& id, const std::string& step, int current, int total, int percent,
                         const std::string& message, const std::optional<std::string>& file = std::nullopt) {
  return R"({"instance_uuid":")" + id + R"(","step":")" + step + R"(","current":)" + std::to_string(current) +
         R"(,"total":)" + std::to_string(total) + R"(,"percent":)" + std::to_string(percent) + R"(,"message":")" +
         message + R"(","file_name":)" + (file ? "\"" + *file + "\"" : std::string("null")) + "}";
}

// The command's reply for an outcome, or "error: " + the failure text.
inline std::string reply_of(const Outcome<PackwizSyncOutcome>& result) {
  if (!result) return "error: " + result.error();
  return serialize_packwiz_sync_result(packwiz_outcome_to_result(*result));
}

}  // namespace quillon::packwiz::testing
