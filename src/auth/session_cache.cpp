/*
 * Keeps the cached game session and the last profile file, plus the re-entrant lock that
 * serialises their writes with renewals. Each writer finds the configuration folder first and
 * takes renewal_mutex only around the write; because the mutex is recursive, a caller already
 * holding it for a whole renewal can call them. load_cached_profile takes no lock and reports a
 * missing file as an empty answer, not a failure. jwt_expiry reads the token's "exp" claim without
 * checking its signature.
 */
#include "auth/session_cache.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "common/client_home.h"
#include "common/encoding.h"
#include "common/os_error.h"
#include "platform/credentials.h"

namespace quillon::auth {

std::recursive_mutex& renewal_mutex() {
  // A function-local static is created on first use, and its initialisation is thread-safe.
  static std::recursive_mutex mutex;
  return mutex;
}

std::optional<std::uint64_t> jwt_expiry(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  // Without a second dot the rest of the token is the payload: "h.p.s" and "h.p" both give "p".
  if (const auto second = payload.find('.'); second != std::string_view::npos) payload = payload.substr(0, second);
  auto bytes = base64_decode_string(payload, Base64Alphabet::UrlSafe, Base64Padding::None);
  if (!bytes) return std::nullopt;
  // Parsed without exceptions: bad JSON yields a discarded value, which returns nothing below.
  const auto claims = nlohmann::json::parse(*bytes, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  auto exp = claims.find("exp");
  if (exp == claims.end()) return std::nullopt;
  if (exp->is_number_unsigned()) return exp->get<std::uint64_t>();
  // A signed value counts only when non-negative, so "exp": -1 gives nothing rather than a wrapped
  // huge number.
  if (exp->is_number_integer() && exp->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(exp->get<std::int64_t>());
  return std::nullopt;
}

std::string cached_session_text(const CachedMinecraftSession& session) { return json::to_pretty(session); }

std::optional<std::string> store_minecraft_session(std::string_view access_token, const MinecraftProfile& profile) {
  // expires_at stays empty when the token has no readable "exp".
  CachedMinecraftSession session{std::string(access_token), profile, jwt_expiry(access_token)};
  // The expiry is computed before locking; only the secret write runs under the lock.
  std::lock_guard lock(renewal_mutex());
  return platform::write_secret(platform::kMinecraftSessionAccount, cached_session_text(session));
}

std::optional<std::string> write_auth_profile(const MinecraftProfile& profile) {
  DirResult config = client_config_dir();
  if (!config.ok()) return std::move(config.error);
  const std::filesystem::path target = *config.path / kAuthProfileFile;
  std::lock_guard lock(renewal_mutex());
  return write_file_atomically(target, serialize_minecraft_profile_pretty(profile));
}

Outcome<std::optional<AuthState>> load_cached_profile() {
  DirResult config = client_config_dir();
  if (!config.ok()) return Failed{std::move(config.error)};
  const std::filesystem::path path = *config.path / kAuthProfileFile;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status error is treated like a missing file, so the caller sees no cached profile rather
  // than a failure.
  if (ec || !std::filesystem::exists(status)) return std::optional<AuthState>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed{os_error_text(errno)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() counts, so the end-of-file state left by reading the whole stream is not an error.
  if (in.bad()) return Failed{os_error_text(errno)};
  auto profile = parse_minecraft_profile_text(text);
  if (!profile) return Failed{profile.error().message};
  return std::optional<AuthState>(profile_loaded_state(std::move(profile.value()), kProfileFromCacheMessage));
}

std::optional<std::string> clear_minecraft_session() {
  DirResult config = client_config_dir();
  if (!config.ok()) return std::move(config.error);
  std::lock_guard lock(renewal_mutex());
  std::error_code ignored;
  // Removal errors are ignored, so files that are already gone do not fail the call.
  std::filesystem::remove(*config.path / kAuthProfileFile, ignored);
  std::filesystem::remove(*config.path / kLegacySessionFile, ignored);
  platform::delete_secret(platform::kMinecraftSessionAccount);
  return std::nullopt;
}

}  // namespace quillon::auth
