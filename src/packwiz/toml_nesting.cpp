#include "packwiz/toml_nesting.h"

#include <algorithm>
#include <vector>

namespace quillon::packwiz {

namespace {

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
  bool key();
  bool value_character();

  std::string_view text_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t header_ = 0;  // the depth of the table the last header opened
  Place place_ = Place::LineStart;
  std::vector<Open> open_;
  std::optional<std::size_t> found_;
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

bool NestingScan::key() {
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
    if (!deeper(segment)) return false;
    skip_blanks();
    if (ended() || text_[pos_] != '.') return true;
    ++pos_;
  }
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
          // A header: its segments from the root, one more for an array of tables; what follows on its line
          // (the closing brackets, a comment) is read like the rest of a value.
          depth_ = 0;
          ++pos_;
          if (!ended() && text_[pos_] == '[') {
            if (!deeper(pos_ - 1)) return found_;
            ++pos_;
          }
          if (!key()) return found_;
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
        if (!key()) return found_;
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
