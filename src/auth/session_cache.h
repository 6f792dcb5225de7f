#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account.h"
#include "auth/outcome.h"

// The cached game session (credential "minecraft-session") and the last profile ("auth_profile.json" in
// the configuration folder).
namespace quillon::auth {

inline constexpr std::string_view kAuthProfileFile = "auth_profile.json";
inline constexpr std::string_view kLegacySessionFile = "minecraft_session.json";

// The one lock of sign-in renewals and of the stored session: held across a whole renewal (refresh grant,
// refresh-token store, chain, profile file and session store) and by every write of the session, so two
// renewals never interleave their stores or each spend the same refresh token. Re-entrant.
std::recursive_mutex& renewal_mutex();

// The "exp" claim of a JSON Web Token (second part, base64url without padding, a JSON object, "exp" an
// integer in u64); nothing when any step fails. The signature is not checked.
std::optional<std::uint64_t> jwt_expiry(std::string_view token);

// Stores {access_token, profile, expires_at = jwt_expiry(token)} under "minecraft-session", indented.
std::optional<std::string> store_minecraft_session(std::string_view access_token, const MinecraftProfile& profile);
// The text stored by store_minecraft_session.
std::string cached_session_text(const CachedMinecraftSession& session);

// Replaces "auth_profile.json" (indented profile) atomically.
std::optional<std::string> write_auth_profile(const MinecraftProfile& profile);

// The AuthState of the cached profile ("Perfil cargado desde cache"); nothing when there is no file; the
// system's or the JSON reader's text when it cannot be read.
Outcome<std::optional<AuthState>> load_cached_profile();

// Removes "auth_profile.json", the legacy "minecraft_session.json" and the "minecraft-session" entry.
std::optional<std::string> clear_minecraft_session();

}  // namespace quillon::auth
