/*
 * Tests the modpack network layer. Downloads are checked against an allow list of origins.
 * Back-end "/files/" addresses are mapped onto a public file root. Local fake HTTP servers check
 * redirect hops on downloads and the remote version request, covering its reply handling, size
 * cap, timeout and session header. Each fixture installs the built-in endpoints and a stored
 * session token, so a request that wrongly adds the session shows it. ModpackNetwork also checks
 * at teardown that none of its loopback back-ends received an authorization header.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/endpoints.h"
#include "fakes/http_fake.h"
#include "modpack/addresses.h"
#include "modpack/hosts.h"
#include "modpack/http.h"
#include "modpack/version_request.h"
#include "net/session.h"
#include "support.h"

namespace quillon::modpack::network_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using namespace std::chrono_literals;
using testing::default_endpoints;

// A recognizable value, so tests can tell exactly which requests carried the session.
constexpr const char* kToken = "stored-session-token";

// The built-in endpoints (whatever the environment says) and a stored launcher session, so that a request
// that should not carry it would show it.
class WithEndpointsAndSession {
 protected:
  // Held as members so the built-in endpoints apply for the whole test, whatever the environment
  // sets.
  ScopedEndpoints endpoints_{default_endpoints()};
  // The source always yields kToken, so any request given the session shows it in its
  // Authorization header.
  net::ScopedSessionTokenSource session_{[] { return std::optional<std::string>(kToken); }};
};

// Turns a Checked result into one comparable string: the error text, or "<ok>" followed by the
// address when the value is a Url.
template <class T>
std::string verdict_and_url(const Checked<T>& checked) {
  if (!checked) return checked.error();
  // if constexpr keeps to_string from being compiled for value types that are not Url.
  if constexpr (std::is_same_v<T, net::Url>) return "<ok> " + checked->to_string();
  return "<ok>";
}

// ---- check_download_url -------------------------------------------------------------------------------

struct AllowRow {
  // Each row: the address to check, the back-end base it is judged against, and "<ok>" or the
  // expected failure text.
  std::string name;
  std::string address;
  std::string backend;
  std::string expected;  // "<ok>" or the failure text
};

// Prints only the row name when gtest reports a failing parameter.
void PrintTo(const AllowRow& row, std::ostream* os) { *os << row.name; }

// The allow list reads the current endpoints, so rows run under the fixture's built-in ones.
class DownloadAllowList : public WithEndpointsAndSession, public ::testing::TestWithParam<AllowRow> {};

TEST_P(DownloadAllowList, DecidesTheOrigin) {
  auto checked = check_download_url(GetParam().address, GetParam().backend);
  // Only the verdict is compared here, not the normalized address.
  EXPECT_EQ(checked ? std::string("<ok>") : checked.error(), GetParam().expected);
}

const std::string kRefused = "Origen de descarga no permitido: ";
const std::string kRemote = "https://backend.example";

INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadAllowList,
    ::testing::Values(
        AllowRow{"allowed host in capitals", "https://CDN.Modrinth.COM/data/a.jar", kRemote, "<ok>"},
        AllowRow{"curseforge cdn host", "https://media.forgecdn.net/files/1/2/a.jar", kRemote, "<ok>"},
        AllowRow{"public api host", "https://api.ferncastwood.com/files/a.jar", kRemote, "<ok>"},
        AllowRow{"subdomain of an allowed host", "https://evil.cdn.modrinth.com/x", kRemote,
                 kRefused + "evil.cdn.modrinth.com"},
        AllowRow{"allowed host as user name", "https://cdn.modrinth.com@evil.example/x", kRemote,
                 kRefused + "evil.example"},
        AllowRow{"user name on an allowed host", "https://someone@cdn.modrinth.com/x", kRemote,
                 kRefused + "cdn.modrinth.com"},
        AllowRow{"password on an allowed host", "https://:pw@github.com/x", kRemote, kRefused + "github.com"},
        AllowRow{"backslash before the user info", "https://evil.example\\@cdn.modrinth.com/", kRemote,
                 kRefused + "evil.example"},
        AllowRow{"backslash after an allowed host", "https://cdn.modrinth.com\\@evil.example/", kRemote,
                 kRefused + "cdn.modrinth.com"},
        AllowRow{"encoded dot in the host", "https://cdn%2emodrinth.com/x", kRemote,
                 "URL de descarga inválida: https://cdn%2emodrinth.com/x"},
        AllowRow{"trailing dot", "https://cdn.modrinth.com./x", kRemote, kRefused + "cdn.modrinth.com."},
        AllowRow{"non ascii look alike", "https://cdn.modr\u0456nth.com/x", kRemote,
                 "URL de descarga inválida: https://cdn.modr\u0456nth.com/x"},
        AllowRow{"punycode of the look alike", "https://cdn.xn--modrnth-uog.com/x", kRemote,
                 kRefused + "cdn.xn--modrnth-uog.com"},
        AllowRow{"outside host in capitals", "https://Evil.Example/x", kRemote, kRefused + "evil.example"},
        AllowRow{"http on a cdn host", "http://cdn.modrinth.com/x", kRemote, kRefused + "cdn.modrinth.com"},
        AllowRow{"http on the remote back end", "http://backend.example/files/a.jar", kRemote,
                 kRefused + "backend.example"},
        AllowRow{"back end origin any path", "https://backend.example:443/any/thing?x=1", kRemote, "<ok>"},
        AllowRow{"back end host on another port", "https://backend.example:8443/files/a.jar", kRemote,
                 kRefused + "backend.example"},
        AllowRow{"back end on its own port", "https://backend.example:8443/files/a.jar", kRemote + ":8443", "<ok>"},
        AllowRow{"back end port on the default port", "https://backend.example/files/a.jar", kRemote + ":8443",
                 kRefused + "backend.example"},
        AllowRow{"allowed host on another port", "https://cdn.modrinth.com:8443/data/a.jar", kRemote,
                 kRefused + "cdn.modrinth.com"},
        AllowRow{"https on a plain http back end", "https://localhost:8080/files/a.jar", "http://localhost:8080",
                 kRefused + "localhost"},
        AllowRow{"http localhost with back end localhost", "http://localhost:8080/files/a.jar",
                 "http://localhost:8080", "<ok>"},
        AllowRow{"http localhost on another port", "http://localhost:9000/files/a.jar", "http://localhost:8080",
                 kRefused + "localhost"},
        AllowRow{"http localhost with back end 127 0 0 1", "http://localhost:8080/files/a.jar",
                 "http://127.0.0.1:8080", kRefused + "localhost"},
        AllowRow{"http 127 0 0 1 with back end 127 0 0 1", "http://127.0.0.1:8080/a.jar", "http://127.0.0.1:8080",
                 "<ok>"},
        AllowRow{"http 127 0 0 1 with a remote back end", "http://127.0.0.1/a.jar", kRemote, kRefused + "127.0.0.1"},
        AllowRow{"ftp", "ftp://h/x", kRemote, kRefused + "h"},
        AllowRow{"file without host", "file:///x", kRemote, kRefused},
        AllowRow{"unparsable back end", "https://backend.example/x", "not a url", kRefused + "backend.example"},
        AllowRow{"relative text", "mods/a.jar", kRemote, "URL de descarga inválida: mods/a.jar"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// The CDN and API hosts on the list follow the current endpoints and match case-insensitively.
// Once overridden, the built-in ones are refused, while github.com still passes.
TEST(DownloadAllowListEndpoints, CdnAndApiHostFollowTheirOverrides) {
  Endpoints moved = default_endpoints();
  moved.modrinth_cdn = "https://cdn.mirror.test";
  moved.community_api_host = "API.Staging.Test";
  ScopedEndpoints scope(moved);
  EXPECT_TRUE(check_download_url("https://cdn.mirror.test/data/a.jar", kRemote));
  EXPECT_TRUE(check_download_url("https://api.staging.test/files/a.jar", kRemote));
  EXPECT_EQ(check_download_url("https://cdn.modrinth.com/data/a.jar", kRemote).error(), kRefused + "cdn.modrinth.com");
  EXPECT_EQ(check_download_url("https://api.ferncastwood.com/x", kRemote).error(), kRefused + "api.ferncastwood.com");
  EXPECT_TRUE(check_download_url("https://github.com/o/r/releases/download/v1/a.jar", kRemote));
}

// ---- resolve_public_file_url --------------------------------------------------------------------------

struct RootRow {
  // Each row maps one address; root is the optional public root, and backend defaults to kRemote
  // so most rows leave it out.
  std::string name;
  std::string address;
  std::optional<std::string> root;
  std::string expected;  // "<ok> " + the address to fetch, or the failure text
  std::string backend = kRemote;
};

void PrintTo(const RootRow& row, std::ostream* os) { *os << row.name; }

class PublicFileRoot : public ::testing::TestWithParam<RootRow> {};

// The Url is included in the expected text, so rows check where the file is fetched from, not only
// that it passed.
TEST_P(PublicFileRoot, MapsBackEndFilesOntoTheRoot) {
  const RootRow& row = GetParam();
  EXPECT_EQ(verdict_and_url(resolve_public_file_url(row.address, row.backend, row.root)), row.expected);
}

// A valid root is an https origin whose path is just "/"; kFile holds an encoded space that
// mapping must keep as %20.
const std::string kRoot = "https://files.example/";
const std::string kFile = kRemote + "/files/mods/a%20b.jar";

// Only back-end-origin addresses whose path starts with "/files/" are mapped, with the rest of the
// path appended to the root unchanged. An empty rest, a query or a fragment fails. Other paths,
// origins or ports are returned as given. A missing or empty root maps nothing. A root with a
// path, http, a port, a user, a query or a fragment fails even for addresses it would not map. A
// root on the back end fails only when an address is mapped onto it.
INSTANTIATE_TEST_SUITE_P(
    Rows, PublicFileRoot,
    ::testing::Values(
        RootRow{"mapped keeping the encoding", kFile, kRoot, "<ok> https://files.example/mods/a%20b.jar"},
        RootRow{"back end with trailing slash", kFile, kRoot, "<ok> https://files.example/mods/a%20b.jar",
                kRemote + "/"},
        RootRow{"files path alone", kRemote + "/files/", kRoot, "Ruta pública de R2 vacía"},
        RootRow{"query", kRemote + "/files/a.jar?v=1", kRoot, "URL pública de R2 inválida"},
        RootRow{"query only", kRemote + "/files/?v=1", kRoot, "URL pública de R2 inválida"},
        RootRow{"fragment", kRemote + "/files/a.jar#x", kRoot, "URL pública de R2 inválida"},
        RootRow{"other back end path", kRemote + "/other/a.jar", kRoot, "<ok> " + kRemote + "/other/a.jar"},
        RootRow{"files without trailing slash", kRemote + "/files", kRoot, "<ok> " + kRemote + "/files"},
        RootRow{"other origin", "https://cdn.modrinth.com/files/a.jar", kRoot,
                "<ok> https://cdn.modrinth.com/files/a.jar"},
        RootRow{"back end host on another port", "https://backend.example:8443/files/a.jar", kRoot,
                "<ok> https://backend.example:8443/files/a.jar"},
        RootRow{"no root", kFile, std::nullopt, "<ok> " + kFile},
        RootRow{"empty root", kFile, "", "<ok> " + kFile},
        RootRow{"root with a path", kFile, "https://files.example/pub/", "Raíz pública de R2 inválida"},
        RootRow{"root with a path and an unmapped address", "https://cdn.modrinth.com/a.jar",
                "https://files.example/pub/", "Raíz pública de R2 inválida"},
        RootRow{"root over http", kFile, "http://files.example/", "Raíz pública de R2 inválida"},
        RootRow{"root with a port", "https://cdn.modrinth.com/a.jar", "https://files.example:8443/",
                "Raíz pública de R2 inválida"},
        RootRow{"root with a user", kFile, "https://u@files.example/", "Raíz pública de R2 inválida"},
        RootRow{"root with a query", kFile, "https://files.example/?x", "Raíz pública de R2 inválida"},
        RootRow{"root with a fragment", kFile, "https://files.example/#x", "Raíz pública de R2 inválida"},
        RootRow{"root not a url", kFile, "files.example", "Raíz pública de R2 inválida"},
        RootRow{"root on the back end mapped", kFile, kRemote + "/", "URL pública de R2 inválida"},
        RootRow{"root on the back end unmapped", "https://cdn.modrinth.com/a.jar", kRemote + "/",
                "<ok> https://cdn.modrinth.com/a.jar"},
        RootRow{"address not a url", "files/a.jar", kRoot, "URL de archivo inválida"},
        RootRow{"back end not a url", kFile, kRoot, "URL del backend inválida", "backend.example"}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// ---- the network: a fixture whose plain-http servers are loopback back-ends -----------------------------

class ModpackNetwork : public WithEndpointsAndSession, public ::testing::Test {
 protected:
  // A plain-http loopback back-end; none of its requests may carry the launcher session.
  FakeHttpServer& backend() { return *backends_.emplace_back(std::make_unique<FakeHttpServer>()); }

  // No proxy from the environment; ca_file lets a TLS fake's certificate be trusted, and timeouts
  // default to SyncTimeouts{}.
  ModpackClient client(SyncTimeouts timeouts = {}, std::string ca_file = "") {
    return build_modpack_http_client(
        ModpackNetSettings{.ca_file = std::move(ca_file), .use_proxy_env = false, .timeouts = timeouts});
  }

  // Runs after each test body, so the session rule covers every request to a backend() server,
  // redirect hops included; servers made directly are not covered.
  void TearDown() override {
    for (const auto& server : backends_) {
      for (const RecordedRequest& r : server->requests()) {
        EXPECT_EQ(r.headers.count("authorization"), 0u) << r.target << " reached a loopback back-end with a session";
      }
    }
  }

  // unique_ptr keeps each server at a fixed address, so references returned by backend() stay
  // valid as the vector grows.
  std::vector<std::unique_ptr<FakeHttpServer>> backends_;
};

// Mirrors a real download: the address must first pass the allow list against the same back end,
// then the checked Url, not the raw text, is sent, and redirect hops are judged inside send.
net::SendResult download(const ModpackClient& c, const std::string& address, const std::string& backend_base) {
  auto first = check_download_url(address, backend_base);
  EXPECT_TRUE(first) << first.error();
  return c.http->send(modpack_download_request(*first, backend_base));
}

// The 302 points at a second loopback server on another port; the hop must be refused with a
// redirect error before that server is contacted.
TEST_F(ModpackNetwork, RedirectOffTheListIsRefusedBeforeItIsFollowed) {
  FakeHttpServer& origin = backend();
  FakeHttpServer& elsewhere = backend();
  const std::string outside = "http://localhost:" + std::to_string(elsewhere.port()) + "/x.jar";
  origin.on("GET", "/files/a.jar", ScriptedResponse{.status = 302, .headers = {{"Location", outside}}});
  elsewhere.on("GET", "/x.jar", ScriptedResponse{.body = "payload"});

  auto result = download(client(), origin.base_url() + "/files/a.jar", origin.base_url());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, net::TransportErrorKind::redirect);
  EXPECT_EQ(result.error->message, "Origen de descarga no permitido: localhost");
  EXPECT_EQ(origin.hit_count("GET", "/files/a.jar"), 1u);
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A relative and then an absolute Location both stay on the back-end origin, so both hops are
// followed, and the final request still carries the client's user agent.
TEST_F(ModpackNetwork, RedirectsThatPassTheCheckAreFollowed) {
  FakeHttpServer& origin = backend();
  origin.on("GET", "/files/a.jar", ScriptedResponse{.status = 302, .headers = {{"Location", "/files/b.jar"}}});
  origin.on("GET", "/files/b.jar",
            ScriptedResponse{.status = 307, .headers = {{"Location", origin.base_url() + "/c.jar"}}});
  origin.on("GET", "/c.jar", ScriptedResponse{.body = "payload"});

  auto result = download(client(), origin.base_url() + "/files/a.jar", origin.base_url());
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->body, "payload");
  EXPECT_EQ(origin.hit_count("GET", "/c.jar"), 1u);
  EXPECT_EQ(origin.requests().back().header("user-agent"), "Tamvorex/quillon-launcher/0.1.26 (ferncastwood.com)");
}

// The hop keeps the host but changes the port, which leaves the back-end origin, so it is refused
// and the second server never sees a request.
TEST_F(ModpackNetwork, RedirectToTheBackEndHostOnAnotherPortIsRefused) {
  FakeHttpServer& origin = backend();
  FakeHttpServer& other_port = backend();  // the back-end's own host name, another server
  const std::string hop = "http://127.0.0.1:" + std::to_string(other_port.port()) + "/c.jar";
  origin.on("GET", "/files/a.jar", ScriptedResponse{.status = 307, .headers = {{"Location", hop}}});
  other_port.on("GET", "/c.jar", ScriptedResponse{.body = "payload"});

  auto result = download(client(), origin.base_url() + "/files/a.jar", origin.base_url());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, net::TransportErrorKind::redirect);
  EXPECT_EQ(result.error->message, "Origen de descarga no permitido: 127.0.0.1");
  EXPECT_EQ(origin.hit_count("GET", "/files/a.jar"), 1u);
  EXPECT_TRUE(other_port.requests().empty());
}

// The TLS server is itself the back end; its redirect to the plain server is refused because an
// http address does not match the https back-end origin.
TEST_F(ModpackNetwork, HopFromHttpsToHttpIsRefusedEvenOnTheBackEndHost) {
  // Not created through backend(), so the teardown session check skips it.
  FakeHttpServer secure(FakeHttpServer::Tls::On);
  FakeHttpServer& plain = backend();
  secure.on("GET", "/files/a.jar",
            ScriptedResponse{.status = 302, .headers = {{"Location", plain.base_url() + "/files/a.jar"}}});
  plain.on("GET", "/files/a.jar", ScriptedResponse{.body = "payload"});

  // The client trusts the TLS fake's certificate through its CA file.
  auto result = download(client({}, secure.ca_file()), secure.base_url() + "/files/a.jar", secure.base_url());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->message, "Origen de descarga no permitido: 127.0.0.1");
  EXPECT_EQ(secure.hit_count("GET", "/files/a.jar"), 1u);
  EXPECT_TRUE(plain.requests().empty());
}

// Percent encoding is kept exactly as given, so the %20 reaches the server unchanged.
TEST_F(ModpackNetwork, RequestSendsTheAddressAsChecked) {
  FakeHttpServer& origin = backend();
  origin.on("GET", "/files/mods/a%20b.jar", ScriptedResponse{.body = "payload"});
  // The dot segments are resolved by the check; the fake sees the same path the check judged.
  auto result = download(client(), origin.base_url() + "/files/x/../mods/a%20b.jar", origin.base_url());
  ASSERT_TRUE(result.ok()) << result.error->message;
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].target, "/files/mods/a%20b.jar");
}

// ---- the version request -------------------------------------------------------------------------------

std::string version_body(std::string tail = "") {
  // A well-formed version reply with a 128-character digest; tail is appended after the closing
  // brace to test trailing text.
  return R"({"instance_uuid":"abc","version":"1.4.0","version_number":7,"manifest_sha512":")" +
         std::string(128, 'a') + R"(","minecraft_version":"1.20.1","loader":"fabric","loader_version":"0.16.5"})" +
         tail;
}

std::string outcome(const Checked<std::optional<RemoteVersion>>& r) {
  if (!r) return r.error();
  return r->has_value() ? "<version " + (*r)->version + ">" : "<none>";
}

// The id is percent-encoded as UTF-8 in the path: the space becomes %20 and é becomes %C3%A9. The
// session stays off because the server is a loopback back-end rather than the API host.
TEST_F(ModpackNetwork, VersionRequestEncodesTheIdAndCarriesNoSessionToALoopbackBackEnd) {
  FakeHttpServer& server = backend();
  server.on("GET", "/v1/instances/a%20b%C3%A9/version", ScriptedResponse{.body = version_body()});
  auto r = fetch_remote_version(client(), server.base_url(), "a b\u00e9");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version_number, 7u);
  EXPECT_EQ((*r)->manifest_sha512, std::string(128, 'a'));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/instances/a%20b%C3%A9/version");
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Tamvorex/quillon-launcher/0.1.26 (ferncastwood.com)");
}

struct VersionRow {
  std::string name;
  ScriptedResponse reply;
  std::string expected;
};

void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.name; }

class VersionReply : public WithEndpointsAndSession, public ::testing::TestWithParam<VersionRow> {};

// This server is not made through backend(), so the missing session header is checked here rather
// than at teardown.
TEST_P(VersionReply, IsClassified) {
  FakeHttpServer server;
  server.on("GET", "/v1/instances/inst/version", GetParam().reply);
  auto r = fetch_remote_version(build_modpack_http_client({.use_proxy_env = false}), server.base_url(), "inst");
  EXPECT_EQ(outcome(r), GetParam().expected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "");
}

// 199 ASCII characters, a two-byte é and 300 more; keeping the first 200 characters ends the 403
// text right after é without splitting it.
const std::string kLong = std::string(199, 'a') + "\u00e9" + std::string(300, 'b');  // 500 characters
// Shared by the rows with a trailing second value, a wrong JSON shape and a body that is not JSON.
const std::string kInvalid = "respuesta de versión inválida: error decoding response body";

// A 404 means no version is published. Other error statuses report their code and reason phrase.
// The 503 and 500 rows leave the body out. The 403 and 418 rows add up to 200 characters of it
// after a colon, with invalid UTF-8 replaced by U+FFFD. Trailing blanks after the JSON are
// accepted; a second JSON value is not.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionReply,
    ::testing::Values(
        VersionRow{"ok", ScriptedResponse{.body = version_body()}, "<version 1.4.0>"},
        VersionRow{"ok with trailing blanks", ScriptedResponse{.body = version_body(" \n\t ")}, "<version 1.4.0>"},
        VersionRow{"not found", ScriptedResponse{.status = 404, .body = "nope"}, "<none>"},
        VersionRow{"503 without body", ScriptedResponse{.status = 503, .content_type = ""},
                   "el servidor respondió 503 Service Unavailable"},
        VersionRow{"500 body left out", ScriptedResponse{.status = 500, .body = "stack trace"},
                   "el servidor respondió 500 Internal Server Error"},
        VersionRow{"403 first 200 characters", ScriptedResponse{.status = 403, .body = kLong},
                   "el servidor respondió 403 Forbidden: " + std::string(199, 'a') + "\u00e9"},
        VersionRow{"403 invalid utf8", ScriptedResponse{.status = 403, .body = "no\xff\xfe!"},
                   "el servidor respondió 403 Forbidden: no\uFFFD\uFFFD!"},
        VersionRow{"418 empty body", ScriptedResponse{.status = 418, .content_type = ""},
                   "el servidor respondió 418 I'm a teapot: "},
        VersionRow{"trailing second value", ScriptedResponse{.body = version_body(" {}")}, kInvalid},
        VersionRow{"not a version", ScriptedResponse{.body = R"({"version":"1"})"}, kInvalid},
        VersionRow{"not json", ScriptedResponse{.body = "<html>"}, kInvalid}),
    [](const auto& info) { return testing::row_name(info.param.name); });

// Padding the valid JSON with kMaxJsonReplyBytes blanks makes the body larger than the cap by the
// JSON's own length; the error names the 16777216-byte limit.
TEST_F(ModpackNetwork, VersionReplyOverTheJsonCapIsRefused) {
  FakeHttpServer& server = backend();
  server.on("GET", "/v1/instances/i/version",
            ScriptedResponse{.body = version_body(std::string(kMaxJsonReplyBytes, ' '))});
  SyncTimeouts timeouts;
  timeouts.version_request = 10min;  // 16 MiB under a loaded machine; the cap, not the clock, must end it
  auto r = fetch_remote_version(client(timeouts), server.base_url(), "i");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "respuesta de versión inválida: error reading response body for url (" + server.base_url() +
                           "/v1/instances/i/version): the body is larger than 16777216 bytes");
}

// The fake holds its reply far past the 300 ms version limit, so the client's timeout ends the
// request with a send error.
TEST_F(ModpackNetwork, VersionHeadLaterThanItsLimitIsTheClientsTimeout) {
  FakeHttpServer& server = backend();
  server.on("GET", "/v1/instances/i/version", ScriptedResponse{.body = version_body(), .delay = 10min});
  SyncTimeouts timeouts;
  timeouts.version_request = 300ms;
  auto r = fetch_remote_version(client(timeouts), server.base_url(), "i");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + server.base_url() + "/v1/instances/i/version): operation timed out");
}

// Two TLS fakes. Requests to the API host carry "Bearer " plus the token. The API host's redirect
// to the other server is followed, but the header is dropped on that hop.
TEST_F(ModpackNetwork, SessionGoesOnlyToTheApiHostAndNotAcrossARedirect) {
  FakeHttpServer api(FakeHttpServer::Tls::On);
  FakeHttpServer other(FakeHttpServer::Tls::On);
  Endpoints endpoints = default_endpoints();
  // The override includes the fake's port, so requests to api_base count as going to the API host.
  endpoints.community_api_host = "localhost:" + std::to_string(api.port());
  ScopedEndpoints scope(endpoints);
  const std::string api_base = "https://localhost:" + std::to_string(api.port());
  api.on("GET", "/v1/instances/i/version",
         ScriptedResponse{.status = 302, .headers = {{"Location", other.base_url() + "/v1/instances/i/version"}}});
  other.on("GET", "/v1/instances/i/version", ScriptedResponse{.body = version_body()});

  auto r = fetch_remote_version(client({}, api.ca_file()), api_base, "i");
  EXPECT_EQ(outcome(r), "<version 1.4.0>");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].header("authorization"), std::string("Bearer ") + kToken);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].headers.count("authorization"), 0u);
}

}  // namespace
}  // namespace quillon::modpack::network_test
