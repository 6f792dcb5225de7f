/*
 * Changes the account's skin at Minecraft Services. apply_skin uploads a given image;
 * apply_current_skin_variant fetches the live profile, downloads its current skin and uploads it
 * again with the requested model. Both first obtain a usable session and, after a successful
 * upload, store the returned profile in the profile file and the cached session under the renewal
 * lock. upload_skin builds a multipart body whose boundary is absent from the image and stamps the
 * avatar address with the clock's seconds, so each upload yields a different address.
 */
#include "auth/skins.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/browser_login.h"
#include "auth/helpers.h"
#include "auth/minecraft.h"
#include "auth/service_http.h"
#include "auth/session_cache.h"
#include "auth/usable_session.h"
#include "common/endpoints.h"
#include "net/status.h"
#include "net/url.h"

namespace quillon::auth {
namespace {

std::uint64_t unix_seconds_now(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  // A clock before the epoch gives 0 instead of a wrapped unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<std::string> store_profile(const std::string& access_token, const MinecraftProfile& profile) {
  // Holding the lock across both writes keeps a renewal from storing between them; each writer
  // takes the same re-entrant lock again.
  std::lock_guard lock(renewal_mutex());
  if (auto failure = write_auth_profile(profile)) return failure;
  return store_minecraft_session(access_token, profile);
}

// The current skin image. Only an http or https address is fetched: the address comes from the services'
// reply, and a file or other address must never be read and uploaded. No credential goes with it.
Outcome<std::string> download_skin(const std::string& url) {
  auto parsed = net::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return Failed{"direccion de skin no valida (solo http o https): " + url};
  }
  const AuthHttpSettings settings = auth_http_settings();
  // Unlike make_auth_client, this client leaves the redirect setting at its default, and the
  // request does not pass through send_auth_request, so plain http to any host is allowed.
  net::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.timeout = std::chrono::minutes(2);
  options.ca_file = settings.ca_file;
  options.use_proxy_env = settings.use_proxy_env;
  options.max_idle_connections = 1;
  const net::HttpClient client(options);
  net::Request request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  net::SendResult sent = client.send(request);
  if (!sent.ok()) return Failed{sent.error ? sent.error->message : "error sending request for url (" + url + ")"};
  // A reply that is not a success fails with the status text, e.g. a 404 gives "no se pudo
  // descargar la skin actual: " followed by that status's text.
  if (!sent.response->success()) {
    return Failed{"no se pudo descargar la skin actual: " + net::status_text(sent.response->status)};
  }
  return std::move(sent.response->body);
}

}  // namespace

std::string skin_model(std::string_view requested) {
  // Compared case-insensitively: "Slim" or "SLIM" give "slim"; anything else, empty included,
  // gives "classic".
  return unicode_lower(requested) == "slim" ? "slim" : "classic";
}

// Two parts: "variant" with the model text, then "file" with the PNG bytes. Each part opens with
// "--" and the boundary, and the body closes with "--", the boundary and "--". The reservation
// covers the image plus room for the part headers.
std::string skin_upload_body(std::string_view boundary, std::string_view model, std::span<const std::uint8_t> image) {
  std::string body;
  body.reserve(image.size() + 256);
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"variant\"\r\n\r\n";
  body += model;
  body += "\r\n--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
  body += kSkinFileName;
  body += "\"\r\nContent-Type: image/png\r\n\r\n";
  body.append(reinterpret_cast<const char*>(image.data()), image.size());
  body += "\r\n--";
  body += boundary;
  body += "--\r\n";
  return body;
}

Outcome<MinecraftProfile> upload_skin(std::span<const std::uint8_t> image, std::string_view access_token,
                                      std::string_view requested_model, const Clock& clock) {
  const std::string model = skin_model(requested_model);
  // An empty image fails before anything is logged or sent.
  if (image.empty()) return Failed{std::string(kEmptySkinText)};
  if (auto failure = log_auth_status("subiendo skin a Minecraft Services")) return Failed{std::move(*failure)};

  // A boundary that occurs in the image would cut the part short; draw another.
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  std::string boundary;
  do {
    // The loop ends only with a boundary that does not occur in the image bytes; a 32-character
    // random draw rarely does, so it normally runs once.
    boundary = random_alphanumeric_string(32);
  } while (bytes.find(boundary) != std::string_view::npos);

  const net::HttpClient client = make_auth_client();
  net::Request request;
  request.method = "POST";
  request.url = current_endpoints().minecraft_services + "/minecraft/profile/skins";
  request.headers = {{"Accept", "application/json", false},
                     {"User-Agent", std::string(kUserAgent), false},
                     {"Authorization", "Bearer " + std::string(access_token), true},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary, false}};
  request.body = skin_upload_body(boundary, model, image);
  auto sent = send_auth_request(client, std::move(request));
  if (!sent) return std::move(sent).take_failure();
  const net::Response& response = sent.value();
  if (!response.success()) {
    // The refusal text combines the status text with the services' error text taken from the reply
    // body.
    return Failed{"Minecraft Services rechazo la skin: " + net::status_text(response.status) + ". " +
                  minecraft_services_error_text(response.body)};
  }
  const auto value = nlohmann::json::parse(response.body, nullptr, false);
  // JSON that cannot be parsed fails with kDecodeBodyText; parsed JSON that is not a profile
  // returns the profile parser's own failure.
  if (value.is_discarded()) return Failed{std::string(kDecodeBodyText)};
  auto profile = parse_minecraft_profile(value);
  if (!profile) return profile;
  // E.g. with the clock at 1234 seconds, the avatar address ends in "&t=1234".
  profile->avatar_url = avatar_url_for(profile->id) + "&t=" + std::to_string(unix_seconds_now(clock));
  if (auto failure = log_auth_status("skin actualizada")) return Failed{std::move(*failure)};
  return profile;
}

Outcome<MinecraftProfile> apply_skin(std::string_view client_id, std::span<const std::uint8_t> texture,
                                     std::string_view variant, const Clock& clock) {
  // Without a usable session the call ends before any upload.
  auto session = valid_minecraft_session(client_id, clock);
  if (!session) return std::move(session).take_failure();
  auto profile = upload_skin(texture, session->access_token, variant, clock);
  if (!profile) return profile;
  // Stored only after a successful upload; when the store fails, the skin is already changed at
  // the services but the call reports the failure.
  if (auto failure = store_profile(session->access_token, profile.value())) return Failed{std::move(*failure)};
  return profile;
}

Outcome<MinecraftProfile> apply_current_skin_variant(std::string_view client_id, std::string_view variant,
                                                     const Clock& clock) {
  auto session = valid_minecraft_session(client_id, clock);
  if (!session) return std::move(session).take_failure();
  // The cached profile may be older than the account's current skin.
  auto current = fetch_minecraft_profile(session->access_token);
  if (!current) return current;
  // A profile without a skin address fails with kNoCurrentSkinText before anything is downloaded.
  if (!current->skin_url) return Failed{std::string(kNoCurrentSkinText)};
  if (auto failure = log_auth_status("descargando skin actual para actualizar modelo")) {
    return Failed{std::move(*failure)};
  }
  auto image = download_skin(*current->skin_url);
  if (!image) return std::move(image).take_failure();
  const auto& bytes = image.value();
  // The downloaded body is viewed as bytes in place and uploaded with the requested variant; the
  // session's token serves both the profile fetch and the upload.
  auto profile = upload_skin(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                           bytes.size()),
                             session->access_token, variant, clock);
  if (!profile) return profile;
  if (auto failure = store_profile(session->access_token, profile.value())) return Failed{std::move(*failure)};
  return profile;
}

}  // namespace quillon::auth
