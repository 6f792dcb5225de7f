/*
 * Checks how social sessions are made, checked and used: backend URL normalisation, stored token
 * reading, reading social answers, validating through /v1/social/me, and creating sessions on
 * /v1/auth/microsoft/session. SocialFixture supplies the fake server, an in-memory secret store, a
 * clock, and a renewal counter that the tests read and advance. Several tests run
 * ensure_chat_session on the task pool to check that concurrent callers share one creation and
 * that a discarded task frees the creation lock. The last group moves the community API host
 * elsewhere through ScopedEndpoints and checks that no operation sends a credential or renews a
 * token for that back-end.
 */
#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/wait.h"
#include "common/endpoints.h"
#include "net/http_client.h"
#include "net/session.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "social/social.h"
#include "social_fixture.h"

namespace quillon::social::session_test {
namespace {

using testing::ScriptedResponse;

// The session creation path that the fixture's answer_creation answers and the tests count hits
// on.
constexpr std::string_view kCreatePath = "/v1/auth/microsoft/session";

struct UrlCase {
  const char* name;
  std::string input;
  std::optional<std::string> normalised;  // nothing: refused
};

class NormalizeBackendUrl : public ::testing::TestWithParam<UrlCase> {};

// ASSERT_TRUE stops the case before value() is read on a failed result.
TEST_P(NormalizeBackendUrl, GivesTheTrimmedTextOrRefuses) {
  auto result = normalize_backend_url(GetParam().input);
  if (GetParam().normalised) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), *GetParam().normalised);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "URL del backend invalida");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeBackendUrl,
    ::testing::Values(UrlCase{"ftp", "ftp://127.0.0.1/x", std::nullopt},
                      UrlCase{"bare_host", "backend.example.test", std::nullopt},
                      UrlCase{"blank", "   ", std::nullopt},
                      UrlCase{"plain_http_elsewhere", "http://example.test", std::nullopt},
                      UrlCase{"https_keeps_case_and_path", " HTTPS://Example.test/api/// ", "HTTPS://Example.test/api"},
                      UrlCase{"loopback_http", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, PlainHttpBackendIsRefusedBeforeTheStoreIsRead) {
  std::atomic<int> store_operations{0};
  // The fault hook counts each store operation so the test can prove the store was never touched.
  store->set_fault([&](auto, const std::string&, const std::string&) -> std::optional<std::string> {
    ++store_operations;
    return std::nullopt;
  });
  // value_or("ok") turns success into a comparable text, since the result holds only an error.
  EXPECT_EQ(ensure_chat_session("client", "http://example.test").value_or("ok"), "URL del backend invalida");
  auto sent = send_social_request("http://example.test", "microsoft", "client", "GET", "/v1/social/me", nullptr);
  EXPECT_EQ(sent.error(), "URL del backend invalida");
  // The URL check runs before any store access in both calls.
  EXPECT_EQ(store_operations.load(), 0);
}

TEST(SocialHelpers, TransientErrorsAndStoredTokens) {
  // Transient errors are spotted from the reason text or from an "(HTTP 503 ...)" suffix; a plain
  // 404 is not transient.
  EXPECT_TRUE(is_transient_error("Too Many Requests"));
  EXPECT_TRUE(is_transient_error("x (HTTP 503 Service Unavailable)"));
  EXPECT_FALSE(is_transient_error("404 Not Found"));

  auto store = std::make_shared<platform::MemorySecretBackend>();
  // The scoped backend replaces the secret store only until this test ends.
  platform::ScopedSecretBackend scoped{store};
  EXPECT_EQ(read_chat_session_token(true).error(),
            "No hay una sesión del chat disponible. Vuelve a iniciar sesión con tu cuenta");
  store->put(std::string(platform::kCredentialService), "launcher-session-token", "  \t");
  // A token of only blanks counts as missing.
  EXPECT_FALSE(read_chat_session_token(true).ok());
  store->put(std::string(platform::kCredentialService), "launcher-session-token", " tok ");
  // A non-blank token is returned untrimmed.
  EXPECT_EQ(read_chat_session_token(true).value(), " tok ");
  store->put(std::string(platform::kCredentialService), "discord-community-session", "d");
  // false reads the discord session entry instead of the launcher one.
  EXPECT_EQ(read_chat_session_token(false).value(), "d");
}

struct ResponseCase {
  const char* name;
  int status;
  std::string body;
  std::string expected;  // the value written, or the failure text prefixed with "!"
};

class ReadSocialResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ReadSocialResponse, ValueOrText) {
  net::Response response;
  response.status = GetParam().status;
  response.body = GetParam().body;
  auto read = read_social_response(response);
  // Failures are written with a leading "!", so a single string compares both outcomes.
  std::string got = read.ok() ? read.value().dump() : "!" + read.error();
  // "!*" accepts any failure with a non-empty text.
  if (GetParam().expected == "!*") {
    EXPECT_FALSE(read.ok());
    EXPECT_GT(read.error().size(), 0u);
  } else {
    EXPECT_EQ(got, GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSocialResponse,
    ::testing::Values(
        ResponseCase{"no_content_with_body", 204, "{\"a\":1}", "null"},
        ResponseCase{"empty_success", 200, " \n", "null"},
        ResponseCase{"sorted_compact", 200, "{ \"b\": 1, \"a\": [true] }", "{\"a\":[true],\"b\":1}"},
        ResponseCase{"not_json", 200, "<html>", "!*"},
        ResponseCase{"error_member", 404, "{\"error\":\"no existe\"}", "!no existe (HTTP 404 Not Found)"},
        ResponseCase{"unknown_status", 599, "", "!backend rechazo la solicitud social: 599 <unknown status code> (HTTP 599 <unknown status code>)"},
        ResponseCase{"error_not_string", 429, "{\"error\":5}",
                     "!backend rechazo la solicitud social: 429 Too Many Requests (HTTP 429 Too Many Requests)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, SocialMeWithoutTokenSendsNothing) {
  auto valid = fetch_social_me(server.base_url());
  // With no stored token the result is ok and false, and no request is sent.
  ASSERT_TRUE(valid.ok());
  EXPECT_FALSE(valid.value());
  EXPECT_TRUE(server.requests().empty());
}

struct MeCase {
  const char* name;
  ScriptedResponse answer;
  std::string expected;  // "valid", "invalid" (token removed) or a failure text
};

class SocialMe : public SocialFixture, public ::testing::WithParamInterface<MeCase> {};

TEST_P(SocialMe, ValidatesTheStoredSession) {
  put_session("launcher-tok");
  server.on("GET", "/v1/social/me", GetParam().answer);
  auto valid = fetch_social_me(server.base_url());
  // The three outcomes are folded into one text: "valid", "invalid" or the failure text.
  std::string got = !valid.ok() ? valid.error() : (valid.value() ? "valid" : "invalid");
  EXPECT_EQ(got, GetParam().expected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer launcher-tok");
  // An invalid answer removes the stored token; a failure keeps it.
  if (GetParam().expected == "invalid") {
    EXPECT_FALSE(stored_session().has_value());
  } else {
    EXPECT_EQ(stored_session(), "launcher-tok");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocialMe,
    ::testing::Values(
        MeCase{"microsoft", ScriptedResponse{.body = R"({"user":{"provider":"microsoft","id":1}})"}, "valid"},
        MeCase{"discord_provider", ScriptedResponse{.body = R"({"user":{"provider":"discord"}})"}, "invalid"},
        MeCase{"rejected_401", ScriptedResponse{.status = 401}, "invalid"},
        MeCase{"forbidden_403", ScriptedResponse{.status = 403}, "invalid"},
        MeCase{"server_error",
               ScriptedResponse{.status = 500},
               "servicio social no disponible temporalmente: 500 Internal Server Error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, CreationRenewsAgainAfterOne401) {
  // The first creation attempt gets 401; the queued answer is used once.
  server.enqueue("POST", std::string(kCreatePath), ScriptedResponse{.status = 401});
  answer_creation("new-session");
  EXPECT_EQ(ensure_chat_session("client", server.base_url() + "/"), std::nullopt);
  // A 401 on creation leads to one more renewal and a second attempt, which succeeds.
  EXPECT_EQ(renewals.load(), 2);
  EXPECT_EQ(stored_session(), "new-session");
  auto posts = server.requests();
  // Only two requests, both creations, so no /me check happens when nothing is stored.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"minecraft_access_token":"mc-1"})");
  // Each renewal gives a new access token, and the second post carries it.
  EXPECT_EQ(posts[1].body, R"({"minecraft_access_token":"mc-2"})");
  EXPECT_EQ(posts[1].header("content-type"), "application/json");
  // Creation carries no authorization header; the token travels only in the body.
  EXPECT_EQ(posts[1].header("authorization"), "");
}

struct CreationCase {
  const char* name;
  ScriptedResponse answer;
  std::string expected;
};

class CreationFailure : public SocialFixture, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationFailure, GivesTheText) {
  server.on("POST", std::string(kCreatePath), GetParam().answer);
  EXPECT_EQ(ensure_chat_session("client", server.base_url()).value_or("ok"), GetParam().expected);
  EXPECT_FALSE(stored_session().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreationFailure,
    ::testing::Values(
        CreationCase{"twice_401", ScriptedResponse{.status = 401},
                     "No se pudo validar tu sesión de Minecraft para el chat. Vuelve a iniciar sesión con Microsoft."},
        CreationCase{"blank_session", ScriptedResponse{.body = R"({"session":"  "})"},
                     "el backend no devolvio una sesion Quillon Launcher"},
        CreationCase{"empty_body", ScriptedResponse{.body = ""}, "el backend no devolvio una sesion Quillon Launcher"},
        CreationCase{"refused", ScriptedResponse{.status = 400, .body = R"({"error":"token raro"})"},
                     "token raro (HTTP 400 Bad Request)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, FailedRenewalIsExplained) {
  // The fixture's renewal fails with this detail, which is appended to the explanation.
  renew_failure = "sin refresh";
  EXPECT_EQ(ensure_chat_session("client", server.base_url()).value_or("ok"),
            "No se pudo renovar tu sesión de Microsoft para el chat. Vuelve a iniciar sesión con Microsoft. "
            "Detalle: sin refresh");
  // A failed renewal sends nothing to the back-end.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SocialFixture, PassingFailurePausesCreationForFiveMinutes) {
  server.on("POST", std::string(kCreatePath),
            ScriptedResponse{.status = 429, .body = R"({"error":"demasiadas"})"});
  EXPECT_EQ(ensure_chat_session("client", server.base_url()).value_or("ok"),
            "demasiadas (HTTP 429 Too Many Requests)");
  // One renewal for the first attempt.
  EXPECT_EQ(renewals.load(), 1);

  // 299 seconds later the pause still holds: a pause text and no new renewal.
  now_seconds += 299;
  EXPECT_EQ(ensure_chat_session("client", server.base_url()).value_or("ok"),
            "La validación de Minecraft está temporalmente indisponible. Inténtalo de nuevo en unos minutos.");
  EXPECT_EQ(renewals.load(), 1);

  // The step after a sign-in does not wait for the pause.
  answer_creation("after-login");
  // Starting after a sign-in ignores the pause, renews and stores the new session.
  EXPECT_EQ(start_chat_session_after_login("client", server.base_url()), std::nullopt);
  EXPECT_EQ(renewals.load(), 2);
  EXPECT_EQ(stored_session(), "after-login");
}

TEST_F(SocialFixture, PauseEndsAfterFiveMinutes) {
  server.enqueue("POST", std::string(kCreatePath), ScriptedResponse{.status = 503});
  answer_creation("s");
  EXPECT_TRUE(ensure_chat_session("client", server.base_url()).has_value());
  // At exactly 300 seconds the pause is over and creation runs again.
  now_seconds += 300;
  EXPECT_EQ(ensure_chat_session("client", server.base_url()), std::nullopt);
  // Two renewals: one for the 503 attempt and one for the successful retry.
  EXPECT_EQ(renewals.load(), 2);
}

TEST_F(SocialFixture, EightTasksCreateOneSession) {
  server.on("POST", std::string(kCreatePath), [](const testing::RecordedRequest&) {
    // The 50 ms delay keeps the first creation in flight while the other tasks arrive.
    return ScriptedResponse{.body = R"({"session":"shared"})", .delay = std::chrono::milliseconds(50)};
  });
  // /me accepts only the shared session; any other token gets 401.
  server.on("GET", "/v1/social/me", [this](const testing::RecordedRequest& request) {
    if (request.header("authorization") == "Bearer shared") {
      return ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})"};
    }
    return ScriptedResponse{.status = 401};
  });
  std::vector<runtime::Task<std::optional<std::string>>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(runtime::spawn(runtime::task_pool(),
                                   [url = server.base_url()] { return ensure_chat_session("client", url); }));
  }
  // All eight succeed with one creation post and one renewal, so callers waited for a single
  // creation instead of each making one.
  for (auto& task : tasks) EXPECT_EQ(task.get(), std::nullopt);
  EXPECT_EQ(server.hit_count("POST", std::string(kCreatePath)), 1u);
  EXPECT_EQ(renewals.load(), 1);
}

TEST_F(SocialFixture, DiscardedHolderReleasesTheLock) {
  server.enqueue("POST", std::string(kCreatePath),
                 ScriptedResponse{.body = R"({"session":"late"})", .delay = std::chrono::seconds(60)});
  answer_creation("second");
  auto first = runtime::spawn(runtime::task_pool(),
                              [url = server.base_url()] { return ensure_chat_session("client", url); });
  // Cancel only once the first task's creation request has reached the server.
  ASSERT_TRUE(testing::wait_until([&] { return server.hit_count("POST", std::string(kCreatePath)) == 1; }));
  first.cancel();
  // A cancelled task's get throws OperationDiscarded instead of giving a result.
  EXPECT_THROW(first.get(), runtime::OperationDiscarded);

  auto second = runtime::spawn(runtime::task_pool(),
                               [url = server.base_url()] { return ensure_chat_session("client", url); });
  // Finishing within 30 seconds shows the second task did not wait for the discarded first one.
  ASSERT_TRUE(second.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ(second.get(), std::nullopt);
  EXPECT_EQ(stored_session(), "second");
}

TEST_F(SocialFixture, RedirectToAnotherOriginCarriesNoToken) {
  testing::FakeHttpServer other;
  put_session("launcher-tok");
  answer_me_valid();
  server.on("GET", "/v1/social/friends",
            ScriptedResponse{.status = 307, .headers = {{"Location", other.base_url() + "/v1/social/friends"}}});
  auto sent = send_social_request(server.base_url(), "microsoft", "client", "GET", "/v1/social/friends", nullptr);
  EXPECT_FALSE(sent.ok());
  // A redirect to another origin is not followed and fails as an unavailable service.
  EXPECT_TRUE(sent.error().starts_with("servicio social no disponible: ")) << sent.error();

  // The creation body holds the Minecraft token: it stays at the first origin as well.
  server.on("GET", "/v1/social/me", ScriptedResponse{.status = 401});
  server.on("POST", std::string(kCreatePath),
            ScriptedResponse{.status = 307, .headers = {{"Location", other.base_url() + std::string(kCreatePath)}}});
  auto created = ensure_chat_session("client", server.base_url());
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(created->starts_with("no se pudo crear la sesion Quillon Launcher: ")) << *created;
  // The other server got nothing: no bearer token and no creation body.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(SocialFixture, RedirectWithinTheOriginIsFollowed) {
  put_discord("d-tok");
  server.on("GET", "/v1/social/old",
            ScriptedResponse{.status = 307, .headers = {{"Location", server.base_url() + "/v1/social/new"}}});
  server.on("GET", "/v1/social/new", ScriptedResponse{.body = R"({"ok":true})"});
  auto sent = send_social_request(server.base_url(), "discord", "", "GET", "/v1/social/old", nullptr);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value().dump(), R"({"ok":true})");
}

TEST_F(SocialFixture, StalledAnswerEndsAtTheLimit) {
  SocialEnvironment env = make_environment();
  // The shortened timeout applies only while the scoped environment lives.
  env.request_timeout = std::chrono::milliseconds(300);
  ScopedSocialEnvironment shortened{env};
  put_session("launcher-tok");
  // The answer stalls part way, so only the timeout can end the request.
  server.on("GET", "/v1/social/me", ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})",
                                                     .stall_after = 3});
  auto valid = fetch_social_me(server.base_url());
  ASSERT_FALSE(valid.ok());
  EXPECT_TRUE(valid.error().starts_with("servicio social no disponible: ")) << valid.error();
}

struct ProviderCase {
  const char* name;
  std::string provider;
  bool discord_read;  // the Discord session is present
  std::optional<std::string> expected;
};

class EnsureSocialSession : public SocialFixture, public ::testing::WithParamInterface<ProviderCase> {};

TEST_P(EnsureSocialSession, ByProvider) {
  // Only discord_read decides whether a discord session is stored.
  if (GetParam().discord_read) put_discord("");
  answer_me_valid();
  put_session("launcher-tok");
  // The provider is matched after trimming and ignoring case.
  EXPECT_EQ(ensure_social_session("client", server.base_url(), GetParam().provider), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureSocialSession,
    ::testing::Values(ProviderCase{"discord_present", " Discord ", true, std::nullopt},
                      ProviderCase{"discord_absent", "discord", false,
                                   "sesion Discord no disponible; vuelve a iniciar sesion"},
                      ProviderCase{"microsoft_valid", "MICROSOFT", false, std::nullopt},
                      ProviderCase{"other", "steam", false, "proveedor de cuenta no admitido"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- credentials go only to the community API

// The fixture's back-end answers everything, but the community API is elsewhere: no operation may send it
// anything (no session header, no Minecraft token in a body), nor even renew a token for it.
struct ElsewhereCase {
  const char* name;
  // Builds the community API host from the fake back-end's port, so cases can sit next to it.
  std::function<std::string(std::uint16_t backend_port)> api_host;
};

// Prints a case by its name so gtest does not try to print the std::function member.
void PrintTo(const ElsewhereCase& c, std::ostream* os) { *os << c.name; }

class CredentialsElsewhere : public SocialFixture, public ::testing::WithParamInterface<ElsewhereCase> {};

TEST_P(CredentialsElsewhere, NothingIsSentAndTheRefusalIsExplained) {
  Endpoints elsewhere = current_endpoints();
  // The community API host moves elsewhere while the base URL still points at the fixture's
  // server.
  elsewhere.community_api_host = GetParam().api_host(server.port());
  ScopedEndpoints scope(elsewhere);
  answer_me_valid();
  answer_creation("new-session");
  server.on("GET", "/v1/social/friends", ScriptedResponse{.body = R"({"items":[]})"});
  put_discord("discord-session");
  const std::string refused(net::kCredentialHostRefusedText);
  const std::string base = server.base_url();

  EXPECT_EQ(ensure_chat_session("client", base).value_or("ok"), refused);  // nothing stored: would create one
  EXPECT_EQ(start_chat_session_after_login("client", base).value_or("ok"), refused);
  // Creating a launcher session directly is refused the same way.
  EXPECT_EQ(create_launcher_session("client", base).value_or("ok"), refused);
  put_session("launcher-session");
  EXPECT_EQ(ensure_chat_session("client", base).value_or("ok"), refused);  // stored: would validate it
  // Every call gives the same refusal text, whichever provider or step it would take.
  EXPECT_EQ(fetch_social_me(base).error(), refused);
  EXPECT_EQ(send_social_request(base, "microsoft", "client", "GET", "/v1/social/friends", nullptr).error(), refused);
  EXPECT_EQ(send_social_request(base, "discord", "", "GET", "/v1/social/friends", nullptr).error(), refused);
  EXPECT_EQ(ensure_social_session("client", base, "discord").value_or("ok"), refused);

  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(renewals.load(), 0);
  // The refusal neither removed nor replaced the stored launcher session.
  EXPECT_EQ(stored_session(), "launcher-session");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, CredentialsElsewhere,
    ::testing::Values(ElsewhereCase{"official_host", [](std::uint16_t) { return std::string("api.quillon.example"); }},
                      ElsewhereCase{"same_loopback_host_other_port",
                                    [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port + 1); }},
                      ElsewhereCase{"other_loopback_name_same_port",
                                    [](std::uint16_t port) { return "localhost:" + std::to_string(port); }},
                      ElsewhereCase{"no_host_configured", [](std::uint16_t) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, TheCommunityApiOverLoopbackHttpGetsTheSessionAndTheToken) {
  answer_me_valid();
  answer_creation("new-session");
  server.on("GET", "/v1/social/friends", ScriptedResponse{.body = R"({"items":[]})"});
  // Starting after a sign-in goes straight to creation, so the first request is the creation post.
  EXPECT_EQ(start_chat_session_after_login("client", server.base_url()), std::nullopt);
  auto sent = send_social_request(server.base_url(), "microsoft", "client", "GET", "/v1/social/friends", nullptr);
  ASSERT_TRUE(sent.ok()) << sent.error();
  auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kCreatePath);
  EXPECT_EQ(requests[0].body, R"({"minecraft_access_token":"mc-1"})");
  EXPECT_EQ(requests.back().path, "/v1/social/friends");
  // The following friends call carries the session just created.
  EXPECT_EQ(requests.back().header("authorization"), "Bearer new-session");
}

}  // namespace
}  // namespace quillon::social::session_test
