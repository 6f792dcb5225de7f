// Sign-out against the real Secret Service: the commands "is_logged_in" and "logout" run through
// quillon-invoke (the launcher's own dispatcher and store in a separate process) inside a private session
// bus with a throwaway keyring (tests/platform/run_keyring_test.sh).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/client_home.h"
#include "auth/invoke_child.h"
#include "platform/credentials.h"
#include "platform/secret_backend.h"

namespace {

namespace platform = quillon::platform;

using quillon::auth::test::ChildRun;

ChildRun invoke(const std::string& command) { return quillon::auth::test::run_invoke(command); }

TEST(SignOutKeyring, LogoutLeavesNoCredentialBehind) {
  quillon::testing::TempClientHome home;
  const std::string long_value(2300, 'k');  // three pieces
  const std::string_view pieced[] = {platform::kDiscordCommunitySessionAccount, platform::kDiscordGameProfileAccount,
                                     platform::kMinecraftRefreshTokenAccount, platform::kMinecraftSessionAccount};
  for (auto account : pieced) ASSERT_EQ(platform::write_secret(account, long_value), std::nullopt) << account;
  ASSERT_EQ(platform::store_launcher_session_token("launcher-token"), std::nullopt);
  std::filesystem::create_directories(home.config_dir());
  std::ofstream(home.config_dir() / "auth_profile.json") << R"({"id":"a","name":"b"})";
  std::ofstream(home.config_dir() / "minecraft_session.json") << "{}";

  ChildRun logged_in = invoke("is_logged_in");
  ASSERT_EQ(logged_in.status, 0) << logged_in.out;
  EXPECT_EQ(logged_in.out, "true");

  ChildRun out = invoke("logout");
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "null");

  // Every entry and every piece is gone from the keyring.
  auto backend = platform::secret_backend();
  for (auto account : pieced) {
    for (const std::string& name : {std::string(account), platform::secret_piece_account(account, 0),
                                    platform::secret_piece_account(account, 1),
                                    platform::secret_piece_account(account, 2)}) {
      EXPECT_EQ(backend->read(platform::kCredentialService, name).status, platform::SecretLookup::Status::missing)
          << name;
    }
  }
  EXPECT_EQ(backend->read(platform::kCredentialService, platform::kLauncherSessionTokenAccount).status,
            platform::SecretLookup::Status::missing);
  EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "auth_profile.json"));
  EXPECT_FALSE(std::filesystem::exists(home.config_dir() / "minecraft_session.json"));

  logged_in = invoke("is_logged_in");
  EXPECT_EQ(logged_in.out, "false");
  // Signing out again finds nothing and is no error.
  EXPECT_EQ(invoke("logout").out, "null");
}

}  // namespace
