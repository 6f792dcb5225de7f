#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a packwiz sync tells the interface while it runs (the "packwiz-progress" event), the four ways a
// run that did not fail can end, and the reply of the sync command made from that ending.
namespace quillon::packwiz {

inline constexpr std::string_view kPackwizProgressEvent = "packwiz-progress";

// Sends one event to the interface; a failure to send is ignored. An empty function sends nothing.
using PackwizEmit = std::function<void(const std::string& event, const std::string& payload_json)>;

// The payload of "packwiz-progress".
struct PackwizProgress {
  std::string instance_uuid;  // the installation id the run was given
  std::string step;           // "checking", "offline", "ready", "downloading"
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  std::string message;
  std::optional<std::string> file_name;  // only while downloading
};

// The cached index digest equals pack.toml's.
struct PackwizUpToDate {
  std::string version;
  std::uint64_t unchanged = 0;
};
// A full pass completed.
struct PackwizUpdated {
  std::string version;
  std::vector<std::string> downloaded;  // relative paths, "/" separators, in the order of writing
  std::vector<std::string> removed;     // in the order of deletion
  std::uint64_t unchanged = 0;
};
// pack.toml could not be fetched and files are installed.
struct PackwizOffline {
  std::string message;
};
// No packwiz pack for this installation (or a versioned modpack manages it).
struct PackwizSkipped {
  std::string message;
};

using PackwizSyncOutcome = std::variant<PackwizUpToDate, PackwizUpdated, PackwizOffline, PackwizSkipped>;

// The reply of the sync command.
struct PackwizSyncResult {
  std::string status;  // "up_to_date", "updated", "offline", "skipped"
  std::optional<std::string> version;
  std::uint64_t downloaded_count = 0;
  std::uint64_t removed_count = 0;
  std::uint64_t unchanged_count = 0;
  std::string message;
  bool operator==(const PackwizSyncResult&) const = default;
};

PackwizSyncResult packwiz_outcome_to_result(PackwizSyncOutcome outcome);

// Compact JSON, keys in declaration order, every key written (null for an absent text).
std::string serialize_packwiz_progress(const PackwizProgress& progress);
std::string serialize_packwiz_sync_result(const PackwizSyncResult& result);

// Sends one "packwiz-progress" event built from the arguments; nothing without an emitter.
void emit_packwiz_progress(const PackwizEmit& emit, std::string_view installation_id, std::string_view step,
                           std::uint64_t current, std::uint64_t total, std::uint8_t percent, std::string_view message,
                           std::optional<std::string_view> file_name = std::nullopt);

}  // namespace quillon::packwiz
