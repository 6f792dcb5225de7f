/*
 * Tests the helpers around the instance backend: cleaning the base URL, building the profile
 * query, turning an error reply into a short text, parsing a JSON body, and sending requests
 * through BackendHttp to a FakeHttpServer. Most sections are parameterised tables whose rows print
 * as their names, so a failing row is named in the output. The sending tests cover the body size
 * cap, error pages that are cut off or in Latin-1, and a port with no listener. They also check
 * which requests carry the session token as a Bearer header.
 */
#include "instances/backend_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backend_support.h"
#include "net/net_test_support.h"

namespace quillon::instances::backend_requests_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using test::PrintTo;
using test::row_name;

// ---- trim_backend_url ---------------------------------------------------------------------------------

struct TrimRow {
  std::string name;
  std::optional<std::string> argument;
  std::optional<std::string> base;
};

class TrimBackendUrl : public ::testing::TestWithParam<TrimRow> {};

// nullopt means no usable base. Unset, empty, blank and slash-only input all end there.
TEST_P(TrimBackendUrl, GivesTheBaseOrNone) { EXPECT_EQ(trim_backend_url(GetParam().argument), GetParam().base); }

INSTANTIATE_TEST_SUITE_P(
    Rows, TrimBackendUrl,
    ::testing::Values(TrimRow{"unset", std::nullopt, std::nullopt}, TrimRow{"empty", "", std::nullopt},
                      TrimRow{"blanks", " \t\n ", std::nullopt}, TrimRow{"only slashes", " /// ", std::nullopt},
                      TrimRow{"blanks and two slashes", "  https://api.example//  ", "https://api.example"},
                      TrimRow{"unicode white space", "\u3000https://api.example/\u00a0\u2028", "https://api.example"},
                      TrimRow{"blank inside the slashes stays", "https://api.example/ /", "https://api.example/ "},
                      TrimRow{"path kept", "http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base"}),
    [](const auto& info) { return row_name(info.param.name); });

// A failing row names itself in the failure's text: a row prints as its name, not as a dump of its bytes.
TEST(TrimBackendUrlRows, PrintAsTheirNames) {
  EXPECT_EQ(::testing::PrintToString(TrimRow{"blanks", " \t\n ", std::nullopt}), "blanks");
}

// ---- append_profile_query -----------------------------------------------------------------------------

struct QueryRow {
  std::string name;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::string device;
  std::string url;
};

class ProfileQuery : public ::testing::TestWithParam<QueryRow> {};

TEST_P(ProfileQuery, WritesTheParametersInOrder) {
  const QueryRow& row = GetParam();
  // The base URL has no query, so the first parameter written starts with a question mark.
  EXPECT_EQ(append_profile_query("https://b/v1/instances", row.profile_id, row.profile_name, row.device), row.url);
}

// Parameters come in the order profile_id, profile_name, device_id. A missing id is left out, but
// an empty one is sent as profile_id=. A name that is empty or only blanks (U+00A0 included) is
// dropped, and any other name is sent untrimmed. Only the unreserved characters -._~ and
// alphanumerics stay literal. Every other byte, including each UTF-8 byte, becomes %XX with
// upper-case hex: slash becomes %2F, plus %2B, space %20.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProfileQuery,
    ::testing::Values(
        QueryRow{"nothing but the device", std::nullopt, std::nullopt, "d1", "https://b/v1/instances?device_id=d1"},
        QueryRow{"blank name left out", std::nullopt, " \t\u00a0", "d1", "https://b/v1/instances?device_id=d1"},
        QueryRow{"empty name left out", std::nullopt, "", "d1", "https://b/v1/instances?device_id=d1"},
        QueryRow{"empty profile id sent", "", std::nullopt, "d1", "https://b/v1/instances?profile_id=&device_id=d1"},
        QueryRow{"name sent untrimmed", "p1", " a ", "d1",
                 "https://b/v1/instances?profile_id=p1&profile_name=%20a%20&device_id=d1"},
        QueryRow{"utf8 bytes upper hex", "\xc3\xa9", "\xe2\x82\xac", "d1",
                 "https://b/v1/instances?profile_id=%C3%A9&profile_name=%E2%82%AC&device_id=d1"},
        QueryRow{"unreserved kept others encoded", "-._~", "a/b?c&d=e+f", "0a",
                 "https://b/v1/instances?profile_id=-._~&profile_name=a%2Fb%3Fc%26d%3De%2Bf&device_id=0a"}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- reply texts --------------------------------------------------------------------------------------

struct BodyTextRow {
  std::string name;
  std::string content_type;
  std::string body;
  std::string text;
};

class BodyText : public ::testing::TestWithParam<BodyTextRow> {};

TEST_P(BodyText, DecodesWithTheNamedCharset) {
  net::Response response;
  response.status = 500;
  // With no content type the header is not added at all. The first row uses this to show UTF-8 as
  // the default.
  if (!GetParam().content_type.empty()) response.headers.emplace_back("content-type", GetParam().content_type);
  response.body = GetParam().body;
  EXPECT_EQ(response_body_text(response), GetParam().text);
}

// The body is decoded with the charset named in content-type, which is matched regardless of case
// and with its quotes removed. Invalid input becomes U+FFFD, one per fault. In the second row both
// the stray 0xFF and the lone lead byte at the end are replaced. A UTF-16LE lone surrogate is
// replaced the same way. An unknown charset falls back to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Rows, BodyText,
    ::testing::Values(
        BodyTextRow{"utf8 by default", "", "ca\xc3\xb1\xc3\xb3n", "ca\xc3\xb1\xc3\xb3n"},
        BodyTextRow{"bad utf8 replaced", "text/plain", "a\xff" "b\xc3", "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
        BodyTextRow{"latin1", "text/html; charset=ISO-8859-1", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
        BodyTextRow{"quoted windows1252", "text/plain;Charset=\"windows-1252\"", "\x80", "\xe2\x82\xac"},
        BodyTextRow{"utf16le", "text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        BodyTextRow{"bad bytes of a named charset replaced", "text/plain; charset=utf-16le", std::string("h\0\x00\xd8", 4),
                    "h\xef\xbf\xbd"},
        BodyTextRow{"unknown charset read as utf8", "text/plain; charset=x-no-such", "\xc3\xa9\xff",
                    "\xc3\xa9\xef\xbf\xbd"}),
    [](const auto& info) { return row_name(info.param.name); });

// 80 words over several lines, with links, in an HTML page.
std::string long_html_page() {
  // The CRLF and LF in the markup check that every line break collapses to a single space in the
  // excerpt.
  std::string page = "<html>\r\n<body>\n";
  for (int i = 1; i <= 76; ++i) {
    // Words 3 and 5 are links. The second is wrapped in parentheses, and the expected excerpt
    // shows each as plain [url], parentheses and all.
    page += (i == 3 ? "http://x.example/a" : i == 5 ? "(https://y.example)" : "w" + std::to_string(i));
    // A newline after every tenth word spreads the text over several lines.
    page += (i % 10 == 0) ? "\n" : " ";
  }
  return page + "</body>\n</html>\n";
}

std::string first_50_words_of_long_page() {
  // The excerpt keeps 50 words: <html>, <body>, then w1 to w48. The cut falls well before the
  // closing tags.
  std::string out = "<html> <body>";
  for (int i = 1; i <= 48; ++i) out += std::string(" ") + (i == 3 || i == 5 ? "[url]" : "w" + std::to_string(i));
  return out;
}

struct RejectionRow {
  std::string name;
  int status;
  std::string body;
  std::string text;
};

class Rejection : public ::testing::TestWithParam<RejectionRow> {};

TEST_P(Rejection, NamesTheStatusAndAnExcerpt) {
  net::Response response;
  response.status = GetParam().status;
  response.body = GetParam().body;
  // The text reads "backend rechazo", then the label, then the status with its reason phrase, a
  // period, and the excerpt of the body.
  EXPECT_EQ(backend_rejection("lista de instancias", response), GetParam().text);
}

// Status 599 has no standard phrase, so it prints <unknown status code>. An empty body still
// leaves the period and space after the status. CRLF and LF both collapse, and the trailing
// newline leaves nothing behind.
INSTANTIATE_TEST_SUITE_P(
    Rows, Rejection,
    ::testing::Values(
        RejectionRow{"long html page", 503, long_html_page(),
                     "backend rechazo lista de instancias: 503 Service Unavailable. " + first_50_words_of_long_page()},
        RejectionRow{"two lines", 404, "no\r\nexiste\n", "backend rechazo lista de instancias: 404 Not Found. no existe"},
        RejectionRow{"status without a phrase", 599, "x",
                     "backend rechazo lista de instancias: 599 <unknown status code>. x"},
        RejectionRow{"empty body", 403, "", "backend rechazo lista de instancias: 403 Forbidden. "}),
    [](const auto& info) { return row_name(info.param.name); });

TEST(BackendMissing, NamesTheMember) { EXPECT_EQ(backend_missing("instance"), "backend no devolvio instance"); }

// ---- JSON bodies --------------------------------------------------------------------------------------

struct JsonRow {
  std::string name;
  std::string body;
  std::string outcome;  // the value written compactly, or the failure text
};

class BackendJson : public ::testing::TestWithParam<JsonRow> {};

TEST_P(BackendJson, ReadsOneDocument) {
  auto parsed = parse_backend_json(GetParam().body);
  // A success is compared through dump(). The object row shows the keys come out sorted and the
  // white space removed.
  EXPECT_EQ(parsed.ok() ? parsed.value().dump() : parsed.error(), GetParam().outcome);
}

// Failure texts carry a line and a column. A 128-level document parses and is echoed back
// unchanged. The 200-level one fails at column 129, the first level past 128.
INSTANTIATE_TEST_SUITE_P(
    Rows, BackendJson,
    ::testing::Values(JsonRow{"object", " {\"b\":[1,{}],\"a\":null} \n", "{\"a\":null,\"b\":[1,{}]}"},
                      JsonRow{"not json", "<html>", "error decoding response body: expected value at line 1 column 1"},
                      JsonRow{"empty", "", "error decoding response body: EOF while parsing a value at line 1 column 0"},
                      JsonRow{"trailing text", "[] x", "error decoding response body: trailing characters at line 1 column 4"},
                      JsonRow{"200 levels", test::deeply_nested(),
                              "error decoding response body: recursion limit exceeded at line 1 column 129"},
                      JsonRow{"128 levels", test::deeply_nested(128), test::deeply_nested(128)}),
    [](const auto& info) { return row_name(info.param.name); });

// ---- sending ------------------------------------------------------------------------------------------

class BackendSend : public ::testing::Test {
 protected:
  test::CommandWorld world;
  FakeHttpServer server;
  BackendHttp http{"", false};

  // Only the URL is set on the request. Everything else keeps the Request defaults.
  net::Request get(const std::string& path) {
    net::Request request;
    request.url = server.base_url() + path;
    return request;
  }
};

TEST_F(BackendSend, ABodyUpToTheCapIsReadAndOneByteMoreIsRefused) {
  // A reply of exactly kMaxBackendReplyBytes is accepted. The reply one byte larger is chunked, so
  // its size is not announced up front and is found only while reading.
  server.on("GET", "/full", ScriptedResponse{.body = std::string(kMaxBackendReplyBytes, ' ')});
  server.on("GET", "/over", ScriptedResponse{.body = std::string(kMaxBackendReplyBytes + 1, ' '), .chunked = true});

  auto full = send_backend_request(http, get("/full"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full.value().body.size(), kMaxBackendReplyBytes);

  auto over = send_backend_request(http, get("/over"));
  ASSERT_FALSE(over.ok());
  // The cap appears in the message as 16777216, which is 16 × 1024 × 1024 bytes.
  EXPECT_EQ(over.error(), "error reading response body for url (" + server.base_url() +
                              "/over): the body is larger than 16777216 bytes");
}

TEST_F(BackendSend, AnErrorBodyCutOffCountsAsEmpty) {
  // Content-Length promises 100 bytes, but the connection drops after 7. The unreadable body of
  // the 502 reply counts as empty, so the excerpt after the status is blank.
  server.on("GET", "/v1/instances",
            ScriptedResponse{.status = 502, .headers = {{"Content-Length", "100"}}, .body = "partial words here",
                             .content_type = "text/plain", .drop_after = 7});
  auto listed = fetch_backend_json(http, get("/v1/instances"), "lista de instancias");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "backend rechazo lista de instancias: 502 Bad Gateway. ");
}

TEST_F(BackendSend, AnErrorPageInLatin1IsDecodedBeforeItIsCleaned) {
  server.on("GET", "/v1/instances",
            ScriptedResponse{.status = 503, .body = "Servicio en mantenci\xf3n\r\nvuelve https://status.example",
                             .content_type = "text/html; charset=iso-8859-1"});
  auto listed = fetch_backend_json(http, get("/v1/instances"), "lista de instancias");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(),
            "backend rechazo lista de instancias: 503 Service Unavailable. Servicio en mantenci\xc3\xb3n vuelve [url]");
}

TEST_F(BackendSend, NoAnswerGivesTheClientsText) {
  // closed_port gives a port with no listener, so the send fails with the client's text and the
  // URL in parentheses.
  const int port = net::test::closed_port();
  net::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/instances";
  auto sent = send_backend_request(http, request);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "error sending request for url (" + request.url + ")");
}

// The session goes only to the community API: https on its host and port, or plain http to that same
// address when it is loopback.
struct SessionRow {
  std::string name;
  bool tls;
  std::string host;  // the host of the request URL; the API host is "localhost" on the server's port
  bool carries_session;
  // When true, the API host names a closed port. The server's port then differs from the API
  // origin, and the session must not go.
  bool api_on_another_port = false;
};

class BackendSession : public ::testing::TestWithParam<SessionRow> {};

TEST_P(BackendSession, GoesOnlyToTheApiOrigin) {
  // The test certificates live in the temporary folder of whoever asks first: not in the client home below,
  // which goes away with this test.
  (void)quillon::testing::test_ca_file();
  test::CommandWorld world;
  FakeHttpServer server(GetParam().tls ? FakeHttpServer::Tls::On : FakeHttpServer::Tls::Off);
  Endpoints endpoints = test::builtin_endpoints();
  const int api_port = GetParam().api_on_another_port ? net::test::closed_port() : server.port();
  // The API host is written as host and port, so it matches the request only when both agree.
  endpoints.community_api_host = "localhost:" + std::to_string(api_port);
  ScopedEndpoints api_host(endpoints);
  server.on("GET", "/v1/instances", ScriptedResponse{.body = "[]"});

  net::Request request;
  request.url = std::string(GetParam().tls ? "https://" : "http://") + GetParam().host + ":" +
                std::to_string(server.port()) + "/v1/instances";
  // Passing the server's own CA file lets the https rows pass the certificate check.
  auto listed = fetch_backend_json(BackendHttp{server.ca_file(), false}, request, "lista de instancias");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string authorization = server.requests()[0].header("authorization");
  // When the session must not go, the authorization header of the one request must read as empty.
  EXPECT_EQ(authorization, GetParam().carries_session ? std::string("Bearer ") + test::kSessionToken : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, BackendSession,
                         ::testing::Values(SessionRow{"https api host", true, "localhost", true},
                                           SessionRow{"http to the loopback api host", false, "localhost", true},
                                           SessionRow{"https other host", true, "127.0.0.1", false},
                                           SessionRow{"https api host on another port", true, "localhost", false,
                                                      true}),
                         [](const auto& info) { return row_name(info.param.name); });

}  // namespace
}  // namespace quillon::instances::backend_requests_test
