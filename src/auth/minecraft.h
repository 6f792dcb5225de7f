#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "auth/account.h"
#include "auth/outcome.h"

// The Minecraft services: the game token for an XSTS token, and the player's profile.
namespace quillon::auth {

// Logs "autenticando Minecraft Services" and posts the identity token to
// "/authentication/login_with_xbox"; a 503 is asked again twice (700 ms, then 1400 ms later, through the
// runtime's sleeper), each time after the log line "Minecraft Services temporalmente no disponible;
// reintentando". Answers the game access token.
Outcome<std::string> login_with_xbox(std::string_view user_hash, std::string_view xsts_token);

// GET "/minecraft/profile" with the game token; logs "perfil cargado" after reading it.
Outcome<MinecraftProfile> fetch_minecraft_profile(std::string_view access_token);

// The profile of a profile reply: id and name, the active skin (else the first), the avatar address.
Outcome<MinecraftProfile> parse_minecraft_profile(const nlohmann::json& value);

// The detail of a refused call: "code: message[ hint]" collapsed; "Minecraft Services no devolvio detalle
// del error." for a blank body; the collapsed body when it is not JSON.
std::string minecraft_services_error_text(std::string_view body);

// The avatar address of a profile id.
std::string avatar_url_for(std::string_view profile_id);

}  // namespace quillon::auth
