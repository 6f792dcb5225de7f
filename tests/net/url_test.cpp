#include <gtest/gtest.h>

#include "net/status.h"
#include "net/url.h"

namespace quillon::net {
namespace {

struct UrlCase {
  std::string text;
  bool parses;
  std::string scheme{};
  std::string host{};
  std::optional<std::uint16_t> port{};
  std::string path{};
  std::string username{};
  std::optional<std::string> query{};
};

TEST(UrlTest, ParsesTheAuthorityTheWayServersSeeIt) {
  const std::vector<UrlCase> cases = {
      {"https://API.Example.COM/v1/x?y=1#f", true, "https", "api.example.com", std::nullopt, "/v1/x", "", "y=1"},
      {"HTTPS://allowed.example@evil.example/a", true, "https", "evil.example", std::nullopt, "/a", "allowed.example"},
      {"https://allowed.example:443@evil.example/", true, "https", "evil.example", std::nullopt, "/", "allowed.example"},
      {"https://a@b@evil.example/", true, "https", "evil.example", std::nullopt, "/", "a@b"},
      {"https://evil.example#@allowed.example/", true, "https", "evil.example", std::nullopt, "/"},
      {"https://evil.example?@allowed.example/", true, "https", "evil.example", std::nullopt, "/", "", "@allowed.example/"},
      // This reading is also where the client sends it (the transfer gets the parsed parts), and no credential
      // goes with such a URL (CredentialUrlsRefuseUserInfoAndBackslashes).
      {"https://evil.example\\@allowed.example/", true, "https", "evil.example", std::nullopt, "/@allowed.example/"},
      {"https://x.example!/", false},
      {"https://x.ex\xc3\xa4mple/", false},
      {"http://localhost:8080", true, "http", "localhost", 8080, "/"},
      {"https://x.example:443/p", true, "https", "x.example", std::nullopt, "/p"},
      {"https://x.example:8443/p", true, "https", "x.example", 8443, "/p"},
      {"http://[::1]:9/a/b%20c/../d", true, "http", "[::1]", 9, "/a/d"},
      {"https://x.example/files/mods/a%20b.jar", true, "https", "x.example", std::nullopt, "/files/mods/a%20b.jar"},
      {"file:///home/a.jar", true, "file", "", std::nullopt, "/home/a.jar"},
      {"ftp://Files.Example/a", true, "ftp", "files.example", std::nullopt, "/a"},
      {"https://x.example:99999/", false},
      {"https://x.example:12a/", false},
      {"https:///nohost", false},
      {"https:x.example", false},
      {"https://x exa.example/", false},
      {"https://x.example/a b", false},
      {"https://x%2eexample/", false},
      {"/relative/path", false},
      {"not a url", false},
      {"", false},
      {"https://[::1/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.parses) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->username, c.username) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
  }
}

TEST(UrlTest, CredentialUrlsRefuseUserInfoAndBackslashes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.example/v1?q=a\\b#c\\d", true},
      {"https://api.example\\@127.0.0.1:18443/", false},
      {"https://api.example/a\\b", false},
      {"https://user@api.example/", false},
      {"https://:pw@api.example/", false},
      {"https://api.example@evil.example/", false},
      {"not a url", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(parse_credential_url(text).has_value(), accepted) << text;
  }
}

TEST(UrlTest, LoopbackHostsAreSpelledExactly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8/", true},       {"http://127.255.3.9/", true}, {"http://LOCALHOST/", true},
      {"http://[::1]:9/", true},           {"http://localhost./", false}, {"http://127.0.0.256/", false},
      {"http://127.0.0.1.evil.example/", false}, {"http://127.1/", false},  {"http://[::2]/", false},
      {"http://0x7f.0.0.1/", false},
  };
  for (const auto& [text, loopback] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(is_loopback_host(url->host), loopback) << text;
  }
  // The checks never look past a backslash trick: no URL that names loopback this way is parsed for them.
  EXPECT_FALSE(parse_credential_url("http://127.0.0.1\\@evil.example/"));
}

TEST(UrlTest, OriginsAndResolution) {
  auto a = *parse_url("https://x.example/a/b?q");
  EXPECT_TRUE(a.same_origin(*parse_url("https://X.example:443/other")));
  EXPECT_FALSE(a.same_origin(*parse_url("http://x.example/a")));
  EXPECT_FALSE(a.same_origin(*parse_url("https://x.example:8443/a")));
  EXPECT_EQ(resolve_url(a, "../c?z=1")->to_string(), "https://x.example/c?z=1");
  EXPECT_EQ(resolve_url(a, "/root")->to_string(), "https://x.example/root");
  EXPECT_EQ(resolve_url(a, "//cdn.example/f")->to_string(), "https://cdn.example/f");
  EXPECT_EQ(resolve_url(a, "http://other.example/")->to_string(), "http://other.example/");
  EXPECT_EQ(parse_url("https://u:p@x.example:8443/p?q#f")->to_string(), "https://u:p@x.example:8443/p?q#f");
}

TEST(UrlTest, PercentEncodingIsBytewiseWithUpperCaseDigits) {
  EXPECT_EQ(percent_encode("a b&c=\xc3\xa9/~-._Z9"), "a%20b%26c%3D%C3%A9%2F~-._Z9");
  EXPECT_EQ(percent_decode("a%20b%2fc%zz%4"), "a b/c%zz%4");
  EXPECT_EQ(percent_decode(percent_encode("\x01\xff ok")), "\x01\xff ok");
}

TEST(UrlTest, FileNamesBecomeEncodedPathSegments) {
  // Every byte of a name that is not unreserved is escaped, so no name can read as URL syntax; "/" stays.
  EXPECT_EQ(encode_path_segments("resourcepacks/Reincarnated Cursors.zip"), "resourcepacks/Reincarnated%20Cursors.zip");
  EXPECT_EQ(encode_path_segments("config/a#1?x=2%41+b.txt"), "config/a%231%3Fx%3D2%2541%2Bb.txt");
  EXPECT_EQ(encode_path_segments("mods/caf\xc3\xa9.jar"), "mods/caf%C3%A9.jar");
  EXPECT_EQ(encode_path_segments("./mods//a.jar/"), "./mods//a.jar/");
  EXPECT_EQ(encode_path_segments(""), "");
}

TEST(UrlTest, AddressesKeepTheirSyntaxAndEscapesAndGainEscapesForWhatCannotStandInAUrl) {
  EXPECT_EQ(encode_url_text("https://cdn.example/data/a%2Bb/x y.jar?v=1#top"),
            "https://cdn.example/data/a%2Bb/x%20y.jar?v=1#top");
  EXPECT_EQ(encode_url_text("https://x.example/\xc3\xa9t\xc3\xa9/\"q\"<>`{}|^\x7f\t"),
            "https://x.example/%C3%A9t%C3%A9/%22q%22%3C%3E%60%7B%7D|^%7F%09");
  // An address that needed nothing is given back as it was, and encoding twice changes nothing more.
  const std::string clean = "https://github.com/o/r/releases/download/v1.0+2/a-1.0+2.jar";
  EXPECT_EQ(encode_url_text(clean), clean);
  EXPECT_EQ(encode_url_text(encode_url_text("https://x.example/a b")), "https://x.example/a%20b");
  EXPECT_TRUE(parse_url(encode_url_text("https://x.example/Reincarnated Cursors \xc3\xb1.zip")));
}

TEST(StatusTest, ReasonPhrasesComeFromTheTable) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quillon::net
