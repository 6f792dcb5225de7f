#define PCRE2_CODE_UNIT_WIDTH 8
#include "reports/redaction.h"

#include <pcre2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/client_home.h"
#include "common/unicode.h"

namespace quillon::reports {
namespace {

struct Rule {
  std::string_view pattern;
  std::string_view replacement;
};

// Windows user folders, in whatever drive, case and separators a log writes them.
constexpr Rule kUserFolder{R"((?i)[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>]+)", kUserFolderReplacement};

// The user name inside a Linux home path (after the value of $HOME itself has become "~").
constexpr Rule kLinuxHome{R"((?i)/home/[^/\r\n"'<>]+)", kLinuxHomeReplacement};

// A secret rule whose pattern is put together from the fragments below.
struct SecretRule {
  std::string pattern;
  std::string_view replacement;
};

// Values that are words, not secrets. A value ends where no character of a token, an encoded text or an
// address follows (an encoded "&" or "#" ends it), so "nonesuch", "none.jar" or "true%21" are no words.
constexpr std::string_view kValueEnd = R"((?!(?!%26|%23)[A-Za-z0-9._~+/=!*$%:@-]))";
// Settings and JSON words: what an honest line writes where a password field has no password.
constexpr std::string_view kKeyword =
    "(?i:true|false|null|none|nil|undefined|yes|no|on|off|offline|online|empty|disabled|enabled)";
// A password may be any word, so a password field keeps only the keywords; a token, key, signature or
// session value is never a word of lower-case letters (with at most a capital first, and "-" or "_"
// between its parts: "offline", "Microsoft", "offline_mode"), so those names keep words too.
std::string not_keyword() {
  return std::string("(?![\"']?") + std::string(kKeyword) + "[\"']?" + std::string(kValueEnd) + ")";
}
std::string not_word() {
  return std::string("(?![\"']?(?:") + std::string(kKeyword) + "|(?-i:[A-Za-z]?[a-z]+(?:[_-][a-z]+)*))[\"']?" +
         std::string(kValueEnd) + ")";
}

// The names of secrets in settings and on command lines; authKey and sessionKey are added only in the rule
// that keeps a value that is a word.
constexpr std::string_view kSecretNames =
    R"((?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|session(?:[_-]?(?:id|uuid))?|client[_-]?secret))";

// Credentials, in this order:
// - header lines;
// - the password in the user information of a proxy's or web address (http, https, socks, ftp), whatever
//   its host, up to the "@" before the host, also when it holds a raw "/", "?" or "#"; digits before one
//   of those are the port of an address without user information (http://host:8080/a@b stays);
// - the password of "-u", "-U", "--user" or "--proxy-user" followed by name:password (curl's shape), not
//   a numeric user and group ("-u 1000:1000");
// - Xbox authorisations without their header, the user hash and the token after its ";" (before the named
//   secrets, which would otherwise take "XBL3.0" alone as the value of a name such as "identityToken" and
//   leave the rest);
// - "Basic" credentials without their header: a value of base64's shape long enough to hold a name and a
//   password (12 characters or more, whole groups of four) that has a digit, "+", "/" or padding, or is 20
//   characters long ("Using basic OpenGLES renderer" and "basic FabricMC" stay);
// - named secrets after a colon, an equals sign, a comma or white space (the value may be quoted or
//   already "[REDACTED]");
// - authKey and sessionKey, and the named secrets with a percent-encoded separator (access_token%3D...),
//   unless the value is a word;
// - password fields (passwd, pwd, a quoted "pass") unless the value is a keyword ({"pass":true} stays) or
//   a folder ("PWD=/srv/game", "pwd: ~/x");
// - bearer authorisations without their header, unless the value is a word ("bearer token" stays);
// - query and fragment values of callbacks and signed addresses (code, state, access_token, auth, sid,
//   key, sig after "?", "&" or "#", also percent-encoded) unless the value is a word; "auth=" also as a
//   field of its own (at the start, after white space or punctuation), not inside a file name
//   (mods/auth=fix.jar stays); a bare "key=" or "monkey=" in a log line is no query value;
// - token-like runs that hold "!", "*" or "$" (refresh tokens do; the plain run below stops at them),
//   plain token-like runs of 32 characters, UUIDs and JSON web tokens.
// Where a name or scheme comes first, it stays and what follows its separator is redacted.
std::vector<SecretRule> secret_rules() {
  const std::string names(kSecretNames);
  const std::string query_value = R"((?:"[^"\s]*"|'[^'\s]*'|(?:(?!%26|%23)[^&#\s"'<>])+))";
  return {
      {R"((?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+)", "${1}[REDACTED]"},
      {R"((?i)((?:https?|socks[45]?h?|ftps?)://[^\s/?#@:\[\]]*:)(?![0-9]*(?:[/?#]|$))[^\s@]+(?=@))", "${1}[REDACTED]"},
      {R"((?<![\w-])((?:-[uU]|--user|--proxy-user)(?:\s+|=)(?!\d+:\d+(?!\S))(["'])?[^\s:"']*:)(?(2)(?:(?!\2)[^\r\n])+|[^\s"']+))",
       "${1}[REDACTED]"},
      {R"((?i)(\bXBL3\.0\s+x=)[^\s"',;]*(?:;\s*[^\s"',]*)?)", "${1}[REDACTED]"},
      {R"((\b(?i:basic)\s+)(?=[A-Za-z0-9])(?=[A-Za-z0-9+/=]{12})(?=[A-Za-z0-9+/]*[A-Za-z])(?=[A-Za-z0-9+/]*[0-9+/=]|[A-Za-z0-9+/]{20})(?:[A-Za-z0-9+/]{4}){2,}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?(?![A-Za-z0-9+/=]))",
       "${1}[REDACTED]"},
      {"(?i)((?:--)?" + names + R"(["']?\s*(?::|=|,|\s)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+))",
       "${1}[REDACTED]"},
      {"(?i)((?:--)?(?:(?:auth|session)[_-]?key[\"']?\\s*(?::|=|,|\\s|%3A|%3D)|" + names +
           "[\"']?(?:%3A|%3D))\\s*)" + not_word() + R"((?:"[^"]*"|'[^']*'|[^\s,;\]}]+))",
       "${1}[REDACTED]"},
      {R"((?i)((?:(?:passwd|pwd)["']?|["']pass["'])\s*[:=]\s*))" + not_keyword() + R"((?!["']?(?:/|~/|[a-z]:[\\/])))" +
           R"((?:"[^"]*"|'[^']*'|[^\s,;&\]}]+))",
       "${1}[REDACTED]"},
      {R"((?i)(\bbearer\s+))" + not_word() + R"([^\s"',;]+)", "${1}[REDACTED]"},
      {R"((?i)((?:[?&#]|%3F|%26|%23)(?:code|state|access_token|auth|sid|key|sig)(?:=|%3D)))" + not_word() + query_value,
       "${1}[REDACTED]"},
      {R"((?i)((?<![^\s"'(\[{,;])auth(?:=|%3D)))" + not_word() + query_value, "${1}[REDACTED]"},
      {R"(\b(?=[A-Za-z0-9_+/.=!*$-]{32,})(?=[A-Za-z0-9_+/.=-]*[!*$])[A-Za-z0-9_+/.=!*$-]+)", kRedacted},
      {R"(\b[A-Za-z0-9_+/.=-]{32,}\b)", kRedacted},
      {R"((?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b)", kRedacted},
      {R"(\beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b)", kRedacted},
  };
}

constexpr Rule kEmail{R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", kRedacted};

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

struct Compiled {
  Code code;
  std::string_view replacement;
};

struct Expressions {
  Compiled user_folder;
  Compiled linux_home;
  std::vector<Compiled> secrets;
  Compiled email;
};

Compiled compile(std::string_view pattern, std::string_view replacement) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) throw std::logic_error("report expression does not compile");
  // Without JIT (an unsupported machine) the interpreter gives the same results, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Compiled{Code(code), replacement};
}

const Expressions& expressions() {
  static std::once_flag once;
  static Expressions compiled;
  std::call_once(once, [] {
    compiled.user_folder = compile(kUserFolder.pattern, kUserFolder.replacement);
    compiled.linux_home = compile(kLinuxHome.pattern, kLinuxHome.replacement);
    for (const SecretRule& rule : secret_rules()) compiled.secrets.push_back(compile(rule.pattern, rule.replacement));
    compiled.email = compile(kEmail.pattern, kEmail.replacement);
  });
  return compiled;
}

// 0: the engine's own limits.
std::atomic<std::uint32_t> g_test_match_limit{0};

struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Every non-overlapping match, left to right, replaced; false when the engine gave up.
bool substitute_all(const Compiled& expr, std::string& text) {
  std::unique_ptr<pcre2_match_data, MatchDataFree> data(
      pcre2_match_data_create_from_pattern(expr.code.get(), nullptr));
  if (!data) return false;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context;
  if (std::uint32_t limit = g_test_match_limit.load(std::memory_order_relaxed); limit != 0) {
    context.reset(pcre2_match_context_create(nullptr));
    if (!context) return false;
    pcre2_set_match_limit(context.get(), limit);
  }
  std::string out;
  out.resize(text.size() + text.size() / 8 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE out_size = out.size();
    int rc = pcre2_substitute(expr.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                              PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK,
                              data.get(), context.get(), reinterpret_cast<PCRE2_SPTR>(expr.replacement.data()),
                              expr.replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.resize(out_size);  // the length that is needed
      continue;
    }
    if (rc < 0) return false;
    if (rc == 0) return true;  // nothing matched: the text stays as it is
    out.resize(out_size);
    text.swap(out);
    return true;
  }
  return false;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Each occurrence of the home folder's path that ends where a name ends becomes "~".
void replace_home(std::string& text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // A home that is not whole characters could match inside one and split it.
  if (home.empty() || home == "/" || !is_valid_utf8(home)) return;
  std::string out;
  std::size_t from = 0;
  std::size_t at = 0;
  bool changed = false;
  while ((at = text.find(home, at)) != std::string::npos) {
    std::size_t end = at + home.size();
    if (end < text.size() && is_name_byte(text[end])) {
      at += 1;
      continue;
    }
    out.append(text, from, at - from);
    out += kHomeReplacement;
    from = at = end;
    changed = true;
  }
  if (!changed) return;
  out.append(text, from, std::string::npos);
  text.swap(out);
}

}  // namespace

std::optional<std::string> try_redact_report_text(std::string_view text, std::string_view home) {
  const Expressions& expr = expressions();
  std::string work = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  if (!substitute_all(expr.user_folder, work)) return std::nullopt;
  replace_home(work, home);
  if (!substitute_all(expr.linux_home, work)) return std::nullopt;
  for (const Compiled& secret : expr.secrets)
    if (!substitute_all(secret, work)) return std::nullopt;
  if (!substitute_all(expr.email, work)) return std::nullopt;
  return work;
}

std::optional<std::string> try_redact_report_text(std::string_view text) {
  return try_redact_report_text(text, process_env_value("HOME").value_or(""));
}

std::string redact_report_text(std::string_view text, std::string_view home) {
  auto redacted = try_redact_report_text(text, home);
  return redacted ? std::move(*redacted) : std::string(kRedacted);
}

std::string redact_report_text(std::string_view text) {
  auto redacted = try_redact_report_text(text);
  return redacted ? std::move(*redacted) : std::string(kRedacted);
}

std::string cut_to_utf16_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  for (const Utf8Scalar& c : Utf8Scalars(text)) {
    units += c.value >= 0x10000 ? 2 : 1;
    if (units > limit) return std::string(text.substr(0, c.offset));
  }
  return std::string(text);
}

std::string truncate_report_text(std::string_view text, std::size_t limit) {
  return cut_to_utf16_units(redact_report_text(text), limit);
}

std::string truncate_report_text(std::string_view text, std::size_t limit, std::string_view home) {
  return cut_to_utf16_units(redact_report_text(text, home), limit);
}

ScopedRedactionMatchLimit::ScopedRedactionMatchLimit(std::uint32_t limit)
    : previous_(g_test_match_limit.exchange(limit)) {}

ScopedRedactionMatchLimit::~ScopedRedactionMatchLimit() { g_test_match_limit.store(previous_); }

}  // namespace quillon::reports
