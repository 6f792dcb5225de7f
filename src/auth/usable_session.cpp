/*
 * Hands out a game session for a client id: the cached session from the platform credential store
 * when both its own expiry and its token's "exp" lie more than the margin beyond now, otherwise a
 * freshly renewed one. Both public functions take the renewal mutex before touching the stored
 * entry, so a check followed by a renewal never interleaves with a forced renewal. The clock only
 * feeds unix_seconds, and each lookup deletes the legacy session file from the config folder.
 */
#include "auth/usable_session.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>

#include "auth/helpers.h"
#include "auth/session_cache.h"
#include "common/client_home.h"
#include "platform/credentials.h"

namespace quillon::auth {
namespace {

// Whole seconds since the epoch, clamped to 0 for a clock set before the epoch so that the
// unsigned cast never wraps.
std::uint64_t unix_seconds(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

bool cached_session_usable(const CachedMinecraftSession& session, std::uint64_t now_seconds) {
  if (!session.expires_at) return false;
  const auto token_expiry = jwt_expiry(session.access_token);
  if (!token_expiry) return false;
  const std::uint64_t limit = std::min(*session.expires_at, *token_expiry);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Saturating add: with now_seconds at max - 100, now + 300 would wrap to 199 and let almost any
  // limit pass; clamping to max makes every session unusable instead.
  const std::uint64_t threshold = now_seconds > max - kSessionMarginSeconds ? max : now_seconds + kSessionMarginSeconds;
  return limit > threshold;
}

Outcome<GameSession> valid_minecraft_session(std::string_view client_id, const Clock& clock) {
  auto id = resolve_microsoft_client_id(client_id);
  if (!id) return std::move(id).take_failure();
  DirResult config = client_config_dir();
  if (!config.ok()) return Failed{std::move(config.error)};
  std::error_code ignored;
  // Removal errors are ignored, so an absent legacy file does not stop the lookup.
  std::filesystem::remove(*config.path / kLegacySessionFile, ignored);

  std::lock_guard lock(renewal_mutex());
  platform::CredentialRead stored = platform::read_secret(platform::kMinecraftSessionAccount);
  if (stored.ok()) {
    auto session = parse_cached_session(*stored.value);
    if (!session) {
      platform::delete_secret(platform::kMinecraftSessionAccount);
      return Failed{session.error().message};
    }
    if (cached_session_usable(session.value(), unix_seconds(clock))) {
      return GameSession{std::move(session->access_token), std::move(session->profile), session->expires_at};
    }
    // Expired entries are removed before renewing, whether or not the renewal then succeeds.
    platform::delete_secret(platform::kMinecraftSessionAccount);
  }
  auto renewed = refresh_minecraft_session(id.value());
  if (!renewed) return Failed{"sesion Minecraft no cacheada; fallo al renovarla: " + renewed.error()};
  return renewed;
}

Outcome<GameSession> renew_minecraft_session(std::string_view client_id) {
  auto id = resolve_microsoft_client_id(client_id);
  if (!id) return std::move(id).take_failure();
  std::lock_guard lock(renewal_mutex());
  platform::delete_secret(platform::kMinecraftSessionAccount);
  return refresh_minecraft_session(id.value());
}

}  // namespace quillon::auth
