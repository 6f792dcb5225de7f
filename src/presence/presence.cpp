/*
 * Publishes the player's Discord activity from background threads that share one process-wide
 * client, kept in a mutex slot that can be marked poisoned. spawn_presence_update counts the
 * worker and starts a tracked thread running discord_presence_worker. The worker reads the
 * application id from the environment and builds the activity JSON. It then holds the slot's lock
 * for the whole update, reusing the stored client or replacing it. Two atomic counters record
 * running workers and connection attempts, and the slot helpers at the end reset or poison it.
 */
#include "presence/presence.h"

#include <atomic>
#include <utility>

#include "common/endpoints.h"
#include "common/unicode.h"
#include "net/url.h"
#include "runtime/poison_mutex.h"
#include "runtime/shutdown.h"

namespace quillon::presence {

namespace {

constexpr std::size_t kMaxNameCharacters = 96;
constexpr std::string_view kActivityName = "Quillon Launcher";
constexpr const char* kClientIdVariable = "QUILLON_DISCORD_CLIENT_ID";

std::atomic<int> g_running_workers{0};
std::atomic<long> g_connection_attempts{0};

using Slot = runtime::PoisonMutex<std::optional<DiscordIpcClient>>;

// Created on first use; never destroyed, so a worker still running when the program ends finds it intact.
Slot& presence_slot() {
  static Slot* slot = new Slot();
  return *slot;
}

}  // namespace

std::string normalize_presence_name(std::string_view instance_name) {
  std::string collapsed = collapse_white_space(instance_name);
  // A name that is empty or only white space shows as "instancia".
  if (collapsed.empty()) return "instancia";
  std::size_t offset = 0;
  // Walks whole decoded sequences, so offset ends just past the 96th scalar; a name of 100
  // two-byte characters stops at offset 192.
  for (std::size_t count = 0; offset < collapsed.size() && count < kMaxNameCharacters; ++count) {
    offset += decode_utf8_at(collapsed, offset).size;
  }
  // Cutting at offset keeps the first 96 scalars; shorter names keep their full length.
  collapsed.resize(offset);
  return collapsed;
}

nlohmann::json presence_activity(const std::optional<std::string>& text,
                                 const std::optional<std::string>& profile_name) {
  nlohmann::json activity = {{"name", kActivityName}, {"type", 0}};
  // Without a text only name and type are sent, and the profile name is ignored.
  if (!text) return activity;
  activity["details"] = *text;
  if (!profile_name) return activity;
  std::string name = collapse_white_space(*profile_name);
  if (name.empty()) return activity;
  // The image path carries the percent-encoded name, while small_text keeps it unencoded.
  activity["assets"] = {
      {"small_image", current_endpoints().helm + "/helm/" + net::percent_encode(name) + "/128.png"},
      {"small_text", name}};
  return activity;
}

Outcome<DiscordIpcClient> connect_presence_client(const std::string& client_id) {
  // Counted before connecting, so failed attempts are counted too.
  g_connection_attempts.fetch_add(1);
  DiscordIpcClient client(client_id);
  // connect yields a failure value only when it did not connect.
  if (auto failure = client.connect(client_env_lookup())) return Failed{std::move(*failure)};
  return client;
}

std::optional<std::string> discord_presence_worker(std::optional<std::string> text,
                                                   std::optional<std::string> profile_name,
                                                   std::optional<std::string> /*profile_id*/) {
  // The value is absent when unset or not UTF-8; the untrimmed value is the id.
  auto client_id = client_env_lookup()(kClientIdVariable);
  // An id that is only white space turns the feature off, but a usable id is passed on untrimmed.
  if (!client_id || trim_white_space(*client_id).empty()) return std::nullopt;

  const nlohmann::json activity = presence_activity(text, profile_name);

  // The guard lives until the worker returns, so concurrent updates connect and send one at a
  // time.
  auto slot = presence_slot().lock();
  // A poisoned slot is left untouched and the update is skipped.
  if (slot.poisoned()) return std::string(kPresenceLocked);
  // A failed connection empties the slot, so the next update connects afresh instead of reusing a
  // broken client.
  auto replace = [&] {
    auto connected = connect_presence_client(*client_id);
    if (connected.ok()) {
      *slot = std::move(connected).value();
    } else {
      slot->reset();
    }
    return connected.ok();
  };

  // Reuses a stored client; otherwise makes the first connection attempt.
  bool have_client = slot->has_value() || replace();
  // A successful send ends the update. A failed first connection or a failed send falls through to
  // one more connection and send.
  if (have_client && !(*slot)->set_activity(activity)) return std::nullopt;
  // The result of this second send is ignored; the worker reports nothing either way.
  if (replace()) (void)(*slot)->set_activity(activity);
  return std::nullopt;
}

void spawn_presence_update(std::optional<std::string> text, std::optional<std::string> profile_name,
                           std::optional<std::string> profile_id) {
  // Counted before the thread starts so a running worker is never missing from the count.
  g_running_workers.fetch_add(1);
  // Tracked work of the program: the end of the launcher cuts its socket waits short.
  const bool started = runtime::background_work().start_thread(
      [text = std::move(text), profile_name = std::move(profile_name), profile_id = std::move(profile_id)]() mutable {
        try {
          (void)discord_presence_worker(std::move(text), std::move(profile_name), std::move(profile_id));
        } catch (...) {
          // The slot's guard has marked it poisoned; the update is dropped.
        }
        // Also reached after an exception, because the catch swallows it.
        g_running_workers.fetch_sub(1);
      });
  if (!started) g_running_workers.fetch_sub(1);  // no thread, or the launcher is ending: the update is dropped
}

// With all three absent the activity carries only its name and type.
void reset_presence_to_launcher() { spawn_presence_update(std::nullopt, std::nullopt, std::nullopt); }

int running_presence_workers() { return g_running_workers.load(); }
long presence_connection_attempts() { return g_connection_attempts.load(); }

// Empties the slot even when it is poisoned, dropping any client, then clears the mark so later
// workers run normally.
void reset_presence_slot_for_tests() {
  auto slot = presence_slot().lock();
  slot->reset();
  presence_slot().clear_poison();
}

// After this, every worker returns kPresenceLocked until the slot is reset.
void poison_presence_slot_for_tests() { presence_slot().poison(); }

}  // namespace quillon::presence
