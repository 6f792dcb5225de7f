#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

// The records that carry a signed-in player: the account profile, the stage of a sign-in and the reply of
// the Microsoft sign-in commands, the cached game session and the token endpoint's reply.
namespace quillon::auth {

// The account profile. Key order (written and array form): id, name, auth_provider, avatar_url, skin_url,
// skin_variant. Every key is written; an absent value as null.
struct MinecraftProfile {
  std::string id;
  std::string name;
  std::optional<std::string> auth_provider;  // "microsoft", or a community back-end's value unchanged
  std::optional<std::string> avatar_url;
  std::optional<std::string> skin_url;
  std::optional<std::string> skin_variant;

  bool operator==(const MinecraftProfile&) const = default;
};
const json::Record<MinecraftProfile>& json_record(json::Tag<MinecraftProfile>);

enum class AuthStatus { signed_out, opening_browser, waiting_redirect, refreshing, profile_loaded, device_code };
const json::EnumInfo<AuthStatus>& json_enum(json::Tag<AuthStatus>);

// The reply of the Microsoft sign-in commands; only written.
struct AuthState {
  AuthStatus status = AuthStatus::signed_out;
  std::optional<MinecraftProfile> profile;
  std::string message;
  std::optional<std::string> device_code;       // the user code of the device-code reply
  std::optional<std::string> verification_uri;

  bool operator==(const AuthState&) const = default;
};
const json::Record<AuthState>& json_record(json::Tag<AuthState>);

inline constexpr std::string_view kProfileLoadedMessage = "Perfil cargado";
inline constexpr std::string_view kProfileFromCacheMessage = "Perfil cargado desde cache";

// The game session kept in the credential "minecraft-session".
struct CachedMinecraftSession {
  std::string access_token;
  MinecraftProfile profile;
  std::optional<std::uint64_t> expires_at;  // the token's "exp" in Unix seconds; null when unreadable

  bool operator==(const CachedMinecraftSession&) const = default;
};
const json::Record<CachedMinecraftSession>& json_record(json::Tag<CachedMinecraftSession>);

// The token endpoint's reply.
struct MicrosoftTokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;

  bool operator==(const MicrosoftTokenResponse&) const = default;
};
const json::Record<MicrosoftTokenResponse>& json_record(json::Tag<MicrosoftTokenResponse>);

// --- Writers.
// Compact (command replies) or indented by two spaces at `depth` (stored copies).
std::string serialize_minecraft_profile(const MinecraftProfile& profile);
std::string serialize_minecraft_profile_pretty(const MinecraftProfile& profile, int depth = 0);
// The profile as a command's reply value (compact, every key present).
std::string profile_to_value(const MinecraftProfile& profile);
// "\"profile_loaded\"".
std::string serialize_auth_status(AuthStatus status);
// Compact, the profile compact or null.
std::string serialize_auth_state(const AuthState& state);

// --- Readers: the record, or the JSON reader's text (" at line L column C" appended). Only blanks may
// follow the value; strings and keys must be valid UTF-8.
json::Result<MinecraftProfile> parse_minecraft_profile_text(std::string_view text);
json::Result<CachedMinecraftSession> parse_cached_session(std::string_view text);
json::Result<MicrosoftTokenResponse> parse_token_response(std::string_view body);

// The AuthState of a completed sign-in ("profile_loaded", the profile, `message`).
AuthState profile_loaded_state(MinecraftProfile profile, std::string_view message);

}  // namespace quillon::auth
