// Discord sign-out against the real Secret Service: "logout_discord" runs through quillon-invoke (the
// launcher's own dispatcher and store in a separate process) inside a private session bus with a throwaway
// keyring (tests/platform/run_keyring_test.sh), with a loopback back-end that ends the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/client_home.h"
#include "fakes/http_fake.h"
#include "auth/invoke_child.h"
#include "platform/credentials.h"
#include "platform/secret_backend.h"

namespace {

namespace platform = quillon::platform;
using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;

using quillon::auth::test::ChildRun;

ChildRun invoke(const std::string& command, const std::string& arguments) {
  return quillon::auth::test::run_invoke(command, arguments);
}

// The loopback back-end is the community API for the child (which reads its endpoints from the environment).
std::string backend_argument(const FakeHttpServer& server) {
  ::setenv("QUILLON_ENDPOINT_COMMUNITY_API_HOST", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
  return R"({"backendUrl":")" + server.base_url() + R"(/"})";
}

constexpr std::string_view kAccounts[] = {platform::kDiscordCommunitySessionAccount,
                                          platform::kDiscordGameProfileAccount};

// Every Discord entry and each of its first pieces is missing from the keyring.
void expect_no_discord_entry() {
  auto backend = platform::secret_backend();
  for (auto account : kAccounts) {
    for (const std::string& name : {std::string(account), platform::secret_piece_account(account, 0),
                                    platform::secret_piece_account(account, 1),
                                    platform::secret_piece_account(account, 2)}) {
      EXPECT_EQ(backend->read(platform::kCredentialService, name).status, platform::SecretLookup::Status::missing)
          << name;
    }
  }
}

TEST(DiscordSignOutKeyring, LogoutLeavesNoDiscordEntryBehind) {
  quillon::testing::TempClientHome home;
  FakeHttpServer server;
  server.on("DELETE", "/auth/discord/session", ScriptedResponse{.status = 204, .content_type = ""});
  const std::string token = "community-" + std::string(2300, 't');  // three pieces
  ASSERT_EQ(platform::write_secret(platform::kDiscordCommunitySessionAccount, token), std::nullopt);
  ASSERT_EQ(platform::write_secret(platform::kDiscordGameProfileAccount, R"({"id":"d-1","name":"Uno"})"),
            std::nullopt);
  ASSERT_EQ(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "microsoft-refresh"), std::nullopt);

  ChildRun out = invoke("logout_discord", backend_argument(server));
  ASSERT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "null");
  ASSERT_EQ(server.hit_count("DELETE", "/auth/discord/session"), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + token);
  expect_no_discord_entry();
  // The Microsoft sign-in is not Discord's to end.
  EXPECT_EQ(platform::read_secret(platform::kMinecraftRefreshTokenAccount).value, "microsoft-refresh");

  // Nothing left: no request, still null.
  out = invoke("logout_discord", backend_argument(server));
  EXPECT_EQ(out.status, 0) << out.out;
  EXPECT_EQ(out.out, "null");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DiscordSignOutKeyring, FailedLogoutKeepsBothEntries) {
  quillon::testing::TempClientHome home;
  FakeHttpServer server;
  server.on("DELETE", "/auth/discord/session", ScriptedResponse{.status = 503, .body = "{}"});
  ASSERT_EQ(platform::write_secret(platform::kDiscordCommunitySessionAccount, "session"), std::nullopt);
  ASSERT_EQ(platform::write_secret(platform::kDiscordGameProfileAccount, R"({"id":"d-1","name":"Uno"})"),
            std::nullopt);

  ChildRun out = invoke("logout_discord", backend_argument(server));
  EXPECT_NE(out.status, 0);
  EXPECT_EQ(out.out, "No se pudo cerrar Discord; intenta de nuevo");
  EXPECT_EQ(platform::read_secret(platform::kDiscordCommunitySessionAccount).value, "session");
  EXPECT_EQ(platform::read_secret(platform::kDiscordGameProfileAccount).value, R"({"id":"d-1","name":"Uno"})");

  // The general sign-out clears the rest.
  out = invoke("logout", "{}");
  EXPECT_EQ(out.status, 0) << out.out;
  expect_no_discord_entry();
}

}  // namespace
