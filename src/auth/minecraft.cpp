/*
 * Exchanges an Xbox identity token for a game access token, loads the player's profile, and turns
 * the service's refusals into readable text. login_with_xbox and fetch_minecraft_profile both send
 * through make_auth_client and send_auth_request. A non-success status is reported through
 * minecraft_services_error_text. Replies are parsed with nlohmann::json in non-throwing mode, so a
 * malformed body becomes kDecodeBodyText. A profile reply goes through parse_minecraft_profile,
 * which also derives the avatar address with avatar_url_for.
 */
#include "auth/minecraft.h"

#include <nlohmann/json.hpp>

#include "auth/helpers.h"
#include "auth/service_http.h"
#include "common/endpoints.h"
#include "common/unicode.h"
#include "net/status.h"
#include "runtime/sleep.h"

namespace quillon::auth {
namespace {

constexpr std::string_view kAppReviewAddress = "https://aka.ms/mce-reviewappid";

std::string body_of_refusal(const net::Response& response) { return response_text(response.body); }

}  // namespace

std::string avatar_url_for(std::string_view profile_id) {
  // For id "abc" this gives the configured avatar base followed by "/avatars/abc?size=96&overlay";
  // the id is inserted as given, without escaping.
  return current_endpoints().avatar + "/avatars/" + std::string(profile_id) + "?size=96&overlay";
}

Outcome<std::string> login_with_xbox(std::string_view user_hash, std::string_view xsts_token) {
  if (auto failure = log_auth_status("autenticando Minecraft Services")) return Failed{std::move(*failure)};
  const net::HttpClient client = make_auth_client();
  const std::string url = current_endpoints().minecraft_services + "/authentication/login_with_xbox";
  nlohmann::json body_value = nlohmann::json::object();
  body_value["identityToken"] = "XBL3.0 x=" + std::string(user_hash) + ";" + std::string(xsts_token);
  // The replace handler turns invalid UTF-8 in the hash or token into replacement characters
  // instead of making dump throw.
  const std::string body = body_value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  std::optional<net::Response> final_response;
  // At most three posts; the request is rebuilt each time because send_auth_request takes it by
  // move. A 503 on attempts 1 and 2 sleeps 700 * attempt before retrying, while a 503 on attempt 3
  // falls through as the final response and is reported as a refusal.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    net::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"User-Agent", std::string(kUserAgent)}};
    request.body = body;
    auto sent = send_auth_request(client, std::move(request));
    // A transport failure ends the call at once; only a 503 status is retried.
    if (!sent) return std::move(sent).take_failure();
    if (sent->status == 503 && attempt < 3) {
      if (auto failure = log_auth_status("Minecraft Services temporalmente no disponible; reintentando")) {
        return Failed{std::move(*failure)};
      }
      runtime::sleep_for(runtime::Duration(700 * attempt));
      continue;
    }
    final_response = std::move(sent.value());
    break;
  }
  // Always set here: every pass either returns, continues only when another attempt follows, or
  // stores the response and breaks.
  const net::Response& response = *final_response;
  if (!response.success()) {
    return Failed{"Minecraft Services rechazo XSTS: " + net::status_text(response.status) + ". " +
                  minecraft_services_error_text(body_of_refusal(response))};
  }
  const auto value = nlohmann::json::parse(response.body, nullptr, false);
  if (value.is_discarded()) return Failed{std::string(kDecodeBodyText)};
  if (value.is_object()) {
    if (auto it = value.find("access_token"); it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return Failed{"Minecraft Services no devolvio access_token"};
}

Outcome<MinecraftProfile> fetch_minecraft_profile(std::string_view access_token) {
  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "GET";
  request.url = current_endpoints().minecraft_services + "/minecraft/profile";
  request.headers = {{"Accept", "application/json", false},
                     {"User-Agent", std::string(kUserAgent), false},
                     {"Authorization", "Bearer " + std::string(access_token), true}};
  auto sent = send_auth_request(client, std::move(request));
  if (!sent) return std::move(sent).take_failure();
  const net::Response& response = sent.value();
  if (!response.success()) {
    return Failed{"Minecraft profile fallo: " + net::status_text(response.status) + ". " +
                  minecraft_services_error_text(body_of_refusal(response))};
  }
  const auto value = nlohmann::json::parse(response.body, nullptr, false);
  if (value.is_discarded()) return Failed{std::string(kDecodeBodyText)};
  auto profile = parse_minecraft_profile(value);
  // A missing id or name is returned as is, before the status line is logged.
  if (!profile) return profile;
  if (auto failure = log_auth_status("perfil cargado")) return Failed{std::move(*failure)};
  return profile;
}

Outcome<MinecraftProfile> parse_minecraft_profile(const nlohmann::json& value) {
  // Yields nothing for a non-object, a missing key or a non-string value, so malformed skin
  // entries simply leave fields empty.
  auto string_member = [&](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = string_member(value, "id");
  if (!id) return Failed{"Minecraft profile no devolvio id"};
  auto name = string_member(value, "name");
  if (!name) return Failed{"Minecraft profile no devolvio name"};

  MinecraftProfile profile;
  profile.id = std::move(*id);
  profile.name = std::move(*name);
  profile.auth_provider = "microsoft";
  profile.avatar_url = avatar_url_for(profile.id);

  const nlohmann::json* chosen = nullptr;
  // The first skin whose state is "ACTIVE" wins, and with none active the first entry is used. An
  // absent or empty array leaves skin_url and skin_variant unset.
  if (auto skins = value.find("skins"); skins != value.end() && skins->is_array() && !skins->empty()) {
    for (const auto& skin : *skins) {
      if (string_member(skin, "state") == std::optional<std::string>("ACTIVE")) {
        chosen = &skin;
        break;
      }
    }
    if (!chosen) chosen = &skins->front();
  }
  if (chosen) {
    profile.skin_url = string_member(*chosen, "url");
    // The variant is stored lower-cased, so "SLIM" becomes "slim".
    if (auto variant = string_member(*chosen, "variant")) profile.skin_variant = unicode_lower(*variant);
  }
  return profile;
}

std::string minecraft_services_error_text(std::string_view body) {
  if (trim_white_space(body).empty()) return "Minecraft Services no devolvio detalle del error.";
  const auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return collapse_whitespace(body);
  std::string code = "unknown_error";
  std::string message = "sin mensaje";
  if (value.is_object()) {
    auto c = value.find("error");
    // "path" is tried only when "error" is absent; an "error" of another type leaves code at
    // "unknown_error".
    if (c == value.end()) c = value.find("path");
    if (c != value.end() && c->is_string()) code = c->get<std::string>();
    // The first of these keys that is present decides: a non-string value there stops the search
    // and keeps "sin mensaje".
    for (const char* key : {"errorMessage", "message", "details"}) {
      auto m = value.find(key);
      if (m == value.end()) continue;
      if (m->is_string()) message = m->get<std::string>();
      break;
    }
  }
  std::string hint;
  // The match is case-insensitive, so "Invalid App Registration" adds the review hint too.
  if (unicode_lower(message).find("invalid app registration") != std::string::npos) {
    hint = "Tu Microsoft Application Client ID necesita aprobacion para usar Minecraft Services. Solicita "
           "revision en " +
           std::string(kAppReviewAddress) + ".";
  }
  // Collapsing drops the trailing blank left by an empty hint and keeps at most 80 words;
  // {"path":"/x","errorMessage":"Bad"} gives "/x: Bad".
  return collapse_whitespace(code + ": " + message + " " + hint);
}

}  // namespace quillon::auth
