/*
 * Holds the process-wide chat-session starter behind a mutex and renews the sign-in without the
 * browser. refresh_auth resolves the client id and then, under the renewal lock, reads the refresh
 * token, runs the refresh grant, stores any new refresh token, logs and runs the chain. The
 * starter runs only after an answer is found, outside every lock.
 */
#include "auth/refresh_command.h"

#include <mutex>

#include "auth/chain.h"
#include "auth/helpers.h"
#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "common/unicode.h"
#include "platform/credentials.h"
#include "runtime/cancel.h"

namespace quillon::auth {
namespace {

std::mutex g_starter_mutex;
ChatSessionStarter g_starter;

// Returns a copy taken under the lock, so the starter is called without holding g_starter_mutex
// and may itself install a starter without deadlocking.
ChatSessionStarter current_starter() {
  std::lock_guard lock(g_starter_mutex);
  return g_starter;
}

}  // namespace

void set_chat_session_starter(ChatSessionStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  g_starter = std::move(starter);
}

ScopedChatSessionStarter::ScopedChatSessionStarter(ChatSessionStarter starter) {
  std::lock_guard lock(g_starter_mutex);
  // Keeps the replaced starter so the destructor restores it; nested scopes unwind in reverse
  // order.
  previous_ = std::exchange(g_starter, std::move(starter));
}

ScopedChatSessionStarter::~ScopedChatSessionStarter() {
  std::lock_guard lock(g_starter_mutex);
  g_starter = std::move(previous_);
}

void start_chat_session_after_login(const std::string& client_id, const std::string& backend_url) {
  ChatSessionStarter starter = current_starter();
  if (!starter) return;
  try {
    starter(client_id, backend_url);
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (...) {
    // The sign-in does not depend on the chat session.
  }
}

Outcome<AuthState> refresh_auth(std::string_view client_id, const std::optional<std::string>& backend_url) {
  auto id = resolve_microsoft_client_id(client_id);
  if (!id) return std::move(id).take_failure();

  std::optional<AuthState> answer;
  {
    std::unique_lock lock(renewal_mutex());
    auto refresh_token = read_refresh_token();
    if (!refresh_token) return std::move(refresh_token).take_failure();
    auto tokens = refresh_microsoft_token(id.value(), refresh_token.value());
    if (!tokens) return std::move(tokens).take_failure();
    if (tokens->refresh_token) {
      if (auto failure = platform::write_secret(platform::kMinecraftRefreshTokenAccount, *tokens->refresh_token)) {
        return Failed{std::move(*failure)};
      }
    }
    if (auto failure = log_auth_status("token renovado")) return Failed{std::move(*failure)};
    auto signed_in = complete_microsoft_sign_in(tokens->access_token);
    // Released once the chain has run, so the cache fallback below runs without the renewal lock.
    lock.unlock();
    if (signed_in) {
      answer = std::move(signed_in.value());
    } else {
      // Only a transient chain failure falls back to the cache; when no profile is cached, the
      // chain's own failure is returned.
      if (!is_transient_error(signed_in.error())) return std::move(signed_in).take_failure();
      auto cached = load_cached_profile();
      if (!cached) return std::move(cached).take_failure();
      if (!cached.value()) return std::move(signed_in).take_failure();
      answer = std::move(*cached.value());
    }
  }
  if (backend_url && !trim_white_space(*backend_url).empty()) {
    start_chat_session_after_login(std::string(client_id), *backend_url);
  }
  return std::move(*answer);
}

}  // namespace quillon::auth
