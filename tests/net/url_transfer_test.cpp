// The host the URL checks accept is the host the transfer reaches: each tricky URL is parsed, sent, and the
// loopback servers report where it arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/http_fake.h"
#include "net/http_client.h"
#include "net/session.h"
#include "net/url.h"
#include "net_test_support.h"

namespace quillon::net::url_transfer_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;

std::string replace_ports(std::string text, int a, int b) {
  for (auto [mark, port] : {std::pair{std::string("{A}"), a}, std::pair{std::string("{B}"), b}}) {
    for (auto pos = text.find(mark); pos != std::string::npos; pos = text.find(mark)) {
      text.replace(pos, mark.size(), std::to_string(port));
    }
  }
  return text;
}

struct TrickyUrl {
  std::string name;
  std::string url;         // {A}, {B}: ports of the two servers
  bool credential = false;  // sent with a sensitive Authorization header
  // Where it must arrive: "A" with this request target, or nowhere ("") because it is refused.
  std::string arrives_at;
  std::string target{};
};

void PrintTo(const TrickyUrl& c, std::ostream* os) { *os << c.url; }

class TrickyUrlTest : public ::testing::TestWithParam<TrickyUrl> {};

TEST_P(TrickyUrlTest, TheCheckedHostIsTheHostReached) {
  const TrickyUrl& c = GetParam();
  FakeHttpServer a;
  FakeHttpServer b;
  auto answer = [](const testing::RecordedRequest&) { return ScriptedResponse{.body = "ok"}; };
  for (auto* server : {&a, &b}) {
    for (const std::string& path : std::vector<std::string>{"/", "/x", "/b", "/Up", "/a%2f..%2fb",
                                                             "/@127.0.0.1:" + std::to_string(b.port()) + "/x"}) {
      server->on("GET", path, answer);
    }
  }
  const std::string url = replace_ports(c.url, a.port(), b.port());
  HttpClient client(test::loopback_options());
  Request request{.url = url};
  if (c.credential) request.set_header("Authorization", "Bearer secret", true);
  SendResult result = client.send(request);

  EXPECT_TRUE(b.requests().empty()) << "the second server must never be reached";
  if (c.arrives_at.empty()) {
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(a.requests().empty());
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error->message << " / " << result.error->detail;
  auto parsed = parse_url(url);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(a.requests().size(), 1u);
  const auto seen = a.requests()[0];
  EXPECT_EQ(seen.header("host"), parsed->host + ":" + std::to_string(*parsed->port));
  EXPECT_EQ(*parsed->port, a.port());
  EXPECT_EQ(seen.target, replace_ports(c.target, a.port(), b.port()));
  EXPECT_EQ(seen.header("authorization") == "Bearer secret", c.credential);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrickyUrlTest,
    ::testing::Values(
        TrickyUrl{"BackslashBeforeAt", "http://127.0.0.1:{A}\\@127.0.0.1:{B}/x", false, "A", "/@127.0.0.1:{B}/x"},
        TrickyUrl{"BackslashBeforeAtWithToken", "http://127.0.0.1:{A}\\@127.0.0.1:{B}/x", true, ""},
        TrickyUrl{"UserInfoNamingTheOther", "http://127.0.0.1:{B}@127.0.0.1:{A}/x", false, "A", "/x"},
        TrickyUrl{"UserInfoWithToken", "http://user@127.0.0.1:{A}/x", true, ""},
        TrickyUrl{"FragmentBeforeAt", "http://127.0.0.1:{A}#@127.0.0.1:{B}/", false, "A", "/"},
        TrickyUrl{"QueryBeforeAt", "http://127.0.0.1:{A}?@127.0.0.1:{B}/", true, "A", "/?@127.0.0.1:{B}/"},
        TrickyUrl{"BackslashInPath", "http://127.0.0.1:{A}/a\\..\\x", false, "A", "/x"},
        TrickyUrl{"EncodedDotSegments", "http://127.0.0.1:{A}/a/%2e%2e/b", true, "A", "/b"},
        TrickyUrl{"EncodedSlashesStayEncoded", "http://127.0.0.1:{A}/a%2f..%2fb", true, "A", "/a%2f..%2fb"},
        TrickyUrl{"UpperCaseScheme", "HTTP://127.0.0.1:{A}/Up", true, "A", "/Up"},
        TrickyUrl{"EncodedDotsInHost", "http://127%2e0.0.1:{A}/", false, ""},
        TrickyUrl{"Ipv6LoopbackIsNotTheIpv4Server", "http://[::1]:{A}/x", false, ""},
        TrickyUrl{"HostWithCharactersCurlRefuses", "http://127.0.0.1!:{A}/x", false, ""}),
    [](const ::testing::TestParamInfo<TrickyUrl>& info) { return info.param.name; });

TEST(TrickyUrlTest, ARedirectWithTheBackslashTrickGoesWhereItParsedAndWithoutTheToken) {
  FakeHttpServer a;
  FakeHttpServer b;
  const std::string trick = "http://127.0.0.1:" + std::to_string(a.port()) + "\\@127.0.0.1:" +
                            std::to_string(b.port()) + "/landing";
  a.on("GET", "/hop", ScriptedResponse{.status = 302, .headers = {{"Location", trick}}});
  const std::string landed = "/@127.0.0.1:" + std::to_string(b.port()) + "/landing";
  a.on("GET", landed, ScriptedResponse{.body = "here"});
  b.on("GET", "/landing", ScriptedResponse{.body = "stolen"});
  HttpClient client(test::loopback_options());
  Request request{.url = a.base_url() + "/hop"};
  request.set_header("Authorization", "Bearer secret", true);
  auto result = client.send(request);
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->body, "here");
  EXPECT_TRUE(b.requests().empty());
  ASSERT_EQ(a.requests().size(), 2u);
  EXPECT_EQ(a.requests()[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(a.requests()[1].target, landed);
  EXPECT_EQ(a.requests()[1].header("authorization"), "");
}

TEST(TrickyUrlTest, TheSessionIsNeverAttachedToABackslashUrl) {
  FakeHttpServer api(FakeHttpServer::Tls::On);
  FakeHttpServer other(FakeHttpServer::Tls::On);
  test::ApiHostOverride host("localhost:" + std::to_string(api.port()));
  ScopedSessionTokenSource source([] { return std::optional<std::string>("session"); });
  const std::string url = "https://localhost:" + std::to_string(api.port()) + "\\@127.0.0.1:" +
                          std::to_string(other.port()) + "/v1/x";
  Request request{.url = url};
  attach_launcher_session(request, url);
  EXPECT_EQ(request.find_header("authorization"), nullptr);
  api.on("GET", "/@127.0.0.1:" + std::to_string(other.port()) + "/v1/x", ScriptedResponse{.body = "api"});
  HttpClient client(test::loopback_options(api.ca_file()));
  auto result = client.send(request);
  ASSERT_TRUE(result.ok()) << result.error->message << " / " << result.error->detail;
  EXPECT_EQ(result.response->body, "api");
  EXPECT_TRUE(other.requests().empty());
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].header("host"), "localhost:" + std::to_string(api.port()));
}

}  // namespace
}  // namespace quillon::net::url_transfer_test
