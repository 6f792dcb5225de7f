/*
 * Reads JSON text with one cursor, pos_, into the borrowed text. Each public method skips blanks
 * with peek_blank, checks the next byte and consumes one token or value, throwing Failure through
 * fail, fail_peek or fail_at, which work out line and column from the byte offset. Every container
 * or enumeration object that is read takes a level of remaining_depth_ in enter and gives it back
 * in end or end_enum, while skip_value and check_nesting walk any depth with no recursion and no
 * budget. Keys, enum names and described strings are decoded into the shared scratch_, so the
 * views handed out die at the next such decode.
 */
#include "json/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/unicode.h"

namespace quillon::json {

namespace {

// Takes an int so that peek's -1 at end of text is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit; decode_hex4 turns that into "invalid escape".
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lets parse_string skip the UTF-8 check when the decoded text has no byte of 0x80 or above.
bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string invalid_type(const std::string& found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m.append(expected);
  return m;
}

std::string invalid_value(const std::string& found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m.append(expected);
  return m;
}

}  // namespace

// Only the member that matches `kind` is set; the other two keep their zero defaults.
struct TextReader::Number {
  AnyValue::Kind kind = AnyValue::Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  std::string describe() const {
    switch (kind) {
      case AnyValue::Kind::Unsigned: return describe_unsigned(u);
      case AnyValue::Kind::Signed: return describe_signed(i);
      default: return describe_float(f);
    }
  }
};

// The whole depth budget is available at the start; pos_ starts at offset 0.
TextReader::TextReader(std::string_view text, int depth_limit) : text_(text), remaining_depth_(depth_limit) {}

// ----- positions and failures

void TextReader::fail_at(const std::string& message, std::size_t index) const {
  // The line is 1 + the line feeds before `index`; the column counts the bytes of that line before `index`
  // (so it names the last byte consumed, and 0 at the start of a line).
  int line = 1;
  std::size_t line_start = 0;
  const char* base = text_.data();
  const char* p = base;
  const char* end = base + index;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!nl) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(p - base);
  }
  // Example: in "ab\ncd", index 4 has one line feed before it at offset 2, so line_start is 3,
  // line is 2 and column is 1.
  int column = static_cast<int>(index - line_start);
  throw Failure(Error{message + " at line " + std::to_string(line) + " column " + std::to_string(column), line,
                      column});
}

void TextReader::fail(const std::string& message) const { fail_at(message, pos_); }

// Points one byte past pos_, so the column names the byte that was peeked but not consumed. At end
// of text it stays at the text's length.
void TextReader::fail_peek(const std::string& message) const {
  fail_at(message, pos_ < text_.size() ? pos_ + 1 : text_.size());
}

// Only space, line feed, tab and carriage return count as blanks. Returns the next byte as 0 to
// 255 without consuming it, or -1 at end; the blanks themselves stay consumed.
int TextReader::peek_blank() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

void TextReader::enter() {
  // Checked before the bracket is consumed, so the error names the bracket itself.
  if (remaining_depth_ <= 0) fail_peek("recursion limit exceeded");
  --remaining_depth_;
}

// Describes the value that comes next (consuming scalars) and fails with "invalid type".
void TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  // Uses peek, not peek_blank: each caller has already skipped the blanks.
  switch (peek()) {
    case 'n':
      ++pos_;
      parse_ident("ull");
      found = "null";
      break;
    case 't':
      ++pos_;
      parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      parse_ident("alse");
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      // parse_number may fail on its own first, for a malformed or out-of-range number.
      found = parse_number().describe();
      break;
    case '"':
      ++pos_;
      parse_string(scratch_);
      found = describe_string(scratch_);
      break;
    // Containers are not consumed, so the error stays placed on the opening bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: fail_peek("expected value");
  }
  // Scalars were consumed above, so the error is placed after the offending value.
  fail(invalid_type(found, expected));
}

// ----- lexical pieces

void TextReader::parse_ident(std::string_view rest) {
  // `rest` leaves out the first letter, which the caller has already consumed. The error column
  // names the mismatching byte, since it is consumed before the check.
  for (char expected : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) fail("expected ident");
  }
}

TextReader::Number TextReader::parse_number() {
  // Kept so that from_chars can later read the whole number text, sign included.
  const std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  // A lone '-' at the end of the text.
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  bool is_float = false;
  if (first == '0') {
    // A leading zero followed by another digit, as in "01", is refused.
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!overflow) {
        // significand * 10 + d stays within 2^64 - 1 exactly when significand <= (max - d) / 10.
        // After an overflow the digits are still consumed, but the value is left to the float
        // path.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        else significand = significand * 10 + d;
      }
      ++pos_;
    }
  } else {
    fail("invalid number");
  }
  bool negative_exponent = false;
  if (peek() == '.') {
    ++pos_;
    // A fraction needs at least one digit: "1." at end of text gives "EOF while parsing a value",
    // "1.x" gives "invalid number".
    if (!is_digit(peek())) {
      if (peek() < 0) fail_peek("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') {
      negative_exponent = peek() == '-';
      ++pos_;
    }
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    // The exponent needs at least one digit after its optional sign.
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) fail("invalid number");
    while (is_digit(peek())) ++pos_;
    is_float = true;
  }

  Number n;
  // Overflowed integers go through from_chars too, so "18446744073709551616" becomes a Float, not
  // an error.
  if (is_float || overflow) {
    n.kind = AnyValue::Kind::Float;
    const char* b = text_.data() + start;
    const char* e = text_.data() + pos_;
    auto res = std::from_chars(b, e, n.f);
    if (res.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero; too large is refused.
      bool integer_part_zero = first == '0';
      // Example: "1e-400" and "0.5e400" both become 0.0, keeping the sign of the text, while
      // "1e400" fails.
      if (negative_exponent || integer_part_zero) n.f = negative ? -0.0 : 0.0;
      else fail("number out of range");
    } else if (res.ec != std::errc() || std::isinf(n.f)) {
      fail("number out of range");
    }
    return n;
  }
  if (!negative) {
    n.kind = AnyValue::Kind::Unsigned;
    n.u = significand;
  } else if (significand == 0) {
    n.kind = AnyValue::Kind::Float;
    n.f = -0.0;
  } else if (significand > (std::uint64_t{1} << 63)) {
    n.kind = AnyValue::Kind::Float;
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = AnyValue::Kind::Signed;
    // Two's-complement negation in unsigned arithmetic: 5 gives 2^64 - 5, which converts to -5,
    // and 2^63 gives INT64_MIN.
    n.i = static_cast<std::int64_t>(~significand + 1);
  }
  return n;
}

// Applies the same grammar and the same messages as parse_number but computes no value, so a
// skipped number is never range-checked: "1e400" is skipped without error.
void TextReader::skip_number() {
  if (peek() == '-') ++pos_;
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  const char first = text_[pos_++];
  if (first == '0') {
    if (is_digit(peek())) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    fail("invalid number");
  }
  if (peek() == '.') {
    ++pos_;
    if (!is_digit(peek())) {
      if (peek() < 0) fail_peek("EOF while parsing a value");
      fail_peek("invalid number");
    }
    while (is_digit(peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (!is_digit(static_cast<unsigned char>(text_[pos_++]))) fail("invalid number");
    while (is_digit(peek())) ++pos_;
  }
}

unsigned TextReader::decode_hex4() {
  if (text_.size() - pos_ < 4) {
    // With fewer than four bytes left, the error is placed at the end of the text.
    pos_ = text_.size();
    fail("EOF while parsing a string");
  }
  unsigned n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(static_cast<unsigned char>(text_[pos_]));
    ++pos_;
    // pos_ has already moved past the bad byte, so the column names it.
    if (v < 0) fail("invalid escape");
    n = (n << 4) | static_cast<unsigned>(v);
  }
  return n;
}

void TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) fail("EOF while parsing a string");
  char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail("invalid escape");
  }
  unsigned n = decode_hex4();
  // A low surrogate (DC00 to DFFF) with no high surrogate before it is refused.
  if (n >= 0xDC00 && n <= 0xDFFF) fail("lone leading surrogate in hex escape");
  // A code point outside the surrogate range is appended at once.
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, static_cast<char32_t>(n));
    return;
  }
  if (pos_ >= text_.size()) fail("EOF while parsing a string");
  if (text_[pos_++] != '\\') fail("unexpected end of hex escape");
  if (pos_ >= text_.size()) fail("EOF while parsing a string");
  if (text_[pos_++] != 'u') fail("unexpected end of hex escape");
  unsigned low = decode_hex4();
  if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
  // Example: D83D then DE00 gives ((0x3D << 10) | 0x200) + 0x10000 = 0x1F600.
  append_utf8(out, static_cast<char32_t>((((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000));
}

// After the opening quote; leaves the position after the closing quote.
void TextReader::parse_string(std::string& out) {
  out.clear();
  const std::size_t n = text_.size();
  const char* data = text_.data();
  // `start` marks the run of plain bytes that is copied with one append when the run ends.
  std::size_t start = pos_;
  bool raw_non_ascii = false;
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      // Records whether any raw byte of 0x80 or above was copied, so that UTF-8 validation runs
      // only then.
      raw_non_ascii |= c >= 0x80;
      ++pos_;
    }
    if (pos_ >= n) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      out.append(data + start, pos_ - start);
      ++pos_;
      // Validation covers the whole decoded string, escapes included, and runs only after the
      // closing quote has been consumed.
      if (raw_non_ascii && !all_ascii(out) && !is_valid_utf8(out)) fail("invalid unicode code point");
      return;
    }
    if (c == '\\') {
      out.append(data + start, pos_ - start);
      ++pos_;
      parse_escape(out);
      start = pos_;
      continue;
    }
    // Consumed first so that the column names the control byte.
    ++pos_;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void TextReader::skip_string() {
  const std::size_t n = text_.size();
  const char* data = text_.data();
  for (;;) {
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    if (pos_ >= n) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(data[pos_]);
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) fail("EOF while parsing a string");
      switch (data[pos_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex4(); break;
        default: fail("invalid escape");
      }
      continue;
    }
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void TextReader::parse_colon() {
  int c = peek_blank();
  if (c == ':') {
    ++pos_;
    return;
  }
  // Any other byte, or end of text, is an error placed on that byte.
  if (c < 0) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

// ----- scalars

void TextReader::read_string(std::string& out, std::string_view expected) {
  int c = peek_blank();
  // End of text is checked first, before any type check.
  if (c < 0) fail_peek("EOF while parsing a value");
  // Any other value is described and consumed by fail_invalid_type, which never returns.
  if (c != '"') fail_invalid_type(expected);
  ++pos_;
  parse_string(out);
}

bool TextReader::read_bool(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c == 't') {
    ++pos_;
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++pos_;
    parse_ident("alse");
    return false;
  }
  // Neither 't' nor 'f': fail_invalid_type never returns, so no value is needed after it.
  fail_invalid_type(expected);
}

std::uint64_t TextReader::read_unsigned(std::uint64_t max, std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  // Only a sign or a digit leads to parse_number; anything else is a type error.
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  Number n = parse_number();
  switch (n.kind) {
    case AnyValue::Kind::Unsigned:
      // Example: with max 255, "300" fails with "invalid value: integer `300`".
      if (n.u > max) fail(invalid_value(n.describe(), expected));
      return n.u;
    // A negative integer is a wrong value, not a wrong type.
    case AnyValue::Kind::Signed: fail(invalid_value(n.describe(), expected));
    // Floats land here, including "-0" and integers beyond 2^64 - 1, since parse_number classes
    // both as Float.
    default: fail(invalid_type(n.describe(), expected));
  }
}

unsigned __int128 TextReader::read_unsigned128(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  const std::size_t start = pos_;
  // Without a sign the digits are read exactly into 128 bits; a sign always leads to failure
  // below.
  if (c != '-') {
    // Digits only: read them exactly. Anything that makes the number a float or negative goes through
    // parse_number below for the usual texts.
    constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
    unsigned __int128 value = 0;
    bool overflow = false;
    if (c == '0') {
      ++pos_;
      if (is_digit(peek())) fail_peek("invalid number");
    } else {
      while (is_digit(peek())) {
        const auto d = static_cast<unsigned>(text_[pos_] - '0');
        // Same bound as in parse_number, with 2^128 - 1. Digits after an overflow are still
        // consumed.
        if (value > (kMax - d) / 10) overflow = true;
        else if (!overflow) value = value * 10 + d;
        ++pos_;
      }
    }
    const int next = peek();
    // A pure integer ends here; an overflowed one fails with "number out of range".
    if (next != '.' && next != 'e' && next != 'E') {
      if (overflow) fail("number out of range");
      return value;
    }
    // A fraction or exponent follows: the position is rewound so that parse_number reads the
    // number again and describes it as a float.
    pos_ = start;
  }
  // Every path from here fails: a negative integer gets "invalid value", and anything else that
  // parse_number classes as Float gets "invalid type".
  Number n = parse_number();
  if (n.kind == AnyValue::Kind::Signed) fail(invalid_value(n.describe(), expected));
  fail(invalid_type(n.describe(), expected));
}

std::int64_t TextReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  Number n = parse_number();
  switch (n.kind) {
    case AnyValue::Kind::Unsigned:
      // Example: with max 127, "128" fails with "invalid value".
      if (n.u > static_cast<std::uint64_t>(max)) fail(invalid_value(n.describe(), expected));
      return static_cast<std::int64_t>(n.u);
    case AnyValue::Kind::Signed:
      if (n.i < min || n.i > max) fail(invalid_value(n.describe(), expected));
      return n.i;
    default: fail(invalid_type(n.describe(), expected));
  }
}

double TextReader::read_float(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  Number n = parse_number();
  switch (n.kind) {
    // Integers are converted; above 2^53 the conversion may round.
    case AnyValue::Kind::Unsigned: return static_cast<double>(n.u);
    case AnyValue::Kind::Signed: return static_cast<double>(n.i);
    default: return n.f;
  }
}

bool TextReader::read_null() {
  // The blanks are consumed even when the answer is false.
  if (peek_blank() != 'n') return false;
  ++pos_;
  parse_ident("ull");
  return true;
}

AnyValue TextReader::read_any() {
  // For arrays and objects only `kind` is set; their contents are read and dropped.
  AnyValue v;
  int c = peek_blank();
  switch (c) {
    // fail_peek never returns, so this case does not fall through.
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
      ++pos_;
      parse_ident("ull");
      v.kind = AnyValue::Kind::Null;
      return v;
    case 't':
    case 'f':
      v.kind = AnyValue::Kind::Bool;
      // read_bool peeks again and consumes the literal.
      v.boolean = read_bool();
      return v;
    case '"':
      ++pos_;
      v.kind = AnyValue::Kind::String;
      parse_string(v.string);
      return v;
    case '[': {
      v.kind = AnyValue::Kind::Array;
      // Recurses through read_any, with one level of budget per container, so the nesting depth is
      // bounded by the depth limit.
      Container ct = begin_seq();
      while (next_element(ct)) (void)read_any();
      end(ct);
      return v;
    }
    case '{': {
      v.kind = AnyValue::Kind::Object;
      Container ct = begin_map();
      std::string_view key;
      // Keys are decoded into scratch_ and then dropped.
      while (next_key(ct, key)) {
        begin_member_value(ct);
        (void)read_any();
      }
      end(ct);
      return v;
    }
    default:
      if (c != '-' && !is_digit(c)) fail_peek("expected value");
      Number n = parse_number();
      // All three number fields are copied; only the one that matches `kind` carries the value.
      v.kind = n.kind;
      v.unsigned_value = n.u;
      v.signed_value = n.i;
      v.float_value = n.f;
      return v;
  }
}

void TextReader::check_nesting() const {
  const std::size_t n = text_.size();
  int depth = 0;
  // Scans from pos_ without moving it, since the method is const.
  for (std::size_t i = pos_; i < n; ++i) {
    switch (text_[i]) {
      case '"':
        // To the closing quote; an escape takes the character after its backslash with it.
        for (++i; i < n && text_[i] != '"'; ++i) {
          if (text_[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        // Compared with the budget that is left, and placed at i + 1 as enter's fail_peek would
        // place it. Example: with a budget of 2, "[[[" fails at column 3.
        if (++depth > remaining_depth_) fail_at("recursion limit exceeded", i + 1);
        break;
      case ']':
      case '}':
        // Stray closers never drive depth below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

std::optional<std::string> nesting_failure(std::string_view text, int depth_limit) {
  try {
    // A fresh reader, so the whole `depth_limit` is available and the scan starts at offset 0.
    TextReader(text, depth_limit).check_nesting();
  } catch (const Failure& failure) {
    return failure.error().message;
  }
  return std::nullopt;
}

// Iterative: an explicit stack of the open brackets, so any depth is skipped without recursion and without
// using the nesting budget.
void TextReader::skip_value() {
  // `stack` holds the outer containers that are still open, as '[' or '{'. `enclosing` holds the
  // container that the value just read belongs to.
  std::string stack;
  char enclosing = 0;
  for (;;) {
    int c = peek_blank();
    char opened = 0;
    switch (c) {
      case -1: fail_peek("EOF while parsing a value");
      case 'n': ++pos_; parse_ident("ull"); break;
      case 't': ++pos_; parse_ident("rue"); break;
      case 'f': ++pos_; parse_ident("alse"); break;
      case '"': ++pos_; skip_string(); break;
      case '[':
      case '{':
        // The container being left for a nested one goes on the stack, to be taken back when the
        // nested one closes.
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        ++pos_;
        opened = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) skip_number();
        else fail_peek("expected value");
    }

    bool accept_comma;
    char frame;
    // Straight after an opening bracket, no comma is accepted: only the closing bracket or a first
    // element may follow.
    if (opened) {
      accept_comma = false;
      frame = opened;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = stack.back();
      stack.pop_back();
    } else {
      return;
    }

    for (;;) {
      int d = peek_blank();
      // A comma is accepted only after a value, so "[,1]" fails when ',' is read as a value.
      if (d == ',' && accept_comma) {
        ++pos_;
        break;
      }
      // A matching closer ends this container; then the parent's comma or closer may follow, and
      // once the stack is empty the whole value has been skipped.
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++pos_;
        if (stack.empty()) return;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) fail_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // No comma was accepted here, so this is the first element or member, which is read in the
      // next pass.
      break;
    }

    // In an object each member's key and colon are consumed before its value; the key is stepped
    // over, not decoded.
    if (frame == '{') {
      int d = peek_blank();
      if (d == '"') {
        ++pos_;
      } else if (d < 0) {
        fail_peek("EOF while parsing an object");
      } else {
        fail_peek("key must be a string");
      }
      skip_string();
      parse_colon();
    }
    // Tells the next pass which container its value belongs to.
    enclosing = frame;
  }
}

// ----- containers

TextReader::Container TextReader::begin_record(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  // Either form is accepted; Container.object records which one was found.
  if (c != '{' && c != '[') fail_invalid_type(expected);
  // The budget is taken before the bracket is consumed, so a depth error names the bracket.
  enter();
  ++pos_;
  return Container{c == '{', true};
}

TextReader::Container TextReader::begin_seq(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '[') fail_invalid_type(expected);
  enter();
  ++pos_;
  return Container{false, true};
}

TextReader::Container TextReader::begin_map(std::string_view expected) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c != '{') fail_invalid_type(expected);
  enter();
  ++pos_;
  return Container{true, true};
}

bool TextReader::next_key(Container& ct, std::string_view& key) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing an object");
  if (c == '}') return false;
  // The first member needs no comma, but it must begin with a key string.
  if (ct.first) {
    ct.first = false;
    if (c != '"') fail_peek("key must be a string");
  } else if (c == ',') {
    ++pos_;
    c = peek_blank();
    // Example: {"a":1,} fails with "trailing comma" at the '}'.
    if (c == '}') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing a value");
    if (c != '"') fail_peek("key must be a string");
  } else {
    fail_peek("expected `,` or `}`");
  }
  ++pos_;
  // Decoded into scratch_, so `key` is invalidated by the next key, enum name or described string.
  parse_string(scratch_);
  key = scratch_;
  return true;
}

void TextReader::begin_member_value(Container&) { parse_colon(); }

// skip_value takes no budget, so a skipped value of any depth never fails with "recursion limit
// exceeded".
void TextReader::skip_member_value(Container&) {
  parse_colon();
  skip_value();
}

bool TextReader::next_element(Container& ct) {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a list");
  if (c == ']') return false;
  // The first element is not consumed here; the caller's read of the element reports what it
  // finds.
  if (ct.first) {
    ct.first = false;
    return true;
  }
  // Each later element needs a comma first.
  if (c != ',') fail_peek("expected `,` or `]`");
  ++pos_;
  c = peek_blank();
  if (c == ']') fail_peek("trailing comma");
  if (c < 0) fail_peek("EOF while parsing a value");
  return true;
}

void TextReader::end(Container& ct) {
  int c = peek_blank();
  if (ct.object) {
    if (c == '}') {
      ++pos_;
      // Gives back the level that begin_record, begin_seq or begin_map took.
      leave();
      return;
    }
    if (c == ',') fail_peek("trailing comma");
    if (c < 0) fail_peek("EOF while parsing an object");
    fail_peek("trailing characters");
  }
  if (c == ']') {
    ++pos_;
    leave();
    return;
  }
  // In the array form of a record, a comma after the last field means one of two things: ']' after
  // it is a trailing comma, anything else is one element too many.
  if (c == ',') {
    ++pos_;
    if (peek_blank() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c < 0) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// Consumes the closing bracket, or an array's comma and the blanks after it, so that the error is
// placed after it; an object's comma is not consumed.
void TextReader::record_error(Container& ct, const std::string& message) {
  int c = peek_blank();
  if (ct.object) {
    if (c == '}') ++pos_;
  } else if (c == ']') {
    ++pos_;
  } else if (c == ',') {
    ++pos_;
    peek_blank();
  }
  fail(message);
}

// ----- enumerations

TextReader::EnumToken TextReader::begin_enum() {
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  // The string form takes no budget, and end_enum does nothing for it.
  if (c == '"') {
    ++pos_;
    parse_string(scratch_);
    return EnumToken{scratch_, false};
  }
  // Anything that is neither a string nor an object fails with "expected value", not with an
  // "invalid type" message.
  if (c != '{') fail_peek("expected value");
  // The object form takes one level, which end_enum gives back.
  enter();
  ++pos_;
  c = peek_blank();
  if (c == '"') {
    ++pos_;
    parse_string(scratch_);
    return EnumToken{scratch_, true};
  }
  if (c < 0) fail_peek("EOF while parsing a value");
  if (c == '}') fail_peek("expected value");
  fail_peek("key must be a string");
}

void TextReader::end_enum(const EnumToken& token) {
  if (!token.object) return;
  parse_colon();
  int c = peek_blank();
  if (c < 0) fail_peek("EOF while parsing a value");
  // The member's value must be null; anything else is reported as a type error expecting "unit".
  if (c != 'n') fail_invalid_type("unit");
  ++pos_;
  parse_ident("ull");
  c = peek_blank();
  if (c == '}') {
    ++pos_;
    leave();
    return;
  }
  // Placed at pos_, not one byte ahead as fail_peek would place it.
  if (c < 0) fail("EOF while parsing an object");
  fail("expected value");
}

// ----- whole text

void TextReader::finish() {
  // Only blanks may be left; the first other byte is named in the error.
  if (peek_blank() >= 0) fail_peek("trailing characters");
}

bool TextReader::at_end() { return peek_blank() < 0; }

}  // namespace quillon::json
