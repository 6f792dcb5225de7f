#include "auth/sign_in_state.h"

#include <mutex>

#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "platform/credentials.h"

namespace quillon::auth {

bool is_logged_in() {
  // An empty token stored as "chunks:0" cannot renew anything, so it does not count.
  return platform::has_stored_secret(platform::kMinecraftRefreshTokenAccount);
}

std::optional<std::string> logout() {
  {
    // No renewal may store a token again between the removals.
    std::lock_guard lock(renewal_mutex());
    platform::delete_secret(platform::kDiscordCommunitySessionAccount);
    platform::delete_secret(platform::kDiscordGameProfileAccount);
    platform::delete_secret(platform::kMinecraftRefreshTokenAccount);
    if (auto failure = platform::delete_launcher_session_token()) return failure;
    if (auto failure = clear_minecraft_session()) return failure;
  }
  return log_auth_status("logout completado");
}

}  // namespace quillon::auth
