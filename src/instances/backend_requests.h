#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "net/http_client.h"

// Requests of the instance commands to the community back-end, whose base URL arrives with each command.
// Each request gets an HTTP client of its own with the HTTP layer's default limits, carries the launcher
// session only where net::attach_launcher_session puts it (https on the community API host), and reads at
// most kMaxBackendReplyBytes of a reply. A failure is one text: the HTTP client's own for a transport failure
// or a body that is not JSON, "backend rechazo {what}: {status}. {excerpt}" for a status outside 200-299,
// "backend no devolvio {member}" for a reply without the member asked for.
//
// Used by the instance list and the access-code claim, and by the manifest query, the preparation and the
// launch's access check.
namespace quillon::instances {

// Replies are JSON documents; a larger one is refused with the client's text.
inline constexpr std::size_t kMaxBackendReplyBytes = 16u * 1024u * 1024u;

inline constexpr std::string_view kBackendRejected = "backend rechazo ";
inline constexpr std::string_view kBackendMissing = "backend no devolvio ";
// Prefix of the client's text for a 2xx body that is not one JSON document.
inline constexpr std::string_view kBodyNotJson = "error decoding response body: ";

// How requests reach the back-end beyond the client's defaults. The launcher keeps the defaults; tests on
// loopback trust their own certificate authority and bypass any proxy.
struct BackendHttp {
  std::string ca_file{};  // empty: the system store
  bool use_proxy_env = true;
};

// The back-end base URL of a command's argument: none when unset; otherwise the text without surrounding
// Unicode white space and then without every trailing "/"; none when that leaves nothing.
std::optional<std::string> trim_backend_url(const std::optional<std::string>& backend_url);

// `url` followed by the query of a back-end instance request, "?" before the first parameter and "&" before
// each later one: "profile_id" when set (also when empty), "profile_name" when set and not blank (sent
// untrimmed), "device_id" always. Values are percent-encoded byte by byte (net::percent_encode).
std::string append_profile_query(std::string url, const std::optional<std::string>& profile_id,
                                 const std::optional<std::string>& profile_name, std::string_view device_id);

// The reply's body as UTF-8 text, decoded with the charset its Content-Type names (UTF-8 when it names none
// or one that is not known); bytes that do not decode become U+FFFD.
std::string response_body_text(const net::Response& response);

// "backend rechazo {what}: {code} {reason phrase}. {body}" with the body decoded by response_body_text and
// cleaned by sanitize_log_text ("<unknown status code>" in place of a phrase the status has none of).
std::string backend_rejection(std::string_view what, const net::Response& response);

// "backend no devolvio {member}".
std::string backend_missing(std::string_view member);

// Sends `request` with a fresh client after attaching the launcher session. Answers the reply (any status)
// or the client's text when no reply head arrived. The body of a 2xx reply is read whole, and one that fails
// or outgrows kMaxBackendReplyBytes answers the client's text; the body of any other reply is read as far as
// it goes (at most kMaxBackendReplyBytes), and counts as empty when the connection fails during it.
Outcome<net::Response> send_backend_request(const BackendHttp& http, net::Request request);

// One JSON document, nested at most 128 levels; otherwise kBodyNotJson followed by the reader's text.
Outcome<nlohmann::json> parse_backend_json(std::string_view body);

// send_backend_request, then backend_rejection(what, ...) for a status outside 200-299, then
// parse_backend_json of the body.
Outcome<nlohmann::json> fetch_backend_json(const BackendHttp& http, net::Request request, std::string_view what);

}  // namespace quillon::instances
