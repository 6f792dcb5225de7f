#pragma once
// The world of a sign-in test: a private client home, an in-memory credential store, the loopback
// identity services as the process endpoints, and a recording sleeper for the retry waits.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "auth/service_http.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/identity_services.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::auth::test {

class SignInWorld {
 public:
  explicit SignInWorld(testing::FakeHttpServer::Tls tls = testing::FakeHttpServer::Tls::Off)
      : services(tls),
        scoped_store(store),
        endpoints(services.endpoints()),
        http(AuthHttpSettings{services.server().ca_file(), false}),
        context(runtime::Context{{}, &sleeper}) {}

  // Stores `token` as the refresh token and lets the token endpoint accept it.
  void sign_in_with(const std::string& token) {
    services.set_refresh_token(token);
    EXPECT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, token).has_value());
  }

  std::optional<std::string> secret(std::string_view account) const { return platform::read_secret(account).value; }

  std::optional<std::string> auth_profile_file() const {
    std::ifstream in(home.config_dir() / "auth_profile.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The whole text of every launcher log file.
  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home.logs_dir(), ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  // The messages of the "event=status" lines, in order.
  std::vector<std::string> status_messages() const {
    std::vector<std::string> out;
    std::istringstream lines(log_text());
    std::string line;
    const std::string mark = "[INFO] [launcher] event=status ";
    while (std::getline(lines, line)) {
      if (auto at = line.find(mark); at != std::string::npos) out.push_back(line.substr(at + mark.size()));
    }
    return out;
  }

  // The services come first: a TLS fake makes the process's test CA in the real temporary folder, which
  // must outlive this world's private client home.
  testing::FakeIdentityServices services;
  testing::TempClientHome home;
  std::shared_ptr<platform::MemorySecretBackend> store = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped_store;
  ScopedEndpoints endpoints;
  ScopedAuthHttpSettings http;
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context;
};

}  // namespace quillon::auth::test
