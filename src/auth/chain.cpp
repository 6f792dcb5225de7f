/*
 * Turns a Microsoft access token into a stored game session by running four remote steps in order:
 * Xbox user authentication, XSTS authorization, the game services login and the profile fetch.
 * Each step stops at the first failure and passes it on unchanged. Only after all four succeed are
 * the profile and the session written, under renewal_mutex(). refresh_minecraft_session first
 * renews the Microsoft tokens with the stored refresh token, stores any new refresh token, and
 * then runs the same chain with the new access token.
 */
#include "auth/chain.h"

#include <mutex>

#include "auth/helpers.h"
#include "auth/minecraft.h"
#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "auth/xbox.h"
#include "common/endpoints.h"
#include "net/status.h"
#include "platform/credentials.h"

namespace quillon::auth {

// Sends the refresh grant as a form body. A reply with a non-success status becomes a failure
// naming the status and the OAuth error detail, and a success body that is not a token reply
// becomes kDecodeBodyText.
Outcome<MicrosoftTokenResponse> refresh_microsoft_token(std::string_view client_id, std::string_view refresh_token) {
  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "POST";
  request.url = current_endpoints().microsoft_login + "/consumers/oauth2/v2.0/token";
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_urlencode({{"client_id", std::string(client_id)},
                                 {"scope", std::string(kMicrosoftScope)},
                                 {"refresh_token", std::string(refresh_token)},
                                 {"grant_type", "refresh_token"}});
  auto sent = send_auth_request(client, std::move(request));
  // A transport failure is passed on as it came, with no added text.
  if (!sent) return std::move(sent).take_failure();
  const net::Response& response = sent.value();
  if (!response.success()) {
    // For example, a refused reply whose body is {"error":"invalid_grant","error_description":"x"}
    // gives the detail "invalid_grant: x" after the status text.
    return Failed{"Microsoft refresh fallo: " + net::status_text(response.status) + ". " +
                  oauth_error_text(response_text(response.body))};
  }
  auto parsed = parse_token_response(response.body);
  if (!parsed) return Failed{std::string(kDecodeBodyText)};
  return std::move(parsed.value());
}

// Each step feeds the next: XSTS takes the user token, the game login takes the XSTS user hash and
// token, and the profile fetch takes the game token.
Outcome<GameSession> run_sign_in_chain(std::string_view microsoft_access_token) {
  auto user = authenticate_xbox_user(microsoft_access_token);
  if (!user) return std::move(user).take_failure();
  auto xsts = authorize_xsts(user->token);
  if (!xsts) return std::move(xsts).take_failure();
  auto game_token = login_with_xbox(xsts->user_hash, xsts->token);
  if (!game_token) return std::move(game_token).take_failure();
  auto profile = fetch_minecraft_profile(game_token.value());
  if (!profile) return std::move(profile).take_failure();

  // The lock covers only the writes, so the network steps above run without holding it.
  std::lock_guard lock(renewal_mutex());
  // The profile is written before the session, so a failed session write leaves the new profile
  // already stored.
  if (auto failure = write_auth_profile(profile.value())) return Failed{std::move(*failure)};
  if (auto failure = store_minecraft_session(game_token.value(), profile.value())) return Failed{std::move(*failure)};
  // The expiry comes from the game token itself and may be empty.
  const auto expires_at = jwt_expiry(game_token.value());
  return GameSession{std::move(game_token.value()), std::move(profile.value()), expires_at};
}

Outcome<AuthState> complete_microsoft_sign_in(std::string_view microsoft_access_token) {
  auto session = run_sign_in_chain(microsoft_access_token);
  if (!session) return std::move(session).take_failure();
  return profile_loaded_state(std::move(session->profile), kProfileLoadedMessage);
}

Outcome<std::string> read_refresh_token() {
  platform::CredentialRead stored = platform::read_secret(platform::kMinecraftRefreshTokenAccount);
  if (!stored.ok()) return Failed{std::move(stored.error)};
  // An empty stored token is refused here, before any request is sent.
  if (stored.value->empty()) return Failed{std::string(kEmptyRefreshTokenText)};
  return std::move(*stored.value);
}

Outcome<GameSession> refresh_minecraft_session(std::string_view client_id) {
  std::lock_guard lock(renewal_mutex());
  auto refresh_token = read_refresh_token();
  if (!refresh_token) return std::move(refresh_token).take_failure();
  auto tokens = refresh_microsoft_token(client_id, refresh_token.value());
  if (!tokens) return std::move(tokens).take_failure();
  // A reply may leave out the refresh token, and then the stored one is kept. A new one is stored
  // before the chain runs, so a later chain failure does not undo it.
  if (tokens->refresh_token) {
    if (auto failure = platform::write_secret(platform::kMinecraftRefreshTokenAccount, *tokens->refresh_token)) {
      return Failed{std::move(*failure)};
    }
  }
  return run_sign_in_chain(tokens->access_token);
}

}  // namespace quillon::auth
