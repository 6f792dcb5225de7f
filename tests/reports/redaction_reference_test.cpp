// The redaction's scanners against the regular expressions they stand for: each rule, and the whole
// redaction, must give exactly what PCRE2 (UTF, Unicode classes, global substitution) gives for the
// pattern, on many texts built from the rules' own pieces. A failing case prints the rule and the text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reports/redaction.h"
#include "reports/redaction_rules.h"

namespace quillon::reports {
namespace {

const std::string kHome = "/home/ana";

struct Reference {
  std::string name;
  std::string pattern;
  std::string replacement;
  // Pieces of this rule's own shape, drawn as often as all the others together.
  std::vector<std::string> focus;
};

std::vector<Reference> references() {
  const std::string end = R"((?!(?!%26|%23)[A-Za-z0-9._~+/=!*$%:@-]))";
  const std::string keyword =
      "(?i:true|false|null|none|nil|undefined|yes|no|on|off|offline|online|empty|disabled|enabled)";
  const std::string not_keyword = "(?![\"']?" + keyword + "[\"']?" + end + ")";
  const std::string not_word = "(?![\"']?(?:" + keyword + "|(?-i:[A-Za-z]?[a-z]+(?:[_-][a-z]+)*))[\"']?" + end + ")";
  const std::string names =
      R"((?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|session(?:[_-]?(?:id|uuid))?|client[_-]?secret))";
  const std::string query_value = R"((?:"[^"\s]*"|'[^'\s]*'|(?:(?!%26|%23)[^&#\s"'<>])+))";
  return {
      {"user_folder", R"((?i)[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>]+)", "C:\\Users\\***",
       {"C:/Users/", "c:\\users\\", "C:", "c:", "\u212A:", "\u017F:", "/", "\\", "//", "Users", "u\u017Fers", "USERS", "Ana Mar\u00EDa", "x", "\"", "<", "\n", "D:\\"}},
      {"home_folder", "\\Q" + kHome + "\\E(?![A-Za-z0-9._-])", "~",
       {kHome, "/home/ana/", "/home/anabel", "/home/ana.", "x", "/", "-", "_", ".", "\u00E9", "/home/an"}},
      {"linux_home", R"((?i)/home/[^/\r\n"'<>]+)", "/home/***",
       {"/home/", "/HOME/", "/hOmE/", "ana", "/", "\"", "\n", " ", ">", "\u00E9"}},
      {"header_line", R"((?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+)", "${1}[REDACTED]",
       {"Authorization", "cookie", "Cookies", "set-cookie", "\u017Fet-coo\u212Aie", ":", "=", " ", "\n", "\r\n", "\r", "\u00A0", "\"", "'", "x"}},
      {"proxy_password", R"((?i)((?:https?|socks[45]?h?|ftps?)://[^\s/?#@:\[\]]*:)(?![0-9]*(?:[/?#]|$))[^\s@]+(?=@))",
       "${1}[REDACTED]",
       {"http://u:", "https://ana:", "p@h", "http://", "https://", "socks5h://", "ftp://", "HTTP://", "u", ":", "@", "/", "?", "#", "8080", "\n", " ", "[", "p", "\u00A0"}},
      {"curl_user",
       R"((?<![\w-])((?:-[uU]|--user|--proxy-user)(?:\s+|=)(?!\d+:\d+(?!\S))(["'])?[^\s:"']*:)(?(2)(?:(?!\2)[^\r\n])+|[^\s"']+))",
       "${1}[REDACTED]",
       {"-u ana:", "--user=", "-u", "-U", "--user", "--proxy-user", " ", "=", "ana", ":", "1000", "\u0663", "\"", "'", "x", "\n", "-", "a", "\u00E9"}},
      {"xbox", R"((?i)(\bXBL3\.0\s+x=)[^\s"',;]*(?:;\s*[^\s"',]*)?)", "${1}[REDACTED]",
       {"XBL3.0 x=", "XBL3.0", "xbl3.0", " ", "x=", "X=", ";", "2535", "EwAY", "\"", ",", "a", "\u3000"}},
      {"basic",
       R"((\b(?i:basic)\s+)(?=[A-Za-z0-9])(?=[A-Za-z0-9+/=]{12})(?=[A-Za-z0-9+/]*[A-Za-z])(?=[A-Za-z0-9+/]*[0-9+/=]|[A-Za-z0-9+/]{20})(?:[A-Za-z0-9+/]{4}){2,}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?(?![A-Za-z0-9+/=]))",
       "${1}[REDACTED]",
       {"basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "basic", "Basic", "ba\u017Fic", " ", "basic ", "dXNlcjpzM2NyZXQ", "QWxhZGRpbjpvcGVuIHNlc2FtZQ", "YW5h", "QWxh", "dXNl", "cjpz", "+", "/", "=", "==", "a", "1", "abcd", "\u00E9"}},
      {"named_secret", "(?i)((?:--)?" + names + R"(["']?\s*(?::|=|,|\s)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+))",
       "${1}[REDACTED]",
       {"token", "--", "access_token", "session", "session_id", "_id", "secret", " ", ":", "=", ",", "\"", "'", "[REDACTED]", "x", ";", "}", "\u00A0"}},
      {"key_value",
       "(?i)((?:--)?(?:(?:auth|session)[_-]?key[\"']?\\s*(?::|=|,|\\s|%3A|%3D)|" + names + "[\"']?(?:%3A|%3D))\\s*)" +
           not_word + R"((?:"[^"]*"|'[^']*'|[^\s,;\]}]+))",
       "${1}[REDACTED]",
       {"authKey", "session_key", "sessionKey", "token", "--", " ", ":", "=", ",", "%3A", "%3d", "\"", "'", "abc", "Abc", "x1", "a_b", "a--b", "offline", "fal\u017Fe", "%26", "\u212A"}},
      {"password_field",
       R"((?i)((?:(?:passwd|pwd)["']?|["']pass["'])\s*[:=]\s*))" + not_keyword + R"((?!["']?(?:/|~/|[a-z]:[\\/])))" +
           R"((?:"[^"]*"|'[^']*'|[^\s,;&\]}]+))",
       "${1}[REDACTED]",
       {"passwd", "pwd", "\"pass\"", "'pass'", ":", "=", " ", "/", "~/", "C:\\", "\u212A:/", "true", "null", "\"", "'", "x", "hunter2", ",", "&"}},
      {"bearer", R"((?i)(\bbearer\s+))" + not_word + R"([^\s"',;]+)", "${1}[REDACTED]",
       {"bearer ", "bearer", "Bearer", " ", "token", "Ab3", "abc_def", "\"", "x", "\u00E9", "%26", ","}},
      {"query_value",
       R"((?i)((?:[?&#]|%3F|%26|%23)(?:code|state|access_token|auth|sid|key|sig)(?:=|%3D)))" + not_word + query_value,
       "${1}[REDACTED]",
       {"?code=", "&sid=", "%26state%3D", "?", "&", "#", "%3F", "%26", "%23", "code", "state", "sid", "\u212Aey", "access_token", "auth", "=", "%3D", "\"", "'", "abc", "x1", "offline", " ", "<", "%2F"}},
      {"auth_field", R"((?i)((?<![^\s"'(\[{,;:-])auth(?:=|%3D)))" + not_word + query_value, "${1}[REDACTED]",
       {" auth=", "-auth=", " ", "--", "-", "X-", ":", "/", "auth", "Auth", "=", "%3D", "abc", "x1", "\"", "'", "offline", "(", "mods/", "\u00A0", "&"}},
      {"marked_run", R"(\b(?=[A-Za-z0-9_+/.=!*$-]{32,})(?=[A-Za-z0-9_+/.=-]*[!*$])[A-Za-z0-9_+/.=!*$-]+)",
       "[REDACTED]",
       {"abcdefghijklmnop", "!", "*", "$", ".", "-", "+", " ", "\u00E9", "A1"}},
      {"token_run", R"(\b[A-Za-z0-9_+/.=-]{32,}\b)", "[REDACTED]",
       {"abcdefghijklmnop", ".", "-", "+", "=", " ", "\u00E9", "_", "A1"}},
      {"uuid", R"((?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b)", "[REDACTED]",
       {"0123abcd", "4567", "89EF", "-", "0123abcd-4567-89ef-0123-456789abcdef", "a", " ", "\u00E9", "_"}},
      {"jwt", R"(\beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b)", "[REDACTED]",
       {"eyJ", "abc", "-", "_", ".", "a1", "\u00E9", " ", "x", "eyJa."}},
      {"email", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", "[REDACTED]",
       {"a", "ana.perez", "@", ".", "com", "co", "-", "%", "+", "1", "\u00E9", "x.y", "_"}},
  };
}

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

class Pattern {
 public:
  explicit Pattern(const Reference& reference) : replacement_(reference.replacement) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(reference.pattern.data()), reference.pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
    if (code_) pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);
  }
  bool compiled() const { return code_ != nullptr; }

  // Every match replaced, left to right; nothing when the engine fails.
  std::optional<std::string> substitute(const std::string& text) const {
    std::string out(text.size() * 2 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      PCRE2_SIZE size = out.size();
      int rc = pcre2_substitute(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, nullptr, nullptr,
                                reinterpret_cast<PCRE2_SPTR>(replacement_.data()), replacement_.size(),
                                reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
      if (rc == PCRE2_ERROR_NOMEMORY) {
        out.resize(size);
        continue;
      }
      if (rc < 0) return std::nullopt;
      out.resize(size);
      return out;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::string replacement_;
};

// The text with its bytes outside printable ASCII written as \xNN, so a failing case can be copied back.
std::string escaped(std::string_view text) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      out += "\"\"";  // ends the escape, so a hex digit after it stays a character
    }
  }
  return "\"" + out + "\"";
}

// Pieces of the rules' own shapes: names and prefixes in several cases (also with U+212A KELVIN SIGN for
// "k" and U+017F LONG S for "s", which caseless matching takes for them), separators, quotes, white space
// of several kinds, digits and letters of other scripts, a letter assigned after Unicode 14, token
// characters and the keywords that keep a value.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> list = {
      "token", "Token", "to\u212Aen", "access_token", "accessToken", "refresh-token", "id_token", "password",
      "secret", "api_key", "apikey", "session", "session_id", "sessionuuid", "session-", "client_secret", "--", "-",
      "auth", "Auth", "authKey", "auth_key", "sessionKey", "passwd", "pwd", "pass", "PASS", "pa\u017F\u017F",
      "bearer", "Bearer", "basic", "Basic", "ba\u017Fic", "XBL3.0", "xbl3.0", " x=", "x=", "authorization",
      "Authorization", "cookie", "Cookies", "set-cookie", "SET-COOKIE", "\u017Fet-coo\u212Aie", "http", "https",
      "socks5h", "socks4", "ftp", "ftps", "://", "://u:", "u:", ":", "-u", "-U", "--user", "--proxy-user", "=",
      "%3D", "%3d", "%3A", "%3F", "%26", "%23", "?", "&", "#", "code", "state", "sid", "sig", "key", "\u212Aey",
      "eyJ", "eyJhbGci", "[REDACTED]", "[redacted]", "\"", "'", "\"pass\"", ",", ";", "]", "}", "{", "(", "[", "<",
      ">", " ", "  ", "\t", "\n", "\r\n", "\r", "\u00A0", "\u2003", "\u3000", "\u0085", "\u180E", "\u200B", "@",
      ".", "/", "\\", "~/", "~", "C:", "c:\\", "D:/", "\u212A:/", "Users", "users", "u\u017Fers", "/home/",
      "/HOME/", kHome, "/home/anabel", "0", "1", "7", "1000", "2535405290617856", "\u0663", "a", "b", "Z", "x",
      "abc", "AbC", "ab_cd", "ab-cd", "a_", "_", "+", "!", "*", "$", "==", "QWxh", "dXNl", "ZGVm", "+/",
      "0123abcd", "4567", "89EF", "0123abcd-4567-89ef-0123-456789abcdef", "\u00E9", "\u00F1", "\u65E5\u672C",
      "\U0001F600", "\u212A", "\u017F", "\u0130", "\u0131", "\U00011F04", "abcdefghijklmnopqrstuvwxyz012345",
      "true", "false", "null", "none", "offline", "yes", "no", "on", "fal\u017Fe", "example.com", "mc.example.net",
      "ana", "ana.perez", "%", "%2F", "fix.jar", "mods/", "\xEF\xBF\xBD", std::string("\0", 1)};
  return list;
}

std::string generate(std::mt19937& random, const std::vector<std::string>& focus) {
  const auto& list = pieces();
  std::uniform_int_distribution<std::size_t> count(1, 24);
  std::uniform_int_distribution<std::size_t> pick(0, list.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_focus(0, focus.empty() ? 0 : focus.size() - 1);
  std::uniform_int_distribution<int> repeat(0, 9);
  std::bernoulli_distribution own(focus.empty() ? 0.0 : 0.5);
  std::string text;
  for (std::size_t n = count(random); n > 0; --n) {
    const std::string& piece = own(random) ? focus[pick_focus(random)] : list[pick(random)];
    // Now and then a piece several times over, for runs and repeated prefixes.
    for (int r = repeat(random) == 0 ? 6 : 1; r > 0; --r) text += piece;
  }
  return text;
}

class RuleAgainstPattern : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RuleAgainstPattern, FindsWhatThePatternFinds) {
  ASSERT_LT(GetParam(), detail::redaction_rules().size());
  const detail::RedactionRule& rule = detail::redaction_rules()[GetParam()];
  const Reference reference = references()[GetParam()];
  ASSERT_EQ(rule.name, reference.name);
  const Pattern pattern(reference);
  ASSERT_TRUE(pattern.compiled());
  std::mt19937 random(9700 + static_cast<unsigned>(GetParam()));
  int changed = 0;
  constexpr int kCases = 20000;
  for (int n = 0; n < kCases; ++n) {
    const std::string text = generate(random, reference.focus);
    const std::optional<std::string> expected = pattern.substitute(text);
    ASSERT_TRUE(expected.has_value()) << escaped(text);
    std::string actual = text;
    std::string scratch;
    ASSERT_TRUE(detail::apply_redaction_rule(rule, actual, scratch, kHome, detail::redaction_budget(text.size())));
    ASSERT_EQ(actual, *expected) << rule.name << " on case " << n << ": " << escaped(text);
    if (actual != text) ++changed;
  }
  // The pieces reach the rule's matches often enough for the comparison to mean something.
  EXPECT_GT(changed, kCases / 200) << rule.name;
  EXPECT_LT(changed, kCases - kCases / 200) << rule.name;
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleAgainstPattern, ::testing::Range<std::size_t>(0, references().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return references()[info.param].name; });

TEST(RedactionAgainstPatterns, EveryRuleHasItsPattern) {
  ASSERT_EQ(detail::redaction_rules().size(), references().size());
}

TEST(RedactionAgainstPatterns, WholeRedactionGivesWhatThePatternsGive) {
  std::vector<Pattern> patterns;
  for (const Reference& reference : references()) patterns.emplace_back(reference);
  std::mt19937 random(97);
  const std::vector<Reference> all = references();
  std::uniform_int_distribution<std::size_t> pick_rule(0, all.size() - 1);
  for (int n = 0; n < 20000; ++n) {
    const std::string text = generate(random, all[pick_rule(random)].focus);
    std::string expected = text;
    for (const Pattern& pattern : patterns) {
      std::optional<std::string> next = pattern.substitute(expected);
      ASSERT_TRUE(next.has_value()) << escaped(text);
      expected = std::move(*next);
    }
    ASSERT_EQ(redact_report_text(text, kHome), expected) << "case " << n << ": " << escaped(text);
  }
}

}  // namespace
}  // namespace quillon::reports
