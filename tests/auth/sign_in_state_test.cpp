/*
 * Tests is_logged_in and logout against a SignInWorld's secret store and config directory. Being
 * logged in depends only on a non-empty refresh-token entry. logout removes the credential
 * entries, the launcher session token, the profile file and the legacy session file, then posts
 * one status message. A store failure ends logout, and its text is returned.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "auth/session_cache.h"
#include "auth/sign_in_state.h"
#include "platform/credentials.h"
#include "sign_in_world.h"

namespace quillon::auth {
namespace {

class SignInState : public ::testing::Test {
 protected:
  test::SignInWorld w;
};

TEST_F(SignInState, LoggedInMeansANonEmptyRefreshToken) {
  EXPECT_FALSE(is_logged_in());
  // A long refresh token still counts, however the store keeps it.
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, std::string(2500, 'r')).has_value());
  EXPECT_TRUE(is_logged_in());
  // An empty token ("chunks:0") cannot renew anything.
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "").has_value());
  EXPECT_FALSE(is_logged_in());
  // Other entries do not count.
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftSessionAccount, "{}").has_value());
  ASSERT_FALSE(platform::store_launcher_session_token("t").has_value());
  EXPECT_FALSE(is_logged_in());
}

// All four credential accounts, the launcher token and both files are filled first, so one logout
// must clear every kind of leftover.
TEST_F(SignInState, LogoutLeavesNoCredentialOrSessionFileBehind) {
  for (auto account : {platform::kDiscordCommunitySessionAccount, platform::kDiscordGameProfileAccount,
                       platform::kMinecraftRefreshTokenAccount, platform::kMinecraftSessionAccount}) {
    ASSERT_FALSE(platform::write_secret(account, std::string(1500, 'v')).has_value());  // two pieces each
  }
  ASSERT_FALSE(platform::store_launcher_session_token("launcher").has_value());
  ASSERT_FALSE(write_auth_profile(MinecraftProfile{"id", "name", "microsoft", {}, {}, {}}).has_value());
  std::ofstream(w.home.config_dir() / "minecraft_session.json") << "{}";
  ASSERT_TRUE(is_logged_in());

  EXPECT_EQ(logout(), std::nullopt);
  EXPECT_TRUE(w.store->entries().empty());
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "auth_profile.json"));
  EXPECT_FALSE(std::filesystem::exists(w.home.config_dir() / "minecraft_session.json"));
  EXPECT_FALSE(is_logged_in());
  EXPECT_EQ(w.status_messages(), std::vector<std::string>{"logout completado"});

  // Nothing left to remove is not an error.
  EXPECT_EQ(logout(), std::nullopt);
}

// The fault hook fails only opening the launcher session entry. logout returns that text, keeps
// the earlier refresh-token removal, and leaves the profile file and the status message undone.
TEST_F(SignInState, LogoutStopsAtAStoreThatCannotOpenTheLauncherSessionEntry) {
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "rt").has_value());
  ASSERT_FALSE(write_auth_profile(MinecraftProfile{"id", "name", "microsoft", {}, {}, {}}).has_value());
  w.store->set_fault([](platform::MemorySecretBackend::Operation op, const std::string&, const std::string& account)
                         -> std::optional<std::string> {
    if (op == platform::MemorySecretBackend::Operation::open && account == platform::kLauncherSessionTokenAccount) {
      return "almacen bloqueado";
    }
    return std::nullopt;
  });
  EXPECT_EQ(logout(), "almacen bloqueado");
  EXPECT_FALSE(is_logged_in());  // the removals before it stay done
  EXPECT_TRUE(std::filesystem::exists(w.home.config_dir() / "auth_profile.json"));
  EXPECT_TRUE(w.status_messages().empty());
}

}  // namespace
}  // namespace quillon::auth
