#pragma once

#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"
#include "json/json.h"

// The community back-end's Discord replies and the Discord profile kept between runs.
namespace quillon::auth {

// Reply of POST "/auth/discord/exchange".
struct Session {
  std::string session_token;
  MinecraftProfile profile;

  bool operator==(const Session&) const = default;
};
const json::Record<Session>& json_record(json::Tag<Session>);

// Reply of GET "/auth/discord/session".
struct ProfileResponse {
  MinecraftProfile profile;

  bool operator==(const ProfileResponse&) const = default;
};
const json::Record<ProfileResponse>& json_record(json::Tag<ProfileResponse>);

// The credential "discord-game-profile": compact {"id":…,"name":…}.
struct StoredDiscordProfile {
  std::string id;
  std::string name;

  bool operator==(const StoredDiscordProfile&) const = default;
};
const json::Record<StoredDiscordProfile>& json_record(json::Tag<StoredDiscordProfile>);

// Readers of a reply body or the stored text: the record or the JSON reader's text.
json::Result<Session> parse_discord_session(std::string_view body);
json::Result<ProfileResponse> parse_profile_response(std::string_view body);
json::Result<StoredDiscordProfile> parse_stored_discord_profile(std::string_view text);
std::string serialize_stored_discord_profile(const StoredDiscordProfile& profile);

inline constexpr std::string_view kStoredDiscordProfileInvalidText = "Perfil Discord guardado inválido";

// The profile kept by the last Discord sign-in: the store's text when the entry cannot be read,
// kStoredDiscordProfileInvalidText when it is not an object with the string members "id" and "name" (other
// members are ignored). Nothing is trimmed or checked beyond that, and nothing is changed.
Outcome<StoredDiscordProfile> read_stored_discord_profile();

}  // namespace quillon::auth
