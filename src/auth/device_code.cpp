/*
 * Starts the device-code sign-in. It resolves the client id, logs the start, posts the client id
 * and scope to the device-code endpoint, and turns the reply into a device_code state holding the
 * code to type and the page to type it on. Any failure along the way ends the command with its
 * text.
 */
#include "auth/device_code.h"

#include <nlohmann/json.hpp>

#include "auth/chain.h"
#include "auth/helpers.h"
#include "auth/service_http.h"
#include "common/endpoints.h"
#include "net/status.h"

namespace quillon::auth {

Outcome<AuthState> login_microsoft_device_code(std::string_view client_id_argument) {
  auto client_id = resolve_microsoft_client_id(client_id_argument);
  if (!client_id) return std::move(client_id).take_failure();
  // A failed log write aborts the command before any request is sent.
  if (auto failure = log_auth_status("fallback device code iniciado")) return Failed{std::move(*failure)};

  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "POST";
  request.url = current_endpoints().microsoft_login + "/consumers/oauth2/v2.0/devicecode";
  request.set_header("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_urlencode({{"client_id", client_id.value()}, {"scope", std::string(kMicrosoftScope)}});
  auto sent = send_auth_request(client, std::move(request));
  if (!sent) return std::move(sent).take_failure();
  // A non-success status fails here, before the body is read.
  if (!sent->success()) return Failed{"device code endpoint returned " + net::status_text(sent->status)};

  // The body is parsed without exceptions, so invalid JSON becomes a discarded value and then
  // kDecodeBodyText.
  const auto value = nlohmann::json::parse(sent->body, nullptr, false);
  if (value.is_discarded()) return Failed{std::string(kDecodeBodyText)};
  // Without a code the player has nothing to type: that is no answer at all.
  const auto user_code = value.is_object() ? value.find("user_code") : value.end();
  if (user_code == value.end() || !user_code->is_string() || user_code->get_ref<const std::string&>().empty()) {
    return Failed{std::string(kNoUserCodeText)};
  }
  // The reply's page is used only when it is a string; if it is absent or another type,
  // kDefaultVerificationUri stands.
  std::string verification_uri(kDefaultVerificationUri);
  if (auto uri = value.find("verification_uri"); uri != value.end() && uri->is_string()) {
    verification_uri = uri->get<std::string>();
  }

  AuthState state;
  state.status = AuthStatus::device_code;
  state.message = std::string(kDeviceCodeMessage);
  // device_code holds the reply's user_code, which is the short code the player types.
  state.device_code = user_code->get<std::string>();
  state.verification_uri = std::move(verification_uri);
  return state;
}

}  // namespace quillon::auth
