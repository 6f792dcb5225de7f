/*
 * Sets up each social test with credentials kept in a memory secret backend, a loopback fake HTTP
 * server installed as the community API host, and a social environment whose Minecraft token
 * renewal and clock read this fixture's fields. Members are built in declaration order, so the
 * store and server exist before the endpoint scope reads the server's port. The environment is
 * installed last, and its lambdas read renewals, renew_failure and now_seconds through this, so a
 * test steers renewal and time by writing to those fields.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/endpoints.h"
#include "fakes/http_fake.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"
#include "platform/secret_backend.h"
#include "social/social.h"

namespace quillon::social {

// An in-memory store, a loopback back-end that is the community API, a counted Minecraft renewal ("mc-1", "mc-2", ...) and a
// monotonic clock the test moves.
class SocialFixture : public ::testing::Test {
 protected:
  SocialFixture() { reset_session_pause(); }

  SocialEnvironment make_environment() {
    SocialEnvironment env;
    env.renew_minecraft_token = [this](std::string_view) -> Outcome<std::string> {
      // The counter rises before the failure check, so failed calls are counted too and the n-th
      // call of any kind would return "mc-n" (e.g. after one failure, the next success is "mc-2").
      int n = ++renewals;
      if (renew_failure) return Failed{*renew_failure};
      return "mc-" + std::to_string(n);
    };
    // Reads now_seconds on every call, so storing into it moves the clock for the code under test;
    // it starts at 1000 seconds after the clock's epoch.
    env.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now_seconds.load())); };
    env.request_timeout = std::chrono::seconds(30);
    return env;
  }

  std::optional<std::string> stored_session() const {
    return store->value(std::string(platform::kCredentialService), std::string(platform::kLauncherSessionTokenAccount));
  }
  void put_session(const std::string& token) {
    store->put(std::string(platform::kCredentialService), std::string(platform::kLauncherSessionTokenAccount), token);
  }
  void put_discord(const std::string& token) {
    store->put(std::string(platform::kCredentialService), std::string(platform::kDiscordCommunitySessionAccount),
               token);
  }
  void answer_me_valid() {
    server.on("GET", "/v1/social/me", testing::ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})"});
  }
  void answer_creation(const std::string& session) {
    server.on("POST", "/v1/auth/microsoft/session",
              testing::ScriptedResponse{.body = nlohmann::json{{"session", session}}.dump()});
  }

  std::shared_ptr<platform::MemorySecretBackend> store = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped_store{store};
  testing::FakeHttpServer server;
  ScopedEndpoints server_is_the_api{[this] {
    Endpoints e = current_endpoints();
    e.community_api_host = "127.0.0.1:" + std::to_string(server.port());
    return e;
  }()};
  std::atomic<int> renewals{0};
  std::optional<std::string> renew_failure;
  std::atomic<long long> now_seconds{1000};
  // Declared after the counter, failure text and clock so that the lambdas it installs find them
  // already initialised.
  ScopedSocialEnvironment scoped_environment{make_environment()};
};

}  // namespace quillon::social
