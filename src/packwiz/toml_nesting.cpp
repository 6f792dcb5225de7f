#include "packwiz/toml_nesting.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/unicode.h"

namespace quillon::packwiz {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name a key segment stands for, as the reader compares names: a quoted one without its quotes, a basic
// string's escapes read into `scratch` (then `decoded` is set); a bare one, or one the reader will refuse, as
// written.
std::string_view segment_name(std::string_view segment, std::string& scratch, bool& decoded) {
  decoded = false;
  if (segment.size() < 2 || segment.starts_with("\"\"\"") || segment.starts_with("'''")) return segment;
  const char quote = segment.front();
  if ((quote != '"' && quote != '\'') || segment.back() != quote) return segment;
  const std::string_view inner = segment.substr(1, segment.size() - 2);
  if (quote == '\'' || inner.find('\\') == std::string_view::npos) return inner;
  scratch.clear();
  for (std::size_t at = 0; at < inner.size();) {
    if (inner[at] != '\\' || at + 1 == inner.size()) {
      scratch += inner[at++];
      continue;
    }
    const char escape = inner[at + 1];
    constexpr std::string_view kShort = "btnfr\"\\";
    constexpr std::string_view kMeant = "\b\t\n\f\r\"\\";
    if (const std::size_t which = kShort.find(escape); which != std::string_view::npos) {
      scratch += kMeant[which];
      at += 2;
      continue;
    }
    const std::size_t digits = escape == 'u' ? 4 : escape == 'U' ? 8 : 0;
    std::uint32_t code = 0;
    bool read = digits != 0 && at + 2 + digits <= inner.size();
    for (std::size_t k = 0; read && k < digits; ++k) {
      const int digit = hex_digit(inner[at + 2 + k]);
      read = digit >= 0;
      code = code * 16 + static_cast<std::uint32_t>(digit);
    }
    if (!read || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      // An escape the reader refuses: it builds no tree of this text.
      scratch += inner[at++];
      continue;
    }
    append_utf8(scratch, static_cast<char32_t>(code));
    at += 2 + digits;
  }
  decoded = true;
  return scratch;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A byte of a bare key. Wider than TOML's letters, digits, "_" and "-": anything the reader might take for a
// key segment counts as one.
bool is_key_byte(char c) {
  return std::string_view(" \t\r\n=.#[]{},\"'").find(c) == std::string_view::npos;
}

// A byte of a bare value (a number, date, boolean or a mistake): anything up to what ends a value.
bool is_value_byte(char c) {
  return std::string_view(" \t\r\n,[]{}#\"'").find(c) == std::string_view::npos;
}

class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<std::size_t> run();

 private:
  // An array or inline table still open: the depth of its elements, and the depth it was opened at.
  struct Open {
    bool table;
    std::size_t inner;
    std::size_t outer;
  };
  enum class Place { LineStart, Key, Value };
  // What a run of dotted segments is: a key, or the path of a table header or of an array-of-tables header.
  enum class Segments { Key, Table, ArrayOfTables };
  // A table an array-of-tables header named, found by the place it is under and its name: the place its
  // own segments are looked for under, and whether it is an array of tables.
  using Path = std::pair<std::size_t, std::string_view>;
  struct Named {
    std::size_t place;
    bool array;
  };

  bool ended() const { return pos_ >= text_.size(); }
  bool at(std::string_view what) const { return text_.substr(pos_, what.size()) == what; }
  void skip_blanks() {
    while (!ended() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_comment() {
    const std::size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end;
  }
  void skip_string();
  // One level more at `place`; false (and the place kept) when that passes the limit.
  bool deeper(std::size_t place) {
    if (++depth_ <= limit_) return true;
    found_ = place;
    return false;
  }
  // The segments of a key or header; false when one passes the limit.
  bool key(Segments kind);
  // A header's segment [start, end), its first level counted; false when one more passes the limit.
  bool header_segment(std::size_t start, std::size_t end, Segments kind, bool last);
  bool value_character();

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t header_ = 0;  // the depth of the table the last header opened
  Place place_ = Place::LineStart;
  std::vector<Open> open_;
  std::optional<std::size_t> found_;

  // The tables on the way to every array of tables, and those arrays: a header's segment that names one
  // stands for two levels of the reader's tree, the array and its last element. Each is looked for under the
  // place its parent gives: a table's own, or the last element of an array of tables, a new place at each of
  // its headers, so what an earlier element holds is not found under a later one. Only array-of-tables headers
  // add entries, one a segment at most and none past the limit, so this never holds more tables than the
  // reader's own tree of the text; the names are views of the text, or of `names_` where escapes were read. An
  // ordered map, so that no text can make a look-up cost more than the logarithm of the entries (times its
  // name's length).
  std::map<Path, Named> named_;
  std::deque<std::string> names_;
  std::string scratch_;
  std::size_t places_ = 1;  // 0 is the root
  std::size_t under_ = 0;   // where the current header's next segment is looked for
  bool recorded_ = true;    // whether every segment of the current header so far was found
};

// From an opening quote past the string, escapes included. A one-line string ends at its line's end even
// when it is not closed there (the reader refuses it; counting goes on from the next line); a multi-line one
// takes up to two more quotes before its closing three.
void NestingScan::skip_string() {
  const char quote = text_[pos_];
  const bool escapes = quote == '"';
  const std::string_view triple = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
  if (at(triple)) {
    pos_ += 3;
    while (!ended()) {
      if (escapes && text_[pos_] == '\\') {
        pos_ = std::min(pos_ + 2, text_.size());
      } else if (at(triple)) {
        pos_ += 3;
        for (int extra = 0; extra < 2 && !ended() && text_[pos_] == quote; ++extra) ++pos_;
        return;
      } else {
        ++pos_;
      }
    }
    return;
  }
  ++pos_;
  while (!ended() && text_[pos_] != '\n') {
    const char c = text_[pos_];
    if (escapes && c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n') {
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == quote) return;
  }
}

bool NestingScan::key(Segments kind) {
  if (kind != Segments::Key) {
    under_ = 0;
    recorded_ = true;
  }
  for (;;) {
    skip_blanks();
    if (ended()) return true;
    const std::size_t segment = pos_;
    const char c = text_[pos_];
    if (c == '"' || c == '\'') {
      skip_string();
    } else if (is_key_byte(c)) {
      while (!ended() && is_key_byte(text_[pos_])) ++pos_;
    } else {
      return true;
    }
    const std::size_t end = pos_;
    if (!deeper(segment)) return false;
    skip_blanks();
    const bool last = ended() || text_[pos_] != '.';
    if (kind != Segments::Key && !header_segment(segment, end, kind, last)) return false;
    if (last) return true;
    ++pos_;
  }
}

// A segment that names an array of tables counts its second level here, unless it is the array an
// array-of-tables header adds an element to: its "[[" counted that one. A path no array-of-tables header
// recorded holds no array below it.
bool NestingScan::header_segment(std::size_t start, std::size_t end, Segments kind, bool last) {
  if (!recorded_) return true;
  bool decoded = false;
  std::string_view name = segment_name(text_.substr(start, end - start), scratch_, decoded);
  auto found = named_.find(Path{under_, name});
  if (found == named_.end()) {
    if (kind != Segments::ArrayOfTables) {
      recorded_ = false;
      return true;
    }
    if (decoded) name = names_.emplace_back(scratch_);
    found = named_.emplace(Path{under_, name}, Named{places_++, false}).first;
  }
  Named& named = found->second;
  if (kind == Segments::ArrayOfTables && last) {
    named.array = true;
    named.place = places_++;
  } else if (named.array && !deeper(start)) {
    return false;
  }
  under_ = named.place;
  return true;
}

// One step in the place of a value: a string, a bracket, a separator, a line break or a bare value.
bool NestingScan::value_character() {
  const char c = text_[pos_];
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
      ++pos_;
      return true;
    case '\n':
      ++pos_;
      if (open_.empty()) place_ = Place::LineStart;
      return true;
    case '#':
      skip_comment();
      return true;
    case '"':
    case '\'':
      skip_string();
      return true;
    case '[':
    case '{': {
      const std::size_t outer = depth_;
      if (!deeper(pos_)) return false;
      open_.push_back(Open{c == '{', depth_, outer});
      ++pos_;
      if (c == '{') place_ = Place::Key;
      return true;
    }
    case ']':
    case '}':
      // A bracket that closes nothing open is the reader's to refuse.
      if (!open_.empty() && open_.back().table == (c == '}')) {
        depth_ = open_.back().outer;
        open_.pop_back();
      }
      ++pos_;
      return true;
    case ',':
      ++pos_;
      if (!open_.empty()) {
        depth_ = open_.back().inner;
        if (open_.back().table) place_ = Place::Key;
      }
      return true;
    default:
      while (!ended() && is_value_byte(text_[pos_])) ++pos_;
      return true;
  }
}

std::optional<std::size_t> NestingScan::run() {
  if (at(kByteOrderMark)) pos_ = kByteOrderMark.size();
  while (!ended()) {
    const char c = text_[pos_];
    switch (place_) {
      case Place::LineStart:
        if (is_blank(c) || c == '\n') {
          ++pos_;
        } else if (c == '#') {
          skip_comment();
        } else if (c == '[') {
          // A header: its segments from the root, two for one that names an array of tables, and one more
          // for the element an array-of-tables header adds; what follows on its line (the closing brackets, a
          // comment) is read like the rest of a value.
          depth_ = 0;
          ++pos_;
          Segments kind = Segments::Table;
          if (!ended() && text_[pos_] == '[') {
            if (!deeper(pos_ - 1)) return found_;
            ++pos_;
            kind = Segments::ArrayOfTables;
          }
          if (!key(kind)) return found_;
          header_ = depth_;
          place_ = Place::Value;
        } else {
          depth_ = header_;
          place_ = Place::Key;
        }
        break;
      case Place::Key:
        // Inside an inline table a key may follow line breaks and comments (as newer TOML allows).
        if (!open_.empty() && (is_blank(c) || c == '\n')) {
          ++pos_;
          break;
        }
        if (!open_.empty() && c == '#') {
          skip_comment();
          break;
        }
        if (!key(Segments::Key)) return found_;
        skip_blanks();
        if (!ended() && text_[pos_] == '=') ++pos_;
        place_ = Place::Value;
        break;
      case Place::Value:
        if (!value_character()) return found_;
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_too_deep(std::string_view text, std::size_t limit) {
  return NestingScan(text, limit).run();
}

}  // namespace quillon::packwiz
