/*
 * Tests the refresh chain behind refresh_auth and refresh_minecraft_session. A stored Microsoft
 * refresh token is traded for tokens, then passed through Xbox Live user auth, XSTS, the Minecraft
 * Services login and the profile request. SignInWorld supplies fake identity services, a
 * credential store, a home directory and a recording sleeper, and sign_in_with seeds the refresh
 * token. Tests queue scripted replies per path with enqueue, then check the returned state or
 * error text, the requests sent, the stored secrets and profile file, the status messages and the
 * retry waits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/chain.h"
#include "auth/minecraft.h"
#include "auth/refresh_command.h"
#include "auth/session_cache.h"
#include "fakes/loopback_port.h"
#include "sign_in_world.h"

namespace quillon::auth::chain_test {
namespace {

using quillon::testing::FakeIdentityServices;
using quillon::testing::ScriptedResponse;

class SignInChain : public ::testing::Test {
 protected:
  test::SignInWorld w;
};

// rfind with position 0 only looks for a match at the very start.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST_F(SignInChain, RefreshAuthRunsTheWholeChainAndStoresTheSession) {
  w.sign_in_with("rt-initial");
  // The client id carries spaces; the token request body below shows it trimmed to client-1.
  auto state = refresh_auth(" client-1 ", std::nullopt);
  ASSERT_TRUE(state.ok()) << state.error();

  // The avatar address is built from the services' base address with the profile id and
  // "?size=96&overlay"; skin and variant come from the fake's profile reply.
  MinecraftProfile expected{FakeIdentityServices::kProfileId,
                            FakeIdentityServices::kProfileName,
                            "microsoft",
                            w.services.server().base_url() + "/avatars/" + FakeIdentityServices::kProfileId +
                                "?size=96&overlay",
                            "https://textures.example/skin/abc",
                            "slim"};
  // The device-code fields serialize as null in this state.
  EXPECT_EQ(serialize_auth_state(state.value()),
            R"({"status":"profile_loaded","profile":)" + serialize_minecraft_profile(expected) +
                R"(,"message":"Perfil cargado","device_code":null,"verification_uri":null})");

  // The rotated refresh token, the session and the profile file are stored.
  EXPECT_NE(w.services.current_refresh_token(), "rt-initial");
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), w.services.current_refresh_token());
  auto session = parse_cached_session(w.secret(platform::kMinecraftSessionAccount).value_or(""));
  ASSERT_TRUE(session.ok()) << session.message();
  EXPECT_EQ(session->access_token, w.services.last_game_token());
  EXPECT_EQ(session->profile, expected);
  // The session's expiry is the one read from the game token's JWT, so the fake's tokens must
  // carry one.
  EXPECT_EQ(session->expires_at, jwt_expiry(w.services.last_game_token()));
  EXPECT_TRUE(session->expires_at.has_value());
  EXPECT_EQ(w.auth_profile_file(), serialize_minecraft_profile_pretty(expected));

  EXPECT_EQ(w.status_messages(), (std::vector<std::string>{"token renovado", "autenticando Xbox Live",
                                                           "autorizando XSTS", "autenticando Minecraft Services",
                                                           "perfil cargado"}));
  // A chain that succeeds at every step never waits.
  EXPECT_TRUE(w.sleeper.waits().empty());

  // What went over the wire.
  const auto requests = w.services.server().requests();
  // Five requests in order: token refresh, Xbox user auth, XSTS, Minecraft login and profile.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, FakeIdentityServices::kTokenPath);
  EXPECT_EQ(requests[0].body,
            "client_id=client-1&scope=XboxLive.signin+offline_access&refresh_token=rt-initial&grant_type=refresh_token");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  const auto user_body = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(user_body["Properties"]["SiteName"], "127.0.0.1");
  EXPECT_TRUE(starts_with(user_body["Properties"]["RpsTicket"].get<std::string>(), "d=ms-access-"));
  EXPECT_EQ(requests[3].path, FakeIdentityServices::kLoginPath);
  EXPECT_EQ(requests[3].header("accept"), "application/json");
  EXPECT_EQ(requests[3].header("user-agent"), "QuillonLauncher/0.1.1");
  EXPECT_EQ(requests[4].header("authorization"), "Bearer " + w.services.last_game_token());
  EXPECT_EQ(requests[4].header("user-agent"), "QuillonLauncher/0.1.1");
}

// Each case queues one refusal for user auth or XSTS. The XErr value chooses the closing hint, and
// values without their own hint get the general text. An empty body yields the "no detail"
// sentence, and an unknown status shows as "<unknown status code>".
TEST_F(SignInChain, XboxRefusalsEndTheChainWithTheirTexts) {
  struct Case {
    const char* path;
    int status;
    std::string body;
    std::string text;
  };
  const std::string general = "Usa una cuenta Microsoft personal con Xbox y Minecraft Java Edition.";
  const Case cases[] = {
      {FakeIdentityServices::kUserAuthPath, 401, R"({"XErr":2148916233,"Message":""})",
       "Xbox Live rechazo el token: 401 Unauthorized. XErr=Some(2148916233); . La cuenta no tiene perfil Xbox."},
      {FakeIdentityServices::kXstsPath, 401, R"({"XErr":2148916234,"Message":"m"})",
       "XSTS rechazo el token: 401 Unauthorized. XErr=Some(2148916234); m. " + general},
      {FakeIdentityServices::kXstsPath, 401, R"({"XErr":2148916235})",
       "XSTS rechazo el token: 401 Unauthorized. XErr=Some(2148916235); sin mensaje. Xbox Live no esta disponible "
       "para la region de la cuenta."},
      {FakeIdentityServices::kXstsPath, 401, R"({"XErr":2148916236})",
       "XSTS rechazo el token: 401 Unauthorized. XErr=Some(2148916236); sin mensaje. La cuenta requiere control "
       "parental o aprobacion familiar."},
      {FakeIdentityServices::kXstsPath, 401, R"({"XErr":2148916237})",
       "XSTS rechazo el token: 401 Unauthorized. XErr=Some(2148916237); sin mensaje. La cuenta requiere control "
       "parental o aprobacion familiar."},
      {FakeIdentityServices::kXstsPath, 401, R"({"XErr":2148916238})",
       "XSTS rechazo el token: 401 Unauthorized. XErr=Some(2148916238); sin mensaje. La cuenta es infantil y no "
       "puede continuar sin configuracion familiar."},
      {FakeIdentityServices::kUserAuthPath, 599, "", "Xbox Live rechazo el token: 599 <unknown status code>. "
                                                     "Xbox no devolvio detalle del error."},
      {FakeIdentityServices::kXstsPath, 200, R"({"Token":"t","DisplayClaims":{"xui":[]}})", "Xbox no devolvio user hash"},
      {FakeIdentityServices::kUserAuthPath, 200, R"({"Token":"t"})", "error decoding response body"},
  };
  w.sign_in_with("rt-0");
  for (const auto& c : cases) {
    // Each case runs a fresh refresh, so the token that counts as new is whatever the fake holds
    // at that moment.
    const std::string before = w.services.current_refresh_token();
    // Replies not queued fall back to the fake's normal answers, so the chain gets through the
    // token step and fails at the scripted path.
    w.services.server().enqueue("POST", c.path, ScriptedResponse{.status = c.status, .body = c.body});
    auto result = refresh_minecraft_session("client");
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.text);
    // The new refresh token was stored before the Xbox step and stays; nothing else was written.
    EXPECT_NE(w.services.current_refresh_token(), before);
    EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), w.services.current_refresh_token());
    EXPECT_FALSE(w.secret(platform::kMinecraftSessionAccount).has_value()) << c.text;
    EXPECT_FALSE(w.auth_profile_file().has_value()) << c.text;
  }
}

// Two 503 replies, then the fake's normal answer: the login is asked three times and succeeds.
TEST_F(SignInChain, LoginIsAskedAgainWhileTheServicesAnswer503) {
  w.sign_in_with("rt-0");
  const std::string unavailable = R"({"path":"/authentication/login_with_xbox","errorMessage":"busy"})";
  w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = 503, .body = unavailable});
  w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = 503, .body = unavailable});
  auto ok = refresh_minecraft_session("client");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->access_token, w.services.last_game_token());
  // The wait doubles after each unavailable answer: 700, then 1400.
  EXPECT_EQ(w.sleeper.waits(), (std::vector<runtime::Duration>{runtime::Duration(700), runtime::Duration(1400)}));
  EXPECT_EQ(w.status_messages(), (std::vector<std::string>{"autenticando Xbox Live", "autorizando XSTS",
                                                           "autenticando Minecraft Services",
                                                           "Minecraft Services temporalmente no disponible; reintentando",
                                                           "Minecraft Services temporalmente no disponible; reintentando",
                                                           "perfil cargado"}));
}

// Only the last reply's body shows in the text, its error and errorMessage joined by ": ". A 429
// or 500 is tried once with no wait, and no case ever reaches the profile request.
TEST_F(SignInChain, LoginGivesUpAfterThreeUnavailableAnswersAndNeverRetries429) {
  struct Case {
    std::vector<int> statuses;
    std::size_t hits;
    std::vector<runtime::Duration> waits;
    std::string text;
  };
  const Case cases[] = {
      {{503, 503, 503}, 3, {runtime::Duration(700), runtime::Duration(1400)},
       "Minecraft Services rechazo XSTS: 503 Service Unavailable. third: try later"},
      {{429}, 1, {}, "Minecraft Services rechazo XSTS: 429 Too Many Requests. third: try later"},
      {{500}, 1, {}, "Minecraft Services rechazo XSTS: 500 Internal Server Error. third: try later"},
  };
  w.sign_in_with("rt-0");
  for (const auto& c : cases) {
    // Each case gets its own sleeper through a scoped context, so waits from earlier cases don't
    // mix into c.waits.
    runtime::RecordingSleeper sleeper;
    runtime::ScopedContext context(runtime::Context{{}, &sleeper});
    // Clearing the log makes hit_count count only this case's requests.
    w.services.server().clear_requests();
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      const bool last = i + 1 == c.statuses.size();
      w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath,
                                  ScriptedResponse{.status = c.statuses[i],
                                                   .body = last ? R"({"error":"third","errorMessage":"try later"})"
                                                                : R"({"error":"early"})"});
    }
    auto result = refresh_minecraft_session("client");
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(w.services.server().hit_count("POST", FakeIdentityServices::kLoginPath), c.hits) << c.text;
    EXPECT_EQ(sleeper.waits(), c.waits) << c.text;
    EXPECT_EQ(w.services.server().hit_count("GET", FakeIdentityServices::kProfilePath), 0u);
  }
}

TEST_F(SignInChain, PassingFailuresOfTheChainAnswerTheCachedProfile) {
  w.sign_in_with("rt-0");
  std::vector<std::pair<std::string, std::string>> chat_calls;
  ScopedChatSessionStarter starter([&](const std::string& id, const std::string& url) { chat_calls.emplace_back(id, url); });

  auto first = refresh_auth("client", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  const MinecraftProfile cached = *first->profile;
  // The account changes on the services' side; a passing failure must still answer the cached profile.
  w.services.set_profile_body(R"({"id":"other","name":"Other"})");

  struct Case {
    std::vector<int> login_statuses;
    bool falls_back;
  };
  // 429 and three 503s count as passing failures and fall back to the cache; 500 and 401 do not.
  const Case cases[] = {{{429}, true}, {{503, 503, 503}, true}, {{500}, false}, {{401}, false}};
  for (const auto& c : cases) {
    for (int status : c.login_statuses) {
      w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = status});
    }
    chat_calls.clear();
    // The arguments carry spaces to show the chat session is asked for with them untrimmed.
    auto state = refresh_auth(" client ", std::string(" https://backend.example "));
    if (c.falls_back) {
      ASSERT_TRUE(state.ok()) << state.error();
      EXPECT_EQ(state->message, "Perfil cargado desde cache");
      EXPECT_EQ(state->status, AuthStatus::profile_loaded);
      EXPECT_EQ(state->profile, cached);
      // The chat session is asked for with the arguments as received.
      EXPECT_EQ(chat_calls, (std::vector<std::pair<std::string, std::string>>{{" client ", " https://backend.example "}}));
    } else {
      ASSERT_FALSE(state.ok());
      EXPECT_TRUE(starts_with(state.error(), "Minecraft Services rechazo XSTS: ")) << state.error();
      EXPECT_TRUE(chat_calls.empty());
    }
  }

  // Without a cached profile a passing failure is answered as it is.
  std::filesystem::remove(w.home.config_dir() / "auth_profile.json");
  w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = 429, .body = ""});
  auto uncached = refresh_auth("client", std::nullopt);
  // With an empty body the text ends with the "no detail" sentence in place of the reply's error.
  EXPECT_EQ(uncached.error(),
            "Minecraft Services rechazo XSTS: 429 Too Many Requests. Minecraft Services no devolvio detalle del error.");

  // A blank back-end URL starts no chat session.
  chat_calls.clear();
  // No address, an empty one and one of only blanks all count as blank.
  for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>(" \t")}) {
    EXPECT_TRUE(refresh_auth("client", url).ok());
  }
  EXPECT_TRUE(chat_calls.empty());
}

// Once the token step fails, the chain stops before Xbox and the stored refresh token stays; even
// with a cached profile present the failure is returned as is.
TEST_F(SignInChain, RefusedGrantKeepsTheStoredTokenAndHasNoFallback) {
  w.sign_in_with("rt-0");
  ASSERT_TRUE(refresh_auth("client", std::nullopt).ok());  // leaves a cached profile behind
  const std::string stored = w.secret(platform::kMinecraftRefreshTokenAccount).value();
  w.services.server().clear_requests();

  w.services.server().enqueue("POST", FakeIdentityServices::kTokenPath,
                              ScriptedResponse{.status = 400,
                                               .body = R"({"error":"invalid_grant","error_description":"AADSTS70000:\n   expired"})"});
  // The description's newline and indent collapse into a single space.
  EXPECT_EQ(refresh_auth("client", std::nullopt).error(), "Microsoft refresh fallo: 400 Bad Request. invalid_grant: AADSTS70000: expired");
  w.services.server().enqueue("POST", FakeIdentityServices::kTokenPath,
                              ScriptedResponse{.status = 503, .body = "down\xff now", .content_type = "text/plain"});
  // Not JSON, and not UTF-8 either: the text carries a replacement character in place of the bad byte.
  EXPECT_EQ(refresh_auth("client", std::nullopt).error(), "Microsoft refresh fallo: 503 Service Unavailable. down\uFFFD now");
  // Even a 200 reply fails when its body does not decode into a token reply.
  w.services.server().enqueue("POST", FakeIdentityServices::kTokenPath,
                              ScriptedResponse{.status = 200, .body = R"({"access_token":"a","expires_in":3600.0})"});
  EXPECT_EQ(refresh_minecraft_session("client").error(), "error decoding response body");

  // All three failures left the stored token untouched, and none reached the Xbox user auth step.
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), stored);
  EXPECT_EQ(w.services.server().hit_count("POST", FakeIdentityServices::kUserAuthPath), 0u);
}

// Two refreshes without rotation both keep the token that was first stored.
TEST_F(SignInChain, ReplyWithoutNewRefreshTokenKeepsTheStoredOne) {
  w.sign_in_with("rt-keep");
  w.services.set_rotate_refresh_tokens(false);
  ASSERT_TRUE(refresh_minecraft_session("client").ok());
  ASSERT_TRUE(refresh_minecraft_session("client").ok());
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), "rt-keep");
}

// A token that was never stored and an empty stored token give different texts, and neither sends
// a request.
TEST_F(SignInChain, MissingOrEmptyRefreshTokenSendsNothing) {
  EXPECT_EQ(refresh_minecraft_session("client").error(), "no se encontro una credencial guardada");
  EXPECT_EQ(refresh_auth("client", std::nullopt).error(), "no se encontro una credencial guardada");
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "").has_value());
  // The empty secret is recorded under its account as "chunks:0".
  EXPECT_EQ(w.store->value(std::string(platform::kCredentialService), "minecraft-refresh-token"), "chunks:0");
  EXPECT_EQ(refresh_minecraft_session("client").error(), "refresh token no disponible");
  EXPECT_EQ(refresh_auth("client", std::nullopt).error(), "refresh token no disponible");
  // A blank client id is refused even with no usable refresh token.
  EXPECT_EQ(refresh_auth(" \t", std::nullopt).error(), "configura tu Microsoft client id en Settings");
  EXPECT_TRUE(w.services.server().requests().empty());
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), "");
}

TEST_F(SignInChain, FailedStoresEndTheRenewal) {
  w.sign_in_with("rt-0");
  // The store refuses the new refresh token: nothing further is sent.
  w.store->fail_write_after(0, "almacen bloqueado");
  EXPECT_EQ(refresh_minecraft_session("client").error(), "almacen bloqueado");
  EXPECT_EQ(w.services.server().hit_count("POST", FakeIdentityServices::kUserAuthPath), 0u);

  // The log cannot be written: "token renovado" fails the command after the new token was stored.
  w.services.set_refresh_token(w.secret(platform::kMinecraftRefreshTokenAccount).value_or(""));
  std::filesystem::create_directories(w.home.data_dir());
  std::filesystem::remove_all(w.home.logs_dir());
  { std::ofstream blocker(w.home.logs_dir()); }
  auto blocked = refresh_auth("client", std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_FALSE(blocked.error().empty());
  // The new token was stored before the log write failed, and the Xbox step was never reached.
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), w.services.current_refresh_token());
  EXPECT_EQ(w.services.server().hit_count("POST", FakeIdentityServices::kUserAuthPath), 0u);
}

TEST_F(SignInChain, TransportFailuresAndInsecureAddresses) {
  w.sign_in_with("rt-0");
  Endpoints insecure = w.services.endpoints();
  insecure.xbox_user_auth = "http://xbox.example";
  {
    ScopedEndpoints scope(insecure);
    auto result = refresh_minecraft_session("client");
    // A plain-http address is refused with the full request address in the text.
    EXPECT_EQ(result.error(), insecure_url_text("http://xbox.example/user/authenticate"));
  }
  Endpoints closed = w.services.endpoints();
  // A reserved port nobody listens on turns the token request into a transport failure.
  const ::quillon::testing::ReservedLoopbackPort nothing_listens;
  const int port = nothing_listens.port();
  closed.microsoft_login = "http://127.0.0.1:" + std::to_string(port);
  ScopedEndpoints scope(closed);
  auto result = refresh_minecraft_session("client");
  EXPECT_TRUE(starts_with(result.error(), "error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                                              "/consumers/oauth2/v2.0/token)"))
      << result.error();
}

TEST(SignInChainTls, TheChainRunsOverHttps) {
  // The same fake services served over TLS, trusted through the test CA.
  test::SignInWorld w(testing::FakeHttpServer::Tls::On);
  ASSERT_TRUE(starts_with(w.services.server().base_url(), "https://"));
  w.sign_in_with("rt-tls");
  auto session = refresh_minecraft_session("client");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->access_token, w.services.last_game_token());
  // Without the test CA the same chain is refused at the TLS step.
  ScopedAuthHttpSettings untrusted(AuthHttpSettings{"", false});
  auto refused = refresh_minecraft_session("client");
  EXPECT_TRUE(starts_with(refused.error(), "error sending request for url (https://127.0.0.1:")) << refused.error();
}

}  // namespace
}  // namespace quillon::auth::chain_test
