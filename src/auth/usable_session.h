#pragma once

#include <cstdint>
#include <string_view>

#include "auth/chain.h"
#include "auth/outcome.h"
#include "common/time.h"

// The game token handed to the operations that need one (skins, community chat session, launch).
namespace quillon::auth {

// Seconds a cached token must stay valid beyond now to be handed out.
inline constexpr std::uint64_t kSessionMarginSeconds = 300;

// True when the cached session may be used at `now_seconds`: the token has an "exp", and the smaller of it
// and `expires_at` lies strictly beyond now + 300 (saturating).
bool cached_session_usable(const CachedMinecraftSession& session, std::uint64_t now_seconds);

// The cached session while it stays valid for more than five minutes; otherwise the entry is removed and
// the session renewed ("sesion Minecraft no cacheada; fallo al renovarla: {error}" when that fails). An
// entry that is not a session is removed and its reader text answered. Serialised with renewals.
Outcome<GameSession> valid_minecraft_session(std::string_view client_id, const Clock& clock = system_clock());

// Removes the cached entry and renews, answering the chain's text unchanged on failure.
Outcome<GameSession> renew_minecraft_session(std::string_view client_id);

}  // namespace quillon::auth
