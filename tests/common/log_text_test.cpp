#include "common/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon {
namespace {

// Builds "w<from> ... w<to>" with single spaces between words, so that a text has an exact word
// count; for example, words(1, 3) is "w1 w2 w3".
std::string words(int from, int to) {
  std::string out;
  // The first word gets no leading space, so the result never has blanks at its edges that
  // sanitizing would trim anyway.
  for (int i = from; i <= to; ++i) out += (i == from ? "" : " ") + std::string("w") + std::to_string(i);
  return out;
}

TEST(LogText, SanitizeGivesAShortOneLineExcerptWithoutUrls) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Sixty words cut to fifty show the limit, and the exact fifty-word row shows there is no cut at
  // the boundary. An upper-case scheme and incomplete schemes stay as they are. CR, LF, tab,
  // no-break space and ideographic space are all collapsed or trimmed.
  const std::vector<Case> cases{
      {words(1, 60), words(1, 50)},
      {words(1, 50), words(1, 50)},
      {"uno dos https://x.example/a?b=1 cuatro cinco", "uno dos [url] cuatro cinco"},
      {"fallo (https://x.example/a) y key=https://x.example", "fallo [url] y [url]"},
      {"ver http://host/x", "ver [url]"},
      {"HTTPS://x.example y https: y http:/ y https//x", "HTTPS://x.example y https: y http:/ y https//x"},
      {"primera linea\r\nsegunda linea", "primera linea segunda linea"},
      {"a\tb   c\rd\ne", "a b c d e"},
      {"  \u00a0borde\u3000 ", "borde"},
      {"", ""},
      {" \r\n\t ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_log_text(c.in), c.out) << c.in;

  // A URL beyond the 50th word is dropped with the rest.
  EXPECT_EQ(sanitize_log_text(words(1, 50) + " https://late.example"), words(1, 50));
}

TEST(LogText, RedactUrlsReplacesWholeWords) {
  EXPECT_EQ(redact_urls({"a", "[https://x]", "b", "xhttp://"}),
            (std::vector<std::string>{"a", "[url]", "b", "[url]"}));
}

TEST(LogText, StripWhitespaceRemovesEveryWhiteSpaceCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  // U+2028 and U+0085 are removed like any ASCII blank, so stripping follows the Unicode property
  // rather than a list of ASCII characters.
  const std::vector<Case> cases{
      {"a b\tc\u3000d", "abcd"},
      {" \u00a0x\u2028y\u0085z\n", "xyz"},
      {"aBc", "aBc"},
      {"zero\u200bwidth", "zero\u200bwidth"},  // not white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_whitespace(c.in), c.out) << c.in;
}

TEST(LogText, AccessCodesCompareAfterTrimStripAndUpperCase) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      {"  ab c d  ", "ABCD"},
      {"ab\u3000cd\t", "ABCD"},
      {"stra\u00dfe", "STRASSE"},
      {"\u00e9t\u00e9-1", "\u00c9T\u00c9-1"},
      {"ABC", "ABC"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_access_code(c.in), c.out) << c.in;
  // Equality of codes typed with blanks and lower case is checked by comparing two normalizations
  // rather than a fixed expected string.
  EXPECT_EQ(normalize_access_code("q 7 x - 2 b"), normalize_access_code("Q7X-2B"));
}

}  // namespace
}  // namespace quillon
