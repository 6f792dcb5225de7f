/*
 * Table-driven tests of lookup_modrinth_version_by_hash, with a fake HTTP server standing in for
 * the Modrinth API through ScopedEndpoints. Each LookupCase gives a manifest entry (its own URL,
 * source, hash map and checksum text), the reply the fake sends, and the expected address or error
 * text, plus the hash and algorithm that must appear in the request. The parameterized test builds
 * the entry, runs the lookup once and checks the result and the one recorded request, including
 * the user agent and authorization headers. A second test covers a refused connection and a reply
 * body over the client's size limit.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_map>

#include "common/endpoints.h"
#include "fakes/http_fake.h"
#include "net/http_client.h"
#include "sync/modrinth_lookup.h"

namespace quillon::sync::modrinth_lookup_test {
namespace {

using testing::FakeHttpServer;
using testing::ScriptedResponse;

// Hex digits at the lengths SHA-1 (40) and SHA-512 (128) produce, each a single repeated digit so
// a sent path can be checked by eye.
const std::string kSha1(40, 'a');
const std::string kSha512(128, 'b');
// Upper-case digits, so a case can show that digits taken from a checksum are sent lower-cased.
const std::string kUpperSha1 = "0123456789ABCDEF0123456789ABCDEF01234567";

// The defaults describe a Modrinth entry with no own URL and no hash map, answered by a 200 reply
// whose one primary file gives the expected address; each case overrides only what differs.
struct LookupCase {
  std::string name;
  // Empty means the entry has no own address, so the lookup must ask the API; a non-blank one is
  // returned trimmed and nothing is sent.
  std::string url = "";
  // Matched without regard to case ("Modrinth" works) but not trimmed (" modrinth" fails); nullopt
  // also fails with the no-address text.
  std::optional<std::string> source = "modrinth";
  // Keyed by algorithm name; sha1 wins over sha512 when both are present, and an empty map falls
  // back to the checksum text.
  std::optional<std::unordered_map<std::string, std::string>> hashes = std::nullopt;
  // Form "algorithm:digits"; the prefix may be upper-case, and an algorithm other than sha1 or
  // sha512 (such as md5) gives no usable hash.
  std::string checksum = "";
  // Status the fake replies with; a 404 leads to the no-address text rather than an HTTP error.
  int status = 200;
  std::string reply = R"({"files":[{"primary":true,"url":"https://cdn.example/a.jar"}]})";
  std::string result = "https://cdn.example/a.jar";  // the address, or the failure text
  bool ok = true;
  std::string hash = "";  // the hash sent in the path; "" when nothing may be sent
  std::string algorithm = "";
};
// Lets gtest print a failing parameter as its case name instead of a byte dump of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// Expected failure text whenever no address can be found; it names the entry's path, mods/a.jar,
// as set in the test body.
constexpr std::string_view kNoUrl = "no se pudo determinar url de descarga para mods/a.jar";

class LookupTable : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTable, SendsTheHashAndChoosesTheAddress) {
  const LookupCase& c = GetParam();
  FakeHttpServer modrinth;
  Endpoints endpoints = current_endpoints();
  // The fake's address replaces only the Modrinth base URL; the scope installs the changed
  // endpoints before the lookup runs.
  endpoints.modrinth_api = modrinth.base_url();
  ScopedEndpoints scope(endpoints);
  net::ClientOptions options;
  // Proxy variables are ignored so the request goes straight to the loopback fake; the client's
  // own agent is set to show the lookup sends its own, checked below as a single user-agent
  // header.
  options.use_proxy_env = false;
  options.user_agent = "SomethingElse/2.0";
  net::HttpClient client(options);
  // A route is set up only when a request is expected; cases with an empty hash instead check that
  // the fake recorded nothing.
  if (!c.hash.empty()) {
    modrinth.on("GET", "/v2/version_file/" + c.hash, ScriptedResponse{.status = c.status, .body = c.reply});
  }
  instances::ManifestFile entry;
  entry.path = "mods/a.jar";
  entry.url = c.url;
  entry.source = c.source;
  entry.hashes = c.hashes;
  entry.checksum = c.checksum;

  auto result = lookup_modrinth_version_by_hash(client, entry);

  EXPECT_EQ(result.ok(), c.ok);
  // Compares whichever side of the result is present, so one field holds either the address or the
  // error text.
  EXPECT_EQ(result.ok() ? result.value() : result.error(), c.result);
  const auto requests = modrinth.requests();
  if (c.hash.empty()) {
    EXPECT_TRUE(requests.empty());
    return;
  }
  // Exactly one request, also for the 404 and non-JSON cases: the lookup does not retry.
  ASSERT_EQ(requests.size(), 1u);
  // The hash is percent-escaped in the path: in HashCannotChangeThePath "../../v3/x?y=1#z" becomes
  // "..%2F..%2Fv3%2Fx%3Fy%3D1%23z", so it can neither climb out of /v2/version_file/ nor start a
  // query or fragment.
  EXPECT_EQ(requests[0].target, "/v2/version_file/" + c.hash + "?algorithm=" + c.algorithm);
  EXPECT_EQ(requests[0].header("user-agent"), "QuillonLauncher/1.0 (ferncastwood.com)");
  EXPECT_EQ(requests[0].headers.count("user-agent"), 1u);
  // The header lookup yields an empty string here, so the request carries no authorization value.
  EXPECT_EQ(requests[0].header("authorization"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LookupTable,
    ::testing::Values(
        LookupCase{.name = "OwnAddressTrimmedNothingSent", .url = " \thttps://own.example/a.jar ",
                   .result = "https://own.example/a.jar"},
        LookupCase{.name = "Sha1Preferred",
                   .hashes = std::unordered_map<std::string, std::string>{{"sha512", kSha512}, {"sha1", kSha1}},
                   .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "Sha512Only", .hashes = std::unordered_map<std::string, std::string>{{"sha512", kSha512}},
                   .hash = kSha512, .algorithm = "sha512"},
        LookupCase{.name = "ChecksumDigitsSentLowerCase", .checksum = "SHA1:" + kUpperSha1,
                   .hash = "0123456789abcdef0123456789abcdef01234567", .algorithm = "sha1"},
        LookupCase{.name = "ChecksumSha512", .checksum = "sha512:" + kSha512, .hash = kSha512, .algorithm = "sha512"},
        LookupCase{.name = "EmptyHashesFallBackToChecksum",
                   .hashes = std::unordered_map<std::string, std::string>{}, .checksum = "sha1:" + kSha1,
                   .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "HashCannotChangeThePath",
                   .hashes = std::unordered_map<std::string, std::string>{{"sha1", "../../v3/x?y=1#z"}},
                   .hash = "..%2F..%2Fv3%2Fx%3Fy%3D1%23z", .algorithm = "sha1"},
        LookupCase{.name = "SourceCaseIgnored", .source = "Modrinth", .checksum = "sha1:" + kSha1, .hash = kSha1,
                   .algorithm = "sha1"},
        LookupCase{.name = "SourceNotTrimmed", .source = " modrinth", .checksum = "sha1:" + kSha1,
                   .result = std::string(kNoUrl), .ok = false},
        LookupCase{.name = "NoSource", .source = std::nullopt, .checksum = "sha1:" + kSha1,
                   .result = std::string(kNoUrl), .ok = false},
        LookupCase{.name = "NoUsableHash", .checksum = "md5:abc", .result = std::string(kNoUrl), .ok = false},
        LookupCase{.name = "PrimaryChosen", .checksum = "sha1:" + kSha1,
                   .reply = R"({"files":[{"primary":false,"url":"https://cdn.example/A"},)"
                            R"({"primary":true,"url":"https://cdn.example/B "}]})",
                   .result = "https://cdn.example/B ", .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "NoPrimaryTakesTheFirst", .checksum = "sha1:" + kSha1,
                   .reply = R"({"files":[{"primary":false,"url":"https://cdn.example/A"},{"url":"https://cdn.example/B"}]})",
                   .result = "https://cdn.example/A", .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "PrimaryWithoutTextUrlTakesTheFirst", .checksum = "sha1:" + kSha1,
                   .reply = R"({"files":[{"url":"https://cdn.example/A"},{"primary":true,"url":7},)"
                            R"({"primary":true,"url":"https://cdn.example/C"}]})",
                   .result = "https://cdn.example/A", .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "EmptyFiles", .checksum = "sha1:" + kSha1, .reply = R"({"files":[]})",
                   .result = std::string(kNoUrl), .ok = false, .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "NotFound", .checksum = "sha1:" + kSha1, .status = 404, .reply = R"({"error":"not_found"})",
                   .result = std::string(kNoUrl), .ok = false, .hash = kSha1, .algorithm = "sha1"},
        LookupCase{.name = "NotJson", .checksum = "sha1:" + kSha1, .reply = "<html>",
                   .result = "error decoding response body: expected value at line 1 column 1", .ok = false,
                   .hash = kSha1, .algorithm = "sha1"}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// Failures from the client itself reach the caller as the client's own text, with or without a
// prefix.
TEST(ModrinthLookup, TransportFailuresAndOversizedRepliesAreTheClientsText) {
  FakeHttpServer modrinth;
  Endpoints endpoints = current_endpoints();
  // Port 1 on loopback, an address the test expects to refuse the connection.
  endpoints.modrinth_api = "http://127.0.0.1:1";
  // Held by pointer so the scope can be ended and a new one installed midway; it is reset before
  // the next is built, so two scopes never overlap.
  auto scope = std::make_unique<ScopedEndpoints>(endpoints);
  net::ClientOptions options;
  options.use_proxy_env = false;
  net::HttpClient client(options);
  instances::ManifestFile entry;
  entry.path = "mods/a.jar";
  entry.source = "modrinth";
  entry.checksum = "sha1:" + kSha1;

  auto refused = lookup_modrinth_version_by_hash(client, entry);
  // A transport failure is prefixed "Modrinth API error: " ahead of the client's text.
  EXPECT_TRUE(refused.error().starts_with("Modrinth API error: error sending request for url (")) << refused.error();

  endpoints.modrinth_api = modrinth.base_url();
  scope.reset();
  scope = std::make_unique<ScopedEndpoints>(endpoints);
  // 5u << 20 is 5,242,880 bytes of url text, above the 4,194,304-byte (4 MiB) limit the error
  // names.
  const std::string big = R"({"files":[{"url":")" + std::string(5u << 20, 'x') + R"("}]})";
  modrinth.on("GET", "/v2/version_file/" + kSha1, ScriptedResponse{.body = big});
  auto oversized = lookup_modrinth_version_by_hash(client, entry);
  // A body over the limit comes back as the client's read error, without the API prefix.
  EXPECT_TRUE(oversized.error().starts_with("error reading response body for url (")) << oversized.error();
  EXPECT_NE(oversized.error().find("larger than 4194304 bytes"), std::string::npos) << oversized.error();
}

}  // namespace
}  // namespace quillon::sync::modrinth_lookup_test
