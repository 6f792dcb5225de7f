#define PCRE2_CODE_UNIT_WIDTH 8
#include "reports/redaction.h"

#include <pcre2.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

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

// Credentials, in this order: header lines; passwords in the user information of a proxy's or web address
// (http, https, socks, ftp), whatever its host; Xbox authorisations without their header, the user hash and
// the token after its ";" (before the named secrets, which would otherwise take "XBL3.0" alone as the value
// of a name such as "identityToken" and leave the rest); "Basic" credentials without their header (only a value of base64's
// shape, so that "basic settings" stays); named secrets, also with a percent-encoded separator; password
// fields (passwd, pwd, a quoted "pass"); bearer authorisations without their header; query and fragment
// values of callbacks and signed addresses (code, state, access_token, sid, key, sig after "?", "&" or "#",
// also percent-encoded, and "auth=" anywhere; a bare "key=" or "monkey=" in a log line is no query value
// and stays); token-like runs that hold "!", "*" or "$" (refresh tokens do; the plain run below stops at
// them), plain token-like runs, UUIDs and JSON web tokens. Where a name or scheme comes first, it stays and
// what follows its separator is redacted.
constexpr std::array<Rule, 13> kSecrets{{
    {R"((?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+)", "${1}[REDACTED]"},
    {R"((?i)((?:https?|socks[45]?h?|ftps?)://[^\s/?#@:]*:)[^\s/?#@]+(?=@))", "${1}[REDACTED]"},
    {R"((?i)(\bXBL3\.0\s+x=)[^\s"',;]*(?:;\s*[^\s"',]*)?)", "${1}[REDACTED]"},
    {R"((\b(?i:basic)\s+)(?=[A-Za-z0-9+/]+?[0-9+/A-Z])(?:[A-Za-z0-9+/]{4}){2,}(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?(?![A-Za-z0-9+/=]))",
     "${1}[REDACTED]"},
    {R"((?i)((?:--)?(?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|auth[_-]?key|session(?:[_-]?(?:id|uuid|key))?|client[_-]?secret)["']?\s*(?::|=|,|\s|%3A|%3D)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+))",
     "${1}[REDACTED]"},
    {R"((?i)((?:(?:passwd|pwd)["']?|["']pass["'])\s*[:=]\s*)(?:"[^"]*"|'[^']*'|[^\s,;&\]}]+))", "${1}[REDACTED]"},
    {R"((?i)(\bbearer\s+)[^\s"',;]+)", "${1}[REDACTED]"},
    {R"((?i)((?:[?&#]|%3F|%26|%23)(?:code|state|access_token|sid|key|sig)(?:=|%3D))(?:(?!%26|%23)[^&#\s"'<>])+)",
     "${1}[REDACTED]"},
    {R"((?i)(\bauth(?:=|%3D))(?:(?!%26|%23)[^&#\s"'<>])+)", "${1}[REDACTED]"},
    {R"(\b(?=[A-Za-z0-9_+/.=!*$-]{32,})(?=[A-Za-z0-9_+/.=-]*[!*$])[A-Za-z0-9_+/.=!*$-]+)", kRedacted},
    {R"(\b[A-Za-z0-9_+/.=-]{32,}\b)", kRedacted},
    {R"((?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b)", kRedacted},
    {R"(\beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b)", kRedacted},
}};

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
  std::array<Compiled, kSecrets.size()> secrets;
  Compiled email;
};

Compiled compile(const Rule& rule) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern.data()), rule.pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) throw std::logic_error("report expression does not compile");
  // Without JIT (an unsupported machine) the interpreter gives the same results, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Compiled{Code(code), rule.replacement};
}

const Expressions& expressions() {
  static std::once_flag once;
  static Expressions compiled;
  std::call_once(once, [] {
    compiled.user_folder = compile(kUserFolder);
    compiled.linux_home = compile(kLinuxHome);
    for (std::size_t i = 0; i < kSecrets.size(); ++i) compiled.secrets[i] = compile(kSecrets[i]);
    compiled.email = compile(kEmail);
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
