#include "net/session.h"

#include <mutex>

#include "common/endpoints.h"
#include "common/unicode.h"
#include "net/url.h"

namespace quillon::net {

namespace {

std::mutex g_mutex;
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
  previous_ = std::exchange(source_slot(), std::move(source));
}

ScopedSessionTokenSource::~ScopedSessionTokenSource() {
  std::lock_guard lock(g_mutex);
  source_slot() = std::move(previous_);
}

void attach_launcher_session(Request& request, std::string_view url) {
  auto parsed = parse_credential_url(url);
  if (!parsed) return;
  std::string api_host = current_endpoints().community_api_host;
  for (char& c : api_host) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (parsed->scheme != "https" || api_host.empty() || parsed->host != api_host) return;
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
