#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/outcome.h"
#include "net/http_client.h"

// The player's session at the community back-end (friends, chat, presence) and the requests the
// interface forwards to it. A Microsoft player's bearer token is the launcher session, created from a fresh
// Minecraft token and kept in the credential store; a Discord player's is the community session.
namespace quillon::social {

inline constexpr std::string_view kInvalidBackendUrlText = "URL del backend invalida";
inline constexpr std::string_view kNoChatSessionText =
    "No hay una sesión del chat disponible. Vuelve a iniciar sesión con tu cuenta";
inline constexpr std::string_view kInvalidPathText = "ruta social invalida";
inline constexpr std::string_view kUnknownProviderText = "Inicia sesión para usar Comunidad > Chat";
inline constexpr std::string_view kInvalidMethodText = "metodo social invalido";
// Before ": " and the reader's text, for a back-end answer that cannot be read.
inline constexpr std::string_view kInvalidAnswerText = "respuesta social invalida";
inline constexpr std::string_view kChatSessionExpiredText =
    "Tu sesión del chat venció. Vuelve a iniciar sesión con tu cuenta para continuar";
inline constexpr std::string_view kPausedText =
    "La validación de Minecraft está temporalmente indisponible. Inténtalo de nuevo en unos minutos.";

// Every request ends after this long as a transport failure, so a stalled back-end cannot hold the
// session lock for ever.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(30);
// How long session creation pauses after a passing failure of the back-end.
inline constexpr std::chrono::seconds kRetryPause{300};

// What the module takes from its surroundings; tests replace it with ScopedSocialEnvironment.
struct SocialEnvironment {
  // A fresh Minecraft access token for the client id, or the failure text.
  std::function<Outcome<std::string>(std::string_view client_id)> renew_minecraft_token;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::string ca_file;  // trust only this CA bundle (tests); empty: the system store
};
SocialEnvironment default_social_environment();
class ScopedSocialEnvironment {
 public:
  explicit ScopedSocialEnvironment(SocialEnvironment environment);
  ~ScopedSocialEnvironment();
  ScopedSocialEnvironment(const ScopedSocialEnvironment&) = delete;
  ScopedSocialEnvironment& operator=(const ScopedSocialEnvironment&) = delete;

 private:
  std::shared_ptr<const SocialEnvironment> previous_;
};

// Trimmed, trailing "/" removed, an absolute http(s) URL; plain http only to the loopback host.
Outcome<std::string> normalize_backend_url(std::string_view text);
// Every function below that sends the launcher session, the Minecraft access token or the Discord session
// first checks net::credentials_allowed on the base and answers net::kCredentialHostRefusedText, having
// sent nothing and read no credential, when it is not the community API.
Outcome<std::string> read_chat_session_token(bool is_microsoft);
bool is_transient_error(std::string_view text);
// The answer of a request already sent: null for 204 or an empty success body, the parsed value, or the
// back-end's refusal text.
Outcome<nlohmann::json> read_social_response(const net::Response& response);

// Whether the stored launcher session is accepted by the back-end (base URL already normalised).
Outcome<bool> fetch_social_me(const std::string& base_url);
// Obtains and stores a new launcher session; the caller holds the session lock.
std::optional<std::string> create_launcher_session(std::string_view client_id, const std::string& base_url);
// A valid launcher session exists afterwards, or the failure text.
std::optional<std::string> ensure_chat_session(std::string_view client_id, std::string_view backend_url);
// Creates a launcher session at once after a Microsoft sign-in (no validation, no pause).
std::optional<std::string> start_chat_session_after_login(std::string_view client_id,
                                                          std::string_view backend_url);
// Installs start_chat_session_after_login as the sign-in commands' chat session starter.
void install_chat_session_starter();
// Clears the pause after a passing failure (tests; the pause is otherwise only in memory).
void reset_session_pause();

// The command "ensure_social_session".
std::optional<std::string> ensure_social_session(std::string_view client_id, std::string_view backend_url,
                                                 std::string_view provider);

Outcome<std::string> validate_social_path(std::string_view path);
// The command "social_request": `body` null sends no body.
Outcome<nlohmann::json> send_social_request(std::string_view backend_url, std::string_view provider,
                                            std::string_view client_id, std::string_view method,
                                            std::string_view path, const nlohmann::json& body);

}  // namespace quillon::social
