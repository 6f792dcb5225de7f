/*
 * Tests the time helpers against fixed instants built by at(). format_rfc3339_utc and
 * parse_rfc3339 must round-trip, with the fraction written in three, six or nine digits. Parsing
 * accepts Z or numeric offsets, in either letter case, and refuses malformed or out-of-range text.
 * The local formatters follow the TZ environment variable, which the LocalTime fixture saves
 * before each test and restores after it. The FakeClock starts at a fixed instant and can be
 * advanced or set through its own methods while it is read through the Clock interface.
 */
#include "common/time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace quillon::time_test {
namespace {

using namespace std::chrono;

// Builds a UTC time point from calendar fields through sys_days, so no time zone is involved;
// at(1969, 12, 31, 23, 59, 59, 500ms) lies 500 ms before the epoch.
TimePoint at(int y, unsigned m, unsigned d, int hh, int mm, int ss, nanoseconds frac = nanoseconds{0}) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + frac;
}

TEST(Rfc3339, FormatUsesTheShortestExactFraction) {
  struct Case {
    TimePoint t;
    const char* text;
  };
  // A fraction of 100 ms stays ".100" rather than ".1", so the fraction is padded to the smallest
  // group of three digits that holds it exactly; 1 µs needs six digits and 1 ns needs nine. The
  // 1969 row covers an instant before the epoch.
  const std::vector<Case> cases{
      {at(2025, 3, 1, 9, 5, 0), "2025-03-01T09:05:00+00:00"},
      {at(2025, 3, 1, 9, 5, 0, milliseconds{123}), "2025-03-01T09:05:00.123+00:00"},
      {at(2025, 3, 1, 9, 5, 0, milliseconds{100}), "2025-03-01T09:05:00.100+00:00"},
      {at(2025, 3, 1, 9, 5, 0, microseconds{123456}), "2025-03-01T09:05:00.123456+00:00"},
      {at(2025, 3, 1, 9, 5, 0, microseconds{1}), "2025-03-01T09:05:00.000001+00:00"},
      {at(2025, 3, 1, 9, 5, 0, nanoseconds{123456789}), "2025-03-01T09:05:00.123456789+00:00"},
      {at(2025, 3, 1, 9, 5, 0, nanoseconds{1}), "2025-03-01T09:05:00.000000001+00:00"},
      {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00+00:00"},
      {at(1969, 12, 31, 23, 59, 59, milliseconds{500}), "1969-12-31T23:59:59.500+00:00"},
      {at(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59+00:00"},
      {at(2000, 12, 31, 12, 0, 0), "2000-12-31T12:00:00+00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(c.t), c.text);
    // Parsing the formatted text back must give the very same instant, fraction included.
    EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
  }
}

TEST(Rfc3339, ParseAcceptsOffsetsZAndFractions) {
  const TimePoint base = at(2025, 3, 1, 9, 5, 0);
  struct Case {
    const char* text;
    TimePoint t;
  };
  // Offsets are subtracted to reach UTC. 11:05+02:00 is 09:05 UTC; 03:35-05:30 plus 5 h 30 is
  // 09:05; 23:05 on Feb 28 at -10:00 crosses into March 1 at 09:05. A fraction shorter than nine
  // digits fills the leading digits, so ".0000001" is 100 ns.
  const std::vector<Case> cases{
      {"2025-03-01T09:05:00Z", base},
      {"2025-03-01t09:05:00z", base},
      {"2025-03-01T09:05:00+00:00", base},
      {"2025-03-01T09:05:00-00:00", base},
      {"2025-03-01T11:05:00+02:00", base},
      {"2025-03-01T03:35:00-05:30", base},
      {"2025-02-28T23:05:00-10:00", base},
      {"2025-03-01T09:05:00.5Z", base + milliseconds{500}},
      {"2025-03-01T09:05:00.25+00:00", base + milliseconds{250}},
      {"2025-03-01T09:05:00.0000001Z", base + nanoseconds{100}},
      {"2025-03-01T09:05:00.999999999Z", base + nanoseconds{999999999}},
      {"2025-03-01T21:40:15.25+02:00", at(2025, 3, 1, 19, 40, 15, milliseconds{250})},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
}

TEST(Rfc3339, ParseRefusesMalformedText) {
  const std::vector<const char*> bad{
      "",
      "2025-03-01",
      "2025-03-01T09:05:00",             // no offset
      "2025-03-01 09:05:00Z",            // blank separator
      "2025-3-01T09:05:00Z",
      "2025-03-01T9:05:00Z",
      "2025-13-01T09:05:00Z",
      "2025-00-01T09:05:00Z",
      "2025-02-29T09:05:00Z",            // not a leap year
      "2100-02-29T09:05:00Z",            // not a leap year either
      "2025-04-31T09:05:00Z",
      "2025-03-01T24:00:00Z",
      "2025-03-01T09:60:00Z",
      "2025-03-01T09:05:60Z",            // leap seconds are not represented
      "2025-03-01T09:05:00.Z",           // empty fraction
      "2025-03-01T09:05:00.1234567890Z", // more than nanoseconds
      "2025-03-01T09:05:00+0200",
      "2025-03-01T09:05:00+02",
      "2025-03-01T09:05:00+24:00",
      "2025-03-01T09:05:00+02:60",
      "2025-03-01T09:05:00Z ",
      "2025-03-01T09:05:00ZZ",
      "2025-03-01T09:05:00+02:00x",
      "+025-03-01T09:05:00Z",
      "9999-12-31T23:59:59Z",            // beyond the clock's range
      "1000-01-01T00:00:00Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).has_value()) << text;
}

// 2000 is divisible by 400, so it is a leap year even though it is a century year, unlike 2100 in
// the refused list.
TEST(Rfc3339, ParseAcceptsLeapDayOfLeapYears) {
  EXPECT_EQ(parse_rfc3339("2000-02-29T00:00:00Z"), at(2000, 2, 29, 0, 0, 0));
  EXPECT_EQ(parse_rfc3339("2024-02-29T00:00:00Z"), at(2024, 2, 29, 0, 0, 0));
}

// Runs a test body with TZ set, restoring the previous value.
class LocalTime : public ::testing::Test {
 protected:
  // The value is copied into a string because the pointer from getenv may not stay valid once
  // setenv changes TZ.
  void SetUp() override {
    const char* old = getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
  }
  // An absent TZ is restored as absent rather than set to some value.
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset rereads TZ; without it, later conversions could keep using the zone a test chose.
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTime, LogTimestampHasMillisecondsInLocalTime) {
  use_zone("UTC0");
  // 123999 µs is written as ".123", so milliseconds are truncated, not rounded.
  EXPECT_EQ(format_local_log_timestamp(at(2025, 3, 1, 9, 5, 7, microseconds{123999})), "2025-03-01 09:05:07.123");
  EXPECT_EQ(format_local_log_timestamp(at(2025, 3, 1, 9, 5, 7)), "2025-03-01 09:05:07.000");
  EXPECT_EQ(format_local_date(at(2025, 3, 1, 23, 59, 59)), "2025-03-01");

  // A fixed zone two hours east of UTC (POSIX writes the offset with the opposite sign).
  use_zone("XST-2");
  // 22:30:00.005 UTC plus two hours is 00:30 the next day, so both the timestamp and the date roll
  // over to March 2.
  EXPECT_EQ(format_local_log_timestamp(at(2025, 3, 1, 22, 30, 0, milliseconds{5})), "2025-03-02 00:30:00.005");
  EXPECT_EQ(format_local_date(at(2025, 3, 1, 22, 30, 0)), "2025-03-02");
  // YST5 is five hours west of UTC: 02:00 UTC on March 1 is 21:00 on Feb 28.
  use_zone("YST5");
  EXPECT_EQ(format_local_date(at(2025, 3, 1, 2, 0, 0)), "2025-02-28");
}

TEST(Clocks, SystemClockIsNearTheRealTimeAndFakeClockIsSet) {
  const auto real = std::chrono::system_clock::now();
  const auto seen = system_clock().now();
  // Allows five seconds of drift between the two reads so a slow test machine does not fail.
  EXPECT_LT(std::chrono::abs(seen - real), std::chrono::seconds{5});

  // The first check shows the fake starts at 2025-03-01 09:05:00 UTC; advance adds to it and set
  // replaces it.
  testing::FakeClock clock;
  // Reading through a Clock reference checks that the fake overrides the interface's now.
  const Clock& as_clock = clock;
  EXPECT_EQ(format_rfc3339_utc(as_clock.now()), "2025-03-01T09:05:00+00:00");
  clock.advance(std::chrono::milliseconds{1500});
  EXPECT_EQ(format_rfc3339_utc(as_clock.now()), "2025-03-01T09:05:01.500+00:00");
  clock.set(at(2030, 1, 2, 3, 4, 5));
  EXPECT_EQ(as_clock.now(), at(2030, 1, 2, 3, 4, 5));
}

}  // namespace
}  // namespace quillon::time_test
