#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

// The launcher session on requests to the community's own API host.
namespace quillon::net {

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

// Adds "Authorization: Bearer <token>" (sensitive) when `url` is https on exactly the community API host,
// without user information or "\\" (see parse_credential_url), and a non-blank token is stored; otherwise leaves the request as it is. Never fails.
void attach_launcher_session(Request& request, std::string_view url);

}  // namespace quillon::net
