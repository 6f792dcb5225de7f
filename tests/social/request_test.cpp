/*
 * Checks the social request path: validate_social_path's accept and refuse rules, and
 * send_social_request against the fixture's fake back-end. The parameterised suites feed path
 * cases and refusal cases; each names its generated tests after the case's name field. The fixture
 * tests check how the method, path, body and provider are normalised before sending, how answers
 * are read back as sorted JSON, when a 401 leads to a new session and a repeat (microsoft) or ends
 * at once (discord), and how deeply nested answers are refused.
 */
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "social/social.h"
#include "social_fixture.h"

namespace quillon::social::request_test {
namespace {

using testing::ScriptedResponse;

// One path to validate; passes says whether validate_social_path must accept it.
struct PathCase {
  const char* name;
  std::string path;
  bool passes;
};

class ValidateSocialPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ValidateSocialPath, RefusesEscapes) {
  auto checked = validate_social_path(GetParam().path);
  if (GetParam().passes) {
    ASSERT_TRUE(checked.ok()) << checked.error();
  } else {
    // Every refused path gives the same text, whatever rule it broke.
    EXPECT_EQ(checked.error(), "ruta social invalida");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateSocialPath,
    ::testing::Values(PathCase{"blanks_around", "  /v1/social/friends \t", true},
                      PathCase{"prefix_only", "/v1/social/", true},
                      PathCase{"encoded_cursor_in_query", "/v1/social/m?before=a%2Fb&limit=50", true},
                      PathCase{"no_final_slash", "/v1/social", false},
                      PathCase{"other_prefix", "/v1/auth/microsoft/session", false},
                      PathCase{"dot_dot", "/v1/social/../auth", false},
                      PathCase{"absolute_url_in_query", "/v1/social/x?next=https://evil.test", false},
                      PathCase{"encoded_dots_mixed_case", "/v1/social/%2E%2e/auth", false},
                      PathCase{"encoded_slash", "/v1/social/a%2Fb", false},
                      PathCase{"encoded_backslash", "/v1/social/a%5cb", false},
                      PathCase{"backslash", "/v1/social/a\\b", false},
                      PathCase{"carriage_return", "/v1/social/a\rb", false},
                      PathCase{"control_in_query", "/v1/social/a?x=\x01", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, DiscordRequestIsSentAsGiven) {
  put_discord("d-tok");
  server.on("PATCH", "/v1/social/friends", ScriptedResponse{.body = R"({"z":1,"a":2})"});
  // Every text argument is padded or lower-case: the trailing slash on the base URL, the blanks
  // around provider, method and path, and "patch".
  auto sent = send_social_request(server.base_url() + "/", " discord ", "", "  patch ", " /v1/social/friends ",
                                  nlohmann::json::object());
  ASSERT_TRUE(sent.ok()) << sent.error();
  // The answer comes back as JSON whose keys are sorted on dump, so {"z":1,"a":2} reads as
  // {"a":2,"z":1}.
  EXPECT_EQ(sent.value().dump(), R"({"a":2,"z":1})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The method is sent upper-cased and the path trimmed.
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/v1/social/friends");
  // An empty JSON object is still sent as the body "{}" with a JSON content type.
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer d-tok");
}

TEST_F(SocialFixture, NullBodySendsNoBody) {
  put_discord("d-tok");
  // The 204 answer carries a body that must be ignored.
  server.on("DELETE", "/v1/social/friends/7", ScriptedResponse{.status = 204, .body = "ignored"});
  // A null JSON body means no body at all, so no content-type header is sent either.
  auto sent = send_social_request(server.base_url(), "discord", "", "delete", "/v1/social/friends/7", nullptr);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_TRUE(sent.value().is_null());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("content-type"), "");
}

// One request that send_social_request must refuse, with its expected error text.
struct RefusalCase {
  const char* name;
  std::string provider;
  std::string method;
  std::string expected;
};

class RequestRefused : public SocialFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RequestRefused, BeforeTheRequest) {
  put_discord("d-tok");
  auto sent = send_social_request(server.base_url(), GetParam().provider, "", GetParam().method, "/v1/social/me",
                                  nullptr);
  EXPECT_EQ(sent.error(), GetParam().expected);
  // Refusal happens before any request is sent.
  EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRefused,
    ::testing::Values(RefusalCase{"unknown_provider", "x", "GET", "Inicia sesión para usar Comunidad > Chat"},
                      RefusalCase{"put", "discord", "PUT", "metodo social invalido"},
                      RefusalCase{"options", "discord", "options", "metodo social invalido"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SocialFixture, Discord401EndsAtOnce) {
  put_discord("d-tok");
  server.on("GET", "/v1/social/me", ScriptedResponse{.status = 401});
  auto sent = send_social_request(server.base_url(), "discord", "", "GET", "/v1/social/me", nullptr);
  EXPECT_EQ(sent.error(), "Tu sesión del chat venció. Vuelve a iniciar sesión con tu cuenta para continuar");
  // A discord 401 is not repeated: exactly one request and the expired-session text.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SocialFixture, Microsoft401CreatesANewSessionAndRepeats) {
  put_session("old");
  answer_me_valid();
  answer_creation("fresh");
  // The chat handler succeeds only for the fresh session; the old one gets 401.
  server.on("POST", "/v1/social/chat", [](const testing::RecordedRequest& request) {
    if (request.header("authorization") == "Bearer fresh") return ScriptedResponse{.body = R"({"sent":1})"};
    return ScriptedResponse{.status = 401};
  });
  // The token is validated first; after the 401 it is gone, so the session is created anew.
  server.enqueue("GET", "/v1/social/me", ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})"});
  // After the queued answer, /me accepts only the fresh session.
  server.on("GET", "/v1/social/me", [](const testing::RecordedRequest& request) {
    if (request.header("authorization") == "Bearer fresh") {
      return ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})"};
    }
    return ScriptedResponse{.status = 401};
  });
  // The provider is matched after trimming and ignoring case.
  auto sent = send_social_request(server.base_url(), " MICROSOFT ", "client", "POST", "/v1/social/chat",
                                  nlohmann::json{{"text", "hola"}});
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value().dump(), R"({"sent":1})");
  // The new session replaced the old one in the store, and the chat post went out twice.
  EXPECT_EQ(stored_session(), "fresh");
  EXPECT_EQ(server.hit_count("POST", "/v1/social/chat"), 2u);
  for (const auto& request : server.requests()) {
    if (request.path == "/v1/social/chat") {
      // The repeated post carries the same body as the first.
      EXPECT_EQ(request.body, R"({"text":"hola"})");
    }
  }
}

TEST_F(SocialFixture, Microsoft401Twice) {
  put_session("old");
  answer_creation("fresh");
  // /me always accepts, so only the friends call keeps failing.
  server.on("GET", "/v1/social/me", ScriptedResponse{.body = R"({"user":{"provider":"microsoft"}})"});
  server.on("GET", "/v1/social/friends", ScriptedResponse{.status = 401});
  auto sent = send_social_request(server.base_url(), "microsoft", "client", "GET", "/v1/social/friends", nullptr);
  EXPECT_EQ(sent.error(), "Tu sesión del chat venció. Vuelve a iniciar sesión con tu cuenta para continuar");
  // After the first 401 a new session is made and the call is repeated once; the second 401 ends
  // it with the expired text.
  EXPECT_EQ(server.hit_count("GET", "/v1/social/friends"), 2u);
}

TEST_F(SocialFixture, ForbiddenIsNotRepeated) {
  put_session("tok");
  answer_me_valid();
  server.on("GET", "/v1/social/friends", ScriptedResponse{.status = 403, .body = R"({"error":"bloqueado"})"});
  auto sent = send_social_request(server.base_url(), "microsoft", "client", "GET", "/v1/social/friends", nullptr);
  // A 403 uses the answer's error member followed by the HTTP status and reason.
  EXPECT_EQ(sent.error(), "bloqueado (HTTP 403 Forbidden)");
  EXPECT_EQ(server.hit_count("GET", "/v1/social/friends"), 1u);
  // The stored token is kept, since only a 401 drops it.
  EXPECT_EQ(stored_session(), "tok");
}

TEST_F(SocialFixture, NonJsonSuccessFails) {
  put_discord("d-tok");
  server.on("GET", "/v1/social/x", ScriptedResponse{.body = "<html>", .content_type = "text/html"});
  auto sent = send_social_request(server.base_url(), "discord", "", "GET", "/v1/social/x", nullptr);
  ASSERT_FALSE(sent.ok());
  // Only the word "parse" is checked, so the reader's exact wording may vary.
  EXPECT_NE(sent.error().find("parse"), std::string::npos) << sent.error();
}

// The answer is handed to the page written out again; one nested past the JSON budget is refused, named as a social
// answer with the reader's text, before anything recurses into it, and one within it (brackets in its strings not
// counted) is read.
TEST_F(SocialFixture, AnswerNestedPastTheBudgetIsRefused) {
  put_discord("d-tok");
  // 100000 nested arrays, far past the limit, so refusal must come before any recursive read.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  server.on("GET", "/v1/social/deep", ScriptedResponse{.body = deep});
  auto refused = send_social_request(server.base_url(), "discord", "", "GET", "/v1/social/deep", nullptr);
  ASSERT_FALSE(refused.ok());
  // Column 129 is the first opening bracket past a budget of 128 levels.
  EXPECT_EQ(refused.error(), "respuesta social invalida: recursion limit exceeded at line 1 column 129");

  // 128 levels plus a string holding brackets and an escaped quote; the string's brackets don't
  // count, so depth stays at 128.
  const std::string within = std::string(128, '[') + R"("[[[{\"[")" + std::string(128, ']');
  server.on("GET", "/v1/social/within", ScriptedResponse{.body = within});
  auto read = send_social_request(server.base_url(), "discord", "", "GET", "/v1/social/within", nullptr);
  ASSERT_TRUE(read.ok()) << read.error();
  // The dump must match the input byte for byte, string escape included.
  EXPECT_EQ(read.value().dump(), within);
}

}  // namespace
}  // namespace quillon::social::request_test
