// The command "refresh_auth" run through quillon-invoke (a separate process with the launcher's own
// dispatcher and credential store) against the loopback identity services. Runs inside a private session
// bus with a throwaway keyring (tests/platform/run_keyring_test.sh), so the stored secrets are real
// Secret Service items.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/account.h"
#include "fakes/client_home.h"
#include "fakes/identity_services.h"
#include "platform/credentials.h"

namespace {

using quillon::testing::FakeIdentityServices;

struct ChildRun {
  int status = -1;
  std::string out;
};

ChildRun run_child(const std::string& command) {
  ChildRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  r.status = ::pclose(pipe);
  return r;
}

TEST(RefreshAuthInvoke, StoresTheSessionAndAnswersTheProfile) {
  quillon::testing::TempClientHome home;
  FakeIdentityServices services;
  const std::string base = services.server().base_url();
  for (const char* name : {"MICROSOFT_LOGIN", "XBOX_USER_AUTH", "XBOX_XSTS", "MINECRAFT_SERVICES", "AVATAR"}) {
    ::setenv((std::string("QUILLON_ENDPOINT_") + name).c_str(), base.c_str(), 1);
  }
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);

  services.set_refresh_token("rt-invoke-start");
  ASSERT_FALSE(quillon::platform::write_secret(quillon::platform::kMinecraftRefreshTokenAccount, "rt-invoke-start"));

  const ChildRun r = run_child(std::string("'") + QUILLON_INVOKE_PATH + "' refresh_auth '{\"clientId\":\" demo-client \"}'");
  std::fprintf(stderr, "quillon-invoke refresh_auth -> %s", r.out.c_str());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto reply = nlohmann::json::parse(r.out);
  EXPECT_EQ(reply["status"], "profile_loaded");
  EXPECT_EQ(reply["message"], "Perfil cargado");
  EXPECT_EQ(reply["profile"]["id"], FakeIdentityServices::kProfileId);
  EXPECT_EQ(reply["profile"]["name"], FakeIdentityServices::kProfileName);
  EXPECT_EQ(reply["profile"]["skin_variant"], "slim");

  // The child stored the rotated refresh token and the session in the keyring.
  EXPECT_EQ(quillon::platform::read_secret(quillon::platform::kMinecraftRefreshTokenAccount).value,
            services.current_refresh_token());
  auto stored = quillon::platform::read_secret(quillon::platform::kMinecraftSessionAccount);
  ASSERT_TRUE(stored.ok()) << stored.error;
  auto session = quillon::auth::parse_cached_session(*stored.value);
  ASSERT_TRUE(session.ok()) << session.message();
  EXPECT_EQ(session->access_token, services.last_game_token());
  EXPECT_TRUE(std::filesystem::exists(home.config_dir() / "auth_profile.json"));
  EXPECT_EQ(services.server().requests().front().body.find("client_id=demo-client&"), 0u);
}

}  // namespace
