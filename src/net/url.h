#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Absolute URLs as the allow-list and session checks need them: scheme, user information, host, port,
// path, query and fragment. The authority ends at the first "/", "?" or "#" (and "\" for http/https), and
// the user information at the last "@" inside it, so "https://allowed@evil.example" names the host
// "evil.example". Scheme and host are lower-cased; the path stays as written (percent-encoded).
namespace quillon::net {

struct Url {
  std::string scheme;    // lower-case, e.g. "https"
  std::string username;  // as written (percent-encoded)
  std::optional<std::string> password;
  bool has_authority = false;          // "//" followed the scheme
  std::string host;                    // lower-case; IPv6 literals keep their brackets; "" when none
  std::optional<std::uint16_t> port;   // explicit port, absent when not written or the scheme's default
  std::string path;                    // "/" for http(s) URLs without a path
  std::optional<std::string> query;    // without "?"
  std::optional<std::string> fragment; // without "#"

  // The explicit port, else the scheme's default (80, 443, 21), else nothing.
  std::optional<std::uint16_t> effective_port() const;
  // "scheme://host[:port]".
  std::string origin() const;
  bool same_origin(const Url& other) const;
  // The URL written out again.
  std::string to_string() const;
};

// Nothing for text that is not an absolute URL: no scheme, white space or control characters, a bad port,
// an http(s) URL without a host, a malformed IPv6 literal or forbidden host characters.
std::optional<Url> parse_url(std::string_view text);

// As parse_url, for URLs that decide where a credential (a session, a token) may go: nothing also when the
// text holds user information or a "\" before its query, two places where other parsers read another host
// than this one ("https://allowed.example\\@elsewhere/" names "elsewhere" to some of them).
std::optional<Url> parse_credential_url(std::string_view text);

// 127.0.0.0/8 as a dotted IPv4 literal, "[::1]" or "localhost" (as parse_url writes hosts: lower-case,
// IPv6 in brackets). A trailing dot or any other spelling is not loopback.
bool is_loopback_host(std::string_view host);

// Resolves a reference (for instance a redirect's Location) against a base URL.
std::optional<Url> resolve_url(const Url& base, std::string_view reference);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper case).
std::string percent_encode(std::string_view bytes);
// Decodes "%XX" sequences; a "%" without two hex digits stays as it is. "+" stays "+".
std::string percent_decode(std::string_view text);

// A relative file path as the path part of an address: every segment between "/" percent-encoded as
// percent_encode does, the "/" kept. A file name is text, not URL syntax: "a b/x#1%.jar" becomes
// "a%20b/x%231%25.jar", which any server decodes back to the name as written.
std::string encode_path_segments(std::string_view relative_path);

// An absolute address as a document writes it, made sendable without changing what it means: the bytes
// that cannot stand in a URL as written (C0 controls, space, '"', '<', '>', '`', '{', '}', DEL and every
// non-ASCII byte) percent-encoded; "%" escapes, "?", "#" and everything else kept. What browsers do with
// an address typed with a blank or an accented letter.
std::string encode_url_text(std::string_view address);

}  // namespace quillon::net
