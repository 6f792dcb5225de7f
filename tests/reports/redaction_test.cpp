#include "reports/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quillon::reports::redaction_test {
namespace {

using test::spaced;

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
        RedactionRow{"XboxTokenAfterABlank", "XBL3.0 x=2535405290617856; EwAYA", "XBL3.0 x=[REDACTED]"},
        RedactionRow{"EncodedQueryValueStopsAtTheNextParameter", "cb%3Fsig%3Dabc1%26page%3D2",
                     "cb%3Fsig%3D[REDACTED]%26page%3D2"},
        // A password with a raw "/", "?" or "#" still ends at the "@" before the host.
        RedactionRow{"ProxyPasswordWithRawQuestionAndHash", "ALL_PROXY=socks5h://bob:p?a#ss@10.0.0.2:1080",
                     "ALL_PROXY=socks5h://bob:[REDACTED]@10.0.0.2:1080"},
        RedactionRow{"CurlProxyUserQuoted", "curl --proxy-user 'ana:p w:x' --user=bob:s3cr3t -U \"eve:a b\" end",
                     "curl --proxy-user 'ana:[REDACTED]' --user=bob:[REDACTED] -U \"eve:[REDACTED]\" end"},
        // "Basic" before a value that can hold a name and a password; a word is not one.
        RedactionRow{"BasicLongEnough", "with Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ== and basic YW5hOmh1bnRlcjIx",
                     "with Basic [REDACTED] and basic [REDACTED]"},
        // Named values that are not words, next to ones that are.
        RedactionRow{"NamedValuesNotWords",
                     "auth=k3Y9x auth='k3Y' authKey=offline sessionKey: \"Ab3dE\" {\"pass\":\"dragon\",\"pwd\":null}",
                     "auth=[REDACTED] auth=[REDACTED] authKey=offline sessionKey: [REDACTED] {\"pass\":[REDACTED],\"pwd\":null}"},
        RedactionRow{"QueryValuesNotWords", "GET /f.jar?sid=7&key=value&sig=deadBEEF&auth=none HTTP/1.1",
                     "GET /f.jar?sid=[REDACTED]&key=value&sig=[REDACTED]&auth=none HTTP/1.1"},
        // "auth=" after an option's dashes, a header name's dash or a colon is a field of its own.
        RedactionRow{"AuthOptionAfterTwoDashes", "java -jar proxy.jar --auth=Zx81kqW9", "java -jar proxy.jar --auth=[REDACTED]"},
        RedactionRow{"AuthOptionAfterOneDash", "run -auth=Kd57rNe2", "run -auth=[REDACTED]"},
        RedactionRow{"AuthHeaderInAMap", "headers={X-Auth=Qm42vTy7, Accept=*/*}", "headers={X-Auth=[REDACTED] Accept=*/*}"},
        RedactionRow{"AuthAfterAColon", "cfg:auth=Hp39wLs5", "cfg:auth=[REDACTED]"}),
    row_name);

// Honest lines of the game, its mod loaders and the launcher that share a word with a credential shape:
// each comes out byte for byte as it went in.
class HonestLines : public ::testing::TestWithParam<std::string> {};

TEST_P(HonestLines, StayAsTheyAre) { EXPECT_EQ(redact_report_text(GetParam(), "/home/ana"), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Lines, HonestLines,
    ::testing::Values(
        "El juego se cerró al iniciar",
        // "key=", "sid=" and "sig=" only as query values; "auth:" is no "auth=".
        "monkey=3 key=value sid=2 exit code: 1, auth: ok",
        "Basic Authentication, basic settings, Basic realm=\"x\"",
        "https://example.com/a?page=2&lang=es&monkey=3#section",
        "[12:00:01] [Render thread/INFO]: Using basic OpenGLES renderer",
        "[main/INFO]: Loading 3 mods: basic FabricMC, fabricloader 0.15.11, java 17",
        "[Render thread/INFO]: OpenGL: Mesa Intel(R) UHD Graphics 620 (KBL GT2) GL version 4.6 (Core Profile)",
        "basic 1920x1080 basic /usr/lib/jvm basic Configuration basic Localization",
        "[main/INFO]: Setting user: Ana auth=offline", "[Launcher] auth=none, authKey: missing, sessionKey=null",
        "Auth=Microsoft auth=offline_mode", R"({"pass":true,"name":"mixin test"} {"pass": false} {'pass':'None'})",
        R"(passwd: off, pwd=empty; "pass"="NULL")", "[Realms] bearer expired, retrying with Bearer authentication",
        "[main/WARN]: Mod file mods/auth=fix.jar has no fabric.mod.json, C:\\mods\\auth=fix.jar too",
        "https://cdn.example.net/pack?state=ready&code=none#key=value cb%3Fstate%3Dready%26auth%3Doffline",
        "GET http://127.0.0.1:8080/u/@ana/skin.png and http://host:25565?user=a@b",
        "sort -u list.txt, tar -u, --user ana, -uid 1000:1000, docker run -u 1000:1000 img",
        R"(PWD=/srv/game pwd: ~/x "pwd":"C:\\Games" auth="offline")",
        "[Proxy] --auth=none cfg:auth=offline X-Auth=disabled -auth=basic, mods/auth=fix.jar"),
    [](const ::testing::TestParamInfo<std::string>& info) { return "Line" + std::to_string(info.index); });

TEST(Redaction, FailedSubstitutionNeverLetsTheTextThrough) {
  const std::string secret = "password=hunter2 en /home/ana";
  ScopedRedactionWorkLimit limit(1);
  EXPECT_EQ(try_redact_report_text(secret, "/home/ana"), std::nullopt);
  EXPECT_EQ(redact_report_text(secret, "/home/ana"), "[REDACTED]");
  EXPECT_EQ(truncate_report_text(secret, 4, "/home/ana"), "[RED");
}

TEST(Redaction, HomeRootOrBrokenHomeIsNotReplaced) {
  EXPECT_EQ(redact_report_text("/usr/bin", "/"), "/usr/bin");
  // "\xA9" alone is the tail of "é": replacing it would split the character.
  EXPECT_EQ(redact_report_text("café", "\xA9"), "café");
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
}  // namespace quillon::reports::redaction_test
