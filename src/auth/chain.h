#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"

// The sign-in chain: a Microsoft access token becomes the game token and profile (Xbox Live, XSTS,
// Minecraft services login, profile), stored as "auth_profile.json" and the "minecraft-session" entry;
// and the renewal of the Microsoft tokens with the stored refresh token.
namespace quillon::auth {

inline constexpr std::string_view kMicrosoftScope = "XboxLive.signin offline_access";
inline constexpr std::string_view kEmptyRefreshTokenText = "refresh token no disponible";

// The game access token and profile of a completed chain (or of the cached session), with the token's
// expiry as stored beside it (the launch reads all three).
struct GameSession {
  std::string access_token;
  MinecraftProfile profile;
  std::optional<std::uint64_t> expires_at;
};

// POST "/consumers/oauth2/v2.0/token" with the refresh grant. "Microsoft refresh fallo: {status}.
// {detail}" when refused, "error decoding response body" for a 2xx reply that is not a token reply.
Outcome<MicrosoftTokenResponse> refresh_microsoft_token(std::string_view client_id, std::string_view refresh_token);

// The chain with a Microsoft access token: answers "profile_loaded" with "Perfil cargado".
Outcome<AuthState> complete_microsoft_sign_in(std::string_view microsoft_access_token);
// The same chain, answering the game token and profile.
Outcome<GameSession> run_sign_in_chain(std::string_view microsoft_access_token);

// The stored refresh token: "no se encontro una credencial guardada" when there is none,
// "refresh token no disponible" when it is empty.
Outcome<std::string> read_refresh_token();

// The refresh grant with the stored refresh token (a new refresh token in the reply is stored at once),
// then the chain. `client_id` is already resolved. Holds renewal_mutex() throughout.
Outcome<GameSession> refresh_minecraft_session(std::string_view client_id);

}  // namespace quillon::auth
