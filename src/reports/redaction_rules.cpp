#include "reports/redaction_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/unicode.h"
#include "reports/redaction.h"
#include "reports/redaction_scan.h"

// Each scanner below finds exactly the matches that a backtracking engine (PCRE2 in UTF mode with Unicode
// classes) finds for the pattern written above it, replaced with "${1}[REDACTED]" where the pattern has a
// group (the group is kept) and with the rule's replacement otherwise. The notes say how the backtracking
// of the pattern comes down to a single choice, and why the scanner does work in proportion to its input:
// every run it measures is either consumed by a match, or shared by the few candidates that start at a
// fixed place before it, or measured once through a memo that all later candidates inside it reuse.
namespace quillon::reports::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr ByteClass kAlnum = ByteClass{}.range('a', 'z').range('A', 'Z').range('0', '9');
constexpr ByteClass kLetters = ByteClass{}.range('a', 'z').range('A', 'Z');
constexpr ByteClass kSlashes = ByteClass{}.with("\\/");
constexpr ByteClass kFolderName = ByteClass::none_of("\\/\r\n\"'<>");
constexpr ByteClass kHomeName = ByteClass::none_of("/\r\n\"'<>");
constexpr ByteClass kNotLineEnd = ByteClass::none_of("\r\n");
constexpr ByteClass kHost = ByteClass::none_of_or_blank("/?#@:[]");
constexpr ByteClass kDigits = ByteClass{}.range('0', '9');
constexpr ByteClass kNotAt = ByteClass::none_of_or_blank("@");
constexpr ByteClass kUserName = ByteClass::none_of_or_blank(":\"'");
constexpr ByteClass kUnquoted = ByteClass::none_of_or_blank("\"'");
constexpr ByteClass kInDoubleQuotes = ByteClass::none_of("\"\r\n");
constexpr ByteClass kInSingleQuotes = ByteClass::none_of("'\r\n");
constexpr ByteClass kXboxHash = ByteClass::none_of_or_blank("\"',;");
constexpr ByteClass kXboxToken = ByteClass::none_of_or_blank("\"',");
constexpr ByteClass kBase64 = kAlnum.with("+/");
constexpr ByteClass kBase64Padded = kBase64.with("=");
constexpr ByteClass kSettingValue = ByteClass::none_of_or_blank(",;]}");
constexpr ByteClass kPasswordValue = ByteClass::none_of_or_blank(",;&]}");
constexpr ByteClass kBearerValue = ByteClass::none_of_or_blank("\"',;");
constexpr ByteClass kQueryText = ByteClass::none_of_or_blank("&#\"'<>%");
constexpr ByteClass kQueryDoubleQuoted = ByteClass::none_of_or_blank("\"");
constexpr ByteClass kQuerySingleQuoted = ByteClass::none_of_or_blank("'");
constexpr ByteClass kTokenChar = kAlnum.with("_+/.=-");
constexpr ByteClass kTokenOrMark = kTokenChar.with("!*$");
constexpr ByteClass kHex = ByteClass{}.range('0', '9').range('a', 'f').range('A', 'F');
constexpr ByteClass kJwtChar = kAlnum.with("_-");
constexpr ByteClass kLocalPart = kAlnum.with("._%+-");
constexpr ByteClass kDomain = kAlnum.with(".-");
constexpr ByteClass kWordLike = kLetters.with("_-");
constexpr ByteClass kValueChar = kAlnum.with("._~+/=!*$%:@-");
constexpr ByteClass kAuthFieldAfter = ByteClass{}.with("\"'([{,;:-");

// Where the rules' literal beginnings may start.
constexpr BytePairs kHeaderStart{"au", "se", "co"};
constexpr BytePairs kSchemeStart{"ht", "so", "ft"};
constexpr BytePairs kXboxStart{"xb"};
constexpr BytePairs kBasicStart{"ba"};
constexpr BytePairs kNameStart{"ac", "ap", "re", "id", "to", "pa", "se", "cl"};
constexpr BytePairs kKeyStart{"ac", "ap", "re", "id", "to", "pa", "se", "cl", "au"};
constexpr BytePairs kPasswordStart{"pa", "pw", "\"p", "'p"};
constexpr BytePairs kBearerStart{"be"};
constexpr BytePairs kQueryStart{"?c", "?s", "?a", "?k", "&c", "&s", "&a", "&k", "#c", "#s", "#a", "#k", "%3", "%2"};
constexpr BytePairs kAuthStart{"au"};

// The words a setting holds where it has no secret: (?i:true|false|null|none|nil|undefined|yes|no|on|off|
// offline|online|empty|disabled|enabled), grouped by their first letter.
constexpr std::string_view kKeywords[] = {"true", "false", "null",    "none",   "nil",   "no",       "undefined", "yes",
                                          "on",   "off",   "offline", "online", "empty", "enabled", "disabled"};

std::span<const std::string_view> keywords_from(char initial) {
  const std::span<const std::string_view> all(kKeywords);
  switch (initial) {
    case 't': return all.subspan(0, 1);
    case 'f': return all.subspan(1, 1);
    case 'n': return all.subspan(2, 4);
    case 'u': return all.subspan(6, 1);
    case 'y': return all.subspan(7, 1);
    case 'o': return all.subspan(8, 4);
    case 'e': return all.subspan(12, 2);
    case 'd': return all.subspan(14, 1);
    default: return {};
  }
}

// (?!(?!%26|%23)[A-Za-z0-9._~+/=!*$%:@-]) under (?i): nothing of a token, an encoded text or an address
// goes on at i (an encoded "&" or "#" ends the value). O(1).
bool value_ends(Scan& s, std::size_t i) {
  if (i >= s.size()) return true;
  if (s[i] >= 0x80) return s.caseless_letter(i) == npos;  // U+212A and U+017F are "k" and "s" here
  if (!kValueChar.has(s[i])) return true;
  return s.literal(i, "%26") != npos || s.literal(i, "%23") != npos;
}

// What the word test knows of the run of [A-Za-z_-] measured from `from`: its end, the last capital and the
// last place where two of "_" and "-" meet. Any later start inside the run is answered from it.
struct WordRun {
  std::size_t from = npos;
  std::size_t end = 0;
  std::size_t last_capital = npos;
  std::size_t last_double_mark = npos;
};

bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_mark(unsigned char c) { return c == '_' || c == '-'; }

// (?-i:[A-Za-z]?[a-z]+(?:[_-][a-z]+)*) followed by value_ends. Only the whole run of [A-Za-z_-] can be
// the word: at every shorter end the next character is a letter, "_" or "-", which value_ends refuses.
// O(1) for a start inside the last run measured, else O(run).
bool is_word_at(Scan& s, std::size_t h, WordRun& run) {
  if (run.from == npos || h < run.from || h > run.end) {
    run = WordRun{h, h, npos, npos};
    std::size_t e = s.run(h, kWordLike);
    for (std::size_t i = h; i < e; ++i) {
      if (is_upper(s[i])) run.last_capital = i;
      if (i + 1 < e && is_mark(s[i]) && is_mark(s[i + 1])) run.last_double_mark = i;
    }
    run.end = e;
  }
  const std::size_t end = run.end;
  if (end == h) return false;
  const std::size_t x = is_upper(s[h]) ? h + 1 : h;
  if (x >= end || !is_lower(s[x]) || !is_lower(s[end - 1])) return false;
  if (run.last_capital != npos && run.last_capital >= x) return false;
  if (run.last_double_mark != npos && run.last_double_mark >= x) return false;
  return value_ends(s, end);
}

// The lookahead that keeps a value which is a word: ["']?(?:KEYWORD|WORD)["']? followed by value_ends
// (a quote after the word already ends the value, so the second quote never matters). `words` false
// leaves WORD out. O(1) amortised, as is_word_at.
bool is_plain_value(Scan& s, std::size_t g, bool words, WordRun& run) {
  const std::size_t h = s.after_quote(g);
  for (std::string_view keyword : keywords_from(s.caseless_initial(h))) {
    std::size_t e = s.caseless(h, keyword);
    if (e != npos && value_ends(s, e)) return true;
  }
  return words && is_word_at(s, h, run);
}

// The characters before a quote found from i, remembered so that every later candidate inside the same
// stretch reuses the answer: a closing quote is searched once per stretch, not once per candidate.
struct QuoteMemo {
  std::size_t from = npos;
  std::size_t at = npos;
};

std::size_t find_quote(Scan& s, std::size_t i, char quote, QuoteMemo& memo) {
  if (memo.from != npos && i >= memo.from && (memo.at == npos || i <= memo.at)) return memo.at;
  memo.from = i;
  memo.at = s.find(i, quote);
  return memo.at;
}

// A setting's value at g: (?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+) (the first alternative only where
// `redacted` asks for it), with the last class given. npos when none matches. O(1) amortised through the
// quote memos; the run is consumed by the match that uses it.
std::size_t setting_value(Scan& s, std::size_t g, bool redacted, const ByteClass& unquoted, QuoteMemo& double_quote,
                          QuoteMemo& single_quote) {
  if (g >= s.size()) return npos;
  if (redacted) {
    if (std::size_t e = s.caseless(g, "[redacted]"); e != npos) return e;
  }
  if (s[g] == '"') {
    if (std::size_t c = find_quote(s, g + 1, '"', double_quote); c != npos) return c + 1;
  } else if (s[g] == '\'') {
    if (std::size_t c = find_quote(s, g + 1, '\'', single_quote); c != npos) return c + 1;
  }
  std::size_t e = s.run(g, unquoted);
  return e > g ? e : npos;
}

// The ends of a secret's name at i, in the order the alternation
// (?:access[_-]?token|refresh[_-]?token|id[_-]?token|token|password|secret|api[_-]?key|
//    session(?:[_-]?(?:id|uuid))?|client[_-]?secret)
// tries them (caseless). No two names begin alike, so one alternative at most matches at i; "session" can
// end after its suffix or before it. O(1).
int secret_name_ends(Scan& s, std::size_t i, std::array<std::size_t, 2>& ends) {
  auto joined = [&](std::string_view head, std::string_view tail) {
    std::size_t e = s.caseless(i, head);
    if (e == npos) return npos;
    if (s.is_any(e, "_-")) {
      if (std::size_t x = s.caseless(e + 1, tail); x != npos) return x;
    }
    return s.caseless(e, tail);
  };
  std::size_t e = npos;
  switch (s.caseless_initial(i)) {
    case 'a':
      if ((e = joined("access", "token")) == npos) e = joined("api", "key");
      break;
    case 'r':
      e = joined("refresh", "token");
      break;
    case 'i':
      e = joined("id", "token");
      break;
    case 't':
      e = s.caseless(i, "token");
      break;
    case 'p':
      e = s.caseless(i, "password");
      break;
    case 'c':
      e = joined("client", "secret");
      break;
    case 's':
      if ((e = s.caseless(i, "secret")) != npos) break;
      if ((e = s.caseless(i, "session")) != npos) {
        std::size_t suffix = npos;
        if (s.is_any(e, "_-")) {
          suffix = s.caseless(e + 1, "id");
          if (suffix == npos) suffix = s.caseless(e + 1, "uuid");
        }
        if (suffix == npos) suffix = s.caseless(e, "id");
        if (suffix == npos) suffix = s.caseless(e, "uuid");
        if (suffix != npos) {
          ends[0] = suffix;
          ends[1] = e;
          return 2;
        }
      }
      break;
    default:
      break;
  }
  if (e == npos) return 0;
  ends[0] = e;
  return 1;
}

// (?i)[a-z]:[\\/]+Users[\\/]+[^\\/\r\n"'<>]+
// Each ":" has at most one letter before it, so candidates are the colons in order. The slash runs and
// "Users" hold no colon, so a failed candidate's scan never covers another's start.
bool user_folder(Scan& s, Substitution& out) {
  std::size_t from = 0;
  for (std::size_t c = s.find(0, ':'); c != npos; c = s.find(c + 1, ':')) {
    if (s.spent()) return false;
    std::size_t start = s.caseless_letter_before(c);
    if (start == npos || start < from) continue;
    std::size_t a = s.run(c + 1, kSlashes);
    if (a == c + 1) continue;
    std::size_t u = s.caseless(a, "users");
    if (u == npos) continue;
    std::size_t b = s.run(u, kSlashes);
    if (b == u) continue;
    std::size_t e = s.run(b, kFolderName);
    if (e == b) continue;
    out.replace(start, start, e);
    from = e;
    c = e - 1;
  }
  return true;
}

// The home folder's own path where a name ends after it: \Q<home>\E(?![A-Za-z0-9._-]). One pass of a
// string-matching automaton (Knuth-Morris-Pratt): O(text + home).
bool home_folder(Scan& s, Substitution& out) {
  std::string_view home = s.home();
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // A home that is not whole characters could match inside one and split it.
  if (home.empty() || home == "/" || !is_valid_utf8(home)) return true;
  std::vector<std::size_t> fallback(home.size(), 0);
  for (std::size_t i = 1, k = 0; i < home.size(); ++i) {
    while (k > 0 && home[i] != home[k]) k = fallback[k - 1];
    if (home[i] == home[k]) ++k;
    fallback[i] = k;
  }
  const std::size_t n = s.size();
  s.step(n + home.size());
  std::size_t matched = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(s[i]);
    while (matched > 0 && c != home[matched]) matched = fallback[matched - 1];
    if (c == home[matched]) ++matched;
    if (matched < home.size()) continue;
    const std::size_t end = i + 1;
    const bool name_goes_on = end < n && (kAlnum.has(s[end]) || s.is_any(end, "._-"));
    if (name_goes_on) {
      matched = fallback[matched - 1];
      continue;
    }
    out.replace(end - home.size(), end - home.size(), end);
    matched = 0;
  }
  return true;
}

// (?i)/home/[^/\r\n"'<>]+
// A failed candidate reads six bytes.
bool linux_home(Scan& s, Substitution& out) {
  for (std::size_t p = s.find(0, '/'); p != npos; p = s.find(p + 1, '/')) {
    if (s.spent()) return false;
    std::size_t a = s.caseless(p + 1, "home/");
    if (a == npos) continue;
    std::size_t e = s.run(a, kHomeName);
    if (e == a) continue;
    out.replace(p, p, e);
    p = e - 1;
  }
  return true;
}

// (?im)((?:authorization|(?:set-)?cookies?)["']?\s*[:=]\s*)[^\r\n]+
// The first \s* must take its whole run ([:=] is no blank); the second gives back only when its run
// reaches the end of the text, and then the value is the last blank that is no line end. A blank run is
// read by the candidates whose name ends before it: "set-cookie" and "cookie" at most.
bool header_line(Scan& s, Substitution& out) {
  for (std::size_t p = s.seek(0, kHeaderStart); p != npos; p = s.seek(p + 1, kHeaderStart)) {
    if (s.spent()) return false;
    std::size_t name = s.caseless(p, "authorization");
    if (name == npos) {
      name = s.caseless(p, "set-cookie");
      if (name == npos) name = s.caseless(p, "cookie");
      if (name == npos) continue;
      if (std::size_t plural = s.caseless(name, "s"); plural != npos) name = plural;
    }
    std::size_t sep = s.blanks(s.after_quote(name));
    if (!s.is_any(sep, ":=")) continue;
    std::size_t value = s.blanks(sep + 1);
    std::size_t end = npos;
    if (value < s.size()) {
      end = s.run(value, kNotLineEnd);
    } else {
      value = s.last_not_line_end(sep + 1);
      if (value == npos) continue;
      end = value + s.char_size(value);
    }
    out.replace(p, value, end);
    p = end - 1;
  }
  return true;
}

// Where "scheme://" ends at p, for (?i)(?:https?|socks[45]?h?|ftps?)://, else npos. Each optional part
// decides by the next character, as "://" follows. O(1).
std::size_t scheme_end(Scan& s, std::size_t p) {
  std::size_t e = npos;
  if ((e = s.caseless(p, "http")) != npos || (e = s.caseless(p, "ftp")) != npos) {
    if (std::size_t x = s.caseless(e, "s"); x != npos) e = x;
  } else if ((e = s.caseless(p, "socks")) != npos) {
    if (s.is_any(e, "45")) ++e;
    if (std::size_t x = s.caseless(e, "h"); x != npos) e = x;
  } else {
    return npos;
  }
  return s.literal(e, "://");
}

// (?i)((?:https?|socks[45]?h?|ftps?)://[^\s/?#@:\[\]]*:)(?![0-9]*(?:[/?#]|$))[^\s@]+(?=@)
// The host run excludes ":" and the password run "@", so neither gives anything back. Host runs of two
// candidates never overlap (no scheme ends inside a host); the password run, which "scheme://host:"
// repeated without "@" would make every candidate read to its end, is measured once through a memo.
bool proxy_password(Scan& s, Substitution& out) {
  RunMemo password;
  for (std::size_t p = s.seek(0, kSchemeStart); p != npos; p = s.seek(p + 1, kSchemeStart)) {
    if (s.spent()) return false;
    std::size_t host = scheme_end(s, p);
    if (host == npos) continue;
    std::size_t colon = s.run(host, kHost);
    if (!s.is(colon, ':')) continue;
    const std::size_t g = colon + 1;
    std::size_t port = s.run(g, kDigits);
    if (port == s.size() || (port + 1 == s.size() && s.is(port, '\n')) || s.is_any(port, "/?#")) continue;
    std::size_t at = s.run(g, kNotAt, password);
    if (at == g || !s.is(at, '@')) continue;
    out.replace(p, g, at);
    p = at - 1;
  }
  return true;
}

// (?<![\w-])((?:-[uU]|--user|--proxy-user)(?:\s+|=)(?!\d+:\d+(?!\S))(["'])?[^\s:"']*:)
//   (?(2)(?:(?!\2)[^\r\n])+|[^\s"']+)
// Giving back a blank of \s+ or the quote leaves a blank or quote where ":" is needed, so every part
// decides at once. The digits of the lookahead start after "=" or a blank, so no two candidates share
// them; the name run before ":" is shared by every "-u=" inside it ("-u=a.-u=a."), so it goes through a
// memo; the value is consumed by its match.
bool curl_user(Scan& s, Substitution& out) {
  constexpr ByteClass kDash = ByteClass{}.with("-");
  RunMemo user;
  for (std::size_t p = s.find(0, '-'); p != npos; p = s.find(p + 1, '-')) {
    if (s.spent()) return false;
    if (s.is(p + 1, '-') && s.is(p + 2, '-')) {
      // Three dashes begin no option, and every later dash of the run has a dash before it.
      p = s.run(p, kDash) - 1;
      continue;
    }
    if (p > 0 && (s[p - 1] == '-' || s.word_before(p))) continue;
    std::size_t option = npos;
    if (s.is_any(p + 1, "uU")) option = p + 2;
    else if ((option = s.literal(p, "--user")) == npos && (option = s.literal(p, "--proxy-user")) == npos) continue;
    std::size_t r = s.blanks(option);
    if (r == option) {
      if (!s.is(option, '=')) continue;
      r = option + 1;
    }
    if (s.numeric_pair(r)) continue;
    const unsigned char quote = s.is_any(r, "\"'") ? s[r] : 0;
    std::size_t colon = s.run(quote != 0 ? r + 1 : r, kUserName, user);
    if (!s.is(colon, ':')) continue;
    const std::size_t g = colon + 1;
    std::size_t e = s.run(g, quote == '"' ? kInDoubleQuotes : quote == '\'' ? kInSingleQuotes : kUnquoted);
    if (e == g) continue;
    out.replace(p, g, e);
    p = e - 1;
  }
  return true;
}

// (?i)(\bXBL3\.0\s+x=)[^\s"',;]*(?:;\s*[^\s"',]*)?
// Nothing follows the optional part, so every run is taken whole and consumed by the match; a failed
// candidate reads its name and one blank run, which holds no other candidate.
bool xbox(Scan& s, Substitution& out) {
  for (std::size_t p = s.seek(0, kXboxStart); p != npos; p = s.seek(p + 1, kXboxStart)) {
    if (s.spent()) return false;
    if (s.word_before(p)) continue;
    std::size_t a = s.caseless(p, "xbl3.0");
    if (a == npos) continue;
    std::size_t b = s.blanks(a);
    if (b == a) continue;
    std::size_t g = s.caseless(b, "x=");
    if (g == npos) continue;
    std::size_t e = s.run(g, kXboxHash);
    if (s.is(e, ';')) e = s.run(s.blanks(e + 1), kXboxToken);
    out.replace(p, g, e);
    p = e - 1;
  }
  return true;
}

// (\b(?i:basic)\s+)(?=[A-Za-z0-9])(?=[A-Za-z0-9+/=]{12})(?=[A-Za-z0-9+/]*[A-Za-z])
//   (?=[A-Za-z0-9+/]*[0-9+/=]|[A-Za-z0-9+/]{20})(?:[A-Za-z0-9+/]{4}){2,}
//   (?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?(?![A-Za-z0-9+/=])
// With R the end of the base64 run from g, the groups of four can only end at R (or two or three before
// it, with the padding): any shorter choice leaves a base64 character where the padding or the end is
// needed. Each candidate reads its own run, which starts after a blank, so no two share one.
bool basic(Scan& s, Substitution& out) {
  for (std::size_t p = s.seek(0, kBasicStart); p != npos; p = s.seek(p + 1, kBasicStart)) {
    if (s.spent()) return false;
    if (s.word_before(p)) continue;
    std::size_t a = s.caseless(p, "basic");
    if (a == npos) continue;
    std::size_t g = s.blanks(a);
    if (g == a || g >= s.size() || !kAlnum.has(s[g])) continue;
    if (s.run_at_most(g, kBase64Padded, 12) < g + 12) continue;
    std::size_t r = s.run(g, kBase64);
    bool letter = false;
    bool other = false;
    for (std::size_t i = g; i < r; ++i) (kLetters.has(s[i]) ? letter : other) = true;
    s.step(r - g);
    if (!letter || !(other || s.is(r, '=') || r - g >= 20)) continue;
    const std::size_t length = r - g;
    if (length < 8) continue;
    std::size_t end = npos;
    switch (length % 4) {
      case 0:
        if (!s.is(r, '=')) end = r;
        break;
      case 2:
        if (s.is(r, '=') && s.is(r + 1, '=')) end = r + 2;
        break;
      case 3:
        if (s.is(r, '=')) end = r + 1;
        break;
      default:
        break;
    }
    if (end == npos || (end < s.size() && kBase64Padded.has(s[end]))) continue;
    out.replace(p, g, end);
    p = end - 1;
  }
  return true;
}

// Where the separator of a named secret may end, in the order the engine tries them, for
// \s*(?::|=|,|\s)\s* (and, where `encoded`, also %3A and %3D): after the character that ends the first
// blank run and the blanks after it; then, giving back the last blank as the separator, at the end of
// the first run. Every other choice puts the value on a blank, where no value starts.
int separator_ends(Scan& s, std::size_t q, bool encoded, std::array<std::size_t, 4>& tries, int count) {
  std::size_t blank_end = s.blanks(q);
  std::size_t sep = npos;
  if (s.is_any(blank_end, ":=,")) sep = blank_end + 1;
  else if (encoded && (s.caseless(blank_end, "%3a") != npos || s.caseless(blank_end, "%3d") != npos))
    sep = blank_end + 3;
  if (sep != npos) tries[count++] = s.blanks(sep);
  if (blank_end > q) tries[count++] = blank_end;
  return count;
}

// Where a match whose name begins at `name` begins: at the "--" before it when there is one after the
// previous match, since (?:--)? is tried at that earlier place with the same continuation.
std::size_t with_dashes(Scan& s, std::size_t name, std::size_t from) {
  return name >= from + 2 && s.literal(name - 2, "--") != npos ? name - 2 : name;
}

// (?i)((?:--)?NAMES["']?\s*(?::|=|,|\s)\s*)(?:\[REDACTED\]|"[^"]*"|'[^']*'|[^\s,;\]}]+)
// Candidates are the names' beginnings. A blank run after a name is read by the few candidates whose names
// end there ("access_token", "token"); closing quotes are found through memos; the value is consumed by
// its match.
bool named_secret(Scan& s, Substitution& out) {
  QuoteMemo double_quote;
  QuoteMemo single_quote;
  std::size_t from = 0;
  for (std::size_t name = s.seek(0, kNameStart); name != npos; name = s.seek(name + 1, kNameStart)) {
    if (s.spent()) return false;
    std::array<std::size_t, 2> ends{};
    const int names = secret_name_ends(s, name, ends);
    std::size_t g = npos;
    std::size_t end = npos;
    for (int k = 0; k < names && end == npos; ++k) {
      std::array<std::size_t, 4> tries{};
      const int count = separator_ends(s, s.after_quote(ends[k]), false, tries, 0);
      for (int t = 0; t < count && end == npos; ++t) {
        g = tries[t];
        end = setting_value(s, g, true, kSettingValue, double_quote, single_quote);
      }
    }
    if (end == npos) continue;
    out.replace(with_dashes(s, name, from), g, end);
    from = end;
    name = end - 1;
  }
  return true;
}

// (?i)((?:--)?(?:(?:auth|session)[_-]?key["']?\s*(?::|=|,|\s|%3A|%3D)|NAMES["']?(?:%3A|%3D))\s*)
//   NOT_WORD(?:"[^"]*"|'[^']*'|[^\s,;\]}]+)
// As the named secrets, with the word test (O(1) amortised through its memo) before the value.
bool key_value(Scan& s, Substitution& out) {
  QuoteMemo double_quote;
  QuoteMemo single_quote;
  WordRun word;
  std::size_t from = 0;
  for (std::size_t name = s.seek(0, kKeyStart); name != npos; name = s.seek(name + 1, kKeyStart)) {
    if (s.spent()) return false;
    std::array<std::size_t, 4> tries{};
    int count = 0;
    const char initial = s.caseless_initial(name);
    std::size_t key = initial == 'a' ? s.caseless(name, "auth") : initial == 's' ? s.caseless(name, "session") : npos;
    if (key != npos) {
      std::size_t k = npos;
      if (s.is_any(key, "_-")) k = s.caseless(key + 1, "key");
      if (k == npos) k = s.caseless(key, "key");
      if (k != npos) count = separator_ends(s, s.after_quote(k), true, tries, count);
    }
    std::array<std::size_t, 2> ends{};
    const int names = secret_name_ends(s, name, ends);
    for (int k = 0; k < names && count < 4; ++k) {
      std::size_t q = s.after_quote(ends[k]);
      if (s.caseless(q, "%3a") != npos || s.caseless(q, "%3d") != npos) tries[count++] = s.blanks(q + 3);
    }
    std::size_t g = npos;
    std::size_t end = npos;
    for (int t = 0; t < count && end == npos; ++t) {
      g = tries[t];
      if (!is_plain_value(s, g, true, word)) end = setting_value(s, g, false, kSettingValue, double_quote, single_quote);
    }
    if (end == npos) continue;
    out.replace(with_dashes(s, name, from), g, end);
    from = end;
    name = end - 1;
  }
  return true;
}

// (?!["']?(?:/|~/|[a-z]:[\\/])) under (?i): the value names a folder. O(1).
bool names_folder(Scan& s, std::size_t g) {
  const std::size_t h = s.after_quote(g);
  if (s.is(h, '/') || s.literal(h, "~/") != npos) return true;
  std::size_t letter = s.caseless_letter(h);
  return letter != npos && s.is(letter, ':') && s.is_any(letter + 1, "\\/");
}

// (?i)((?:(?:passwd|pwd)["']?|["']pass["'])\s*[:=]\s*)NOT_KEYWORD(?!["']?(?:/|~/|[a-z]:[\\/]))
//   (?:"[^"]*"|'[^']*'|[^\s,;&\]}]+)
// [:=] is no blank, so both blank runs are taken whole (a value never starts on a blank); one blank run
// per candidate, closing quotes through memos, the value consumed by its match.
bool password_field(Scan& s, Substitution& out) {
  QuoteMemo double_quote;
  QuoteMemo single_quote;
  WordRun unused;
  for (std::size_t p = s.seek(0, kPasswordStart); p != npos; p = s.seek(p + 1, kPasswordStart)) {
    if (s.spent()) return false;
    std::size_t q = npos;
    std::size_t e = npos;
    if ((e = s.caseless(p, "passwd")) != npos || (e = s.caseless(p, "pwd")) != npos) q = s.after_quote(e);
    else if (s.is_any(p, "\"'") && (e = s.caseless(p + 1, "pass")) != npos && s.is_any(e, "\"'")) q = e + 1;
    if (q == npos) continue;
    std::size_t sep = s.blanks(q);
    if (!s.is_any(sep, ":=")) continue;
    const std::size_t g = s.blanks(sep + 1);
    if (is_plain_value(s, g, false, unused) || names_folder(s, g)) continue;
    std::size_t end = setting_value(s, g, false, kPasswordValue, double_quote, single_quote);
    if (end == npos) continue;
    out.replace(p, g, end);
    p = end - 1;
  }
  return true;
}

// (?i)(\bbearer\s+)NOT_WORD[^\s"',;]+
// Giving back a blank puts the value on a blank; one blank run per candidate, the value consumed.
bool bearer(Scan& s, Substitution& out) {
  WordRun word;
  for (std::size_t p = s.seek(0, kBearerStart); p != npos; p = s.seek(p + 1, kBearerStart)) {
    if (s.spent()) return false;
    if (s.word_before(p)) continue;
    std::size_t a = s.caseless(p, "bearer");
    if (a == npos) continue;
    const std::size_t g = s.blanks(a);
    if (g == a || is_plain_value(s, g, true, word)) continue;
    std::size_t end = s.run(g, kBearerValue);
    if (end == g) continue;
    out.replace(p, g, end);
    p = end - 1;
  }
  return true;
}

// A query value at g: (?:"[^"\s]*"|'[^'\s]*'|(?:(?!%26|%23)[^&#\s"'<>])+), npos when none. The quoted
// runs go through memos (a quote with no closing one before a blank would be read again by each candidate
// inside it); the bare value is consumed by its match.
std::size_t query_text(Scan& s, std::size_t g, RunMemo& double_quoted, RunMemo& single_quoted) {
  if (g >= s.size()) return npos;
  if (s[g] == '"') {
    std::size_t c = s.run(g + 1, kQueryDoubleQuoted, double_quoted);
    return s.is(c, '"') ? c + 1 : npos;
  }
  if (s[g] == '\'') {
    std::size_t c = s.run(g + 1, kQuerySingleQuoted, single_quoted);
    return s.is(c, '\'') ? c + 1 : npos;
  }
  std::size_t e = g;
  for (;;) {
    e = s.run(e, kQueryText);
    if (!s.is(e, '%') || s.literal(e, "%26") != npos || s.literal(e, "%23") != npos) break;
    ++e;
  }
  return e > g ? e : npos;
}

// (?i)((?:[?&#]|%3F|%26|%23)(?:code|state|access_token|auth|sid|key|sig)(?:=|%3D))NOT_WORD QUERY_VALUE
// No two names begin alike and nothing before the value can give back; O(1) per candidate besides the
// value (query_text) and the word test.
bool query_value(Scan& s, Substitution& out) {
  RunMemo double_quoted;
  RunMemo single_quoted;
  WordRun word;
  for (std::size_t p = s.seek(0, kQueryStart); p != npos; p = s.seek(p + 1, kQueryStart)) {
    if (s.spent()) return false;
    std::size_t a = npos;
    if (s[p] != '%') a = p + 1;
    else if (s.caseless(p, "%3f") != npos || s.literal(p, "%26") != npos || s.literal(p, "%23") != npos) a = p + 3;
    if (a == npos) continue;
    std::size_t name = npos;
    for (std::string_view candidate : {"code", "state", "access_token", "auth", "sid", "key", "sig"})
      if ((name = s.caseless(a, candidate)) != npos) break;
    if (name == npos) continue;
    const std::size_t g = s.is(name, '=') ? name + 1 : s.caseless(name, "%3d");
    if (g == npos || is_plain_value(s, g, true, word)) continue;
    std::size_t end = query_text(s, g, double_quoted, single_quoted);
    if (end == npos) continue;
    out.replace(p, g, end);
    p = end - 1;
  }
  return true;
}

// (?i)((?<![^\s"'(\[{,;:-])auth(?:=|%3D))NOT_WORD QUERY_VALUE
// "auth=" as a field of its own: at the start, after a blank, a quote, an opening bracket, a separator, a
// colon or a dash ("--auth=", "X-Auth=", "cfg:auth="), never inside a file name ("mods/auth=fix.jar").
bool auth_field(Scan& s, Substitution& out) {
  RunMemo double_quoted;
  RunMemo single_quoted;
  WordRun word;
  for (std::size_t p = s.seek(0, kAuthStart); p != npos; p = s.seek(p + 1, kAuthStart)) {
    if (s.spent()) return false;
    if (p > 0) {
      std::size_t before = s.char_start_before(p);
      if (!kAuthFieldAfter.has(s[before]) && s.blank_size(before) == 0) continue;
    }
    std::size_t name = s.caseless(p, "auth");
    if (name == npos) continue;
    const std::size_t g = s.is(name, '=') ? name + 1 : s.caseless(name, "%3d");
    if (g == npos || is_plain_value(s, g, true, word)) continue;
    std::size_t end = query_text(s, g, double_quoted, single_quoted);
    if (end == npos) continue;
    out.replace(p, g, end);
    p = end - 1;
  }
  return true;
}

// \b(?=[A-Za-z0-9_+/.=!*$-]{32,})(?=[A-Za-z0-9_+/.=-]*[!*$])[A-Za-z0-9_+/.=!*$-]+
// Every start inside one run of these characters sees the same run end; the mark must end the run of
// plain token characters from the start, which a memo measures once for all starts inside it. Once a
// start has no mark after it, no later start of the run has one either.
bool marked_run(Scan& s, Substitution& out) {
  RunMemo plain;
  for (std::size_t p = s.seek(0, kTokenOrMark); p != npos; p = s.seek(p, kTokenOrMark)) {
    if (s.spent()) return false;
    const std::size_t e = s.run(p, kTokenOrMark);
    for (std::size_t start = p; start + 32 <= e; ++start) {
      s.step();
      if (!s.boundary(start)) continue;
      if (s.run(start, kTokenChar, plain) < e) out.replace(start, start, e);
      break;
    }
    p = e;
  }
  return true;
}

// \b[A-Za-z0-9_+/.=-]{32,}\b
// The greedy run gives back to the last word boundary at least 32 characters after the start, and that
// boundary is the same for every start inside one run: it is found once per run, scanning back from the
// run's end, and the first start with a boundary before it wins. Nothing later in the run can match.
bool token_run(Scan& s, Substitution& out) {
  for (std::size_t p = s.seek(0, kTokenChar); p != npos; p = s.seek(p, kTokenChar)) {
    if (s.spent()) return false;
    const std::size_t e = s.run(p, kTokenChar);
    std::size_t last = e;
    while (last >= p + 32 && !s.boundary(last)) --last;
    s.step(e - last);
    for (std::size_t start = p; start + 32 <= last; ++start) {
      s.step();
      if (s.boundary(start)) {
        out.replace(start, start, last);
        break;
      }
    }
    p = e;
  }
  return true;
}

// (?i)\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b
// A fixed shape of 36 characters: at most 36 reads per start.
bool uuid(Scan& s, Substitution& out) {
  static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  for (std::size_t p = s.seek(0, kHex); p != npos; p = s.seek(p + 1, kHex)) {
    if (s.spent()) return false;
    if (s.word_before(p) || p + kShape.size() > s.size()) continue;
    std::size_t i = 0;
    while (i < kShape.size() && (kShape[i] == '-' ? s[p + i] == '-' : kHex.has(s[p + i]))) ++i;
    s.step(i);
    if (i < kShape.size() || !s.boundary(p + i)) continue;
    out.replace(p, p, p + i);
    p = p + i - 1;
  }
  return true;
}

// \beyJ[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+){1,2}\b
// The first part's run must be whole (a "." follows it); the match ends at the last word boundary inside
// the third part, else inside the second. Every "eyJ" inside the first part's run ends the same way, so a
// failed start skips that run; each run is read as the first, second or third part of one start at most.
bool jwt(Scan& s, Substitution& out) {
  std::size_t p = 0;
  while ((p = s.find(p, "eyJ")) != npos) {
    if (s.spent()) return false;
    if (s.word_before(p)) {
      p += 1;
      continue;
    }
    const std::size_t r0 = s.run(p + 3, kJwtChar);
    std::size_t end = npos;
    if (r0 > p + 3 && s.is(r0, '.')) {
      const std::size_t r1 = s.run(r0 + 1, kJwtChar);
      if (r1 > r0 + 1) {
        if (s.is(r1, '.')) {
          const std::size_t r2 = s.run(r1 + 1, kJwtChar);
          if (r2 > r1 + 1) end = s.last_boundary(r1 + 2, r2);
        }
        if (end == npos) end = s.last_boundary(r0 + 2, r1);
      }
    }
    if (end == npos) {
      p = std::max(r0, p + 1);
      continue;
    }
    out.replace(p, p, end);
    p = end;
  }
  return true;
}

// [A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}
// Candidates are the "@" in order: the local part is the run before it (no "@" inside, so runs of two
// candidates never overlap), read backwards; the domain run after it (no "@" either) gives back to its
// last "." followed by two letters.
bool email(Scan& s, Substitution& out) {
  std::size_t from = 0;
  for (std::size_t at = s.find(0, '@'); at != npos; at = s.find(std::max(at + 1, from), '@')) {
    if (s.spent()) return false;
    std::size_t start = at;
    while (start > from && kLocalPart.has(s[start - 1])) --start;
    s.step(at - start);
    if (start == at) continue;
    const std::size_t domain_end = s.run(at + 1, kDomain);
    std::size_t end = npos;
    for (std::size_t k = domain_end; k > at + 2 && end == npos;) {
      --k;
      s.step();
      if (s[k] == '.' && k + 2 < domain_end && kLetters.has(s[k + 1]) && kLetters.has(s[k + 2]))
        end = s.run(k + 1, kLetters);
    }
    if (end == npos) continue;
    out.replace(start, start, end);
    from = end;
  }
  return true;
}

// The rules in the order they run. Each replaces with "[REDACTED]" after its kept part, unless noted.
//  1. Windows user folders, in whatever drive, case and separators a log writes them ("C:\Users\***").
//  2. The value of $HOME where a name ends after it ("~").
//  3. The user name inside a Linux home path ("/home/***").
//  4. Authorisation and cookie header lines: the rest of the line.
//  5. The password in the user information of a proxy's or web address (http, https, socks, ftp),
//     whatever its host, up to the "@" before the host, also when it holds a raw "/", "?" or "#"; digits
//     before one of those are the port of an address without user information (http://host:8080/a@b).
//  6. The password of "-u", "-U", "--user" or "--proxy-user" name:password (curl's shape), not a numeric
//     user and group ("-u 1000:1000").
//  7. Xbox authorisations without their header, the user hash and the token after its ";" (before the
//     named secrets, which would otherwise take "XBL3.0" alone as the value of "identityToken").
//  8. "Basic" credentials without their header: base64 long enough to hold a name and a password (12
//     characters or more, whole groups of four) with a digit, "+", "/" or padding, or 20 long ("Using
//     basic OpenGLES renderer" and "basic FabricMC" stay).
//  9. Named secrets after a colon, an equals sign, a comma or white space (the value may be quoted or
//     already "[REDACTED]").
// 10. authKey and sessionKey, and the named secrets with a percent-encoded separator (access_token%3D),
//     unless the value is a word (lower-case letters with at most a capital first, "-" or "_" between
//     its parts) or a keyword (true, false, null, none, offline, ...).
// 11. Password fields (passwd, pwd, a quoted "pass") unless the value is a keyword or a folder.
// 12. Bearer authorisations without their header, unless the value is a word ("bearer token" stays).
// 13. Query and fragment values of callbacks and signed addresses (code, state, access_token, auth, sid,
//     key, sig after "?", "&" or "#", also percent-encoded) unless the value is a word; a bare "key=" or
//     "monkey=" in a log line is no query value.
// 14. "auth=" as a field of its own (see auth_field), unless the value is a word.
// 15. Token-like runs that hold "!", "*" or "$" (refresh tokens do; the plain run below stops at them).
// 16. Runs of 32 or more token characters.
// 17. UUIDs.
// 18. JSON web tokens.
// 19. E-mail addresses.
constexpr RedactionRule kRules[] = {
    {"user_folder", kUserFolderReplacement, user_folder},
    {"home_folder", kHomeReplacement, home_folder},
    {"linux_home", kLinuxHomeReplacement, linux_home},
    {"header_line", kRedacted, header_line},
    {"proxy_password", kRedacted, proxy_password},
    {"curl_user", kRedacted, curl_user},
    {"xbox", kRedacted, xbox},
    {"basic", kRedacted, basic},
    {"named_secret", kRedacted, named_secret},
    {"key_value", kRedacted, key_value},
    {"password_field", kRedacted, password_field},
    {"bearer", kRedacted, bearer},
    {"query_value", kRedacted, query_value},
    {"auth_field", kRedacted, auth_field},
    {"marked_run", kRedacted, marked_run},
    {"token_run", kRedacted, token_run},
    {"uuid", kRedacted, uuid},
    {"jwt", kRedacted, jwt},
    {"email", kRedacted, email},
};

// 0: no limit set by a test.
std::atomic<std::uint64_t> g_test_work_limit{0};

}  // namespace

bool is_blank_char(char32_t c) {
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x180E: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
// The dialect's Unicode tables are those of Unicode 14: a character assigned later is in no class.
bool assigned_by_unicode_14(char32_t c) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(c), age);
  return age[0] <= 14;
}
}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 && assigned_by_unicode_14(c);
}

bool is_digit_char(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER && assigned_by_unicode_14(c);
}

std::span<const RedactionRule> redaction_rules() { return kRules; }

std::uint64_t redaction_budget(std::size_t size) {
  if (std::uint64_t limit = g_test_work_limit.load(std::memory_order_relaxed); limit != 0) return limit;
  return kWorkPerByte * (static_cast<std::uint64_t>(size) + 16);
}

bool apply_redaction_rule(const RedactionRule& rule, std::string& text, std::string& scratch, std::string_view home,
                          std::uint64_t budget, std::uint64_t* work) {
  Scan scan(text, home, budget);
  Substitution out(text, rule.replacement, scratch);
  const bool finished = rule.find(scan, out) && !scan.spent();
  if (work != nullptr) *work = scan.work();
  if (!finished) return false;
  out.finish(text);
  return true;
}

std::uint64_t set_redaction_work_limit_for_test(std::uint64_t limit) { return g_test_work_limit.exchange(limit); }

}  // namespace quillon::reports::detail
