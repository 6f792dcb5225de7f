#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/outcome.h"
#include "net/http_client.h"

// How the sign-in operations reach the identity services. Each request gets a client of its own. Because
// every one of these requests carries a token or a code, it goes only to an https address (plain http
// only to the loopback host), never follows a redirect, and has a connection and an overall time limit.
namespace quillon::auth {

// Settings of the sign-in requests: the CA file to trust instead of the system store and whether the
// proxy variables apply. Tests point them at the loopback fakes.
struct AuthHttpSettings {
  std::string ca_file;
  bool use_proxy_env = true;
};
AuthHttpSettings auth_http_settings();
class ScopedAuthHttpSettings {
 public:
  explicit ScopedAuthHttpSettings(AuthHttpSettings settings);
  ~ScopedAuthHttpSettings();
  ScopedAuthHttpSettings(const ScopedAuthHttpSettings&) = delete;
  ScopedAuthHttpSettings& operator=(const ScopedAuthHttpSettings&) = delete;

 private:
  AuthHttpSettings previous_;
};

// Text of a refused insecure address.
std::string insecure_url_text(std::string_view url);
// True for https, or http to 127.0.0.0/8, ::1 or localhost; never for a URL with user information or "\\".
bool is_secure_or_loopback(std::string_view url);

// A client for one operation's requests.
net::HttpClient make_auth_client();

// Sends one request with `client`. Nothing reaches the network for an address refused by
// is_secure_or_loopback. A transport failure answers the HTTP client's text.
Outcome<net::Response> send_auth_request(const net::HttpClient& client, net::Request request);

// "application/x-www-form-urlencoded" text of the fields in order (blank as "+", other bytes outside
// ASCII letters, digits and "*-._" as upper-case %XX).
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields);

// The host of a URL ("" when it has none).
std::string url_host(std::string_view url);

// A reply body as text: invalid UTF-8 sequences become U+FFFD, so a refusal text built from it is always
// valid UTF-8.
std::string response_text(std::string_view body);

inline constexpr std::string_view kDecodeBodyText = "error decoding response body";
inline constexpr std::string_view kUserAgent = "QuillonLauncher/0.1.1";

// Writes an INFO / launcher / status line; the writer's text when that fails.
std::optional<std::string> log_auth_status(std::string_view message);

}  // namespace quillon::auth
