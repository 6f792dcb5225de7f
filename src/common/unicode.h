#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers on UTF-8 text: the White_Space property, trimming and splitting on it, validation,
// decoding and encoding. Bytes that do not form valid UTF-8 are never white space and are kept as they are.
namespace quillon {

// True for the characters with the Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. (U+200B and U+FEFF are not.)
bool is_white_space(char32_t c);

// The text without leading and/or trailing white space (a view into the argument).
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);
std::string_view trim_white_space_end(std::string_view utf8);

// The maximal runs of characters that are not white space, in order (views into the argument). A text that
// is empty or holds only white space gives no piece.
std::vector<std::string_view> split_white_space(std::string_view utf8);

// The lines of a text without their "\n" or "\r\n" ends (views into the argument); a last line without an
// end counts when it is not empty, so "" gives no line and "a\n" gives one.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces of split_white_space joined by single blanks: every run of white space becomes one blank and
// the ends are trimmed.
std::string collapse_white_space(std::string_view utf8);

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated or stray continuation bytes.
bool is_valid_utf8(std::string_view bytes);

// The scalar values of well-formed UTF-8, or nothing when it is not well-formed.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of `c`; surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (the bytes themselves when well-formed).
std::string lossy_utf8(std::string_view bytes);

// One character read from UTF-8 text. An ill-formed sequence reads as U+FFFD with valid == false and
// size == the length of its longest well-formed prefix (at least 1), so iteration always advances.
struct Utf8Scalar {
  char32_t value;
  std::size_t offset;  // byte offset of the first byte
  std::size_t size;    // number of bytes
  bool valid;
};

// Reads the character that starts at `offset` (offset < text.size()).
Utf8Scalar decode_utf8_at(std::string_view text, std::size_t offset);

// Iterates the characters of UTF-8 text with their byte offsets:
//   for (const Utf8Scalar& c : Utf8Scalars(text)) { ... c.value ... c.offset ... }
class Utf8Scalars {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Utf8Scalar;
    using difference_type = std::ptrdiff_t;
    using pointer = const Utf8Scalar*;
    using reference = const Utf8Scalar&;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }
    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    iterator& operator++() {
      load(current_.offset + current_.size);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.current_.offset == b.current_.offset;
    }

   private:
    void load(std::size_t offset) {
      current_ = offset < text_.size() ? decode_utf8_at(text_, offset) : Utf8Scalar{0, text_.size(), 0, true};
    }
    std::string_view text_;
    Utf8Scalar current_{0, 0, 0, true};
  };

  explicit Utf8Scalars(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

}  // namespace quillon
