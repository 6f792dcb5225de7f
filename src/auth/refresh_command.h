#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"

// The command "refresh_auth": renews the sign-in with the stored refresh token, without the browser.
namespace quillon::auth {

// Starts the player's chat session at the community back-end after a sign-in (client id and back-end URL
// as the command received them). Its outcome is ignored by the sign-in commands. The social module
// installs it; until then no chat session is started.
using ChatSessionStarter = std::function<void(const std::string& client_id, const std::string& backend_url)>;
void set_chat_session_starter(ChatSessionStarter starter);
class ScopedChatSessionStarter {
 public:
  explicit ScopedChatSessionStarter(ChatSessionStarter starter);
  ~ScopedChatSessionStarter();
  ScopedChatSessionStarter(const ScopedChatSessionStarter&) = delete;
  ScopedChatSessionStarter& operator=(const ScopedChatSessionStarter&) = delete;

 private:
  ChatSessionStarter previous_;
};
// Runs the installed starter (nothing when none is installed); exceptions other than a stop are swallowed.
void start_chat_session_after_login(const std::string& client_id, const std::string& backend_url);

// Refresh grant, store of the new refresh token, "token renovado", the chain; on a passing failure of the
// chain (429/503) the cached profile answers. Then the chat session when `backend_url` is not blank.
Outcome<AuthState> refresh_auth(std::string_view client_id, const std::optional<std::string>& backend_url);

}  // namespace quillon::auth
