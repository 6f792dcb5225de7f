#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Points in time, the injectable clock and the text forms of time used in records and logs.
namespace quillon {

using TimePoint = std::chrono::system_clock::time_point;

// Source of the current time. Code that reads the time takes a Clock so that tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// The real wall clock.
const Clock& system_clock();

// RFC 3339 in UTC with the offset written "+00:00" (never "Z"), e.g. "2025-03-01T09:05:00.123+00:00".
// The fraction is left out when the sub-second part is zero; otherwise it has the fewest of 3, 6 or 9
// digits that hold it exactly.
std::string format_rfc3339_utc(TimePoint t);

// Reads RFC 3339 date-times: "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "Z" or an
// offset "+HH:MM"/"-HH:MM" ("T" and "Z" may be lower case). Dates are checked (month lengths, leap years);
// anything else, including leap seconds and times outside the clock's range, gives nothing.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// Local time "YYYY-MM-DD HH:MM:SS.mmm" (milliseconds, truncated), for log lines.
std::string format_local_log_timestamp(TimePoint t);

// Local date "YYYY-MM-DD".
std::string format_local_date(TimePoint t);

}  // namespace quillon
