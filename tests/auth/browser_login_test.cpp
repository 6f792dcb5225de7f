/*
 * Tests the browser sign-in to Microsoft. The small checks cover the random strings used for state
 * and verifier, the PKCE challenge and the authorize address. The rest run login_microsoft end to
 * end against a fake authorize service and fake identity services. The BrowserSignIn fixture
 * points the Microsoft login endpoint at the fake service, installs redirect listener settings and
 * records every chat session request. Each test hands login_microsoft an opener callback, either a
 * ScriptedBrowser that walks the authorize flow or a plain lambda. It then checks the returned
 * state, the requests sent, what stayed in the credential store and the page the browser ended on.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "auth/browser_login.h"
#include "auth/callback_page.h"
#include "auth/redirect_listener.h"
#include "auth/refresh_command.h"
#include "auth/session_cache.h"
#include "authorize_fake.h"
#include "loopback_client.h"
#include "platform/credentials.h"
#include "sign_in_world.h"
#include "test_support.h"

namespace quillon::auth::browser_login_test {
namespace {

using namespace std::chrono_literals;
using quillon::testing::FakeIdentityServices;
using quillon::testing::ScriptedResponse;
using test::alphanumeric;

TEST(BrowserFlow, RandomStringsAndChallenge) {
  // Length 0 checks that an empty request gives an empty string; 500 goes past the 96 characters
  // later used for verifiers.
  for (std::size_t length : {0u, 1u, 48u, 96u, 500u}) {
    const std::string text = random_alphanumeric_string(length);
    EXPECT_EQ(text.size(), length);
    EXPECT_TRUE(alphanumeric(text)) << text;
  }
  // Every letter of the alphabet turns up, and two draws differ.
  const std::string many = random_alphanumeric_string(20000);
  // With 20000 draws over 62 symbols, the chance of missing any one symbol is negligible, so this
  // shows every alphanumeric character is reachable.
  for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")) {
    EXPECT_NE(many.find(c), std::string::npos) << c;
  }
  // Two equal 48-character draws would mean the generator repeats itself.
  EXPECT_NE(random_alphanumeric_string(48), random_alphanumeric_string(48));

  // The S256 example of RFC 7636.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The challenge is a 32-byte SHA-256 digest in unpadded base64url, and 32 bytes take 43
  // characters (256 bits / 6, rounded up), whatever the verifier's length.
  EXPECT_EQ(pkce_challenge(random_alphanumeric_string(96)).size(), 43u);
}

TEST(BrowserFlow, AuthorizeAddress) {
  Endpoints endpoints = current_endpoints();
  endpoints.microsoft_login = "https://login.example";
  ScopedEndpoints scoped(endpoints);
  // The client id is percent-encoded byte by byte in UTF-8: space becomes %20, slash %2F and é its
  // two bytes %C3%A9. The challenge "abc-_" passes unchanged because - and _ are unreserved. No
  // listener settings are scoped in this test, and the expected redirect_uri names port 8114.
  EXPECT_EQ(microsoft_authorize_url("id 1/é", "abc-_", "St4te"),
            "https://login.example/consumers/oauth2/v2.0/authorize?response_type=code&client_id=id%201%2F%C3%A9"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8114%2Fredirect&scope=XboxLive.signin%20offline_access"
            "&code_challenge=abc-_&code_challenge_method=S256&state=St4te&prompt=select_account");
}

// Members are built in declaration order, not initialiser-list order. So w exists before idp is
// built from w.services, and both exist before endpoints calls with_idp().
class BrowserSignIn : public ::testing::Test {
 protected:
  BrowserSignIn()
      : idp(w.services),
        endpoints(with_idp()),
        starter([this](const std::string& client_id, const std::string& backend) {
          // Keeps the exact, untrimmed arguments so tests can compare what the chat session was
          // asked for.
          chat_sessions.push_back({client_id, backend});
        }) {}

  Endpoints with_idp() {
    Endpoints e = w.services.endpoints();
    e.microsoft_login = idp.base_url();
    return e;
  }

  // An empty optional here means nothing is stored under the account; tests use this to show a
  // credential was removed.
  std::optional<std::string> credential(std::string_view account) const {
    return platform::read_credential(account).value;
  }

  test::SignInWorld w;
  test::FakeAuthorizeService idp;
  ScopedEndpoints endpoints;
  // Port 0 leaves the port open to choice. That is why the end-to-end test reads the real port
  // back out of the opened address.
  ScopedRedirectListenerSettings listener_settings{RedirectListenerSettings{0, 20s, 5s}};
  std::vector<std::pair<std::string, std::string>> chat_sessions;
  ScopedChatSessionStarter starter;
};

TEST_F(BrowserSignIn, ScriptedBrowserSignsInEndToEnd) {
  // A launcher session is stored first so the test can show a successful sign-in removes it.
  ASSERT_FALSE(platform::store_launcher_session_token("old-launcher-session").has_value());
  test::ScriptedBrowser browser;

  // Both arguments carry surrounding spaces. The authorize address shows the id trimmed, while the
  // chat session receives them untouched.
  auto state = login_microsoft(" client-1 ", std::optional<std::string>(" https://community.example "),
                               browser.opener());
  // Waits for the scripted browser to finish, so its recorded pages and addresses are complete
  // before they are checked.
  browser.join();
  ASSERT_TRUE(state.ok()) << state.error();

  EXPECT_EQ(state->status, AuthStatus::profile_loaded);
  EXPECT_EQ(state->message, "Perfil cargado");
  ASSERT_TRUE(state->profile.has_value());
  EXPECT_EQ(state->profile->id, FakeIdentityServices::kProfileId);
  EXPECT_EQ(state->profile->name, FakeIdentityServices::kProfileName);

  // The browser landed on the received page.
  EXPECT_EQ(browser.final_status(), 200);
  EXPECT_EQ(browser.final_body(), render_callback_page(CallbackProvider::microsoft, true));

  // The authorize address: this client, the listener's redirect, a 48-letter state that came back.
  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string opened = browser.opened()[0];
  const std::string prefix = idp.base_url() +
                             "/consumers/oauth2/v2.0/authorize?response_type=code&client_id=client-1"
                             "&redirect_uri=http%3A%2F%2F127.0.0.1%3A";
  // rfind with position 0 returns 0 only when opened begins with prefix.
  EXPECT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  // Adding 7 skips "&state="; the next 48 characters are the state. The next check proves only
  // "&prompt=select_account" follows, so the state is exactly 48 long.
  const std::string sent_state = opened.substr(opened.find("&state=") + 7, 48);
  EXPECT_TRUE(alphanumeric(sent_state));
  EXPECT_EQ(opened.substr(opened.find("&state=") + 7), sent_state + "&prompt=select_account");
  // The redirect the browser followed carries the same state back.
  EXPECT_NE(browser.redirected_to().find("&state=" + sent_state), std::string::npos);

  // The code grant, its fields in order, with the 96-letter verifier of the challenge.
  std::vector<quillon::testing::RecordedRequest> grants;
  for (const auto& r : idp.server().requests()) {
    if (r.method == "POST") grants.push_back(r);
  }
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(idp.accepted_grants(), 1u);
  // The port sits between the prefix, which ends in the encoded colon %3A, and %2Fredirect. For
  // example, "...127.0.0.1%3A41233%2Fredirect" yields "41233".
  const std::string port = opened.substr(prefix.size(), opened.find("%2Fredirect") - prefix.size());
  // The grant is form-encoded, so the space in the scope becomes + here, where the authorize
  // address used %20.
  const std::string body_prefix = "client_id=client-1&scope=XboxLive.signin+offline_access&code=M.C5_code-1"
                                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                  port + "%2Fredirect&grant_type=authorization_code&code_verifier=";
  ASSERT_EQ(grants[0].body.rfind(body_prefix, 0), 0u) << grants[0].body;
  // The verifier is everything after the prefix, so a length of 96 also proves no field follows
  // it.
  const std::string verifier = grants[0].body.substr(body_prefix.size());
  EXPECT_EQ(verifier.size(), 96u);
  EXPECT_TRUE(alphanumeric(verifier));
  EXPECT_EQ(grants[0].header("content-type"), "application/x-www-form-urlencoded");

  // What stays: the refresh token of the grant, the session and profile; the old launcher session is gone.
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), w.services.current_refresh_token());
  EXPECT_EQ(w.auth_profile_file(), serialize_minecraft_profile_pretty(*state->profile));
  auto session = parse_cached_session(w.secret(platform::kMinecraftSessionAccount).value_or(""));
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->access_token, w.services.last_game_token());
  EXPECT_FALSE(credential(platform::kLauncherSessionTokenAccount).has_value());
  // The chat session gets the arguments as they came.
  EXPECT_EQ(chat_sessions, (std::vector<std::pair<std::string, std::string>>{
                               {" client-1 ", " https://community.example "}}));

  // The messages come in chain order, starting with the two browser steps before the same steps
  // the refresh chain reports.
  EXPECT_EQ(w.status_messages(),
            (std::vector<std::string>{"iniciando login", "esperando redirect", "token renovado",
                                      "autenticando Xbox Live", "autorizando XSTS", "autenticando Minecraft Services",
                                      "perfil cargado"}));

  // The listener is gone: the redirect address no longer answers.
  EXPECT_EQ(test::send_raw(static_cast<std::uint16_t>(std::stoi(port)), test::get_request("/redirect?code=x")),
            "<connect failed>");
}

// Each case seeds a refresh token, a launcher session and another player's profile before failing.
// After the failure all three must be unchanged and no chat session may have started.
TEST_F(BrowserSignIn, FailuresStoreNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    bool cancelled_page = false;  // the browser shows the cancelled page, else the received one
  } cases[] = {
      {"player refuses", [&] { idp.set_player_refuses(true); }, "Microsoft login cancelado: access_denied", true},
      {"grant refused",
       [&] {
         idp.server().enqueue("POST", test::FakeAuthorizeService::kTokenPath,
                              ScriptedResponse{.status = 400,
                                               .body = R"({"error":"invalid_grant","error_description":"two)"
                                                       R"(\n  words"})"});
       },
       "Microsoft token exchange fallo: 400 Bad Request. invalid_grant: two words"},
      {"grant reply not a token reply",
       [&] {
         idp.server().enqueue("POST", test::FakeAuthorizeService::kTokenPath, ScriptedResponse{.body = "[]"});
       },
       "error decoding response body"},
      // A passing failure of the chain: the account behind the new tokens is unknown, so the cached
      // profile of the last sign-in (here another player) does not answer for it.
      {"services unavailable",
       [&] {
         // Three 503 replies from login exhaust its retries, so the chain fails after the token
         // grant has already succeeded.
         for (int i = 0; i < 3; ++i) {
           w.services.server().enqueue("POST", FakeIdentityServices::kLoginPath, ScriptedResponse{.status = 503});
         }
       },
       ""},
  };
  const MinecraftProfile other{"11111111111111111111111111111111", "Other_Player", "microsoft", std::nullopt,
                               std::nullopt, std::nullopt};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the refusal set by the first case, so later cases get past the authorize step.
    idp.set_player_refuses(false);
    ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "rt-before").has_value());
    ASSERT_FALSE(platform::store_launcher_session_token("launcher-before").has_value());
    ASSERT_FALSE(write_auth_profile(other).has_value());
    // Arranged after the seeding so the scripted failure applies to this case's sign-in.
    c.arrange();

    test::ScriptedBrowser browser;
    auto state = login_microsoft("client-1", std::nullopt, browser.opener());
    browser.join();
    ASSERT_FALSE(state.ok());
    // An empty expected error means only the 503 status is matched, since the rest of the text is
    // not fixed by the case.
    if (!c.error.empty()) {
      EXPECT_EQ(state.error(), c.error);
    } else {
      EXPECT_NE(state.error().find("503"), std::string::npos) << state.error();
    }
    EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), "rt-before");
    EXPECT_EQ(credential(platform::kLauncherSessionTokenAccount), "launcher-before");
    EXPECT_EQ(w.auth_profile_file(), serialize_minecraft_profile_pretty(other));
    EXPECT_TRUE(chat_sessions.empty());
    // Only the refusal lands on the cancelled page. In the other cases the redirect brought a
    // code, so the browser saw the received page even though the sign-in failed later.
    EXPECT_EQ(browser.final_body(), render_callback_page(CallbackProvider::microsoft, !c.cancelled_page));
  }
}

TEST_F(BrowserSignIn, RefusedBeforeTheBrowserOpens) {
  std::vector<std::string> opened;
  auto record = [&](const std::string& url) -> std::optional<std::string> {
    opened.push_back(url);
    return std::nullopt;
  };
  // A client id of only blanks is refused before any status message is written or any browser is
  // asked to open.
  EXPECT_EQ(login_microsoft(" \t ", std::nullopt, record).error(), "configura tu Microsoft client id en Settings");
  EXPECT_TRUE(w.status_messages().empty());

  // The port is held by something else: the bind fails and no browser opens.
  const test::ReservedLoopbackPort reserved;
  const std::uint16_t port = reserved.port();
  // A second socket holds the reserved port, so the listener's bind has to fail.
  const int other = test::occupy_loopback_port(port);
  ASSERT_GE(other, 0);
  {
    // The inner scope ends these settings before the same port is installed again below.
    ScopedRedirectListenerSettings fixed{RedirectListenerSettings{port, 20s, 5s}};
    EXPECT_EQ(login_microsoft("client-1", std::nullopt, record).error(),
              "no se pudo abrir 127.0.0.1:" + std::to_string(port) + ": Address already in use (os error 98)");
  }
  ::close(other);
  EXPECT_TRUE(opened.empty());

  // The browser cannot be opened: its text, and the port is given back at once.
  ScopedRedirectListenerSettings fixed{RedirectListenerSettings{port, 20s, 5s}};
  auto refuse = [](const std::string&) -> std::optional<std::string> { return "no hay navegador"; };
  EXPECT_EQ(login_microsoft("client-1", std::nullopt, refuse).error(), "no hay navegador");
  // Binding right after the refused open succeeds, showing the listener gave the port back.
  auto again = bind_microsoft_redirect_listener();
  EXPECT_TRUE(again.ok()) << again.error();
}

// The first sign-in runs on another thread and its tab is never followed. The promise makes the
// test wait until that listener is up and its address opened, then a second sign-in takes the same
// fixed port.
TEST_F(BrowserSignIn, AnAbandonedSignInDoesNotBlockTheNextOne) {
  const test::ReservedLoopbackPort reserved;
  ScopedRedirectListenerSettings fixed{RedirectListenerSettings{reserved.port(), 20s, 5s}};
  std::promise<void> opened;
  auto abandon = [&](const std::string&) -> std::optional<std::string> {
    opened.set_value();  // the player closes this tab
    return std::nullopt;
  };
  auto first = std::async(std::launch::async, [&] { return login_microsoft("client-1", std::nullopt, abandon); });
  opened.get_future().wait();

  test::ScriptedBrowser browser;
  auto second = login_microsoft("client-1", std::nullopt, browser.opener());
  browser.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->status, AuthStatus::profile_loaded);
  // The first sign-in ends with the replaced text instead of waiting out its time limit.
  EXPECT_EQ(first.get().error(), kRedirectReplacedText);
}

TEST_F(BrowserSignIn, AGrantWithoutRefreshTokenKeepsTheStoredOne) {
  // Without rotation the grant reply carries no refresh token, so the stored "rt-kept" must
  // survive.
  w.services.set_rotate_refresh_tokens(false);
  ASSERT_FALSE(platform::write_secret(platform::kMinecraftRefreshTokenAccount, "rt-kept").has_value());
  test::ScriptedBrowser browser;
  auto state = login_microsoft("client-1", std::optional<std::string>("  "), browser.opener());
  browser.join();
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(w.secret(platform::kMinecraftRefreshTokenAccount), "rt-kept");
  EXPECT_TRUE(chat_sessions.empty());  // a blank back-end address starts no chat session
}

}  // namespace
}  // namespace quillon::auth::browser_login_test
