#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/loopback_listener.h"
#include "auth/outcome.h"

// The loopback listener that receives the browser's return from a Discord sign-in on 127.0.0.1:8115: the
// community back-end sends the browser to "/discord/callback" with the attempt's state and a one-time
// ticket (or an error when the player refused).
//
// Only a GET of that path carrying this attempt's state ends the wait; any other request gets a bare 400
// and the wait goes on, and a request that never completes its head is closed without an answer. The wait
// is bounded, each connection has a short idle limit and a total budget, and a newer Discord sign-in in
// this process takes the port from a waiting one.
namespace quillon::auth {

inline constexpr std::uint16_t kDiscordCallbackPort = 8115;
inline constexpr std::string_view kDiscordCallbackPath = "/discord/callback";

inline constexpr std::string_view kDiscordPortBusyText = "El puerto de acceso Discord está ocupado";
inline constexpr std::string_view kDiscordListenerSetupText = "No se pudo iniciar el retorno local";
inline constexpr std::string_view kDiscordExpiredText = "El acceso Discord expiró después de 3 minutos";
inline constexpr std::string_view kDiscordAcceptFailedText = "Falló el retorno local";
inline constexpr std::string_view kDiscordCancelledText = "Acceso Discord cancelado o no disponible";
inline constexpr std::string_view kDiscordReplacedText = "Acceso Discord reemplazado por uno nuevo";

inline constexpr std::string_view kDiscordBadRequestReply =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct DiscordCallbackSettings {
  std::uint16_t port = kDiscordCallbackPort;  // 0: any free port (tests)
  std::chrono::milliseconds wait = std::chrono::minutes(3);
  std::chrono::milliseconds idle = std::chrono::seconds(2);    // a connection without data is closed
  std::chrono::milliseconds budget = std::chrono::seconds(5);  // a connection's whole time
};
DiscordCallbackSettings discord_callback_settings();
using ScopedDiscordCallbackSettings = ScopedLoopbackSettings<DiscordCallbackSettings>;

class DiscordCallbackListener {
 public:
  std::uint16_t port() const { return socket_->port(); }

 private:
  friend Outcome<std::unique_ptr<DiscordCallbackListener>> bind_discord_callback_listener();
  friend Outcome<std::string> await_discord_callback(std::unique_ptr<DiscordCallbackListener> listener,
                                                     std::string expected_state);
  explicit DiscordCallbackListener(std::unique_ptr<LoopbackListener> socket) : socket_(std::move(socket)) {}

  std::unique_ptr<LoopbackListener> socket_;
};

// Binds 127.0.0.1 on the port of the settings: kDiscordPortBusyText when the port cannot be had,
// kDiscordListenerSetupText when the listener cannot be set up. A Discord sign-in of this process still
// waiting on the port is told to stop first.
Outcome<std::unique_ptr<DiscordCallbackListener>> bind_discord_callback_listener();

// Serves connections until the return with `expected_state` arrives: its ticket (an empty value is an empty
// ticket) after the success page, or kDiscordCancelledText after the cancelled page when the ticket is
// missing or an error is present. Ends with kDiscordExpiredText, kDiscordAcceptFailedText or
// kDiscordReplacedText otherwise. Closes the listener before it returns.
Outcome<std::string> await_discord_callback(std::unique_ptr<DiscordCallbackListener> listener,
                                            std::string expected_state);

}  // namespace quillon::auth
