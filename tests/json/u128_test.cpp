/*
 * Checks reading and writing of unsigned 128-bit integers. The first test parses decimal text as
 * u128 and expects either the exact value or the exact error message. The second writes values
 * with to_compact and reads them back. decimal() writes through Writer::unsigned_int128, so a
 * failed comparison can show the value that was read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace quillon::json_test::u128_test {
using namespace quillon::json;
namespace {

using u128 = unsigned __int128;

// All bits set: 2^128 - 1, the 39-digit maximum below.
constexpr u128 kMax = ~static_cast<u128>(0);

std::string decimal(u128 v) {
  std::string out;
  Writer(out).unsigned_int128(v);
  return out;
}

struct U128Case {
  const char* name;
  std::string text;
  // Read only when error is empty. Error cases put 0 here.
  u128 value;           // when `error` is empty
  std::string error;
};

TEST(JsonU128, ReadsEveryDigitAndRefusesWhatDoesNotFit) {
  const std::vector<U128Case> cases = {
      {"zero", "0", 0, ""},
      {"u64_max_plus_one", "18446744073709551616", static_cast<u128>(1) << 64, ""},
      {"above_u64_odd", " 36893488147419103233 ", (static_cast<u128>(1) << 65) + 1, ""},
      {"u128_max", "340282366920938463463374607431768211455", kMax, ""},
      {"u128_max_plus_one", "340282366920938463463374607431768211456", 0,
       "number out of range at line 1 column 39"},
      {"forty_digits", "1000000000000000000000000000000000000000", 0, "number out of range at line 1 column 40"},
      {"negative", "-5", 0, "invalid value: integer `-5`, expected u128 at line 1 column 2"},
      {"fraction", "1.5", 0, "invalid type: floating point `1.5`, expected u128 at line 1 column 3"},
      {"exponent_after_long_integer", "18446744073709551616e0", 0,
       "invalid type: floating point `1.8446744073709552e19`, expected u128 at line 1 column 22"},
      {"leading_zero", "01", 0, "invalid number at line 1 column 2"},
      {"string", "\"1\"", 0, "invalid type: string \"1\", expected u128 at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse<u128>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
      EXPECT_TRUE(*r == c.value) << c.name << ": read " << decimal(*r);
    } else {
      EXPECT_EQ(r.message(), c.error) << c.name;
    }
  }
}

TEST(JsonU128, WritesDecimalThatReadsBack) {
  // Covers zero, one digit, 2^64, a value above 2^100 with low bits set, and the maximum.
  for (u128 v : {static_cast<u128>(0), static_cast<u128>(9), static_cast<u128>(1) << 64,
                 (static_cast<u128>(1) << 100) + 12345, kMax}) {
    const std::string text = to_compact(v);
    auto back = parse<u128>(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_TRUE(*back == v) << text;
  }
  EXPECT_EQ(to_compact(kMax), "340282366920938463463374607431768211455");
  EXPECT_EQ(to_compact(static_cast<u128>(1) << 64), "18446744073709551616");
}

}  // namespace
}  // namespace quillon::json_test::u128_test
