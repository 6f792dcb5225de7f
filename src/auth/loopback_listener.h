#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "auth/outcome.h"
#include "common/expected.h"

// The loopback listener under both browser sign-ins (Microsoft on 8114, Discord on 8115): it binds
// 127.0.0.1, reads every open connection as its bytes arrive, and hands each complete request head to the
// sign-in's answer function, which either ends the wait with a result or lets it go on.
//
// One listener per port may wait in this process. Binding a port that a waiting listener of this process
// holds tells that one to stop first (it ends with its "replaced" text), so an abandoned sign-in never
// blocks a new one, and a sign-in on one port never disturbs one on another.
namespace quillon::auth {

// A bound listener. Destroying it frees the port.
class LoopbackListener {
 public:
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  friend struct LoopbackAccess;
  LoopbackListener(int fd, int wake_fd, std::uint16_t port) : fd_(fd), wake_fd_(wake_fd), port_(port) {}

  int fd_;
  int wake_fd_;  // eventfd: a newer listener on the same port asks this one to stop
  std::uint16_t port_;
};

struct LoopbackBindFailure {
  enum class Stage { bind, setup } stage;  // bind: socket, bind or listen; setup: the rest
  int error;                               // errno
};

class [[nodiscard]] LoopbackBound : public Expected<std::unique_ptr<LoopbackListener>, LoopbackBindFailure> {
 public:
  using Expected::Expected;
  using Expected::failure;
};

// Binds 127.0.0.1:`port` (0: any free port) after a waiting listener of this process on that port has
// given it up (or a few seconds passed).
LoopbackBound bind_loopback_listener(std::uint16_t port);

// How long and how much one wait and each of its connections may take.
struct LoopbackLimits {
  std::chrono::milliseconds wait;         // the whole wait, from the call
  std::chrono::milliseconds idle;         // a connection that sends nothing for this long is closed
  std::chrono::milliseconds budget;       // a connection's whole time from its accept
  std::chrono::milliseconds write_limit;  // sending one answer
  std::size_t read_chunk;                 // bytes read at a time
  std::size_t max_head;                   // reading stops once more than this was collected
};

// The texts a wait ends with when no answer ended it.
struct LoopbackEndings {
  std::string expired;   // the wait ran out
  std::string replaced;  // a newer listener took the port, or the command was discarded
  std::function<std::string(int error)> accept_failed;
};

// How a request head came to an end: at its blank line, or with the peer closing its side first.
enum class HeadEnd { blank_line, peer_closed };

// One request: the connection to answer on (blocking, with the write limit set) and its head as received
// (bytes up to and including the blank line, or all the peer sent before closing). A head that outgrew
// `max_head` without a blank line, or whose read failed, is closed without reaching the answer function.
struct LoopbackRequest {
  int connection;
  std::string_view head;
  HeadEnd end;
};

// Serves `listener` until `answer` gives a result (nothing lets the wait go on; the connection is closed
// either way), or the wait ends with one of `endings`. The listener is closed before it returns.
std::optional<std::string> serve_loopback(std::unique_ptr<LoopbackListener> listener,
                                          const LoopbackLimits& limits, const LoopbackEndings& endings,
                                          const std::function<bool(const LoopbackRequest&)>& answer);

template <class T>
Outcome<T> serve_loopback(std::unique_ptr<LoopbackListener> listener, const LoopbackLimits& limits,
                          const LoopbackEndings& endings,
                          const std::function<std::optional<Outcome<T>>(const LoopbackRequest&)>& answer) {
  std::optional<Outcome<T>> result;
  auto ended = serve_loopback(std::move(listener), limits, endings, [&](const LoopbackRequest& request) {
    result = answer(request);
    return result.has_value();
  });
  if (ended) return Failed{std::move(*ended)};
  return std::move(*result);
}

// The bytes of one request head as they arrive.
struct LoopbackHead {
  enum class State { more, complete, too_large };
  std::size_t max_head;
  std::string bytes;

  // complete once "\r\n\r\n" is anywhere in the bytes; too_large once more than `max_head` bytes hold none.
  State add(std::string_view data);
};

// Writes all of `bytes` to a connection; false with the system's text (or "failed to write whole buffer")
// in `error` when it cannot.
bool send_all(int fd, std::string_view bytes, std::string* error = nullptr);

// A listener's settings, read at bind and at the start of a wait, and swapped by tests for the scope of a
// `ScopedLoopbackSettings`.
template <class Settings>
class LoopbackSettingsSlot {
 public:
  Settings get() {
    std::lock_guard lock(mutex_);
    return value_;
  }
  Settings exchange(Settings settings) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(settings));
  }

 private:
  std::mutex mutex_;
  Settings value_{};
};

template <class Settings>
LoopbackSettingsSlot<Settings>& loopback_settings_slot() {
  static LoopbackSettingsSlot<Settings> slot;
  return slot;
}

template <class Settings>
class ScopedLoopbackSettings {
 public:
  explicit ScopedLoopbackSettings(Settings settings)
      : previous_(loopback_settings_slot<Settings>().exchange(std::move(settings))) {}
  ~ScopedLoopbackSettings() { loopback_settings_slot<Settings>().exchange(std::move(previous_)); }
  ScopedLoopbackSettings(const ScopedLoopbackSettings&) = delete;
  ScopedLoopbackSettings& operator=(const ScopedLoopbackSettings&) = delete;

 private:
  Settings previous_;
};

}  // namespace quillon::auth
