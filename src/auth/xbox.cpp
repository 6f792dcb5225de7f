/*
 * Runs the two Xbox Live token exchanges: a Microsoft access token is posted as an RPS ticket for
 * a user token, and that user token is posted for an XSTS token for the game services. Both go
 * through post_xbox, which logs the step and sends JSON with the shared auth client. A 2xx reply
 * is decoded into an XboxToken through the json::Record descriptions; any other reply becomes a
 * refusal text built from the status and the error body. Error bodies are read loosely with
 * nlohmann, so any shape still yields a message.
 */
#include "auth/xbox.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/helpers.h"
#include "auth/service_http.h"
#include "common/endpoints.h"
#include "common/unicode.h"
#include "json/json.h"
#include "net/status.h"

namespace quillon::auth {
namespace {

struct XuiClaim {
  std::string uhs;
};
struct DisplayClaims {
  std::vector<XuiClaim> xui;
};
struct XboxResponse {
  std::string token;
  DisplayClaims display_claims;
};

const json::Record<XuiClaim>& json_record(json::Tag<XuiClaim>) {
  static const auto r = json::Record<XuiClaim>("XuiClaim").field("uhs", &XuiClaim::uhs);
  return r;
}
const json::Record<DisplayClaims>& json_record(json::Tag<DisplayClaims>) {
  static const auto r = json::Record<DisplayClaims>("DisplayClaims").field("xui", &DisplayClaims::xui);
  return r;
}
// The reply uses the capitalised keys "Token" and "DisplayClaims"; xui is a list, and
// read_xbox_response keeps only its first uhs.
const json::Record<XboxResponse>& json_record(json::Tag<XboxResponse>) {
  static const auto r = json::Record<XboxResponse>("XboxResponse")
                            .field("Token", &XboxResponse::token)
                            .field("DisplayClaims", &XboxResponse::display_claims);
  return r;
}

std::string compact(const nlohmann::json& value) {
  // No indentation, and the replace handler substitutes invalid UTF-8 in a token instead of
  // letting dump throw; keys come out sorted because nlohmann's default object is a std::map.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome<XboxToken> post_xbox(std::string_view log_message, const std::string& url, std::string body,
                             std::string_view refusal_prefix) {
  // A non-empty result from log_auth_status aborts before any request is sent.
  if (auto failure = log_auth_status(log_message)) return Failed{std::move(*failure)};
  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.set_header("Content-Type", "application/json");
  request.body = std::move(body);
  auto sent = send_auth_request(client, std::move(request));
  if (!sent) return std::move(sent).take_failure();
  const net::Response& response = sent.value();
  // Only a success status reaches the token reader; any other status becomes refusal_prefix, the
  // status text, ". " and the parsed error detail.
  if (response.success()) return read_xbox_response(response.body);
  return Failed{std::string(refusal_prefix) + net::status_text(response.status) + ". " +
                xbox_error_text(response_text(response.body))};
}

// Signed integers pass as they are, and unsigned ones only when they fit in int64; floats, strings
// and larger values give no code.
std::optional<std::int64_t> code_of(const nlohmann::json& member) {
  if (member.is_number_integer() && !member.is_number_unsigned()) return member.get<std::int64_t>();
  if (member.is_number_unsigned()) {
    const auto u = member.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

std::string xbox_user_auth_body(std::string_view microsoft_access_token, std::string_view site_name) {
  nlohmann::json body = nlohmann::json::object();
  // The RpsTicket carries the "d=" prefix before the raw token; SiteName is the host of whatever
  // base current_endpoints returns.
  body["Properties"] = {{"AuthMethod", "RPS"},
                        {"RpsTicket", "d=" + std::string(microsoft_access_token)},
                        {"SiteName", std::string(site_name)}};
  body["RelyingParty"] = std::string(kXboxAuthRelyingParty);
  body["TokenType"] = "JWT";
  return compact(body);
}

std::string xsts_body(std::string_view user_token) {
  nlohmann::json body = nlohmann::json::object();
  body["Properties"] = {{"SandboxId", "RETAIL"},
                        {"UserTokens", nlohmann::json::array({std::string(user_token)})}};
  body["RelyingParty"] = std::string(kMinecraftServicesRelyingParty);
  body["TokenType"] = "JWT";
  return compact(body);
}

Outcome<XboxToken> authenticate_xbox_user(std::string_view microsoft_access_token) {
  const std::string base = current_endpoints().xbox_user_auth;
  return post_xbox("autenticando Xbox Live", base + "/user/authenticate",
                   xbox_user_auth_body(microsoft_access_token, url_host(base)), "Xbox Live rechazo el token: ");
}

Outcome<XboxToken> authorize_xsts(std::string_view user_token) {
  const std::string base = current_endpoints().xbox_xsts;
  return post_xbox("autorizando XSTS", base + "/xsts/authorize", xsts_body(user_token), "XSTS rechazo el token: ");
}

Outcome<XboxToken> read_xbox_response(std::string_view body) {
  auto parsed = json::parse<XboxResponse>(body);
  if (!parsed) return Failed{std::string(kDecodeBodyText)};
  // Checked before front(), which on an empty vector is undefined.
  if (parsed->display_claims.xui.empty()) return Failed{"Xbox no devolvio user hash"};
  return XboxToken{std::move(parsed->token), std::move(parsed->display_claims.xui.front().uhs)};
}

std::string_view xbox_player_text(std::optional<std::int64_t> code) {
  static constexpr std::array<std::string_view, 6> kTexts{
      "La cuenta no tiene perfil Xbox.",
      "Usa una cuenta Microsoft personal con Xbox y Minecraft Java Edition.",
      "Xbox Live no esta disponible para la region de la cuenta.",
      "La cuenta requiere control parental o aprobacion familiar.",
      "La cuenta requiere control parental o aprobacion familiar.",
      "La cuenta es infantil y no puede continuar sin configuracion familiar.",
  };
  if (code) {
    // Unsigned subtraction maps the six codes starting at the base constant to indices 0 to 5; a
    // smaller or negative code wraps to a huge index, and both fall through to the general advice.
    const std::uint64_t index = static_cast<std::uint64_t>(*code) - 2148916233ULL;
    if (index < kTexts.size()) return kTexts[index];
  }
  return "Usa una cuenta Microsoft personal con Xbox y Minecraft Java Edition.";
}

std::string xbox_error_text(std::string_view body) {
  if (trim_white_space(body).empty()) return "Xbox no devolvio detalle del error.";
  // Parsed with exceptions off: malformed JSON yields a discarded value, which is answered with
  // the body's whitespace collapsed.
  const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return collapse_whitespace(body);
  std::optional<std::int64_t> code;
  std::string message = "sin mensaje";
  if (value.is_object()) {
    auto it = value.find("XErr");
    // Both capitalisations are accepted for each key, and the capitalised one wins when both
    // appear.
    if (it == value.end()) it = value.find("xerr");
    if (it != value.end()) code = code_of(*it);
    auto m = value.find("Message");
    if (m == value.end()) m = value.find("message");
    if (m != value.end() && m->is_string()) message = m->get<std::string>();
  }
  // A code of 5 with no message renders "XErr=Some(5); sin mensaje." and a missing code
  // "XErr=None; ..."; the player text follows after one blank.
  const std::string code_text = code ? "Some(" + std::to_string(*code) + ")" : "None";
  const std::string detail = collapse_whitespace("XErr=" + code_text + "; " + message + ".");
  return detail + " " + std::string(xbox_player_text(code));
}

}  // namespace quillon::auth
