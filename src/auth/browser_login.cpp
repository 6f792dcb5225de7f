/*
 * Runs the browser sign-in. It binds the loopback listener, makes a PKCE verifier and a state
 * string from the alphabet below, opens the authorize address, waits off-thread for the redirect
 * and checks its state. It then exchanges the code for tokens and runs the sign-in chain. The
 * chain and the refresh-token store happen under the renewal mutex; afterwards the launcher
 * session token is removed and a chat session is optionally started. Any step's failure returns
 * its text at once, so no later step, including any store, runs.
 */
#include "auth/browser_login.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "auth/chain.h"
#include "auth/helpers.h"
#include "auth/redirect_listener.h"
#include "auth/refresh_command.h"
#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "common/digest.h"
#include "common/encoding.h"
#include "common/endpoints.h"
#include "common/random.h"
#include "common/unicode.h"
#include "net/status.h"
#include "net/url.h"
#include "platform/credentials.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"

namespace quillon::auth {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Draws at or above this bound are thrown away so that the top 6 bits index the 62 letters uniformly.
constexpr std::uint32_t kDrawBound = 62u << 26;

// Posts the form the token endpoint expects. Under OAuth, redirect_uri and verifier must be the
// exact values used for the authorize address and the challenge. A transport failure passes
// through unchanged, a non-success status becomes text with the status and the OAuth error, and an
// unreadable body becomes kDecodeBodyText.
Outcome<MicrosoftTokenResponse> exchange_code(const std::string& client_id, const std::string& code,
                                              const std::string& redirect_uri, const std::string& verifier) {
  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "POST";
  request.url = current_endpoints().microsoft_login + "/consumers/oauth2/v2.0/token";
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_urlencode({{"client_id", client_id},
                                 {"scope", std::string(kMicrosoftScope)},
                                 {"code", code},
                                 {"redirect_uri", redirect_uri},
                                 {"grant_type", "authorization_code"},
                                 {"code_verifier", verifier}});
  auto sent = send_auth_request(client, std::move(request));
  if (!sent) return std::move(sent).take_failure();
  const net::Response& response = sent.value();
  if (!response.success()) {
    return Failed{"Microsoft token exchange fallo: " + net::status_text(response.status) + ". " +
                  oauth_error_text(response.body)};
  }
  auto parsed = parse_token_response(response.body);
  if (!parsed) return Failed{std::string(kDecodeBodyText)};
  return std::move(parsed.value());
}

}  // namespace

std::string random_alphanumeric_string(std::size_t length) {
  std::string out;
  out.reserve(length);
  std::array<std::uint32_t, 64> draws{};
  // Starting at the end forces a fill before the first draw. A length of zero returns an empty
  // string without drawing.
  std::size_t next = draws.size();
  while (out.size() < length) {
    if (next == draws.size()) {
      // Fills all 64 words (256 bytes) in one call and refills only when they are used up.
      random_bytes(std::span<unsigned char>(reinterpret_cast<unsigned char*>(draws.data()), sizeof draws));
      next = 0;
    }
    const std::uint32_t draw = draws[next++];
    // Worked example: 3<<26 (0x0C000000) is kept and gives index 3, 'D'. 63<<26 is at or above
    // 62<<26 and is dropped, so about 1 draw in 32 is discarded.
    if (draw < kDrawBound) out += kAlphabet[draw >> 26];
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  // A 32-byte digest gives 43 base64url characters. The 96-character verifier made in
  // login_microsoft falls within PKCE's 43 to 128 range.
  return base64url_encode(digest_bytes(DigestAlgorithm::Sha256, verifier));
}

std::string microsoft_authorize_url(std::string_view client_id, std::string_view code_challenge,
                                    std::string_view state, std::string_view redirect_uri) {
  // Every variable part is percent-encoded; the fixed parameters are written literally.
  return current_endpoints().microsoft_login + "/consumers/oauth2/v2.0/authorize" +
         "?response_type=code&client_id=" + net::percent_encode(client_id) +
         "&redirect_uri=" + net::percent_encode(redirect_uri) + "&scope=" + net::percent_encode(kMicrosoftScope) +
         "&code_challenge=" + net::percent_encode(code_challenge) +
         "&code_challenge_method=S256&state=" + net::percent_encode(state) + "&prompt=select_account";
}

Outcome<AuthState> login_microsoft(std::string_view client_id_argument, const std::optional<std::string>& backend_url,
                                   const UrlOpener& open) {
  auto client_id = resolve_microsoft_client_id(client_id_argument);
  if (!client_id) return std::move(client_id).take_failure();
  if (auto failure = log_auth_status("iniciando login")) return Failed{std::move(*failure)};

  // The port is open before the browser is, so the return can never arrive first.
  auto listener = bind_microsoft_redirect_listener();
  if (!listener) return std::move(listener).take_failure();
  const std::string redirect_uri = listener.value()->redirect_uri();

  const std::string verifier = random_alphanumeric_string(96);
  const std::string state = random_alphanumeric_string(48);
  const std::string challenge = pkce_challenge(verifier);
  if (auto failure = open(microsoft_authorize_url(client_id.value(), challenge, state, redirect_uri))) {
    return Failed{std::move(*failure)};
  }
  if (auto failure = log_auth_status("esperando redirect")) return Failed{std::move(*failure)};

  // The move-only listener sits behind a shared_ptr so that the lambda capturing it is copyable.
  // The lambda moves the listener out when it runs.
  auto held = std::make_shared<std::unique_ptr<RedirectListener>>(std::move(listener.value()));
  // This is only a placeholder: the blocking wait overwrites it, or the function returns before it
  // is read.
  Outcome<AuthorizationCode> returned = Failed{""};
  try {
    returned = runtime::run_blocking([held, state] { return await_microsoft_redirect(std::move(*held), state); });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (const std::exception& e) {
    return Failed{e.what()};
  }
  if (!returned) return std::move(returned).take_failure();
  // Rejects a redirect whose state differs from the one sent, that is, one not answering this
  // authorization request.
  if (returned->state != state) return Failed{std::string(kStateMismatchText)};

  auto tokens = exchange_code(client_id.value(), returned->code, redirect_uri, verifier);
  if (!tokens) return std::move(tokens).take_failure();
  if (tokens->expires_in) {
    if (auto failure = log_auth_status("token renovado")) return Failed{std::move(*failure)};
  }

  std::optional<AuthState> answer;
  {
    // The chain's stores and the refresh token's go together, apart from any renewal.
    std::lock_guard lock(renewal_mutex());
    auto signed_in = complete_microsoft_sign_in(tokens->access_token);
    // A failed chain stores nothing: the account behind the new tokens is unknown until its profile
    // arrives, so neither the refresh token of this exchange nor the cached profile of the last sign-in
    // (possibly another account) may stand for it.
    if (!signed_in) return std::move(signed_in).take_failure();
    if (tokens->refresh_token) {
      // A failed store returns failure even though the chain already succeeded, and the
      // session-token delete below does not run.
      if (auto failure = platform::write_secret(platform::kMinecraftRefreshTokenAccount, *tokens->refresh_token)) {
        return Failed{std::move(*failure)};
      }
    }
    answer = std::move(signed_in.value());
  }

  if (auto failure = platform::delete_launcher_session_token()) return Failed{std::move(*failure)};
  // A backend URL of only white space counts as none. The raw client-id argument is passed on, not
  // the resolved one.
  if (backend_url && !trim_white_space(*backend_url).empty()) {
    start_chat_session_after_login(std::string(client_id_argument), *backend_url);
  }
  return std::move(*answer);
}

}  // namespace quillon::auth
