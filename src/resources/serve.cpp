/*
 * Answers the window shell's requests for interface files: serve_interface_request turns an
 * address into a table path, looks it up with fallbacks, chooses a content type and, for HTML
 * pages, builds the content security policy. The path is decoded by percent_decode_lossy, which
 * replaces invalid UTF-8 with U+FFFD using utf8_sequence. The content type comes from the file's
 * leading bytes before its extension. page_policy rewrites the page body, placing a fresh nonce in
 * each script placeholder, so the body must be served as returned.
 */
#include "resources/serve.h"

#include <array>
#include <cstdint>

#include "common/encoding.h"
#include "common/random.h"

namespace quillon::resources {

namespace {

// -1 for any byte that is not a hexadecimal digit of either case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at the front of `s`, or 0 with `invalid` set to the length of the
// longest prefix that could have started a valid sequence (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t& invalid) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  invalid = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // low and high bound only the second byte; later bytes use 80 to BF. The narrower second-byte
  // bounds below follow UTF-8: E0 and F0 shut out overlong forms, ED shuts out surrogates, F4
  // stops at U+10FFFF, and C0, C1 and F5 to FF never lead.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char c = b(i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return 0;
    // Each valid continuation byte lengthens the invalid prefix, so a truncated "\xE2\x82" gives 0
    // with invalid = 2 and is replaced by one U+FFFD, not two.
    invalid = i + 1;
  }
  return length;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view content, std::string_view magic) {
  return content.size() >= magic.size() && content.substr(0, magic.size()) == magic;
}

// Kinds recognised by their leading bytes, whatever the file name.
std::optional<std::string> sniff(std::string_view c) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (c.size() >= 12 && c.substr(0, 4) == "RIFF"sv && c.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with_bytes(c, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(c, "wOFF"sv) || starts_with_bytes(c, "wOF2"sv)) return "application/font-woff";
  return std::nullopt;
}

std::string by_extension(std::string_view path) {
  // Only the last segment's last dot counts: "/a.b/c" has no extension. Matching is
  // case-sensitive, so "INDEX.HTML" falls to the default, and a name ending in a dot matches the
  // empty row.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 16> table = {{
      {"html", "text/html"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"txt", "text/plain"},
      {"bin", "application/octet-stream"},
      {"", "application/octet-stream"},
  }};
  for (const Row& row : table) {
    if (row.ext == ext) return std::string(row.type);
  }
  // An unknown kind is never given to the web view as a page it would run.
  return "application/octet-stream";
}

// Adds nonces for the page's placeholders and the page's hash sources to "script-src", unless the directive
// is one the shell must leave alone.
std::string page_policy(const ServeOptions& options, const std::vector<std::string>& hashes, std::string& body) {
  // Works on a copy, so the options' policy is unchanged for the next page.
  ContentSecurityPolicy policy = *options.policy;
  const auto untouched = [&](std::string_view name) {
    for (const auto& d : options.unmodified_directives)
      if (d == name) return true;
    return false;
  };
  // When script-src must be left alone, placeholders stay in the body as written and no hashes are
  // added.
  if (!untouched("script-src")) {
    std::string extra;
    // Search resumes after the inserted nonce, so it is never scanned again; each placeholder gets
    // its own nonce and its own 'nonce-…' source.
    for (std::size_t at = body.find(kScriptNoncePlaceholder); at != std::string::npos;
         at = body.find(kScriptNoncePlaceholder, at)) {
      const std::string nonce = options.make_nonce ? options.make_nonce() : random_nonce();
      body.replace(at, kScriptNoncePlaceholder.size(), nonce);
      at += nonce.size();
      extra += " 'nonce-" + nonce + "'";
    }
    for (const std::string& hash : hashes) extra += " " + hash;
    bool found = false;
    for (auto& [name, sources] : policy) {
      if (name == "script-src") {
        sources += extra;
        found = true;
      }
    }
    // Without a script-src the extras become a new one, minus their leading blank; with no extras
    // nothing is added.
    if (!found && !extra.empty()) policy.emplace_back("script-src", extra.substr(1));
  }
  return csp_header_text(policy);
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two bytes after it to decode: "%4" at the end or "%zz" is kept as written.
    // "%E2%82%AC" gives three bytes kept as one character; "%FF" later becomes U+FFFD.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  out.reserve(bytes.size());
  std::string_view rest = bytes;
  // Second pass: valid UTF-8 runs are copied, and each bad prefix becomes one U+FFFD.
  while (!rest.empty()) {
    std::size_t invalid = 1;
    const std::size_t length = utf8_sequence(rest, invalid);
    if (length > 0) {
      out.append(rest.substr(0, length));
      rest.remove_prefix(length);
    } else {
      out += "\xEF\xBF\xBD";
      rest.remove_prefix(invalid);
    }
  }
  return out;
}

std::string random_nonce() {
  // 16 random bytes give a 24-character base64 nonce.
  std::array<unsigned char, 16> bytes{};
  random_bytes(bytes);
  return base64_encode(std::span<const unsigned char>(bytes));
}

std::string content_type_for(std::string_view path, std::string_view content) {
  // SVG is decided by name first, as sniff has no rule for it; sniffing comes next, so PNG bytes
  // stored as ".js" are served as image/png.
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(content)) return *sniffed;
  return by_extension(path);
}

ServeResult serve_interface_request(const EmbeddedResources& resources, std::string_view address,
                                    const ServeOptions& options) {
  // 1. Query and fragment play no part.
  if (const std::size_t cut = address.find_first_of("?#"); cut != std::string_view::npos) {
    address = address.substr(0, cut);
  }
  // 2. The path below the origin.
  if (!options.origin.empty() && address.substr(0, options.origin.size()) == options.origin) {
    address.remove_prefix(options.origin.size());
  }
  // One trailing slash is dropped, so "/docs/" looks up "/docs" and then its fallbacks; the bare
  // origin or "/" becomes empty and serves index.html.
  if (!address.empty() && address.back() == '/') address.remove_suffix(1);
  std::string path = percent_decode_lossy(address);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // 3. Look it up, then the fallbacks.
  const auto log = [&](const std::string& line) {
    if (options.debug_log) options.debug_log(line);
  };
  std::string resolved = "/" + path;
  std::optional<std::string> body = resources.get_resource(resolved);
  if (!body) {
    // Fallbacks in order: the name as a page, the directory's index, then the main page, so
    // "/settings" is served /index.html when neither "/settings.html" nor "/settings/index.html"
    // exists.
    const std::string candidates[] = {"/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& candidate : candidates) {
      log("asset " + resolved + " not found; trying " + candidate);
      body = resources.get_resource(candidate);
      // resolved follows each candidate so the type and policy below describe the file actually
      // served.
      resolved = candidate;
      if (body) break;
    }
  }
  if (!body) return ServeResult{std::nullopt, "asset not found: " + path};

  // 4. and 5. Content type and, for pages, the policy.
  InterfaceResponse response;
  response.path = resolved;
  // Both use the resolved path: a fallback to /index.html is served as text/html with a page
  // policy.
  response.content_type = content_type_for(resolved, *body);
  if (ends_with(resolved, ".html") && options.policy != nullptr) {
    // page_policy may write nonces into the body, so the body is moved into the response only
    // afterwards.
    response.content_security_policy = page_policy(options, resources.resource_csp_hashes(resolved), *body);
  }
  response.body = std::move(*body);
  return ServeResult{std::move(response), {}};
}

}  // namespace quillon::resources
