#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/browser_login.h"
#include "auth/outcome.h"
#include "net/http_client.h"

// The commands "login_discord", "discord_profile" and "logout_discord": a Discord player signs in through
// the community back-end, which runs the Discord authorisation and hands back a one-time ticket through the
// browser and the loopback listener on 127.0.0.1:8115. The ticket and the attempt's code verifier buy a
// back-end session token and the player's profile; both live only in the credential store
// ("discord-community-session" and "discord-game-profile"). Nothing here logs or emits events, and no
// token ever appears in a failure text.
namespace quillon::auth {

inline constexpr std::string_view kDiscordInvalidApiUrlText = "URL de API inválida";
inline constexpr std::string_view kDiscordOfficialApiText = "Discord requiere la API oficial de QUILLON";
inline constexpr std::string_view kDiscordClientText = "No se pudo iniciar la conexión";
inline constexpr std::string_view kDiscordBrowserText = "No se pudo abrir el navegador";
inline constexpr std::string_view kDiscordReturnFailedText = "Falló el retorno Discord";
inline constexpr std::string_view kDiscordExchangeTransportText = "No se pudo conectar con QUILLON";
inline constexpr std::string_view kDiscordExchangeRefusedText = "El acceso Discord expiró; vuelve a intentarlo";
inline constexpr std::string_view kDiscordExchangeInvalidText = "Respuesta de Discord inválida";
inline constexpr std::string_view kDiscordRestoreTransportText = "No se pudo restaurar Discord";
inline constexpr std::string_view kDiscordSessionUnavailableText = "Sesión Discord no disponible";
inline constexpr std::string_view kDiscordProfileInvalidText = "Perfil Discord inválido";
inline constexpr std::string_view kDiscordLogoutFailedText = "No se pudo cerrar Discord; intenta de nuevo";

// Each request of these commands may take this long in all, from connecting until the body is read.
inline constexpr std::chrono::seconds kDiscordRequestLimit{20};

// The back-end base of a `backendUrl` argument: the text trimmed, less every trailing "/". It must be an
// absolute URL without user name, password, query or fragment (an empty "?" or "#" counts), on the
// community API's origin (any path): net::credentials_allowed, since the Discord session goes there.
Outcome<std::string> validate_discord_api_url(std::string_view text);

// A client for one command's requests: the overall limit above, redirects answered rather than followed,
// no user agent, the sign-in requests' CA file and proxy setting. kDiscordClientText when it cannot be set
// up (the configured CA file cannot be read).
Outcome<std::unique_ptr<net::HttpClient>> discord_http_client();

// Signs in through `open` (the system browser) and the loopback return, exchanges the ticket, stores the
// session token and then the profile's id and name, and answers the profile as the back-end sent it.
Outcome<MinecraftProfile> login_discord(std::string_view backend_url, const UrlOpener& open);

// The profile of the stored sign-in, fetched again from the back-end. No request when no token is stored;
// a 401 forgets the stored sign-in.
Outcome<MinecraftProfile> discord_profile(std::string_view backend_url);

// Ends the back-end session and forgets the stored sign-in (nothing on success). The entries stay when the
// back-end cannot confirm, so the player can try again.
std::optional<std::string> logout_discord(std::string_view backend_url);

}  // namespace quillon::auth
