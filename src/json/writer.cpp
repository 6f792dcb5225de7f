/*
 * Appends JSON text to a caller's string as calls arrive. Each value method first calls
 * before_value, which writes the comma and, in pretty style, the line break and indentation that
 * the enclosing container needs, using a stack of Level entries that records whether a container
 * has had a member yet. key writes its own separator and sets after_key_, so the value that
 * follows adds none. begin_object and begin_array push a level and raise depth_, and the matching
 * end pops it, so callers must pair them and give a key only inside an open object.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include "json/any_value.h"

namespace quillon::json {

// start marks the first byte not yet copied, so runs of plain bytes go out in one append; bytes
// 0x80 and above pass through, which copies UTF-8 byte for byte.
void append_quoted(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = value.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(data + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(data + start, value.size() - start);
  out.push_back('"');
}

Writer::Writer(std::string& out, Style style, int depth)
    : out_(&out), pretty_(style == Style::Pretty), depth_(depth) {}

void Writer::newline_indent(int depth) {
  out_->push_back('\n');
  out_->append(static_cast<std::size_t>(depth) * 2, ' ');
}

void Writer::before_value() {
  // The key already wrote the comma and indentation, so the value right after it adds nothing.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container and so no separator.
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_->push_back(',');
  level.empty = false;
  // depth_ was already raised by begin_object or begin_array, so in a container opened at depth 0
  // each element is indented by two spaces.
  if (pretty_) newline_indent(depth_);
}

void Writer::begin_object() {
  before_value();
  out_->push_back('{');
  stack_.push_back(Level{true, true});
  ++depth_;
}

void Writer::key(std::string_view name) {
  Level& level = stack_.back();
  if (!level.empty) out_->push_back(',');
  level.empty = false;
  if (pretty_) newline_indent(depth_);
  append_quoted(*out_, name);
  if (pretty_) out_->append(": ");
  else out_->push_back(':');
  after_key_ = true;
}

void Writer::end_object() {
  // depth_ is lowered first so the closing bracket lines up with its opening line; an empty
  // container stays "{}" or "[]".
  --depth_;
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(depth_);
  out_->push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_->push_back('[');
  stack_.push_back(Level{false, true});
  ++depth_;
}

void Writer::end_array() {
  --depth_;
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent(depth_);
  out_->push_back(']');
}

void Writer::null() {
  before_value();
  out_->append("null");
}

void Writer::boolean(bool value) {
  before_value();
  out_->append(value ? "true" : "false");
}

void Writer::unsigned_int(std::uint64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_->append(buf, r.ptr);
}

void Writer::unsigned_int128(unsigned __int128 value) {
  before_value();
  char buf[40];  // 2^128 - 1 has 39 digits
  char* p = buf + sizeof buf;
  // Digits are produced from the least significant end and fill the buffer from its back; do-while
  // makes zero print "0".
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  } while (value != 0);
  out_->append(p, buf + sizeof buf);
}

void Writer::signed_int(std::int64_t value) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_->append(buf, r.ptr);
}

void Writer::floating(double value) {
  before_value();
  // JSON has no text for NaN or the infinities, so they are written as null.
  if (!std::isfinite(value)) out_->append("null");
  else out_->append(format_float(value));
}

void Writer::string(std::string_view value) {
  before_value();
  append_quoted(*out_, value);
}

}  // namespace quillon::json
