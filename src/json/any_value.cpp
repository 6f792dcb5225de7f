/*
 * Turns doubles into the shortest text that reads back as the same value, and builds the
 * descriptions of found values that error messages quote. describe dispatches on the kind of an
 * AnyValue to the per-kind helpers, and describe_float relies on format_float. Arrays and objects
 * are described by kind only.
 */
#include "json/any_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quillon::json {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest digits that read back as the value, then laid out: plain decimal while the decimal exponent
  // stays within 16 digits (and down to 1e-5), else d.ddde±x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  // The sign is moved to the output first, so that `digits` holds only digit characters and
  // digits[0] is the leading digit.
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars does not accept a leading '+', so the '+' of an exponent such as "e+300" is
  // removed before parsing.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;       // value = 0.DIGITS * 10^kk
  const int k = kk - length;      // value = DIGITS * 10^k
  // Whole numbers up to 16 digits: 1e15 gives digits "1" and kk 16, so the output is
  // "1000000000000000.0". 1e16 has kk 17 and takes the exponent form "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // kk - 1 is exp10 again: 1e300 gives digits "1" and prints "1e300".
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string describe_unsigned(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_signed(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}

std::string describe_float(double value) {
  return "floating point `" + format_float(value) + "`";
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
          // C1 control characters U+0080..U+009F.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
          out += buf;
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe(const AnyValue& value) {
  switch (value.kind) {
    case AnyValue::Kind::Null: return "null";
    case AnyValue::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case AnyValue::Kind::Unsigned: return describe_unsigned(value.unsigned_value);
    case AnyValue::Kind::Signed: return describe_signed(value.signed_value);
    case AnyValue::Kind::Float: return describe_float(value.float_value);
    case AnyValue::Kind::String: return describe_string(value.string);
    case AnyValue::Kind::Array: return "sequence";
    case AnyValue::Kind::Object: return "map";
  }
  return "null";
}

}  // namespace quillon::json
