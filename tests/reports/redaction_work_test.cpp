// The redaction's work grows with the text, whatever its shape: every rule, run on texts made to defeat a
// backtracking engine (a rule's own beginning repeated without what would complete it, long runs of one
// kind of character, no line break), reads only a few bytes per byte of its input. Counted, not timed.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reports/redaction.h"
#include "reports/redaction_rules.h"

namespace quillon::reports {
namespace {

constexpr std::size_t kSize = 256 * 1024;

// A rule that reads more than this per byte is no longer linear in any useful sense (the scanners read
// at most about four); one that rescans would read thousands here.
constexpr std::uint64_t kMostReadsPerByte = 8;

struct Shape {
  std::string name;
  std::string head;
  std::string piece;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

std::string text_of(const Shape& shape) {
  std::string text = shape.head;
  while (text.size() < kSize) text += shape.piece;
  text.resize(kSize);
  // Cut at a character boundary.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

std::string base64_digits() {
  std::string out;
  std::uint32_t state = 7;
  while (out.size() < 4096) {
    state = state * 1103515245u + 12345u;
    out += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(state >> 16) % 64];
  }
  return out;
}

std::vector<Shape> shapes() {
  return {
      {"ServerList", "[", R"({"name":"server0","url":"https://mc0.example.net:25565","motd":"Welcome!"},)"},
      {"Base64Blob", "[main/INFO]: payload ", base64_digits()},
      {"TokenThenSpaces", "", "token" + std::string(1000, ' ')},
      {"TokenThenSpacesAndSemicolon", "", "token" + std::string(1000, ' ') + ";"},
      {"TokenThenNoBreakSpaces", "", "token" + [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += "\u00A0";
         return s;
       }()},
      {"AuthKeyThenSpaces", "", "authKey" + std::string(1000, ' ')},
      {"AuthKeyThenSpacesAndSemicolon", "", "authKey" + std::string(1000, ' ') + ";"},
      {"CookieThenSpaces", "", "Cookie" + std::string(1000, ' ')},
      {"CookieThenLineEnds", "Cookie:", "\r\n"},
      {"SchemeHosts", "", "http://h:"},
      {"CurlUsers", "", "-u=a."},
      {"CurlQuotedUsers", "", "-u 'a:"},
      {"JwtPieces", "", "eyJa-"},
      {"JwtDots", "eyJa", ".eyJa-b"},
      {"EmailLocalPart", "", "a%"},
      {"EmailDomains", "", "a@b.c-"},
      {"Homes", "", "/home/"},
      {"MarkedRun", "", "a.b!"},
      {"UuidPieces", "", "0123abcd-"},
      {"WordValues", "?sid=", "ab_cd-ef"},
      {"OpenQueryQuotes", "", "&state=\"x"},
      {"AuthFields", "", " auth="},
      {"UserFolders", "", "C:/Users/"},
      {"PrefixWindowsFolder", "", "c:\\Users\\"},
      {"PrefixAuthorization", "", "authorization:"},
      {"PrefixSetCookie", "", "set-cookie="},
      {"PrefixProxyUser", "", "https://u:"},
      {"PrefixCurlProxyUser", "", "--proxy-user "},
      {"PrefixBasic", "", "Basic QWxh+"},
      {"PrefixAccessToken", "", "access_token="},
      {"PrefixSessionKeyEncoded", "", "sessionKey%3D"},
      {"PrefixPasswd", "", "passwd="},
      {"PrefixEncodedSig", "", "%3Fsig%3D"},
      {"PrefixEncodedAuth", "", "auth%3D"},
      {"PrefixJwt", "", "eyJ"},
      {"PrefixXbox", "", "XBL3.0 x="},
      {"PrefixTokenOption", "", "--token "},
      {"PrefixPwdField", "", "\"pwd\":\""},
      {"PrefixQuotedCurlUser", "", "-U \"u:"},
      {"PrefixBearer", "", "bearer "},
      {"Blanks", "", " "},
      {"NoBreakSpaces", "", "\u00A0"},
      {"LineEnds", "", "\n"},
      {"Digits", "", "7"},
      {"Slashes", "", "/"},
      {"Quotes", "", "\""},
      {"Equals", "", "="},
      {"Dashes", "", "-"},
      {"Percents", "", "%"},
      {"Colons", "", ":"},
      {"Ats", "", "@"},
      {"Letters", "", "A"},
      {"Accents", "", "\u00E9"},
  };
}

class RedactionWork : public ::testing::TestWithParam<Shape> {};

TEST_P(RedactionWork, EveryRuleReadsAFewBytesPerByte) {
  const std::string text = text_of(GetParam());
  for (const detail::RedactionRule& rule : detail::redaction_rules()) {
    std::string copy = text;
    std::string scratch;
    std::uint64_t work = 0;
    ASSERT_TRUE(detail::apply_redaction_rule(rule, copy, scratch, "/home/ana", detail::redaction_budget(text.size()),
                                             &work))
        << rule.name;
    EXPECT_LE(work, kMostReadsPerByte * text.size() + 64) << rule.name;
  }
  EXPECT_TRUE(try_redact_report_text(text, "/home/ana").has_value());
}

INSTANTIATE_TEST_SUITE_P(Shapes, RedactionWork, ::testing::ValuesIn(shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::reports
