/*
 * Parses absolute URLs into Url, writes them back out, resolves references against a base, and
 * converts text to and from percent-encoding. parse_url takes off the fragment and then the query.
 * After a "//" it splits the authority into user information, host and port, checks the host with
 * valid_host, and normalizes the path with remove_dot_segments. The backslash and required-host
 * rules apply only to http and https. resolve_url builds a merged Url and passes its text back
 * through parse_url, so a resolved result meets the same checks as parsed input. The encoders
 * share append_escaped for their upper-case "%XX" output.
 */
#include "net/url.h"

#include <charconv>

namespace quillon::net {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char url_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = url_lower(c);
  return out;
}

// Only http and https take backslashes as slashes and must have a host; ftp has a default port
// below but is not special here.
bool special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// An empty host passes here, and parse_url rejects it afterwards for special schemes only. A
// bracketed literal needs at least "[::]" (4 characters) and may hold only hex digits, ":" and
// ".", with no further IPv6 check.
bool valid_host(std::string_view host) {
  if (host.empty()) return true;
  if (host.front() == '[') {
    if (host.size() < 4 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (unsigned char c : host) {
    // Characters that would let a host mean something else to another parser, and those libcurl refuses in
    // a host name, so that the transfer never meets a host the checks did not see.
    static constexpr std::string_view kForbidden = "@/\\:?#[]<>^|%!{}$'\"`*=;,+&()";
    // Bytes up to space and from DEL upward are refused, so control characters and every non-ASCII
    // host name fail.
    if (c <= 0x20 || c >= 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// "%XX" with upper-case hex digits.
void append_escaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // The high nibble comes first: 0xE9 becomes "%E9".
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

// Removes "." and ".." segments of an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  while (i < path.size()) {
    // A segment runs from the slash at i up to the next slash, so the search starts at i + 1 to
    // keep the slash at i in this segment.
    std::size_t next = path.find('/', i + 1);
    std::string_view segment = path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    // Percent-encoded dots count as dots, so "/%2e" is removed like "/.".
    if (segment == "/." || segment == "/%2e" || segment == "/%2E") {
      // A final "." keeps the trailing slash: "/a/." gives "/a/".
      if (next == std::string_view::npos) out += '/';
    } else if (segment == "/.." || segment == "/%2e%2e" || segment == "/%2E%2E" || segment == "/.%2e" ||
               segment == "/%2e." || segment == "/.%2E" || segment == "/%2E.") {
      // ".." drops the last segment written, so "/a/b/../c" goes "/a", "/a/b", back to "/a", then
      // "/a/c". At the root out is empty and stays empty, so ".." never climbs above "/".
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
      if (next == std::string_view::npos) out += '/';
    } else {
      out += segment;
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  // A path made only of removed segments still comes out as "/".
  if (out.empty()) out = '/';
  return out;
}

}  // namespace

std::optional<std::uint16_t> Url::effective_port() const { return port ? port : default_port(scheme); }

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out.append(":").append(std::to_string(*port));
  return out;
}

bool Url::same_origin(const Url& other) const {
  return scheme == other.scheme && host == other.host && effective_port() == other.effective_port();
}

std::string Url::to_string() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    // User information is written when a username or a password is present; an empty password
    // still writes ":" and "@".
    if (!username.empty() || password) {
      out += username;
      if (password) out.append(":").append(*password);
      out += "@";
    }
    out += host;
    if (port) out.append(":").append(std::to_string(*port));
  }
  out += path;
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  for (unsigned char c : text) {
    // White space anywhere, leading and trailing included, makes the text invalid; nothing is
    // trimmed.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  Url url;
  auto colon = text.find(':');
  // The scheme must be non-empty and start with a letter; later characters may also be digits,
  // "+", "-" or ".".
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme = to_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  const bool is_special = special(url.scheme);

  // Fragment and query come off first; they never hold the authority.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  // A backslash ends the authority only for special schemes, where it also counts as one of the
  // two opening slashes ("https:\\host").
  auto is_authority_end = [&](char c) { return c == '/' || (is_special && c == '\\'); };
  if (rest.size() >= 2 && is_authority_end(rest[0]) && is_authority_end(rest[1])) {
    url.has_authority = true;
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_authority_end(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      // The password starts after the first ":" of the user information: "u:p:q@h" gives username
      // "u" and password "p:q".
      if (auto c = userinfo.find(':'); c != std::string_view::npos) {
        url.username = std::string(userinfo.substr(0, c));
        url.password = std::string(userinfo.substr(c + 1));
      } else {
        url.username = std::string(userinfo);
      }
    }
    std::string_view host = authority;
    std::string_view port;
    // In a bracketed host a port may only follow the closing "]" after a ":"; any other text after
    // it rejects the URL.
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    if (!valid_host(host)) return std::nullopt;
    url.host = to_lower(host);
    if (!port.empty()) {
      unsigned value = 0;
      auto [end_ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      // The whole text must be decimal digits with a value of at most 65535.
      if (ec != std::errc() || end_ptr != port.data() + port.size() || value > 65535) return std::nullopt;
      if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) {
        url.port = static_cast<std::uint16_t>(value);
      }
    }
    if (is_special && url.host.empty()) return std::nullopt;
  } else if (is_special) {
    return std::nullopt;  // "https:example.com" and "https:/x" name no host
  }

  std::string path(rest);
  if (is_special) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  // Paths are normalized when there is an authority or a leading "/". An empty path after an
  // authority becomes "/" for http(s) and stays "" otherwise. Opaque paths such as the part after
  // "mailto:" stay as written.
  if (url.has_authority || (!path.empty() && path.front() == '/')) {
    path = path.empty() ? (is_special ? "/" : "") : remove_dot_segments(path);
  }
  url.path = std::move(path);
  return url;
}

std::optional<Url> parse_credential_url(std::string_view text) {
  // The raw text is checked because parse_url turns backslashes into slashes for http(s), and the
  // parsed Url no longer shows them.
  std::string_view before_query = text.substr(0, text.find_first_of("?#"));
  if (before_query.find('\\') != std::string_view::npos) return std::nullopt;
  auto url = parse_url(text);
  if (!url || !url->username.empty() || url->password) return std::nullopt;
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  std::size_t digits = 0;
  unsigned value = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++dots;
      digits = 0;
      value = 0;
    } else if (is_digit(c)) {
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (++digits > 3 || value > 255) return false;
    } else {
      return false;
    }
  }
  // A trailing dot ends with no digits: "127.0.0.1." has 4 dots and 0 final digits, so it is not
  // loopback.
  return dots == 3 && digits > 0;
}

std::optional<Url> resolve_url(const Url& base, std::string_view reference) {
  // An empty reference names the base document itself, without its fragment.
  if (reference.empty()) {
    Url copy = base;
    copy.fragment.reset();
    return copy;
  }
  // An absolute reference has a scheme before any "/", "?" or "#".
  if (auto colon = reference.find(':'); colon != std::string_view::npos && is_alpha(reference[0])) {
    auto stop = reference.find_first_of("/?#");
    if (stop == std::string_view::npos || colon < stop) return parse_url(reference);
  }
  // A scheme-relative reference "//h/p" takes the base scheme and is parsed whole.
  if (reference.substr(0, 2) == "//") return parse_url(base.scheme + ":" + std::string(reference));
  Url out = base;
  out.fragment.reset();
  std::string_view rest = reference;
  std::optional<std::string> fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::optional<std::string> query;
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  // A new path also replaces the query, so "x" drops the base query. A query alone keeps the base
  // path. A bare "#f" keeps both and changes only the fragment.
  if (!rest.empty()) {
    std::string path;
    if (rest.front() == '/') {
      path = std::string(rest);
    } else {
      auto slash = base.path.rfind('/');
      // A relative path replaces the last base segment: base "/a/b/c" with "d" gives "/a/b/d". A
      // base path without "/" starts from "/".
      path = (slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1)) + std::string(rest);
    }
    out.path = remove_dot_segments(path);
    out.query = query;
  } else if (query) {
    out.query = query;
  }
  out.fragment = fragment;
  // The merged URL is written out and parsed again, so it is checked like any parsed URL.
  return parse_url(out.to_string());
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Bytes are taken as unsigned, so every byte from 0x80 upward is escaped.
  for (unsigned char c : bytes) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string encode_path_segments(std::string_view relative_path) {
  std::string out;
  out.reserve(relative_path.size());
  // Empty segments and a trailing slash are kept: "a//b/" gives "a//b/", and "" gives "".
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_path.find('/', start);
    out += percent_encode(relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::string encode_url_text(std::string_view address) {
  static constexpr std::string_view kUnsafe = "\"<>`{}";
  std::string out;
  out.reserve(address.size());
  for (unsigned char c : address) {
    // "%" is not in the list, so escapes already written pass unchanged.
    if (c <= 0x20 || c >= 0x7f || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos) {
      append_escaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  // Maps a checked hex digit to its value: '7' gives 7, and 'F' or 'f' gives 15.
  auto value = [](char c) {
    if (is_digit(c)) return c - '0';
    return url_lower(c) - 'a' + 10;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must follow; "%4" at the end or "%zz" is copied as written.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quillon::net
