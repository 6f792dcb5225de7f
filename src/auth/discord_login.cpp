#include "auth/discord_login.h"

#include <exception>
#include <fstream>
#include <utility>

#include "auth/discord_callback.h"
#include "auth/discord_records.h"
#include "auth/service_http.h"
#include "common/unicode.h"
#include "json/writer.h"
#include "net/session.h"
#include "net/url.h"
#include "platform/credentials.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"

namespace quillon::auth {
namespace {

constexpr std::size_t kAttemptSecretLength = 64;

Failed failed(std::string_view text) { return Failed{std::string(text)}; }

// {"code_verifier":…,"ticket":…}: the ticket is whatever the browser brought back, so it is escaped.
std::string exchange_body(std::string_view verifier, std::string_view ticket) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("code_verifier");
  w.string(verifier);
  w.key("ticket");
  w.string(ticket);
  w.end_object();
  return out;
}

// `base` passed validate_discord_api_url, whose check is the one that decides where credentials may go.
net::Request session_request(std::string method, const std::string& base, const std::string& token) {
  net::Request request;
  request.method = std::move(method);
  request.url = base + "/auth/discord/session";
  request.set_header("Authorization", "Bearer " + token, /*sensitive=*/true);
  return request;
}

// Both entries go, the session first; each removal is best effort.
void forget_discord_sign_in() {
  platform::delete_secret(platform::kDiscordCommunitySessionAccount);
  platform::delete_secret(platform::kDiscordGameProfileAccount);
}

}  // namespace

Outcome<std::string> validate_discord_api_url(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const auto url = net::parse_url(trimmed);
  if (!url || !url->username.empty() || url->password || url->query || url->fragment) {
    return failed(kDiscordInvalidApiUrlText);
  }
  // The Discord session goes to this address: only the community API may receive it.
  if (!net::credentials_allowed(trimmed)) return failed(kDiscordOfficialApiText);
  std::string_view base = trimmed;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

Outcome<std::unique_ptr<net::HttpClient>> discord_http_client() {
  const AuthHttpSettings settings = auth_http_settings();
  // A trust file that cannot be read would only fail later, on every request.
  if (!settings.ca_file.empty() && !std::ifstream(settings.ca_file).is_open()) return failed(kDiscordClientText);
  net::ClientOptions options;
  options.timeout = kDiscordRequestLimit;
  options.follow_redirects = false;
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.max_idle_connections = 1;
  try {
    return std::make_unique<net::HttpClient>(std::move(options));
  } catch (const std::exception&) {
    return failed(kDiscordClientText);
  }
}

Outcome<MinecraftProfile> login_discord(std::string_view backend_url, const UrlOpener& open) {
  auto base = validate_discord_api_url(backend_url);
  if (!base) return std::move(base).take_failure();

  // The port is open before the browser is, so an early return waits in the accept queue.
  auto listener = bind_discord_callback_listener();
  if (!listener) return std::move(listener).take_failure();

  const std::string state = random_alphanumeric_string(kAttemptSecretLength);
  const std::string verifier = random_alphanumeric_string(kAttemptSecretLength);
  const std::string challenge = pkce_challenge(verifier);
  if (open(base.value() + "/auth/discord/start?state=" + state + "&code_challenge=" + challenge)) {
    return failed(kDiscordBrowserText);
  }

  auto held = std::make_shared<std::unique_ptr<DiscordCallbackListener>>(std::move(listener.value()));
  Outcome<std::string> ticket = Failed{};
  try {
    ticket = runtime::run_blocking([held, state] { return await_discord_callback(std::move(*held), state); });
  } catch (const runtime::OperationDiscarded&) {
    throw;
  } catch (...) {
    return failed(kDiscordReturnFailedText);
  }
  if (!ticket) return std::move(ticket).take_failure();

  auto client = discord_http_client();
  if (!client) return std::move(client).take_failure();
  net::Request request;
  request.method = "POST";
  request.url = base.value() + "/auth/discord/exchange";
  request.set_header("Content-Type", "application/json");
  request.body = exchange_body(verifier, ticket.value());
  auto sent = send_auth_request(*client.value(), std::move(request));
  if (!sent) return failed(kDiscordExchangeTransportText);
  if (!sent->success()) return failed(kDiscordExchangeRefusedText);
  auto session = parse_discord_session(sent->body);
  if (!session) return failed(kDiscordExchangeInvalidText);

  if (auto failure = platform::write_secret(platform::kDiscordCommunitySessionAccount, session->session_token)) {
    return Failed{std::move(*failure)};
  }
  const std::string stored = serialize_stored_discord_profile({session->profile.id, session->profile.name});
  if (auto failure = platform::write_secret(platform::kDiscordGameProfileAccount, stored)) {
    // The store has put the previous player's profile back; beside the new session it would give an offline
    // launch another player's name and id, so it goes.
    platform::delete_secret(platform::kDiscordGameProfileAccount);
    return Failed{std::move(*failure)};
  }
  return std::move(session->profile);
}

Outcome<MinecraftProfile> discord_profile(std::string_view backend_url) {
  auto base = validate_discord_api_url(backend_url);
  if (!base) return std::move(base).take_failure();
  platform::CredentialRead token = platform::read_secret(platform::kDiscordCommunitySessionAccount);
  if (!token.ok()) return Failed{std::move(token.error)};
  auto client = discord_http_client();
  if (!client) return std::move(client).take_failure();

  auto sent = send_auth_request(*client.value(), session_request("GET", base.value(), *token.value));
  if (!sent) return failed(kDiscordRestoreTransportText);
  if (sent->status == 401) forget_discord_sign_in();
  if (!sent->success()) return failed(kDiscordSessionUnavailableText);
  auto reply = parse_profile_response(sent->body);
  if (!reply) return failed(kDiscordProfileInvalidText);
  return std::move(reply->profile);
}

std::optional<std::string> logout_discord(std::string_view backend_url) {
  auto base = validate_discord_api_url(backend_url);
  if (!base) return std::move(base).take_failure().text;
  platform::CredentialRead token = platform::read_secret(platform::kDiscordCommunitySessionAccount);
  if (!token.ok()) {
    // Nothing to end on the back-end: whatever is left of the sign-in goes.
    forget_discord_sign_in();
    return std::nullopt;
  }
  auto client = discord_http_client();
  if (!client) return std::move(client).take_failure().text;

  auto sent = send_auth_request(*client.value(), session_request("DELETE", base.value(), *token.value));
  if (!sent || !(sent->success() || sent->status == 401)) return std::string(kDiscordLogoutFailedText);
  forget_discord_sign_in();
  return std::nullopt;
}

}  // namespace quillon::auth
