/*
 * Tests when a cached Minecraft session counts as usable, and how valid_minecraft_session either
 * hands out the cache or renews it through scripted identity services. Also covers how the profile
 * and session entries are written and cleared, and how concurrent callers and failed renewals
 * behave. Each fixture test runs inside a SignInWorld, whose secret store, config directory, log
 * and services can be inspected. A FakeClock supplies the current second from which token expiries
 * are built. The services' grant counter tells a cache hit from a renewal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "auth/chain.h"
#include "auth/refresh_command.h"
#include "auth/session_cache.h"
#include "auth/usable_session.h"
#include "fakes/fake_clock.h"
#include "sign_in_world.h"

namespace quillon::auth::session_test {
namespace {

using quillon::testing::FakeIdentityServices;
using quillon::testing::make_test_jwt;
using quillon::testing::ScriptedResponse;

// Truncates the clock's time since the epoch to whole seconds, the unit that JWT exp and
// expires_at use.
std::uint64_t seconds_of(const Clock& clock) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
}

// Builds a test JWT whose payload carries only exp, the claim the usability check reads alongside
// the stored expires_at.
std::string token_expiring(std::uint64_t exp) { return make_test_jwt("{\"exp\":" + std::to_string(exp) + "}"); }

// A session is usable only when the smaller of the JWT exp and the stored expires_at lies more
// than 300 seconds past now. With now+300 it is refused, with now+301 it is accepted. A missing
// expires_at or a token that is not a JWT is never usable.
TEST(UsableSession, FiveMinuteRule) {
  const std::uint64_t now = 1'700'000'000;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string token;
    std::optional<std::uint64_t> expires_at;
    std::uint64_t now;
    bool usable;
  };
  const Case cases[] = {
      {token_expiring(now + 300), now + 300, now, false},
      {token_expiring(now + 301), now + 301, now, true},
      {token_expiring(now + 301), now + 10'000, now, true},
      {token_expiring(now + 10'000), now + 300, now, false},  // the smaller of the two decides
      {token_expiring(now + 10'000), now + 299, now, false},
      {token_expiring(now + 10'000), std::nullopt, now, false},
      {"opaque-token", now + 10'000, now, false},
      {token_expiring(max), max, max - 10, false},  // now + 300 saturates
  };
  for (const auto& c : cases) {
    CachedMinecraftSession s{c.token, {"a", "b", {}, {}, {}, {}}, c.expires_at};
    EXPECT_EQ(cached_session_usable(s, c.now), c.usable) << c.token;
  }
}

class UsableSessionWithServices : public ::testing::Test {
 protected:
  test::SignInWorld w;
  testing::FakeClock clock;
  MinecraftProfile profile{"p", "Player", "microsoft", {}, {}, {}};
};

// A client id padded with spaces is accepted, while one made only of spaces is refused, even with
// a fresh entry cached. A cache hit still deletes the legacy minecraft_session.json file.
TEST_F(UsableSessionWithServices, FreshCacheIsHandedOutWithoutWritesOrRequests) {
  const std::string token = token_expiring(seconds_of(clock) + 3600);
  ASSERT_FALSE(store_minecraft_session(token, profile).has_value());
  std::filesystem::create_directories(w.home.config_dir());
  { std::ofstream legacy(w.home.config_dir() / "minecraft_session.json"); }
  // Taken after setup, so only writes made by valid_minecraft_session itself would change the
  // count.
  const auto writes = w.store->write_count();

  auto session = valid_minecraft_session(" client ", clock);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->access_token, token);
  EXPECT_EQ(session->profile, profile);
  EXPECT_EQ(session->expires_at, seconds_of(clock) + 3600);
  EXPECT_EQ(w.store->write_count(), writes);
  EXPECT_TRUE(w.services.server().requests().empty());
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "minecraft_session.json"));

  // A blank client id fails whatever is cached.
  EXPECT_EQ(valid_minecraft_session("  ", clock).error(), "configura tu Microsoft client id en Settings");
  EXPECT_EQ(renew_minecraft_session("").error(), "configura tu Microsoft client id en Settings");
}

// Loading with nothing stored succeeds with an empty result rather than an error, and clearing an
// empty store also succeeds.
TEST_F(UsableSessionWithServices, ProfileFileAndClearing) {
  // Nothing stored yet: no cached profile, and clearing succeeds.
  auto none = load_cached_profile();
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none.value().has_value());
  EXPECT_FALSE(clear_minecraft_session().has_value());

  MinecraftProfile full{"id", "Name", "microsoft", "https://a/avatars/id?size=96&overlay", "https://s", "classic"};
  ASSERT_FALSE(write_auth_profile(full).has_value());
  auto loaded = load_cached_profile();
  ASSERT_TRUE(loaded.ok() && loaded.value().has_value()) << loaded.error();
  EXPECT_EQ(serialize_auth_state(*loaded.value()),
            R"({"status":"profile_loaded","profile":)" + serialize_minecraft_profile(full) +
                R"(,"message":"Perfil cargado desde cache","device_code":null,"verification_uri":null})");
  // No temporary file is left beside it.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(w.home.config_dir())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);

  { std::ofstream broken(w.home.config_dir() / "auth_profile.json", std::ios::trunc); broken << "{}"; }
  // The reader's text is passed through unchanged, position included.
  EXPECT_EQ(load_cached_profile().error(), "missing field `id` at line 1 column 2");

  ASSERT_FALSE(store_minecraft_session("t", full).has_value());
  { std::ofstream legacy(w.home.config_dir() / "minecraft_session.json"); }
  EXPECT_FALSE(clear_minecraft_session().has_value());
  // Clearing removes the profile file, the legacy file and the session secret, leaving the store
  // with no entries.
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "auth_profile.json"));
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "minecraft_session.json"));
  EXPECT_FALSE(w.secret(platform::kMinecraftSessionAccount).has_value());
  EXPECT_TRUE(w.store->entries().empty());
}

// An expiry exactly 300 seconds away counts as expiring, so the refresh token is spent. The new
// session takes its expiry from the new game token's exp claim.
TEST_F(UsableSessionWithServices, ExpiringOrUnreadableCacheIsRenewed) {
  w.sign_in_with("rt-0");
  // Expiring within five minutes: removed and renewed.
  ASSERT_FALSE(store_minecraft_session(token_expiring(seconds_of(clock) + 300), profile).has_value());
  auto renewed = valid_minecraft_session("client", clock);
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_EQ(renewed->access_token, w.services.last_game_token());
  EXPECT_EQ(renewed->profile.id, FakeIdentityServices::kProfileId);
  EXPECT_EQ(renewed->expires_at, jwt_expiry(w.services.last_game_token()));

  // Not a session at all: removed and the reader's text answered; the next call renews.
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftSessionAccount, "#not json").has_value());
  auto broken = valid_minecraft_session("client", clock);
  EXPECT_EQ(broken.error().rfind("expected value", 0), 0u) << broken.error();
  EXPECT_FALSE(w.secret(platform::kMinecraftSessionAccount).has_value());
  // Still one grant: the unreadable entry makes the call fail without attempting a renewal, and
  // only the following call renews.
  EXPECT_EQ(w.services.grants(), 1u);
  EXPECT_TRUE(valid_minecraft_session("client", clock).ok());
  EXPECT_EQ(w.services.grants(), 2u);
}

// With no refresh token stored, the failure text joins the not-cached notice to the renewal error.
TEST_F(UsableSessionWithServices, FailedRenewals) {
  EXPECT_EQ(valid_minecraft_session("client", clock).error(),
            "sesion Minecraft no cacheada; fallo al renovarla: no se encontro una credencial guardada");
  w.sign_in_with("rt-0");
  ASSERT_FALSE(store_minecraft_session(token_expiring(seconds_of(clock) + 3600), profile).has_value());
  w.services.server().enqueue("POST", FakeIdentityServices::kXstsPath,
                              ScriptedResponse{.status = 503, .body = ""});
  // A forced renewal removes the fresh entry first and answers the chain's text without a prefix.
  EXPECT_EQ(renew_minecraft_session("client").error(),
            "XSTS rechazo el token: 503 Service Unavailable. Xbox no devolvio detalle del error.");
  EXPECT_FALSE(w.secret(platform::kMinecraftSessionAccount).has_value());
}

TEST_F(UsableSessionWithServices, ConcurrentRenewalsLeaveOneConsistentSession) {
  w.sign_in_with("rt-0");
  constexpr int kThreads = 8;
  std::vector<std::string> errors(kThreads);
  std::vector<std::string> tokens(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread spins until all eight have started, so the renewals overlap as much as
      // possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto result = refresh_minecraft_session("client");
      if (result.ok()) tokens[i] = result->access_token;
      else errors[i] = result.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(errors[i], "") << "thread " << i;
  // Every renewal spent the refresh token the one before it stored; the last ones are what remains.
  EXPECT_EQ(w.services.grants(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), w.services.current_refresh_token());
  auto session = parse_cached_session(w.secret(platform::kMinecraftSessionAccount).value_or(""));
  ASSERT_TRUE(session.ok()) << session.message();
  EXPECT_EQ(session->access_token, w.services.last_game_token());
  EXPECT_NE(std::find(tokens.begin(), tokens.end(), session->access_token), tokens.end());
  EXPECT_TRUE(parse_minecraft_profile_text(w.auth_profile_file().value_or("")).ok());
}

// Eight callers start with no cached session, yet only one grant is made and all receive its game
// token. Callers that arrive during a renewal get its result instead of starting their own.
// Storing the error text in the token slot makes any failure show up as a mismatch.
TEST_F(UsableSessionWithServices, ConcurrentCallersShareOneRenewal) {
  w.sign_in_with("rt-0");
  constexpr int kThreads = 8;
  std::vector<std::string> tokens(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto result = valid_minecraft_session("client", clock);
      tokens[i] = result.ok() ? result->access_token : result.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(w.services.grants(), 1u);
  for (const auto& token : tokens) EXPECT_EQ(token, w.services.last_game_token());
}

// Drives failures at the login, XSTS, profile and token endpoints, then checks that neither the
// initial refresh token nor any token the services issued appears in the log or in a failure text.
TEST_F(UsableSessionWithServices, NoTokenReachesTheLogOrAFailureText) {
  w.sign_in_with("rt-secret-initial-0d6f");
  std::vector<std::string> failures;
  auto note = [&](const auto& outcome) {
    if (!outcome.ok()) failures.push_back(outcome.error());
  };
  note(refresh_auth("client", std::nullopt));
  w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = 503});
  note(refresh_auth("client", std::nullopt));
  w.services.server().enqueue("POST", FakeIdentityServices::kXstsPath,
                              ScriptedResponse{.status = 401, .body = R"({"XErr":2148916238})"});
  note(refresh_auth("client", std::nullopt));
  w.services.server().enqueue("GET", FakeIdentityServices::kProfilePath, ScriptedResponse{.status = 500});
  note(renew_minecraft_session("client"));
  note(valid_minecraft_session("client", clock));
  w.services.server().enqueue("POST", FakeIdentityServices::kTokenPath, ScriptedResponse{.status = 400});
  note(refresh_auth("client", std::nullopt));
  ASSERT_GE(failures.size(), 3u);

  const std::string log = w.log_text();
  // Proves the log was written at all, so the absence checks below mean something.
  ASSERT_NE(log.find("perfil cargado"), std::string::npos);
  std::vector<std::string> secrets = w.services.issued_tokens();
  secrets.push_back("rt-secret-initial-0d6f");
  ASSERT_GT(secrets.size(), 10u);
  for (const auto& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "token in the log: " << secret;
    for (const auto& failure : failures) EXPECT_EQ(failure.find(secret), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace quillon::auth::session_test
