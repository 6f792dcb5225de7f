/*
 * Tests the UTF-8 and white-space helpers. is_white_space is checked against the Unicode
 * White_Space property and the code points next to it, then trimming and splitting are checked on
 * that same set. Further tests cover strict UTF-8 validation and decoding, encoding with U+FFFD
 * for values that have no UTF-8 form, the offsets the Utf8Scalars iterator gives for valid and
 * ill-formed input, line splitting and lossy repair. The utf8 helper builds single-character
 * inputs through append_utf8, so the encoder makes the test data for the other checks.
 */
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Beyond ASCII, the set includes U+0085, U+00A0, the U+2000 to U+200A spaces, the line and
// paragraph separators and the ideographic space.
TEST(Unicode, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const std::vector<char32_t> spaces{0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                     0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                     0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  // Neighbours of the set and look-alikes that are not white space.
  const std::vector<char32_t> others{0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                     0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x202E,
                                     0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 'a',    0x10FFFF};
  // U+180E, U+200B to U+200D and U+FEFF are invisible but outside the property, so they must not
  // count as white space.
  for (char32_t c : others) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::string nbsp = utf8(0xA0), nel = utf8(0x85), ideo = utf8(0x3000), zwsp = utf8(0x200B),
                    bom = utf8(0xFEFF);
  struct Case {
    std::string in, both, start, end;
  };
  // The columns hold the result of trimming both ends, the start only and the end only.
  const std::vector<Case> cases{
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {"abc", "abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {nbsp + "x" + nel, "x", "x" + nel, nbsp + "x"},
      {ideo + "\v\f" + "é" + ideo, "é", "é" + ideo, ideo + "\v\fé"},
      {zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom, zwsp + "x" + bom},
      // Ill-formed bytes are kept as they are and stop the trimming.
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},
      {std::string(" \xC3"), "\xC3", "\xC3", " \xC3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.both) << c.in;
    EXPECT_EQ(trim_white_space_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_white_space_end(c.in), c.end) << c.in;
  }
}

TEST(Unicode, SplitOnRunsOfWhiteSpace) {
  const std::string nbsp = utf8(0xA0), ls = utf8(0x2028);
  struct Case {
    std::string in;
    std::vector<std::string> pieces;
  };
  // Empty or all-blank input gives no pieces, not one empty piece; runs of blanks give no empty
  // pieces between words.
  const std::vector<Case> cases{
      {"", {}},
      {" \n\t ", {}},
      {"one", {"one"}},
      {"  one  two\t\tthree\n", {"one", "two", "three"}},
      {"a" + nbsp + "b" + ls + ls + "c", {"a", "b", "c"}},
      {"x" + utf8(0x200B) + "y", {"x" + utf8(0x200B) + "y"}},
      {"caf\xC3\xA9 \xE2\x82\xAC", {"caf\xC3\xA9", "\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) {
    const auto got = split_white_space(c.in);
    // The result is copied into a vector of strings so it compares with the expected pieces
    // whatever container split_white_space returns.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.pieces) << c.in;
  }
  // CRLF pairs and two no-break spaces each collapse to a single space, and the ends are trimmed.
  EXPECT_EQ(collapse_white_space("  a\r\n\r\n b" + nbsp + nbsp + "c  "), "a b c");
  EXPECT_EQ(collapse_white_space(" \t "), "");
}

TEST(Unicode, Utf8Validation) {
  const std::vector<std::string> valid{
      "",
      "plain ASCII",
      "\xC2\x80",                  // U+0080
      "\xDF\xBF",                  // U+07FF
      "\xE0\xA0\x80",              // U+0800
      "\xED\x9F\xBF",              // U+D7FF, last before the surrogates
      "\xEE\x80\x80",              // U+E000, first after them
      "\xEF\xBF\xBF",              // U+FFFF
      "\xF0\x90\x80\x80",          // U+10000
      "\xF4\x8F\xBF\xBF",          // U+10FFFF
      std::string("a\0b", 3),      // NUL is a valid character
  };
  for (const auto& s : valid) EXPECT_TRUE(is_valid_utf8(s)) << s;

  const std::vector<std::string> invalid{
      "\x80",              // stray continuation
      "a\xBF",             // stray continuation after ASCII
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x80\x80",      // overlong 3-byte
      "\xE0\x9F\xBF",      // overlong 3-byte
      "\xF0\x80\x80\x80",  // overlong 4-byte
      "\xF0\x8F\xBF\xBF",  // overlong 4-byte
      "\xED\xA0\x80",      // U+D800 surrogate
      "\xED\xBF\xBF",      // U+DFFF surrogate
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // lead byte beyond the range
      "\xFE",
      "\xFF",
      "\xC3",              // truncated 2-byte
      "\xE2\x82",          // truncated 3-byte
      "\xF0\x9F\x98",      // truncated 4-byte
      "\xC3(",             // continuation missing
      "ok\xE2\x82" "x",
  };
  for (const auto& s : invalid) {
    EXPECT_FALSE(is_valid_utf8(s)) << ::testing::PrintToString(s);
    // decode_utf8 must refuse exactly the texts is_valid_utf8 refuses, so neither accepts what the
    // other rejects.
    EXPECT_FALSE(decode_utf8(s).has_value()) << ::testing::PrintToString(s);
  }
}

TEST(Unicode, DecodeAndEncodeRoundTrip) {
  const std::u32string text{U'a', 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x20AC, 0xD7FF, 0xE000, 0xFFFF, 0x10000,
                            0x1F600, 0x10FFFF};
  const std::string bytes = encode_utf8(text);
  // Sizes by range: 'a' and 0x7F take 1 byte each, 0x80 to 0x7FF take 2, 0x800 to 0xFFFF take 3
  // and above that 4. That gives 2 + 3×2 + 5×3 + 3×4 = 35.
  EXPECT_EQ(bytes.size(), 1u + 1 + 2 + 2 + 2 + 3 + 3 + 3 + 3 + 3 + 4 + 4 + 4);
  EXPECT_TRUE(is_valid_utf8(bytes));
  EXPECT_EQ(decode_utf8(bytes), text);
  EXPECT_EQ(encode_utf8(U"\u20AC"), "\xE2\x82\xAC");

  // Values that have no UTF-8 form are written as U+FFFD.
  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Unicode, IterationGivesOffsetsAndAlwaysAdvances) {
  const std::string text = "a\xC3\xA9\xFF\xE2\x82\xAC\xE2\x82" "b\xF0\x9F\x98\x80";
  struct Expected {
    char32_t value;
    std::size_t offset, size;
    bool valid;
  };
  // The truncated two-byte prefix at offset 7 yields a single U+FFFD of size 2 rather than two,
  // while the stray byte at 3 yields size 1. Each step covers at least one byte, so offsets always
  // increase.
  const std::vector<Expected> expected{
      {U'a', 0, 1, true},  {0xE9, 1, 2, true},     {0xFFFD, 3, 1, false}, {0x20AC, 4, 3, true},
      {0xFFFD, 7, 2, false}, {U'b', 9, 1, true}, {0x1F600, 10, 4, true},
  };
  std::vector<Utf8Scalar> got;
  for (const Utf8Scalar& c : Utf8Scalars(text)) got.push_back(c);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].value, expected[i].value) << i;
    EXPECT_EQ(got[i].offset, expected[i].offset) << i;
    EXPECT_EQ(got[i].size, expected[i].size) << i;
    EXPECT_EQ(got[i].valid, expected[i].valid) << i;
  }
  // Empty input yields no scalars: begin already equals end.
  EXPECT_EQ(Utf8Scalars("").begin(), Utf8Scalars("").end());
}

TEST(Unicode, LinesLoseTheirEnds) {
  using Lines = std::vector<std::string_view>;
  // Empty text gives no lines, and a trailing newline adds no empty last line. CRLF and a lone CR
  // both end a line, and blank lines are kept as they are.
  EXPECT_EQ(split_lines(""), Lines{});
  EXPECT_EQ(split_lines("a\n"), Lines{"a"});
  EXPECT_EQ(split_lines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("\n  \r\nc\r"), (Lines{"", "  ", "c"}));
}

TEST(Unicode, LossyTextReplacesEachIllFormedSequence) {
  // Valid text, including a two-byte character, comes back unchanged.
  EXPECT_EQ(lossy_utf8("java.version = 17 \xC3\xB1"), "java.version = 17 \xC3\xB1");
  // A stray byte, a truncated three-byte sequence and a surrogate's encoding.
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xE2\x82" "c\xED\xA0\x80"),
            "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // The length 9 is given so the embedded NUL is part of the string and must survive.
  EXPECT_EQ(lossy_utf8(std::string("nul\0kept", 9)), std::string("nul\0kept", 9));
}

}  // namespace
}  // namespace quillon
