#include "reports/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::reports {
namespace {

struct RedactionRow {
  std::string name;
  std::string input;
  std::string expected;
};

std::string row_name(const ::testing::TestParamInfo<RedactionRow>& info) { return info.param.name; }

class RedactionTable : public ::testing::TestWithParam<RedactionRow> {};

TEST_P(RedactionTable, RedactsAsExpected) {
  EXPECT_EQ(redact_report_text(GetParam().input, "/home/ana"), GetParam().expected);
}

const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";  // 32 letters and digits
const std::string k31 = "abcdefghijklmnopqrstuvwxyz01234";

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactionTable,
    ::testing::Values(
        RedactionRow{"UserFolderOtherDriveForwardSlashes", "D:/users/Ana María/AppData/x",
                     "C:\\Users\\***/AppData/x"},
        RedactionRow{"UserFolderStopsAtQuote", "at c:\\Users\\Bob\"rest", "at C:\\Users\\***\"rest"},
        RedactionRow{"AuthorizationHeader", "Authorization: Bearer abc def\nnext", "Authorization: [REDACTED]\nnext"},
        RedactionRow{"SetCookieUpperCase", "SET-COOKIE: id=1; Path=/", "SET-COOKIE: [REDACTED]"},
        RedactionRow{"CookiesWithEquals", "cookies=a=b", "cookies=[REDACTED]"},
        RedactionRow{"QuotedPassword", "password=\"my secret pw\" done", "password=[REDACTED] done"},
        RedactionRow{"SingleQuotedApiKey", "api_key: 'k 1' x", "api_key: [REDACTED] x"},
        RedactionRow{"CommandLineToken", "--accessToken 12345 --x", "--accessToken [REDACTED] --x"},
        RedactionRow{"SessionIdComma", "sessionId,abc;", "sessionId,[REDACTED];"},
        RedactionRow{"RedactedSeenByPattern2", "Cookie: token=x", "Cookie: [REDACTED]"},
        RedactionRow{"Run32", "key " + k32 + " end", "key [REDACTED] end"},
        RedactionRow{"Run31Kept", "key " + k31 + " end", "key " + k31 + " end"},
        RedactionRow{"UuidLower", "id 123e4567-e89b-12d3-a456-426614174000.", "id [REDACTED]."},
        RedactionRow{"UuidUpper", "id 123E4567-E89B-12D3-A456-426614174000", "id [REDACTED]"},
        RedactionRow{"Jwt", "jwt eyJhbGci.eyJzdWIi.sig_x end", "jwt [REDACTED] end"},
        RedactionRow{"JwtTwoParts", "t eyJhbGci.eyJzdWIi", "t [REDACTED]"},
        RedactionRow{"HomeValue", "at /home/ana/.minecraft", "at ~/.minecraft"},
        RedactionRow{"HomePrefixOfLongerName", "at /home/anabel/x", "at /home/***/x"},
        RedactionRow{"OtherHome", "at /HOME/luis/x", "at /home/***/x"},
        RedactionRow{"Email", "write to ana.perez+mc@example.co.uk now", "write to [REDACTED] now"},
        // The word boundary is Unicode-aware: an accented letter is part of the word, so a run of 31
        // ASCII characters next to it is not a run of 32 on its own and is kept.
        RedactionRow{"AccentedWordAroundBoundary", "é" + k31 + "é", "é" + k31 + "é"},
        RedactionRow{"AccentedNeighbourOf32Run", "é" + k32, "é" + k32},
        RedactionRow{"PlainText", "El juego se cerró al iniciar", "El juego se cerró al iniciar"},
        // Ordinary lines that share a word with a credential shape stay as they are: "key=", "sid=" and
        // "sig=" are only redacted as query values, "Basic" only before a value shaped like base64.
        RedactionRow{"HonestKeyValueLine", "monkey=3 key=value sid=2 exit code: 1, auth: ok",
                     "monkey=3 key=value sid=2 exit code: 1, auth: ok"},
        RedactionRow{"HonestBasicWords", "Basic Authentication, basic settings, Basic realm=\"x\"",
                     "Basic Authentication, basic settings, Basic realm=\"x\""},
        RedactionRow{"HonestQueryAndFragment", "https://example.com/a?page=2&lang=es&monkey=3#section",
                     "https://example.com/a?page=2&lang=es&monkey=3#section"},
        RedactionRow{"XboxTokenAfterABlank", "XBL3.0 x=2535405290617856; EwAYA", "XBL3.0 x=[REDACTED]"},
        RedactionRow{"EncodedQueryValueStopsAtTheNextParameter", "cb%3Fsig%3Dabc%26page%3D2",
                     "cb%3Fsig%3D[REDACTED]%26page%3D2"}),
    row_name);

TEST(Redaction, FailedSubstitutionNeverLetsTheTextThrough) {
  const std::string secret = "password=hunter2 en /home/ana";
  ScopedRedactionMatchLimit limit(1);
  EXPECT_EQ(try_redact_report_text(secret, "/home/ana"), std::nullopt);
  EXPECT_EQ(redact_report_text(secret, "/home/ana"), "[REDACTED]");
  EXPECT_EQ(truncate_report_text(secret, 4, "/home/ana"), "[RED");
}

TEST(Redaction, HomeRootOrBrokenHomeIsNotReplaced) {
  EXPECT_EQ(redact_report_text("/usr/bin", "/"), "/usr/bin");
  // "\xA9" alone is the tail of "é": replacing it would split the character.
  EXPECT_EQ(redact_report_text("café", "\xA9"), "café");
}

// Spaced text, so that no run is long enough to look like a token.
std::string spaced(std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units; ++i) text += i % 2 == 0 ? 'a' : ' ';
  return text;
}

TEST(Truncation, AstralCharacterCountsTwice) {
  const std::string emoji = "\U0001F600";
  std::string text = spaced(1999) + emoji + spaced(2000);
  std::string cut = truncate_report_text(text, 4000, "");
  // 1999 + 2 + 1999 units fit; the last character does not.
  EXPECT_TRUE(cut == spaced(1999) + emoji + spaced(1999)) << cut.size();
}

TEST(Truncation, AstralCharacterAtTheLimitIsNotSplit) {
  std::string text = spaced(3999) + "\U0001F600";
  EXPECT_TRUE(truncate_report_text(text, 4000, "") == spaced(3999));
  EXPECT_TRUE(truncate_report_text(text, 4001, "") == text);
}

}  // namespace
}  // namespace quillon::reports
