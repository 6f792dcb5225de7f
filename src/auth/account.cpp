/*
 * Binds the account records and the sign-in status enum to the project's JSON layer, and wraps
 * that layer in the named writers and readers the sign-in code calls. Each json_record or
 * json_enum builds its description once, in a function-local static, and returns it by reference.
 * Every serialize and parse call for a type therefore shares the same field list. The wrappers add
 * no logic beyond choosing compact or indented output.
 */
#include "auth/account.h"

namespace quillon::auth {

const json::Record<MinecraftProfile>& json_record(json::Tag<MinecraftProfile>) {
  // The chained field calls list the keys in the order the header documents. auth_provider takes
  // json::defaulted, while the avatar, skin and variant fields take json::absent_none.
  static const auto r = json::Record<MinecraftProfile>("MinecraftProfile")
                            .field("id", &MinecraftProfile::id)
                            .field("name", &MinecraftProfile::name)
                            .field("auth_provider", &MinecraftProfile::auth_provider, json::defaulted)
                            .field("avatar_url", &MinecraftProfile::avatar_url, json::absent_none)
                            .field("skin_url", &MinecraftProfile::skin_url, json::absent_none)
                            .field("skin_variant", &MinecraftProfile::skin_variant, json::absent_none);
  return r;
}

const json::EnumInfo<AuthStatus>& json_enum(json::Tag<AuthStatus>) {
  // Each enumerator's wire text is its own name, so
  // serialize_auth_status(AuthStatus::profile_loaded) writes the quoted string "profile_loaded".
  static const json::EnumInfo<AuthStatus> info{
      {AuthStatus::signed_out, "signed_out"},
      {AuthStatus::opening_browser, "opening_browser"},
      {AuthStatus::waiting_redirect, "waiting_redirect"},
      {AuthStatus::refreshing, "refreshing"},
      {AuthStatus::profile_loaded, "profile_loaded"},
      {AuthStatus::device_code, "device_code"},
  };
  return info;
}

const json::Record<AuthState>& json_record(json::Tag<AuthState>) {
  static const auto r = json::Record<AuthState>("AuthState")
                            .field("status", &AuthState::status)
                            .field("profile", &AuthState::profile, json::absent_none)
                            .field("message", &AuthState::message)
                            .field("device_code", &AuthState::device_code, json::absent_none)
                            .field("verification_uri", &AuthState::verification_uri, json::absent_none);
  return r;
}

const json::Record<CachedMinecraftSession>& json_record(json::Tag<CachedMinecraftSession>) {
  // profile nests the MinecraftProfile record defined above; only expires_at carries
  // json::absent_none.
  static const auto r = json::Record<CachedMinecraftSession>("CachedMinecraftSession")
                            .field("access_token", &CachedMinecraftSession::access_token)
                            .field("profile", &CachedMinecraftSession::profile)
                            .field("expires_at", &CachedMinecraftSession::expires_at, json::absent_none);
  return r;
}

const json::Record<MicrosoftTokenResponse>& json_record(json::Tag<MicrosoftTokenResponse>) {
  static const auto r = json::Record<MicrosoftTokenResponse>("MicrosoftTokenResponse")
                            .field("access_token", &MicrosoftTokenResponse::access_token)
                            .field("refresh_token", &MicrosoftTokenResponse::refresh_token, json::absent_none)
                            .field("expires_in", &MicrosoftTokenResponse::expires_in, json::absent_none);
  return r;
}

std::string serialize_minecraft_profile(const MinecraftProfile& profile) { return json::to_compact(profile); }

std::string serialize_minecraft_profile_pretty(const MinecraftProfile& profile, int depth) {
  return json::to_pretty(profile, depth);
}

// Delegates to serialize_minecraft_profile, so both give identical compact text.
std::string profile_to_value(const MinecraftProfile& profile) { return serialize_minecraft_profile(profile); }

std::string serialize_auth_status(AuthStatus status) { return json::to_compact(status); }

std::string serialize_auth_state(const AuthState& state) { return json::to_compact(state); }

json::Result<MinecraftProfile> parse_minecraft_profile_text(std::string_view text) {
  return json::parse<MinecraftProfile>(text);
}

json::Result<CachedMinecraftSession> parse_cached_session(std::string_view text) {
  return json::parse<CachedMinecraftSession>(text);
}

json::Result<MicrosoftTokenResponse> parse_token_response(std::string_view body) {
  return json::parse<MicrosoftTokenResponse>(body);
}

AuthState profile_loaded_state(MinecraftProfile profile, std::string_view message) {
  // status is set explicitly, and device_code and verification_uri stay empty. message is copied
  // into an owned string because the view, for example a caller's temporary, may not outlive the
  // returned state.
  AuthState state;
  state.status = AuthStatus::profile_loaded;
  state.profile = std::move(profile);
  state.message = std::string(message);
  return state;
}

}  // namespace quillon::auth
