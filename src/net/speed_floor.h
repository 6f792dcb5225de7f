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
// The window runs only while at least one transfer of the step receives a body, from the first bytes of its
// final answer's body on. The wait for a head, redirect hops included, and the wait from the head to its
// body's first bytes are the server's latency, bounded by the connect and idle limits of the transfer (the
// wait for the first bytes as the wait for any piece of the body), and the gaps between transfers (hashing,
// writing, extracting) are no transfer at all; none of them counts as slow time, so a far server answering
// many small files one after the other is never too slow, not even one whose small bodies each follow their
// heads a round trip later. The first bytes count, at no time: a body that comes whole in its first piece
// adds its bytes and next to no time, and one spread over many pieces is measured from its first bytes on,
// so a slow line or a trickle behind the same waits is still too slow.
//
// A step is judged only at moments when bytes arrive. A silence shorter than a window is part of the
// measure. A whole window in which the step received nothing is a stall, not a slow line: the idle limit
// ends that attempt and the next one resumes. The stall's time (from the step's last byte to its next one)
// is left out of the measure, but the measure itself carries on across it: what the step moved before the
// stall still counts, so a resumed attempt that is fast passes at once, and a server that trickles for
// almost a window and then falls silent ends as too slow within about a window of the next attempt's bytes,
// instead of passing every attempt as a fresh one.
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

  // One transfer of the step starts receiving its body (the first bytes of its final answer's body have come)
  // or stops (it ended, in whatever way); the HTTP client calls these around each answer's body.
  void body_started();
  void body_ended();
  // Bytes a transfer received since its last report. False once the step is too slow.
  bool moved(std::uint64_t bytes);
  // A transfer of the step failed its attempt as idle, its body silent for its whole idle limit: that silence,
  // from the step's last bytes on, is a stall, left out of the measure even when the limit is a hair shorter
  // on the transfer's clock than a window on the floor's.
  void stalled();

 private:
  using Duration = std::chrono::steady_clock::duration;
  // Body time of the step: while at least one of its transfers receives a body.
  Duration body_time_at(std::chrono::steady_clock::time_point now) const;

  struct Mark {
    Duration at{};  // measured time of the step: its body time less its stalls
    std::uint64_t bytes = 0;
  };

  const LowSpeedLimit limit_;
  const Now now_;
  std::atomic<bool> expired_{false};
  mutable std::mutex mutex_;
  int receiving_ = 0;
  Duration body_before_{};                         // body time up to `since_`
  std::chrono::steady_clock::time_point since_{};  // when the receiving count last rose from 0
  Duration stalled_{};                             // body time left out of the measure: the stalls
  std::uint64_t total_ = 0;
  Duration last_move_{};                           // measured time of the last bytes
  std::deque<Mark> marks_;  // one at most every window / 16; the first the latest a whole window ago or earlier
  std::optional<std::string> reason_;  // set once, by end(), before expired_
};

}  // namespace quillon::net
