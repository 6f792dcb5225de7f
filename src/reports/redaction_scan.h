#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

// The reading tools of the redaction's scanners (redaction_rules.cpp): byte classes, runs, literal and
// caseless matches, white space, word characters and boundaries as the rules' regular-expression dialect
// defines them (PCRE2 in UTF mode with Unicode classes), each counting the bytes it reads. The text is
// valid UTF-8. Internal to the reports module.
namespace quillon::reports::detail {

enum class ByteKind : std::uint8_t { out, in, blank_lead };

// A set of characters as a table over the first byte: ASCII members are "in"; in the negated classes
// every byte of a non-ASCII character is "in" (the class holds it), except the lead bytes of non-ASCII
// white space, "blank_lead", which a run decodes to decide.
struct ByteClass {
  std::array<ByteKind, 256> kind{};

  constexpr ByteClass with(std::string_view chars) const {
    ByteClass c = *this;
    for (char ch : chars) c.kind[static_cast<unsigned char>(ch)] = ByteKind::in;
    return c;
  }
  constexpr ByteClass range(char first, char last) const {
    ByteClass c = *this;
    for (int ch = first; ch <= last; ++ch) c.kind[static_cast<unsigned char>(ch)] = ByteKind::in;
    return c;
  }
  constexpr ByteClass byte(unsigned char b) const {
    ByteClass c = *this;
    c.kind[b] = ByteKind::in;
    return c;
  }
  // [^chars]
  static constexpr ByteClass none_of(std::string_view chars) {
    ByteClass c;
    for (auto& k : c.kind) k = ByteKind::in;
    for (char ch : chars) c.kind[static_cast<unsigned char>(ch)] = ByteKind::out;
    return c;
  }
  // [^\schars]
  static constexpr ByteClass none_of_or_blank(std::string_view chars) {
    ByteClass c = none_of(chars);
    for (unsigned char b : {'\t', '\n', '\v', '\f', '\r', ' '}) c.kind[b] = ByteKind::out;
    for (unsigned char b : {0xC2, 0xE1, 0xE2, 0xE3}) c.kind[b] = ByteKind::blank_lead;
    return c;
  }
  // For the positive (ASCII) classes.
  constexpr bool has(unsigned char b) const { return kind[b] == ByteKind::in; }
};

// The first two characters of a rule's literal beginnings, as pairs of bytes, so that a scanner skips every
// place where none can start: letters in either case, and for "s" and "k" the first bytes of U+017F LONG S
// and U+212A KELVIN SIGN, which caseless matching takes for them (as a second character; as a first one,
// seek lets those bytes through whatever follows).
class BytePairs {
 public:
  // `beginnings`: at least two characters each, letters in lower case.
  constexpr BytePairs(std::initializer_list<std::string_view> beginnings) {
    for (std::string_view b : beginnings)
      for (unsigned char x : forms(b[0]))
        for (unsigned char y : forms(b[1]))
          if (x != 0 && y != 0) {
            bits_[(x * 256u + y) >> 6] |= std::uint64_t{1} << ((x * 256u + y) & 63);
            first_[x] = true;
          }
    first_[0xC5] = first_[0xE2] = true;
  }
  // A byte that begins some pair (or U+017F, U+212A).
  constexpr bool first(unsigned char x) const { return first_[x]; }
  constexpr bool has(unsigned char x, unsigned char y) const {
    return ((bits_[(x * 256u + y) >> 6] >> ((x * 256u + y) & 63)) & 1) != 0;
  }

 private:
  // The first bytes of the characters that `c` stands for.
  static constexpr std::array<unsigned char, 3> forms(char c) {
    std::array<unsigned char, 3> out{static_cast<unsigned char>(c), 0, 0};
    if (c >= 'a' && c <= 'z') out[1] = static_cast<unsigned char>(c - 'a' + 'A');
    if (c == 's') out[2] = 0xC5;
    if (c == 'k') out[2] = 0xE2;
    return out;
  }
  std::array<std::uint64_t, 1024> bits_{};
  std::array<bool, 256> first_{};
};

// The run of a class measured from `from`: every later start inside it has the same end.
struct RunMemo {
  std::size_t from = std::string_view::npos;
  std::size_t end = 0;
};

// \s, \w and \d of the dialect for characters beyond ASCII (Unicode 14 properties).
bool is_blank_char(char32_t c);
bool is_word_char(char32_t c);
bool is_digit_char(char32_t c);

class Scan {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Scan(std::string_view text, std::string_view home, std::uint64_t budget)
      : text_(text), home_(home), n_(text.size()), budget_(budget) {}

  std::size_t size() const { return n_; }
  std::string_view home() const { return home_; }
  unsigned char operator[](std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
  bool is(std::size_t i, char c) const { return i < n_ && text_[i] == c; }
  bool is_any(std::size_t i, std::string_view chars) const {
    return i < n_ && std::memchr(chars.data(), text_[i], chars.size()) != nullptr;
  }
  std::size_t after_quote(std::size_t i) const { return is_any(i, "\"'") ? i + 1 : i; }

  // Work: every scanner adds the bytes it reads; a rule stops once it spent more than its budget.
  void step(std::uint64_t count = 1) { work_ += count; }
  bool spent() const { return work_ > budget_; }
  std::uint64_t work() const { return work_; }

  // The end of `s` matched exactly at i, or npos.
  std::size_t literal(std::size_t i, std::string_view s) {
    work_ += 1;
    return i <= n_ && n_ - i >= s.size() && text_.compare(i, s.size(), s) == 0 ? i + s.size() : npos;
  }
  // The end of `lower` (lower-case ASCII) matched caselessly at i, or npos. As in the dialect's UTF mode,
  // "k" also matches U+212A KELVIN SIGN and "s" U+017F LONG S.
  std::size_t caseless(std::size_t i, std::string_view lower) {
    work_ += 1;
    for (char c : lower) {
      if (i >= n_) return npos;
      const unsigned char b = (*this)[i];
      if (b < 0x80) {
        if (ascii_lower(b) != static_cast<unsigned char>(c)) return npos;
        ++i;
      } else if (c == 'k' && b == 0xE2 && literal(i, "\u212A") != npos) {
        i += 3;
      } else if (c == 's' && b == 0xC5 && literal(i, "\u017F") != npos) {
        i += 2;
      } else {
        return npos;
      }
    }
    work_ += lower.size();
    return i;
  }
  // The lower-case ASCII letter that the character at i is caselessly ("k" for U+212A, "s" for U+017F),
  // else 0.
  char caseless_initial(std::size_t i) const {
    if (i >= n_) return 0;
    const unsigned char b = (*this)[i];
    if (b < 0x80) return (b | 0x20) >= 'a' && (b | 0x20) <= 'z' ? static_cast<char>(b | 0x20) : 0;
    if (b == 0xC5 && text_.compare(i, 2, "\u017F") == 0) return 's';
    if (b == 0xE2 && text_.compare(i, 3, "\u212A") == 0) return 'k';
    return 0;
  }
  // The end of the character at i when (?i)[a-z] takes it (an ASCII letter, U+017F or U+212A), else npos.
  std::size_t caseless_letter(std::size_t i) const {
    if (i >= n_) return npos;
    const unsigned char b = (*this)[i];
    if (b < 0x80) return (b | 0x20) >= 'a' && (b | 0x20) <= 'z' ? i + 1 : npos;
    if (b == 0xC5) return text_.compare(i, 2, "\u017F") == 0 ? i + 2 : npos;
    if (b == 0xE2) return text_.compare(i, 3, "\u212A") == 0 ? i + 3 : npos;
    return npos;
  }
  // The start of the character ending at i when (?i)[a-z] takes it, else npos.
  std::size_t caseless_letter_before(std::size_t i) const {
    if (i == 0) return npos;
    const std::size_t start = (*this)[i - 1] < 0x80 ? i - 1 : char_start_before(i);
    return caseless_letter(start) == i ? start : npos;
  }

  // The end of the run of `c` from i.
  std::size_t run(std::size_t i, const ByteClass& c) {
    assert(i <= n_);
    std::size_t j = i;
    while (j < n_) {
      const ByteKind k = c.kind[(*this)[j]];
      if (k == ByteKind::out || (k == ByteKind::blank_lead && blank_size(j) != 0)) break;
      ++j;
    }
    work_ += j - i + 1;
    return j;
  }
  // The same, answered from the memo when i lies inside the run it last measured.
  std::size_t run(std::size_t i, const ByteClass& c, RunMemo& memo) {
    if (memo.from != npos && i >= memo.from && i <= memo.end) return memo.end;
    memo.from = i;
    memo.end = run(i, c);
    return memo.end;
  }
  // The end of the run of `c` from i, reading at most `limit` bytes (an ASCII class).
  std::size_t run_at_most(std::size_t i, const ByteClass& c, std::size_t limit) {
    std::size_t j = i;
    while (j < n_ && j - i < limit && c.has((*this)[j])) ++j;
    work_ += j - i + 1;
    return j;
  }
  // The first byte at or after i that `c` holds, or npos.
  std::size_t seek(std::size_t i, const ByteClass& c) {
    std::size_t j = i;
    while (j < n_ && !c.has((*this)[j])) ++j;
    work_ += j - i + 1;
    return j < n_ ? j : npos;
  }
  // The first place at or after i where one of the beginnings may start, or npos. A first character
  // U+017F or U+212A is let through on its first byte alone.
  std::size_t seek(std::size_t i, const BytePairs& pairs) {
    std::size_t j = i;
    while (j + 1 < n_) {
      const unsigned char x = (*this)[j];
      if (pairs.first(x) && (pairs.has(x, (*this)[j + 1]) || x == 0xC5 || x == 0xE2)) break;
      ++j;
    }
    work_ += j - i + 1;
    return j + 1 < n_ ? j : npos;
  }
  // The first `c` at or after i, or npos.
  std::size_t find(std::size_t i, char c) {
    if (i >= n_) return npos;
    const void* at = std::memchr(text_.data() + i, c, n_ - i);
    const std::size_t j = at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - text_.data()) : npos;
    work_ += (j != npos ? j : n_) - i + 1;
    return j;
  }
  std::size_t find(std::size_t i, std::string_view s) {
    const std::size_t j = i < n_ ? text_.find(s, i) : npos;
    work_ += ((j != npos ? j : n_) - std::min(i, n_) + 1) * s.size();
    return j;
  }

  // The size of the white-space character at i (\s), 0 when there is none.
  std::size_t blank_size(std::size_t i) const {
    if (i >= n_) return 0;
    const unsigned char b = (*this)[i];
    if (b < 0x80) return b == ' ' || (b >= '\t' && b <= '\r') ? 1 : 0;
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
    const std::size_t size = char_size(i);
    return is_blank_char(decode(i, size)) ? size : 0;
  }
  // The end of \s* from i.
  std::size_t blanks(std::size_t i) {
    std::size_t j = i;
    while (std::size_t size = blank_size(j)) j += size;
    work_ += j - i + 1;
    return j;
  }
  // The last character in [from, end of text) that is no line end (\r, \n), or npos.
  std::size_t last_not_line_end(std::size_t from) {
    std::size_t j = n_;
    while (j > from) {
      j = char_start_before(j);
      work_ += 1;
      if (text_[j] != '\r' && text_[j] != '\n') return j;
    }
    return npos;
  }
  // \d+:\d+(?!\S) at i.
  bool numeric_pair(std::size_t i) {
    std::size_t a = digits(i);
    if (a == i || !is(a, ':')) return false;
    std::size_t b = digits(a + 1);
    return b > a + 1 && (b == n_ || blank_size(b) != 0);
  }

  std::size_t char_size(std::size_t i) const {
    const unsigned char b = (*this)[i];
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  std::size_t char_start_before(std::size_t i) const {
    std::size_t j = i - 1;
    while (j > 0 && ((*this)[j] & 0xC0) == 0x80) --j;
    return j;
  }
  // \w for the character at i / the one ending at i (none at the ends of the text).
  bool word_at(std::size_t i) const {
    if (i >= n_) return false;
    const unsigned char b = (*this)[i];
    if (b < 0x80) return is_ascii_word(b);
    return is_word_char(decode(i, char_size(i)));
  }
  bool word_before(std::size_t i) const {
    if (i == 0) return false;
    const unsigned char b = (*this)[i - 1];
    if (b < 0x80) return is_ascii_word(b);
    return word_at(char_start_before(i));
  }
  // \b at i.
  bool boundary(std::size_t i) const { return word_before(i) != word_at(i); }
  // The last i in [low, high] with \b, or npos.
  std::size_t last_boundary(std::size_t low, std::size_t high) {
    for (std::size_t i = high + 1; i > low;) {
      --i;
      work_ += 1;
      if (boundary(i)) return i;
    }
    return npos;
  }

 private:
  static unsigned char ascii_lower(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b; }
  static bool is_ascii_word(unsigned char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
  }
  char32_t decode(std::size_t i, std::size_t size) const {
    const unsigned char b = (*this)[i];
    char32_t c = size == 2 ? b & 0x1F : size == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < size && i + k < n_; ++k) c = (c << 6) | ((*this)[i + k] & 0x3F);
    return c;
  }
  // The end of \d* from i.
  std::size_t digits(std::size_t i) {
    std::size_t j = i;
    while (j < n_) {
      const unsigned char b = (*this)[j];
      if (b >= '0' && b <= '9') {
        ++j;
        continue;
      }
      if (b < 0x80) break;
      const std::size_t size = char_size(j);
      if (!is_digit_char(decode(j, size))) break;
      j += size;
    }
    work_ += j - i + 1;
    return j;
  }

  std::string_view text_;
  std::string_view home_;
  std::size_t n_;
  std::uint64_t budget_;
  std::uint64_t work_ = 0;
};

// The output of one rule: the input with each match replaced, written into a buffer of the caller's
// (kept from rule to rule, so a long text is not given fresh memory each time) once something matched.
class Substitution {
 public:
  Substitution(std::string_view in, std::string_view replacement, std::string& out)
      : in_(in), replacement_(replacement), out_(out) {}

  // Keeps [start, keep) of the match [start, end) and puts the replacement in place of the rest.
  void replace(std::size_t start, std::size_t keep, std::size_t end) {
    assert(copied_ <= start && start <= keep && keep <= end && end <= in_.size());
    (void)start;
    if (!changed_) {
      out_.clear();
      out_.reserve(in_.size() + in_.size() / 8 + replacement_.size());
    }
    out_.append(in_.data() + copied_, keep - copied_);
    out_.append(replacement_);
    copied_ = end;
    changed_ = true;
  }
  // Puts the result into `text`, the input itself (left as it is when nothing matched); the buffer then
  // holds the old text.
  void finish(std::string& text) {
    if (!changed_) return;
    out_.append(in_.data() + copied_, in_.size() - copied_);
    text.swap(out_);
  }

 private:
  std::string_view in_;
  std::string_view replacement_;
  std::string& out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

}  // namespace quillon::reports::detail
