#pragma once
// Loopback stand-ins for the identity services of a Microsoft sign-in, on one FakeHttpServer:
//
//   POST /consumers/oauth2/v2.0/token      refresh grant (and authorization-code grant)
//   POST /user/authenticate                Xbox Live user token
//   POST /xsts/authorize                   XSTS token
//   POST /authentication/login_with_xbox   game token (a JWT whose "exp" the test chooses)
//   GET  /minecraft/profile                game profile
//
// Each service checks what it receives against what the previous one issued (a refresh token that was
// already spent, a foreign user token or a wrong bearer token is refused), so a chain that mixes up its
// tokens fails. Refresh tokens rotate: every grant issues a new one and the spent one stops working.
// One-shot answers can be queued on server() to script refusals and outages.
//
//   quillon::testing::FakeIdentityServices services;
//   quillon::ScopedEndpoints endpoints(services.endpoints());
//   services.set_refresh_token("rt-0");
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/endpoints.h"
#include "fakes/http_fake.h"

namespace quillon::testing {

// A JSON Web Token with the given payload (header {"alg":"none","typ":"JWT"}, signature "sig").
std::string make_test_jwt(const std::string& payload_json);

class FakeIdentityServices {
 public:
  static constexpr const char* kTokenPath = "/consumers/oauth2/v2.0/token";
  static constexpr const char* kUserAuthPath = "/user/authenticate";
  static constexpr const char* kXstsPath = "/xsts/authorize";
  static constexpr const char* kLoginPath = "/authentication/login_with_xbox";
  static constexpr const char* kProfilePath = "/minecraft/profile";

  explicit FakeIdentityServices(FakeHttpServer::Tls tls = FakeHttpServer::Tls::Off);

  FakeHttpServer& server() { return server_; }
  // The process endpoints with the Microsoft login, Xbox Live, XSTS, Minecraft services and avatar
  // addresses pointed at this server; the rest unchanged.
  Endpoints endpoints() const;

  // The refresh token the token endpoint accepts next (none: every refresh grant is refused).
  void set_refresh_token(std::string token);
  // Whether a grant's reply carries a new refresh token (default true).
  void set_rotate_refresh_tokens(bool rotate);
  // The "exp" of the game tokens issued from now on (default: one day after the real time of the call).
  void set_game_token_expiry(std::uint64_t exp);
  // The profile reply (default {"id":"0f3c…","name":"Quillon_Tester","skins":[…]}).
  void set_profile_body(std::string body);

  std::string current_refresh_token() const;
  // Every token this fake issued, of every kind, in issue order.
  std::vector<std::string> issued_tokens() const;
  // The last game token issued ("" before the first).
  std::string last_game_token() const;
  std::size_t grants() const;

  static constexpr const char* kProfileId = "0f3c9a7e5b2d4c18a6e1f0b9d8c7a6e5";
  static constexpr const char* kProfileName = "Quillon_Tester";

 private:
  ScriptedResponse token_endpoint(const RecordedRequest& request);
  ScriptedResponse user_auth(const RecordedRequest& request);
  ScriptedResponse xsts(const RecordedRequest& request);
  ScriptedResponse login(const RecordedRequest& request);
  ScriptedResponse profile(const RecordedRequest& request);
  std::string issue(const std::string& prefix);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::optional<std::string> refresh_token_;
  bool rotate_ = true;
  std::optional<std::uint64_t> game_token_expiry_;
  std::string profile_body_;
  std::vector<std::string> issued_;
  std::vector<std::string> user_tokens_;
  std::vector<std::string> xsts_tokens_;
  std::vector<std::string> game_tokens_;
  std::vector<std::string> microsoft_tokens_;
  std::size_t counter_ = 0;
  std::size_t grants_ = 0;
};

}  // namespace quillon::testing
