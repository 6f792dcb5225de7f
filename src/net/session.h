#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/url.h"

// The launcher session on requests to the community's own API host, and the one rule for every credential.
namespace quillon::net {

// The refusal of a request that would carry the player's credentials anywhere but the community API.
inline constexpr std::string_view kCredentialHostRefusedText =
    "Tu sesión solo se envía a la API oficial de la comunidad; las funciones sociales no están disponibles con "
    "este backend";

// The community API's origin: "https://" + the configured host (QUILLON_ENDPOINT_COMMUNITY_API_HOST; a port
// written with it is part of it, else 443). Nothing when the value names anything more than a host and port.
std::optional<Url> community_api_origin();

// Whether a request to `url` may carry the launcher session, the Minecraft access token or the Discord
// session: https on the community API's origin, or plain http to the same host and port (443 when none is
// written) only when that host is itself loopback (a back-end on this machine). The text is read with
// parse_credential_url, so user information or a "\" before the query refuses it; scheme, host and port
// all have to match.
bool credentials_allowed(std::string_view url);
bool credentials_allowed(const Url& url);

// Reads the stored launcher session ("launcher-session-token"); nothing when there is none or the store
// cannot be read. Read on every use, never cached here.
using SessionTokenSource = std::function<std::optional<std::string>()>;

// The process's token source; set once at start-up by whoever owns the credential store. Until then there
// is no session.
void set_session_token_source(SessionTokenSource source);

// Replaces the token source while alive (tests).
class ScopedSessionTokenSource {
 public:
  explicit ScopedSessionTokenSource(SessionTokenSource source);
  ~ScopedSessionTokenSource();
  ScopedSessionTokenSource(const ScopedSessionTokenSource&) = delete;
  ScopedSessionTokenSource& operator=(const ScopedSessionTokenSource&) = delete;

 private:
  SessionTokenSource previous_;
};

// Adds "Authorization: Bearer <token>" (sensitive) when credentials_allowed(url) and a non-blank token is
// stored; otherwise leaves the request as it is. Never fails.
void attach_launcher_session(Request& request, std::string_view url);

}  // namespace quillon::net
