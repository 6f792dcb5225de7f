#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "common/digest.h"
#include "fakes/files.h"
#include "fakes/http_fake.h"
#include "fakes/raw_socket_fake.h"
#include "fakes/temp_dir.h"
#include "net/download.h"
#include "net/session.h"
#include "net_test_support.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"

namespace quillon::net::download_test {
namespace {

using quillon::testing::read_file;

using quillon::testing::FakeHttpServer;
using quillon::testing::ScriptedResponse;
using quillon::testing::TempDir;
using test::sha1_of;
using namespace std::chrono_literals;

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Names in `dir` other than `keep` (leftover temporary files).
std::vector<std::string> leftovers(const std::filesystem::path& dir, const std::string& keep = "") {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  }
  return out;
}

// Every test runs its waits on a recording sleeper: no real time passes.
class RetryTest : public ::testing::Test {
 protected:
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context{runtime::Context{{}, &sleeper}};
  FakeHttpServer server;
  HttpClient client{test::loopback_options()};
};

struct RetryCase {
  std::string name;
  std::vector<int> statuses;  // answers in order; the last one also stands for later requests
  std::size_t requests;
  std::vector<runtime::Duration> waits;
  int final_status;
};

TEST_F(RetryTest, StatusTable) {
  const std::vector<RetryCase> cases = {
      {"ok", {200}, 1, {}, 200},
      {"not found is final", {404}, 1, {}, 404},
      {"unauthorized is final", {401}, 1, {}, 401},
      {"503 three times", {503}, 3, {600ms, 1200ms}, 503},
      {"429 then ok", {429, 200}, 2, {600ms}, 200},
      {"408 then 500 then ok", {408, 500, 200}, 3, {600ms, 1200ms}, 200},
      {"599 then 404", {599, 404}, 2, {600ms}, 404},
      {"502 502 502 never a fourth", {502, 502, 502, 200}, 3, {600ms, 1200ms}, 502},
      {"600 is not retried", {600}, 1, {}, 600},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string path = "/case" + std::to_string(index++);
    for (std::size_t i = 0; i + 1 < c.statuses.size(); ++i) {
      server.enqueue("GET", path, ScriptedResponse{.status = c.statuses[i], .body = "try"});
    }
    server.on("GET", path, ScriptedResponse{.status = c.statuses.back(), .body = "last"});
    runtime::RecordingSleeper case_sleeper;
    runtime::ScopedContext scope(runtime::Context{{}, &case_sleeper});
    GetOutcome outcome = get_with_retries(client, server.base_url() + path, "prueba");
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error;
    EXPECT_EQ(outcome.response->status, c.final_status) << c.name;
    EXPECT_EQ(server.hit_count("GET", path), c.requests) << c.name;
    EXPECT_EQ(case_sleeper.waits(), c.waits) << c.name;
  }
}

TEST_F(RetryTest, FileDownloadReportsTheLastStatusWithItsPhraseAndCleanedBody) {
  server.on("GET", "/down", ScriptedResponse{.status = 503, .body = "maintenance\r\nsee https://status.example/x now"});
  TempDir dir;
  auto status = download_instance_file(client, server.base_url() + "/down", dir / "f.bin", std::nullopt);
  EXPECT_EQ(status.error, "descarga fallo 503 Service Unavailable: maintenance see [url] now");
  EXPECT_EQ(server.hit_count("GET", "/down"), 3u);
  EXPECT_EQ(sleeper.total(), 1800ms);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(RetryTest, TransportFailures) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  TempDir dir;
  auto status = download_instance_file(client, refused, dir / "f", std::nullopt);
  EXPECT_EQ(status.error, "descarga binaria fallo: error sending request for url [url]");
  EXPECT_EQ(sleeper.waits(), (std::vector<runtime::Duration>{600ms, 1200ms}));

  // A URL that does not parse is tried once.
  runtime::RecordingSleeper once;
  runtime::ScopedContext scope(runtime::Context{{}, &once});
  auto bad = get_with_retries(client, "ht!tp:/nowhere", "descarga texto");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error.rfind("descarga texto fallo: ", 0), 0u) << bad.error;
  EXPECT_TRUE(once.waits().empty());
}

TEST_F(RetryTest, ConnectionDroppedMidBodyIsRetriedAndTheFileIsWhole) {
  std::string body(64 * 1024, 'q');
  body += "end";
  server.enqueue("GET", "/obj", ScriptedResponse{.body = body, .drop_after = 1000});
  server.on("GET", "/obj", ScriptedResponse{.body = body});
  TempDir dir;
  auto status = download_verified_file(client, server.base_url() + "/obj", dir / "a" / "obj", sha1_of(body), false);
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_EQ(read_file(dir / "a" / "obj"), body);
  EXPECT_EQ(server.hit_count("GET", "/obj"), 2u);
  EXPECT_EQ(sleeper.waits(), (std::vector<runtime::Duration>{600ms}));
  EXPECT_EQ(leftovers(dir / "a", "obj"), std::vector<std::string>{});
}

// A later attempt starts the file over: a longer body cut short, then a shorter good one, leaves exactly the
// good bytes (no stale tail, nothing at an offset), with or without a checksum to catch it; an error reply
// first writes nothing at all.
TEST_F(RetryTest, ALaterAttemptStartsTheFileOver) {
  const std::string good = "the good object, short";
  const struct {
    const char* name;
    ScriptedResponse first;
    std::optional<std::string> checksum;
  } cases[] = {
      {"cut body, checksum", ScriptedResponse{.body = std::string(5000, 'x'), .drop_after = 3000}, sha1_of(good)},
      {"cut body, no checksum", ScriptedResponse{.body = std::string(5000, 'x'), .drop_after = 3000}, std::nullopt},
      {"error reply", ScriptedResponse{.status = 503, .body = "busy"}, sha1_of(good)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/obj-" + std::to_string(&c - cases);
    server.enqueue("GET", path, c.first);
    server.on("GET", path, ScriptedResponse{.body = good});
    TempDir dir;
    auto status = download_verified_file(client, server.base_url() + path, dir / "sub" / "obj", c.checksum, false);
    ASSERT_TRUE(status.ok()) << status.error;
    EXPECT_EQ(read_file(dir / "sub" / "obj"), good);
    EXPECT_EQ(server.hit_count("GET", path), 2u);
    EXPECT_EQ(leftovers(dir / "sub", "obj"), std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sub" / "obj").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST_F(RetryTest, TwoTransportFailuresThenSuccessWaitEighteenHundredMilliseconds) {
  const std::string body(10000, 'k');
  server.enqueue("GET", "/flaky", ScriptedResponse{.body = body, .drop_after = 0});
  server.enqueue("GET", "/flaky", ScriptedResponse{.body = body, .drop_after = 10});
  server.on("GET", "/flaky", ScriptedResponse{.body = body});
  auto outcome = get_with_retries(client, server.base_url() + "/flaky", "descarga texto");
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(outcome.response->body, body);
  EXPECT_EQ(server.hit_count("GET", "/flaky"), 3u);
  EXPECT_EQ(sleeper.total(), 1800ms);
}

TEST_F(RetryTest, ChecksumAndSizeChecksNeverLeaveAFile) {
  server.on("GET", "/obj", ScriptedResponse{.body = "actual bytes"});
  TempDir dir;
  const std::string url = server.base_url() + "/obj";
  auto wrong = download_verified_file(client, url, dir / "new", sha1_of("other bytes"), false);
  EXPECT_EQ(wrong.error, "checksum invalido de descarga para " + url);
  auto sized = download_verified_file(client, VerifiedDownload{url, dir / "new", sha1_of("actual bytes"), 99, false});
  EXPECT_EQ(sized.error, "tamano invalido de descarga para " + url + ": 12 != 99");
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // An existing target that does not match is fetched again but kept when the download does not match.
  write_file(dir / "old", "previous");
  auto malformed = download_verified_file(client, url, dir / "old", std::string("sha1:nothex"), false);
  EXPECT_EQ(malformed.error, "checksum invalido de descarga para " + url);
  EXPECT_EQ(read_file(dir / "old"), "previous");
  EXPECT_EQ(leftovers(dir.path(), "old"), std::vector<std::string>{});
}

TEST_F(RetryTest, ABodyLongerThanTheExpectedSizeEndsTheDownloadAtOnce) {
  TempDir dir;
  testing::RawSocketServer endless = testing::endless_body_server();
  const std::string url = endless.base_url() + "/file";
  auto result = download_verified_file(client, VerifiedDownload{url, dir / "file", std::nullopt, 100000, false});
  EXPECT_EQ(result.error, "descarga binaria fallo: error reading response body for url [url] the body is larger than "
                          "100000 bytes");
  EXPECT_EQ(endless.connection_count(), 1u);  // not retried
  EXPECT_TRUE(leftovers(dir.path()).empty());

  // A small file: the body ends at the expected size, not at the room left for an error body.
  server.on("GET", "/small", ScriptedResponse{.body = std::string(5000, 'x')});
  auto small = download_verified_file(client, VerifiedDownload{server.base_url() + "/small", dir / "s", std::nullopt,
                                                               10, false});
  EXPECT_EQ(small.error, "tamano invalido de descarga para " + server.base_url() + "/small: 5000 != 10");

  // A Content-Length above the expected size is refused before the body.
  server.on("GET", "/announced", ScriptedResponse{.headers = {{"Content-Length", "900000"}}, .body = "x", .stall_after = 1});
  auto announced = download_verified_file(client, VerifiedDownload{server.base_url() + "/announced", dir / "a",
                                                                   std::nullopt, 100000, false});
  EXPECT_NE(announced.error.find("the body is larger than 100000 bytes"), std::string::npos) << announced.error;
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST_F(RetryTest, ExistingTargetsAreKeptWithoutARequest) {
  server.on("GET", "/obj", ScriptedResponse{.body = "fresh"});
  TempDir dir;
  const std::string url = server.base_url() + "/obj";
  write_file(dir / "empty", "");
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "match", "fresh");
  EXPECT_TRUE(download_instance_file(client, url, dir / "empty", std::nullopt).ok());
  EXPECT_TRUE(download_instance_file(client, url, dir / "folder", std::nullopt).ok());
  EXPECT_TRUE(download_instance_file(client, url, dir / "match", "SHA1:" + sha1_of("fresh")).ok());
  EXPECT_EQ(server.hit_count("GET", "/obj"), 0u);
  EXPECT_EQ(read_file(dir / "empty"), "");

  // A folder with a checksum cannot be hashed: its error text comes back.
  auto folder = download_instance_file(client, url, dir / "folder", sha1_of("fresh"));
  EXPECT_EQ(folder.error, "no se puede calcular hash de un archivo no regular: " + (dir / "folder").string());
}

TEST_F(RetryTest, ReadOnlyTargetIsReplacedAndParentsAreCreated) {
  server.on("GET", "/obj", ScriptedResponse{.body = "new content"});
  TempDir dir;
  write_file(dir / "ro", "old content");
  ::chmod((dir / "ro").c_str(), 0444);
  auto status = download_instance_file(client, server.base_url() + "/obj", dir / "ro", sha1_of("new content"));
  ASSERT_TRUE(status.ok()) << status.error;
  EXPECT_EQ(read_file(dir / "ro"), "new content");

  write_file(dir / "blocker", "x");  // a file where a parent folder should be
  auto blocked = download_instance_file(client, server.base_url() + "/obj", dir / "blocker" / "sub" / "f", std::nullopt);
  EXPECT_EQ(blocked.error.rfind("no se pudo crear carpeta de descarga " + (dir / "blocker" / "sub").string() + ": ", 0), 0u)
      << blocked.error;
}

TEST_F(RetryTest, TextDownload) {
  server.on("GET", "/doc.json", ScriptedResponse{.body = R"({"a":"\u00e9"})"});
  server.on("GET", "/missing", ScriptedResponse{.status = 404, .body = "no such thing"});
  auto ok = download_text(client, server.base_url() + "/doc.json");
  EXPECT_EQ(ok.text, R"({"a":"\u00e9"})");
  auto missing = download_text(client, server.base_url() + "/missing");
  EXPECT_EQ(missing.error, "descarga fallo 404 Not Found: no such thing");
}

// Where credentials may go, for a configured community API host: one rule for every credential.
struct CredentialCase {
  std::string api_host;  // QUILLON_ENDPOINT_COMMUNITY_API_HOST
  std::string url;
  bool allowed;
};

TEST(SessionTest, CredentialsGoOnlyToTheCommunityApiOrigin) {
  const std::vector<CredentialCase> cases = {
      {"api.quillon.example", "https://api.quillon.example/v1/x", true},
      {"api.quillon.example", "https://API.Quillon.Example:443/v1", true},
      {"API.Quillon.Example", "https://api.quillon.example/v1", true},
      {"api.quillon.example", "https://api.quillon.example:8443/v1", false},
      {"api.quillon.example", "http://api.quillon.example/v1/x", false},
      {"api.quillon.example", "https://cdn.example/v1/x", false},
      {"api.quillon.example", "https://x.api.quillon.example/", false},
      {"api.quillon.example", "https://api.quillon.example.evil.example/", false},
      {"api.quillon.example", "https://api.quillon.example@evil.example/", false},
      {"api.quillon.example", "https://evil.example\\@api.quillon.example/", false},
      {"api.quillon.example", "api.quillon.example/v1", false},
      {"api.quillon.example:8443", "https://api.quillon.example:8443/v1", true},
      {"api.quillon.example:8443", "https://api.quillon.example/v1", false},
      // Plain http only to a loopback API host, on its own port.
      {"127.0.0.1:8080", "http://127.0.0.1:8080/v1", true},
      {"127.0.0.1:8080", "https://127.0.0.1:8080/v1", true},
      {"127.0.0.1:8080", "http://127.0.0.1:9090/v1", false},
      {"127.0.0.1:8080", "http://localhost:8080/v1", false},
      {"127.0.0.1:8080", "http://127.0.0.2:8080/v1", false},
      {"localhost", "http://localhost/v1", false},
      {"localhost", "http://localhost:443/v1", true},
      {"api.quillon.example", "http://127.0.0.1:8080/v1", false},
      {"api.quillon.example", "ftp://api.quillon.example/v1", false},
      // A configured value that is more than a host and port names no origin.
      {"", "https://api.quillon.example/", false},
      {"api.quillon.example/v1", "https://api.quillon.example/v1", false},
      {"someone@api.quillon.example", "https://api.quillon.example/", false},
  };
  for (const auto& c : cases) {
    test::ApiHostOverride host(c.api_host);
    EXPECT_EQ(credentials_allowed(c.url), c.allowed) << c.api_host << " / " << c.url;
  }
}

TEST(SessionTest, TokenAttachedOnlyWhereCredentialsMayGo) {
  test::ApiHostOverride host("api.quillon.example");
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"https://api.quillon.example/v1/x", "tok", "Bearer tok"},
      {"https://api.quillon.example/v1", " tok en ", "Bearer  tok en "},  // kept exactly as stored
      {"https://api.quillon.example:8443/v1", "tok", ""},
      {"https://cdn.example/v1/x", "tok", ""},
      {"https://api.quillon.example/", " \t\u3000", ""},
      {"https://api.quillon.example/", std::nullopt, ""},
  };
  for (const auto& [url, token, expected] : cases) {
    ScopedSessionTokenSource source([&] { return token; });
    Request request;
    attach_launcher_session(request, url);
    const Header* h = request.find_header("authorization");
    EXPECT_EQ(h ? h->value : "", expected) << url;
    if (h) {
      EXPECT_TRUE(h->sensitive) << url;
    }
  }
  ScopedSessionTokenSource failing([]() -> std::optional<std::string> { throw std::runtime_error("store"); });
  Request request;
  attach_launcher_session(request, "https://api.quillon.example/");
  EXPECT_EQ(request.find_header("authorization"), nullptr);
}

TEST(SessionTest, SessionRetriesReadTheTokenEachAttemptAndNeverFollowItAway) {
  runtime::RecordingSleeper sleeper;
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  FakeHttpServer api(FakeHttpServer::Tls::On);
  FakeHttpServer elsewhere(FakeHttpServer::Tls::On);
  test::ApiHostOverride host("localhost:" + std::to_string(api.port()));
  int reads = 0;
  ScopedSessionTokenSource source([&]() -> std::optional<std::string> { return "t" + std::to_string(++reads); });
  HttpClient client(test::loopback_options(api.ca_file()));
  const std::string base = "https://localhost:" + std::to_string(api.port());

  api.enqueue("GET", "/v1/obj", ScriptedResponse{.status = 500});
  api.on("GET", "/v1/obj", ScriptedResponse{.body = "payload"});
  TempDir dir;
  auto status = download_verified_file(client, base + "/v1/obj", dir / "obj", sha1_of("payload"), true);
  ASSERT_TRUE(status.ok()) << status.error;
  auto seen = api.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t1");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer t2");

  // Same server by IP address: another host name, so no token.
  auto by_ip = get_with_session_retries(client, api.base_url() + "/v1/obj", kLabelSessionFile);
  ASSERT_TRUE(by_ip.ok());
  EXPECT_EQ(api.requests().back().header("authorization"), "");

  // A redirect to another origin arrives without the token.
  api.on("GET", "/v1/moved", ScriptedResponse{.status = 302, .headers = {{"Location", elsewhere.base_url() + "/cdn/obj"}}});
  elsewhere.on("GET", "/cdn/obj", ScriptedResponse{.body = "payload"});
  auto moved = get_with_session_retries(client, base + "/v1/moved", kLabelSessionFile);
  ASSERT_TRUE(moved.ok()) << moved.error;
  EXPECT_EQ(moved.response->body, "payload");
  EXPECT_NE(api.requests().back().header("authorization"), "");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("authorization"), "");
}

}  // namespace
}  // namespace quillon::net::download_test
