/*
 * Builds and sends the HTTP requests of the sign-in operations, under a process-wide,
 * mutex-guarded settings value that tests swap with ScopedAuthHttpSettings. make_auth_client reads
 * those settings once, so a later swap does not change a client already built. send_auth_request
 * checks the address before anything is sent and forces redirects off on the request itself. The
 * other helpers encode form bodies, extract hosts and turn reply bodies into valid UTF-8 text.
 */
#include "auth/service_http.h"

#include <chrono>
#include <mutex>

#include <unicode/unistr.h>

#include "common/launcher_log.h"
#include "common/unicode.h"
#include "net/url.h"

namespace quillon::auth {
namespace {

std::mutex g_settings_mutex;
AuthHttpSettings g_settings;

}  // namespace

AuthHttpSettings auth_http_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

ScopedAuthHttpSettings::ScopedAuthHttpSettings(AuthHttpSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  // The replaced settings are kept for the destructor to restore.
  previous_ = std::exchange(g_settings, std::move(settings));
}

ScopedAuthHttpSettings::~ScopedAuthHttpSettings() {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(previous_);
}

std::string insecure_url_text(std::string_view url) {
  return "conexion insegura rechazada: las credenciales solo se envian por https (" + std::string(url) + ")";
}

bool is_secure_or_loopback(std::string_view url) {
  // A URL the credential parser refuses counts as insecure, so it is never sent.
  auto parsed = net::parse_credential_url(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && net::is_loopback_host(parsed->host);
}

net::HttpClient make_auth_client() {
  const AuthHttpSettings settings = auth_http_settings();
  net::ClientOptions options;
  // send_auth_request also turns redirects off on each request, so neither the client nor the
  // request can let a token follow a redirect.
  options.follow_redirects = false;
  options.connect_timeout = std::chrono::seconds(30);
  options.timeout = std::chrono::minutes(2);
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.max_idle_connections = 1;
  return net::HttpClient(options);
}

Outcome<net::Response> send_auth_request(const net::HttpClient& client, net::Request request) {
  if (!is_secure_or_loopback(request.url)) return Failed{insecure_url_text(request.url)};
  request.follow_redirects = false;
  net::SendResult sent = client.send(request);
  if (!sent.ok()) return Failed{sent.error ? sent.error->message : "error sending request for url (" + request.url + ")"};
  return std::move(*sent.response);
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // High nibble, then low nibble: "/" (0x2F) becomes "%2F", and "é" (UTF-8 0xC3 0xA9)
        // becomes "%C3%A9".
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // Pairs are joined by "&" in the given order, e.g. {{"a","b c"},{"d","é"}} gives
    // "a=b+c&d=%C3%A9"; an empty list gives "".
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::string url_host(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return {};
  std::string host = parsed->host;
  // When the host keeps the brackets of an IPv6 address they are removed, so "[::1]" gives "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::string response_text(std::string_view body) {
  // Valid UTF-8 comes back unchanged; only otherwise does ICU convert it, replacing each
  // ill-formed sequence with U+FFFD.
  if (is_valid_utf8(body)) return std::string(body);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(body.data(), static_cast<int32_t>(body.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::string> log_auth_status(std::string_view message) {
  return write_log_line(kLogInfo, kLogTargetLauncher, "status", message);
}

}  // namespace quillon::auth
