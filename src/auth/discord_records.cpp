/*
 * Describes how the three Discord records map to JSON members and wraps the generic JSON reader
 * and compact writer for them. read_stored_discord_profile reads the "discord-game-profile"
 * credential and parses it with the same record that serialize_stored_discord_profile writes with.
 */
#include "auth/discord_records.h"

#include "platform/credentials.h"

namespace quillon::auth {

// The member names here are the JSON keys the exchange reply must carry; profile is read as a
// nested MinecraftProfile.
const json::Record<Session>& json_record(json::Tag<Session>) {
  static const auto r = json::Record<Session>("Session")
                            .field("session_token", &Session::session_token)
                            .field("profile", &Session::profile);
  return r;
}

const json::Record<ProfileResponse>& json_record(json::Tag<ProfileResponse>) {
  static const auto r = json::Record<ProfileResponse>("ProfileResponse").field("profile", &ProfileResponse::profile);
  return r;
}

const json::Record<StoredDiscordProfile>& json_record(json::Tag<StoredDiscordProfile>) {
  static const auto r = json::Record<StoredDiscordProfile>("StoredDiscordProfile")
                            .field("id", &StoredDiscordProfile::id)
                            .field("name", &StoredDiscordProfile::name);
  return r;
}

json::Result<Session> parse_discord_session(std::string_view body) { return json::parse<Session>(body); }

json::Result<ProfileResponse> parse_profile_response(std::string_view body) {
  return json::parse<ProfileResponse>(body);
}

json::Result<StoredDiscordProfile> parse_stored_discord_profile(std::string_view text) {
  return json::parse<StoredDiscordProfile>(text);
}

// Writes exactly the two members named in the record above, in compact form.
std::string serialize_stored_discord_profile(const StoredDiscordProfile& profile) {
  return json::to_compact(profile);
}

Outcome<StoredDiscordProfile> read_stored_discord_profile() {
  platform::CredentialRead stored = platform::read_secret(platform::kDiscordGameProfileAccount);
  // An unreadable entry passes on the store's own error text.
  if (!stored.ok()) return Failed{std::move(stored.error)};
  auto profile = parse_stored_discord_profile(*stored.value);
  // The JSON reader's own error text is dropped, and only the fixed text is returned.
  if (!profile) return Failed{std::string(kStoredDiscordProfileInvalidText)};
  return std::move(profile.value());
}

}  // namespace quillon::auth
