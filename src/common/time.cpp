/*
 * Provides clock access and conversions between time points and text. UTC text is built by pure
 * day arithmetic in civil_from_days and parsed back with days_from_civil, so neither depends on
 * the process time zone. Only the local log formats go through localtime_r, and they fall back to
 * the UTC form when it fails.
 */
#include "common/time.h"

#include <fmt/core.h>
#include <time.h>

#include <cstdint>
#include <limits>

namespace quillon {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and its leap day come last. For 1970-03-01: era 4,
  // yoe 370, doy 0, doe 135139, and 584388 + 135139 - 719468 = 59, which is January's 31 days plus
  // February's 28.
  y -= m <= 2;
  // The division is floored for negative years, so each era starts a 400-year cycle of 146097
  // days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr CivilDate civil_from_days(std::int64_t z) {
  // This shifts day 0 to 0000-03-01. For z = 0 it gives era 4, doe 135080, yoe 369, doy 306 and mp
  // 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The year within the era, corrected for the leap days of the 4-, 100- and 400-year cycles.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& out) {
  // Bounds are checked first, so callers may probe past the end; out is left unchanged on failure.
  if (pos + count > text.size()) return false;
  unsigned value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  out = value;
  return true;
}

// Whole seconds (rounded down) and the non-negative nanoseconds within that second.
void split_seconds(TimePoint t, std::int64_t& seconds, std::int64_t& nanos) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  // Floor rather than truncation: -1.5 s gives seconds -2 and nanos 500000000, which keeps nanos
  // non-negative.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  seconds = secs.count();
  nanos = (since_epoch - secs).count();
}

// localtime_r writes into the caller's tm rather than a shared static buffer, so concurrent
// callers do not overwrite each other.
bool local_tm(std::int64_t seconds, std::tm& out) {
  const time_t tt = static_cast<time_t>(seconds);
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::string format_rfc3339_utc(TimePoint t) {
  std::int64_t seconds = 0, nanos = 0;
  split_seconds(t, seconds, nanos);
  // Floor division for times before 1970: seconds -1 gives day -1 and in_day 86399, that is
  // 1969-12-31T23:59:59.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month, date.day,
                                in_day / 3600, in_day / 60 % 60, in_day % 60);
  if (nanos != 0) {
    // 123000000 ns gives ".123", 123456000 gives ".123456" and 123456789 keeps all nine digits.
    if (nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      out += fmt::format(".{:06}", nanos / 1000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += "+00:00";
  return out;
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  unsigned year, month, day, hour, minute, second;
  // 20 characters is the shortest accepted form, "YYYY-MM-DDTHH:MM:SSZ", which also keeps the
  // fixed-position reads and text[19] in range.
  if (text.size() < 20) return std::nullopt;
  if (!read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) || text[7] != '-' ||
      !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (++digits > 9) return std::nullopt;
      nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales the fraction to nanoseconds: ".5" reads 5 and becomes 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int64_t offset_seconds = 0;
  // A time without a zone designator is refused.
  if (pos == text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    unsigned off_hour, off_minute;
    // The offset must be exactly "+HH:MM" or "-HH:MM"; read_digits bounds-checks both digit pairs.
    if (!read_digits(text, pos + 1, 2, off_hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !read_digits(text, pos + 4, 2, off_minute) || off_hour > 23 || off_minute > 59) {
      return std::nullopt;
    }
    offset_seconds = static_cast<std::int64_t>(off_hour * 3600 + off_minute * 60);
    if (text[pos] == '-') offset_seconds = -offset_seconds;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // The offset is subtracted to reach UTC: 10:00:00+01:30 becomes 08:30:00 UTC.
  const std::int64_t seconds =
      days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2262.
  using Rep = TimePoint::duration::rep;
  using Period = TimePoint::duration::period;
  static_assert(Period::num == 1);
  constexpr std::int64_t kPerSecond = Period::den;
  // Keeping one second of headroom below the maximum means adding the fraction, which is always
  // under one second of ticks, cannot overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<Rep>::max() / kPerSecond - 1;
  if (seconds > kMaxSeconds || seconds < -kMaxSeconds) return std::nullopt;
  // The fraction is converted to the clock's tick size; with nanosecond ticks the divisor is 1.
  const Rep ticks = static_cast<Rep>(seconds) * kPerSecond + nanos / (1000000000 / kPerSecond);
  return TimePoint(TimePoint::duration(ticks));
}

std::string format_local_log_timestamp(TimePoint t) {
  std::int64_t seconds = 0, nanos = 0;
  split_seconds(t, seconds, nanos);
  std::tm tm{};
  // If localtime_r fails, the UTC RFC 3339 form is written instead, which has a different shape.
  if (!local_tm(seconds, tm)) return format_rfc3339_utc(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, nanos / 1000000);
}

std::string format_local_date(TimePoint t) {
  std::int64_t seconds = 0, nanos = 0;
  split_seconds(t, seconds, nanos);
  std::tm tm{};
  // The first 10 characters of the UTC form are its YYYY-MM-DD date.
  if (!local_tm(seconds, tm)) return format_rfc3339_utc(t).substr(0, 10);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace quillon
