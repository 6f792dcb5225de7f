#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/loopback_listener.h"
#include "auth/outcome.h"

// The loopback listener that receives the browser's return from a Microsoft sign-in on 127.0.0.1:8114.
//
// It answers only the expected return: a GET of "/redirect" whose state is the one this sign-in drew. Any
// other request (another path or method, another or no state, a malformed request) is answered or closed
// and the listener keeps waiting, so that a stray local request can neither end nor cancel a pending
// sign-in. The wait is bounded, and a new sign-in takes the port from a pending one.
namespace quillon::auth {

inline constexpr std::uint16_t kRedirectPort = 8114;
inline constexpr std::string_view kRedirectPath = "/redirect";

inline constexpr std::string_view kRedirectTooLargeText = "redirect HTTP demasiado grande";
inline constexpr std::string_view kRedirectEmptyText = "redirect HTTP vacio";
inline constexpr std::string_view kRedirectNoPathText = "redirect HTTP sin path";
inline constexpr std::string_view kRedirectNoQueryText = "redirect sin query";
inline constexpr std::string_view kRedirectNoCodeText = "redirect sin authorization code";
inline constexpr std::string_view kSignInCancelledPrefix = "Microsoft login cancelado: ";
inline constexpr std::string_view kRedirectTimeoutText =
    "tiempo de espera agotado: el navegador no volvio al launcher con la autorizacion de Microsoft";
inline constexpr std::string_view kRedirectReplacedText = "inicio de sesion de Microsoft reemplazado por uno nuevo";

struct RedirectListenerSettings {
  std::uint16_t port = kRedirectPort;  // 0: any free port (tests)
  std::chrono::milliseconds wait = std::chrono::minutes(10);          // the whole wait for the browser
  std::chrono::milliseconds read_timeout = std::chrono::seconds(120);  // per accepted connection
};
RedirectListenerSettings redirect_listener_settings();
using ScopedRedirectListenerSettings = ScopedLoopbackSettings<RedirectListenerSettings>;

// "http://127.0.0.1:{port}/redirect".
std::string redirect_uri_for_port(std::uint16_t port);

struct AuthorizationCode {
  std::string code;
  std::string state;
};

// A bound listener. Closing it (or destroying it) frees the port.
class RedirectListener {
 public:
  std::uint16_t port() const { return socket_->port(); }
  std::string redirect_uri() const { return redirect_uri_for_port(port()); }

 private:
  friend Outcome<std::unique_ptr<RedirectListener>> bind_microsoft_redirect_listener();
  friend Outcome<AuthorizationCode> await_microsoft_redirect(std::unique_ptr<RedirectListener> listener,
                                                                  std::string expected_state);
  explicit RedirectListener(std::unique_ptr<LoopbackListener> socket) : socket_(std::move(socket)) {}

  std::unique_ptr<LoopbackListener> socket_;
};

// Binds 127.0.0.1 on the port of the settings ("no se pudo abrir 127.0.0.1:{port}: {system text}"). A
// listener of an earlier sign-in still waiting in this process is told to stop and give the port up first.
Outcome<std::unique_ptr<RedirectListener>> bind_microsoft_redirect_listener();

// Serves connections until the expected return arrives: its code and state (the received page), or
// "Microsoft login cancelado: {error}" (the cancelled page), or "redirect sin authorization code". Ends
// with kRedirectTimeoutText when the wait runs out and kRedirectReplacedText when a new sign-in takes the
// port. Closes the listener before it returns.
Outcome<AuthorizationCode> await_microsoft_redirect(std::unique_ptr<RedirectListener> listener,
                                                    std::string expected_state);

// --- Pieces of one connection, exposed for tests.

// Reads the request head from a connected socket: chunks of up to 2048 bytes until "\r\n\r\n" or the end
// of the stream; kRedirectTooLargeText beyond 65536 bytes; the system's text for a failed read or after
// `read_timeout` without data; the decoder's text when the bytes are not UTF-8.
Outcome<std::string> read_redirect_head(int fd, std::chrono::milliseconds read_timeout, int wake_fd = -1);

struct RedirectRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // last value wins
};
// The first line of the head: kRedirectEmptyText, kRedirectNoPathText, kRedirectNoQueryText.
Outcome<RedirectRequest> parse_redirect_request(std::string_view head);

// application/x-www-form-urlencoded: "+" is a blank, "%XX" a byte, a lone "%" stays, ill-formed UTF-8
// becomes U+FFFD, empty pieces are skipped, the last value of a name wins.
std::map<std::string, std::string> parse_form_query(std::string_view query);

// Writes "HTTP/1.1 200 OK" with the Microsoft result page; "failed to write whole buffer" or the
// system's text when the reply cannot be written.
std::optional<std::string> write_callback_response(int fd, bool success);

}  // namespace quillon::auth
