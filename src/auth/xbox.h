#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/outcome.h"
#include "net/http_client.h"

// Xbox Live: the user token for a Microsoft access token, and the XSTS token for the game services.
namespace quillon::auth {

// A token and the user hash ("uhs") of the first user claim.
struct XboxToken {
  std::string token;
  std::string user_hash;
};

// Relying parties named in the request bodies: identities of the real services, not addresses.
inline constexpr std::string_view kXboxAuthRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftServicesRelyingParty = "rp://api.minecraftservices.com/";

// Logs "autenticando Xbox Live" and posts to "/user/authenticate".
Outcome<XboxToken> authenticate_xbox_user(std::string_view microsoft_access_token);
// Logs "autorizando XSTS" and posts to "/xsts/authorize".
Outcome<XboxToken> authorize_xsts(std::string_view user_token);

// The request bodies (compact, keys in ascending byte order).
std::string xbox_user_auth_body(std::string_view microsoft_access_token, std::string_view site_name);
std::string xsts_body(std::string_view user_token);

// Reads a 2xx reply body: "error decoding response body" when it is not an XboxResponse,
// "Xbox no devolvio user hash" when the claims are empty.
Outcome<XboxToken> read_xbox_response(std::string_view body);

// The detail of a refusal: "XErr=Some(N); message." (collapsed), a blank and the player text;
// "Xbox no devolvio detalle del error." for a blank body; the collapsed body when it is not JSON.
std::string xbox_error_text(std::string_view body);
// The player text for an Xbox error code (the general advice for an unknown code or none).
std::string_view xbox_player_text(std::optional<std::int64_t> code);

}  // namespace quillon::auth
