/*
 * Implements the shared floor. body_started and body_ended keep one body clock for overlapping
 * transfers, and stalled and moved cut stalls out of it. moved records marks of cumulative bytes
 * against measured time and compares the bytes since the mark about a window back with the floor.
 * Both end and a failed check set expired_, which nothing clears.
 */
#include "net/speed_floor.h"

#include <algorithm>

#include <fmt/format.h>

namespace quillon::net {

std::string too_slow_text(const LowSpeedLimit& limit) {
  // For example, 4096 gives "4 KiB/s" and 1500 gives "1500 bytes/s".
  const std::string rate = limit.bytes_per_second % 1024 == 0
                               ? fmt::format("{} KiB/s", limit.bytes_per_second / 1024)
                               : fmt::format("{} bytes/s", limit.bytes_per_second);
  const auto ms = limit.window.count();
  const std::string window = ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms);
  return fmt::format("la descarga es demasiado lenta: menos de {} durante {}", rate, window);
}

SpeedFloor::SpeedFloor(LowSpeedLimit limit, Now now)
    : limit_(limit), now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {
  // A starting mark at time 0 with 0 bytes; the pruning loop keeps at least one mark, so front()
  // always exists.
  marks_.push_back({});
}

std::string SpeedFloor::text() const {
  if (auto reason = end_reason()) return *reason;
  return too_slow_text(limit_);
}

void SpeedFloor::end(std::string reason) {
  std::lock_guard lock(mutex_);
  // Also returns after a too-slow expiry, so that step keeps the too-slow text.
  if (expired()) return;
  reason_ = std::move(reason);
  expired_.store(true, std::memory_order_release);
}

std::optional<std::string> SpeedFloor::end_reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

SpeedFloor::Duration SpeedFloor::body_time_at(std::chrono::steady_clock::time_point now) const {
  return body_before_ + (receiving_ > 0 ? now - since_ : Duration{});
}

void SpeedFloor::body_started() {
  std::lock_guard lock(mutex_);
  // Only the first of overlapping bodies starts the interval, so shared time counts once.
  if (receiving_++ == 0) since_ = now_();
}

void SpeedFloor::body_ended() {
  std::lock_guard lock(mutex_);
  // An unmatched body_ended is ignored.
  if (receiving_ > 0 && --receiving_ == 0) body_before_ += now_() - since_;
}

void SpeedFloor::stalled() {
  std::lock_guard lock(mutex_);
  const Duration t = body_time_at(now_()) - stalled_;
  // Advances stalled_ so that measured time falls back to last_move_.
  if (t > last_move_) stalled_ += t - last_move_;
}

bool SpeedFloor::moved(std::uint64_t bytes) {
  if (expired()) return false;
  // Empty reports and a disabled floor pass without touching the measure.
  if (bytes == 0 || limit_.bytes_per_second == 0 || limit_.window.count() <= 0) return true;
  std::lock_guard lock(mutex_);
  const Duration window = limit_.window;
  Duration t = body_time_at(now_()) - stalled_;
  // A whole window without a byte was a stall, not a slow line: its time is left out, and the measure goes
  // on from the last bytes before it.
  if (t - last_move_ >= window) {
    stalled_ += t - last_move_;
    t = last_move_;
  }
  total_ += bytes;
  last_move_ = t;
  // For a 60 s window this means a mark at most every 3.75 s.
  const Duration step = std::max<Duration>(window / 16, std::chrono::milliseconds(1));
  if (t - marks_.back().at >= step) marks_.push_back({t, total_});
  while (marks_.size() >= 2 && marks_[1].at <= t - window) marks_.pop_front();
  const Mark& first = marks_.front();
  // Less than a window of measured time gives no verdict yet.
  if (t - first.at < window) return true;
  // moved * 1000 < rate * window in ms, without overflow.
  const std::uint64_t wanted =
      (static_cast<std::uint64_t>(limit_.bytes_per_second) * static_cast<std::uint64_t>(limit_.window.count()) + 999) /
      1000;
  // For 4096 bytes/s over 60000 ms the floor requires 245760 bytes.
  if (total_ - first.bytes >= wanted) return true;
  // No reason is set, so text() reports the too-slow text.
  expired_.store(true, std::memory_order_release);
  return false;
}

}  // namespace quillon::net
