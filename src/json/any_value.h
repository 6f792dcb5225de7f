#pragma once

#include <cstdint>
#include <string>

namespace quillon::json {

// One whole JSON value as a special field reader sees it: scalars keep their content, arrays and objects
// only their kind (their content is read and dropped). Integers are kept as the JSON reader classes them:
// a non-negative integer that fits 64 bits is Unsigned, a negative one that fits 64 bits Signed, every
// other number Float.
struct AnyValue {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0.0;
  std::string string;
};

// How messages describe a value that was found: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const AnyValue& value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view text);

// The shortest text that reads back as `value`: "1.0", "0.25", "1e300", "1.2345678901234568e20", "1e-7";
// "NaN", "inf" and "-inf" for the non-finite values.
std::string format_float(double value);

}  // namespace quillon::json
