#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The low-speed floor of one download step, measured on what all of the step's transfers move together: the
// transfers of a step share the player's line, so each of them may be far below the floor while the line as
// a whole is not. The step ends as too slow only when its transfers together move fewer bytes than the floor
// allows over a whole window; then every transfer of the step ends, and any transfer started later ends at
// once (TransportErrorKind::too_slow, with too_slow_text()).
//
// The window runs only while at least one transfer of the step is running: the gaps between them (hashing,
// writing, extracting) never count as slow time. A step is judged only at moments when bytes arrive: a step
// whose transfers all receive nothing is not slow but stalled, which their idle limits deal with (the next
// attempt resumes); after a whole window of silence the measure starts again with the next byte, so a
// resumed attempt is not judged on the silence before it.
//
// Thread-safe: one floor is shared by every transfer of its step (Request::speed_floor).
namespace quillon::net {

// A floor of `bytes_per_second` over `window`.
struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

// The floor of every file download step (game files, libraries, assets, mods, bundles, packages, runtimes,
// installers): under 4 KiB/s for a minute, all transfers of the step together.
inline constexpr LowSpeedLimit kFileLowSpeed{4096, std::chrono::seconds(60)};

// "la descarga es demasiado lenta: menos de 4 KiB/s durante 60 s" (the limit's own figures).
std::string too_slow_text(const LowSpeedLimit& limit);

class SpeedFloor {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // `now` stands in for the steady clock in tests.
  explicit SpeedFloor(LowSpeedLimit limit, Now now = {});
  static std::shared_ptr<SpeedFloor> make(LowSpeedLimit limit) { return std::make_shared<SpeedFloor>(limit); }

  const LowSpeedLimit& limit() const { return limit_; }
  // Whether the step has ended, as too slow or by end(); never reset.
  bool expired() const { return expired_.load(std::memory_order_acquire); }
  // Why the step ended: the reason given to end(), else the too-slow text.
  std::string text() const;

  // Ends the step for a reason of its own that no later attempt can mend (a full disk): every transfer of
  // the step ends as when it is too slow, later ones are refused, and their texts are `reason`. The first
  // end of a step stands.
  void end(std::string reason);
  // The reason given to end(); nothing while the step runs or when it ended as too slow.
  std::optional<std::string> end_reason() const;

  // One transfer of the step starts or ends (the HTTP client calls these around each transfer).
  void started();
  void ended();
  // Bytes a transfer received since its last report. False once the step is too slow.
  bool moved(std::uint64_t bytes);

 private:
  using Duration = std::chrono::steady_clock::duration;
  Duration active_at(std::chrono::steady_clock::time_point now) const;

  struct Mark {
    Duration at{};  // running time of the step
    std::uint64_t bytes = 0;
  };

  const LowSpeedLimit limit_;
  const Now now_;
  std::atomic<bool> expired_{false};
  mutable std::mutex mutex_;
  int running_ = 0;
  Duration run_before_{};                          // running time up to `since_`
  std::chrono::steady_clock::time_point since_{};  // when the running count last rose from 0
  std::uint64_t total_ = 0;
  Duration last_move_{};
  std::deque<Mark> marks_;
  std::optional<std::string> reason_;  // set once, by end(), before expired_  // one at most every window / 16; the first the latest a whole window ago or earlier
};

}  // namespace quillon::net
