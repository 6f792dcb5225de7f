/*
 * Keeps one process-wide token source behind a mutex and uses it to add a sensitive bearer header
 * only to URLs that pass credentials_allowed. current_source copies the source under the lock and
 * the copy is called after the lock is released, so a slow or re-entrant source never holds the
 * mutex, and a replacement made meanwhile does not affect a call already running.
 */
#include "net/session.h"

#include <mutex>

#include "common/endpoints.h"
#include "common/unicode.h"

namespace quillon::net {

namespace {

std::mutex g_mutex;
// A function-local static, so the slot exists on first use regardless of static initialisation
// order.
SessionTokenSource& source_slot() {
  static SessionTokenSource source;
  return source;
}

SessionTokenSource current_source() {
  std::lock_guard lock(g_mutex);
  return source_slot();
}

}  // namespace

void set_session_token_source(SessionTokenSource source) {
  std::lock_guard lock(g_mutex);
  source_slot() = std::move(source);
}

ScopedSessionTokenSource::ScopedSessionTokenSource(SessionTokenSource source) {
  std::lock_guard lock(g_mutex);
  // The destructor puts `previous_` back, so nested scoped sources must end in reverse order of
  // creation.
  previous_ = std::exchange(source_slot(), std::move(source));
}

ScopedSessionTokenSource::~ScopedSessionTokenSource() {
  std::lock_guard lock(g_mutex);
  source_slot() = std::move(previous_);
}

std::optional<Url> community_api_origin() {
  const std::string host = current_endpoints().community_api_host;
  if (host.empty()) return std::nullopt;
  auto url = parse_credential_url("https://" + host);
  if (!url || url->path != "/" || url->query || url->fragment) return std::nullopt;
  return url;
}

bool credentials_allowed(const Url& url) {
  if (!url.username.empty() || url.password) return false;
  auto api = community_api_origin();
  if (!api) return false;
  if (url.scheme == "https") return url.same_origin(*api);
  // Plain http is accepted only when the API host itself is loopback.
  if (url.scheme != "http" || !is_loopback_host(api->host)) return false;
  // The same host and port as the https origin (443 when the value writes none).
  Url plain = *api;
  plain.scheme = "http";
  plain.port = api->effective_port();
  return url.same_origin(plain);
}

bool credentials_allowed(std::string_view url) {
  auto parsed = parse_credential_url(url);
  return parsed && credentials_allowed(*parsed);
}

void attach_launcher_session(Request& request, std::string_view url) {
  if (!credentials_allowed(url)) return;
  SessionTokenSource source = current_source();
  if (!source) return;
  std::optional<std::string> token;
  try {
    token = source();
  } catch (...) {
    return;
  }
  if (!token || trim_white_space(*token).empty()) return;
  request.set_header("Authorization", "Bearer " + *token, /*sensitive=*/true);
}

}  // namespace quillon::net
