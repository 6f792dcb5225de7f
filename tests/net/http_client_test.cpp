/*
 * Runs HttpClient against loopback FakeHttpServer instances, which answer scripted responses per
 * method and path and record each request and hit count. The tests cover round-tripping headers
 * and bodies, TLS trust in a given CA file, the schemes the client accepts, redirect handling,
 * header redaction, streaming into a BodySink, how failures map to TransportErrorKind and
 * retryability, and cancellation. Failures come back in SendResult::error, except a stopped
 * operation, which throws runtime::OperationDiscarded out of send.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes/http_fake.h"
#include "net/http_client.h"
#include "net/url.h"
#include "net_test_support.h"
#include "runtime/cancel.h"

namespace quillon::net::http_client_test {
namespace {

using quillon::testing::FakeHttpServer;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using namespace std::chrono_literals;

TEST(HttpClientTest, SendsHeadersAndBodyAndReadsTheAnswer) {
  FakeHttpServer server;
  // The route is keyed on the path alone; the query in the request below still reaches it, and the
  // recorded target keeps the query verbatim, escape included.
  server.on("POST", "/echo", ScriptedResponse{.status = 201, .headers = {{"X-Answer", "yes"}}, .body = "done"});
  HttpClient client(test::loopback_options());
  Request request;
  request.method = "POST";
  request.url = server.base_url() + "/echo?q=a%20b";
  request.body = R"({"k":1})";
  request.set_header("Content-Type", "application/json");
  request.set_header("X-Custom", "1");
  SendResult result = client.send(request);
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.response->status, 201);
  EXPECT_EQ(result.response->status_text(), "201 Created");
  // Header lookup ignores case: "X-ANSWER" finds the "X-Answer" the fake sent.
  EXPECT_EQ(result.response->header("X-ANSWER"), "yes");
  EXPECT_EQ(result.response->body, "done");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/echo?q=a%20b");
  EXPECT_EQ(requests[0].body, R"({"k":1})");
  EXPECT_EQ(requests[0].header("x-custom"), "1");
  // The recorded request carries no Expect header; header() yields an empty string for an absent
  // name.
  EXPECT_EQ(requests[0].header("expect"), "");
}

TEST(HttpClientTest, TlsTrustsOnlyTheGivenAuthority) {
  FakeHttpServer server(FakeHttpServer::Tls::On);
  server.on("GET", "/x", ScriptedResponse{.body = "secure"});
  // This client trusts the fake's own CA file. The client below has no CA file, so the fake's
  // certificate fails verification.
  HttpClient trusting(test::loopback_options(server.ca_file()));
  auto ok = trusting.send(Request{.url = server.base_url() + "/x"});
  ASSERT_TRUE(ok.ok()) << ok.error->message << " / " << ok.error->detail;
  EXPECT_EQ(ok.response->body, "secure");

  HttpClient system_store(test::loopback_options());
  auto refused = system_store.send(Request{.url = server.base_url() + "/x"});
  ASSERT_FALSE(refused.ok());
  // A failed certificate check is reported as a connect error with a generic message naming the
  // URL, and it counts as retryable.
  EXPECT_EQ(refused.error->kind, TransportErrorKind::connect);
  EXPECT_EQ(refused.error->message, "error sending request for url (" + server.base_url() + "/x)");
  EXPECT_TRUE(refused.error->retryable());
}

TEST(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  FakeHttpServer server;
  server.on("GET", "/to-file", ScriptedResponse{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  HttpClient client(test::loopback_options());
  // Each of these, including a string that is not a URL at all, fails as invalid_url and is never
  // retryable.
  for (std::string url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "not a url", "dict://127.0.0.1:1/"}) {
    auto r = client.send(Request{.url = url});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error->kind, TransportErrorKind::invalid_url) << url;
    EXPECT_FALSE(r.error->retryable());
  }
  // A redirect to a scheme the client does not speak fails as a redirect error rather than
  // invalid_url.
  auto redirected = client.send(Request{.url = server.base_url() + "/to-file"});
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(redirected.error->kind, TransportErrorKind::redirect);
}

TEST(HttpClientTest, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  FakeHttpServer origin;
  FakeHttpServer other;
  origin.on("GET", "/same", ScriptedResponse{.status = 302, .headers = {{"Location", "/final"}}});
  origin.on("GET", "/final", ScriptedResponse{.body = "same-origin"});
  origin.on("GET", "/away", ScriptedResponse{.status = 301, .headers = {{"Location", other.base_url() + "/landing"}}});
  other.on("GET", "/landing", ScriptedResponse{.body = "elsewhere"});
  HttpClient client(test::loopback_options());

  Request same{.url = origin.base_url() + "/same"};
  // The trailing true is the same form whose value describe_headers hides in the redaction test.
  same.set_header("Authorization", "Bearer secret", true);
  auto a = client.send(same);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.response->body, "same-origin");
  // The response url is the final one after following the relative Location.
  EXPECT_EQ(a.response->url, origin.base_url() + "/final");
  // A hop within the same origin keeps Authorization.
  EXPECT_EQ(origin.requests().back().header("authorization"), "Bearer secret");

  Request away{.url = origin.base_url() + "/away"};
  away.set_header("Authorization", "Bearer secret", true);
  away.set_header("X-Plain", "kept");
  auto b = client.send(away);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b.response->body, "elsewhere");
  ASSERT_EQ(other.requests().size(), 1u);
  // The cross-origin hop drops Authorization but keeps ordinary headers such as X-Plain.
  EXPECT_EQ(other.requests()[0].header("authorization"), "");
  EXPECT_EQ(other.requests()[0].header("x-plain"), "kept");

  // With following off, the 301 itself is the successful result; the unchanged count on the other
  // server proves no hop was made.
  Request no_follow{.url = origin.base_url() + "/away", .follow_redirects = false};
  auto c = client.send(no_follow);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.response->status, 301);
  EXPECT_EQ(other.requests().size(), 1u);
}

TEST(HttpClientTest, RedirectCheckSeesEveryHopAndItsRefusalEndsTheTransfer) {
  FakeHttpServer origin;
  FakeHttpServer other;
  origin.on("GET", "/start", ScriptedResponse{.status = 302, .headers = {{"Location", "/middle?x=1"}}});
  origin.on("GET", "/middle", ScriptedResponse{.status = 307, .headers = {{"Location", other.base_url() + "/end"}}});
  other.on("GET", "/end", ScriptedResponse{.body = "arrived"});
  HttpClient client(test::loopback_options());

  std::vector<std::string> seen;
  Request allowed{.url = origin.base_url() + "/start"};
  // Called once per hop with the resolved absolute URL, so the relative "/middle?x=1" arrives
  // joined to the origin with its query kept; nullopt lets the hop go ahead.
  allowed.redirect_check = [&](const Url& next) -> std::optional<std::string> {
    seen.push_back(next.to_string());
    return std::nullopt;
  };
  auto a = client.send(allowed);
  ASSERT_TRUE(a.ok()) << a.error->message;
  EXPECT_EQ(a.response->body, "arrived");
  EXPECT_EQ(seen, (std::vector<std::string>{origin.base_url() + "/middle?x=1", other.base_url() + "/end"}));

  Request refused{.url = origin.base_url() + "/start"};
  refused.redirect_check = [&](const Url& next) -> std::optional<std::string> {
    if (next.same_origin(*parse_url(origin.base_url()))) return std::nullopt;
    return "hop refused: " + next.host;
  };
  auto b = client.send(refused);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error->kind, TransportErrorKind::redirect);
  EXPECT_EQ(b.error->message, "hop refused: 127.0.0.1");
  EXPECT_FALSE(b.error->retryable());
  // /middle counts 2 because both transfers reached it; the refusal only came at the hop after it.
  EXPECT_EQ(other.hit_count("GET", "/end"), 1u);  // only the first, allowed transfer got there
  EXPECT_EQ(origin.hit_count("GET", "/middle"), 2u);
}

TEST(HttpClientTest, SameOriginRedirectsStayAtTheOrigin) {
  FakeHttpServer origin;
  FakeHttpServer other;
  origin.on("POST", "/start", ScriptedResponse{.status = 307, .headers = {{"Location", "/middle"}}});
  origin.on("POST", "/middle", ScriptedResponse{.status = 307, .headers = {{"Location", other.base_url() + "/end"}}});
  origin.on("POST", "/here", ScriptedResponse{.body = "stayed"});
  other.on("POST", "/end", ScriptedResponse{.body = "arrived"});
  ClientOptions options = test::loopback_options();
  // With this option, a hop to another origin ends the transfer as a redirect error before the
  // other server is contacted, so the POST body never leaves the origin. The 307 hops keep the
  // method and body, which is why only POST routes are registered.
  options.same_origin_redirects = true;
  HttpClient client(options);

  Request away{.method = "POST", .url = origin.base_url() + "/start", .body = R"({"token":"secret"})"};
  auto a = client.send(away);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error->kind, TransportErrorKind::redirect);
  EXPECT_EQ(origin.hit_count("POST", "/middle"), 1u);
  EXPECT_TRUE(other.requests().empty());

  // Registering the same method and path again replaces the earlier script, as the successful
  // second send shows.
  origin.on("POST", "/middle", ScriptedResponse{.status = 307, .headers = {{"Location", "/here"}}});
  auto b = client.send(away);
  ASSERT_TRUE(b.ok()) << b.error->message;
  EXPECT_EQ(b.response->body, "stayed");
}

TEST(HttpClientTest, RedirectLoopEnds) {
  FakeHttpServer server;
  server.on("GET", "/loop", ScriptedResponse{.status = 302, .headers = {{"Location", "/loop"}}});
  ClientOptions options = test::loopback_options();
  // With a limit of 3, the first request plus three followed hops make 4 hits; the fourth redirect
  // exceeds the limit and fails.
  options.max_redirects = 3;
  HttpClient client(options);
  auto r = client.send(Request{.url = server.base_url() + "/loop"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->kind, TransportErrorKind::redirect);
  EXPECT_EQ(server.hit_count("GET", "/loop"), 4u);
}

TEST(HttpClientTest, SensitiveHeadersAreRedactedInDiagnostics) {
  Request request;
  request.set_header("Authorization", "Bearer s3cr3t", true);
  request.set_header("Accept", "application/json");
  std::string text = request.describe_headers();
  // The sensitive value is absent, while ordinary headers print as "Name: value".
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_NE(text.find("Accept: application/json"), std::string::npos);
}

TEST(HttpClientTest, StreamsChunksAndLetsTheConsumerStop) {
  FakeHttpServer server;
  std::string big(300 * 1024, 'z');
  server.on("GET", "/big", ScriptedResponse{.body = big, .content_type = "application/octet-stream", .chunked = true});
  HttpClient client(test::loopback_options());
  std::string collected;
  int heads = 0;
  // The first callback gets the response head once, before any body; the second gets each chunk.
  // Returning true from either keeps the transfer going.
  BodySink sink{[&](const Response& head) {
                  ++heads;
                  EXPECT_EQ(head.status, 200);
                  return true;
                },
                [&](std::string_view chunk) {
                  collected.append(chunk);
                  return true;
                }};
  auto r = client.send(Request{.url = server.base_url() + "/big"}, &sink);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(collected, big);
  // With a sink, the body goes only to the sink, and the returned response body stays empty.
  EXPECT_TRUE(r.response->body.empty());

  // A chunk callback returning false ends the transfer as aborted, and that is not retryable.
  BodySink refusing{[](const Response&) { return true; }, [](std::string_view) { return false; }};
  auto refused = client.send(Request{.url = server.base_url() + "/big"}, &refusing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, TransportErrorKind::aborted);
  EXPECT_FALSE(refused.error->retryable());
}

TEST(HttpClientTest, TimeoutsAndDroppedBodiesAreRetryableKinds) {
  FakeHttpServer server;
  // The 500 ms server delay exceeds the request's 50 ms timeout; /cut has the fake close the
  // connection partway through a 5000-byte body.
  server.on("GET", "/slow", ScriptedResponse{.body = "late", .delay = 500ms});
  server.on("GET", "/cut", ScriptedResponse{.body = std::string(5000, 'x'), .drop_after = 100});
  HttpClient client(test::loopback_options());
  auto slow = client.send(Request{.url = server.base_url() + "/slow", .timeout = 50ms});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error->kind, TransportErrorKind::timeout);
  auto cut = client.send(Request{.url = server.base_url() + "/cut"});
  ASSERT_FALSE(cut.ok());
  // A body cut short is a body error and counts as retryable.
  EXPECT_EQ(cut.error->kind, TransportErrorKind::body);
  EXPECT_TRUE(cut.error->retryable());
  // Relies on nothing listening at the port given by closed_port, which yields a connect error.
  auto refused = client.send(Request{.url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, TransportErrorKind::connect);
}

TEST(HttpClientTest, StopRequestAbortsATransferAtOnce) {
  FakeHttpServer server;
  // The answer is held until the test lets it go, and the stop comes once the request is there.
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  bool answer = false;
  // This handler signals that the request has arrived, then holds the answer until the test sets
  // answer, with a 30-second cap, so the transfer is still pending when the stop fires.
  server.on("GET", "/slow", [&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    arrived = true;
    cv.notify_all();
    cv.wait_for(lock, 30s, [&] { return answer; });
    return ScriptedResponse{.body = "late"};
  });
  HttpClient client(test::loopback_options());
  std::stop_source stop;
  std::chrono::steady_clock::time_point stopped_at;
  // Waits for the request to arrive so the stop lands mid-transfer, and takes the time just before
  // requesting the stop.
  std::thread stopper([&] {
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 30s, [&] { return arrived; });
    }
    stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  {
    // The scoped context hands the stop token to the send inside this block; a stop makes send
    // throw instead of returning a SendResult.
    runtime::ScopedContext scope(runtime::Context{stop.get_token(), nullptr});
    EXPECT_THROW(client.send(Request{.url = server.base_url() + "/slow"}), runtime::OperationDiscarded);
  }
  const auto returned_at = std::chrono::steady_clock::now();
  stopper.join();
  {
    // Releases the held handler once the client has returned, so it does not sit out its 30-second
    // wait.
    std::lock_guard lock(mutex);
    answer = true;
    cv.notify_all();
  }
  EXPECT_TRUE(arrived);
  // Well within the one-second tick at which the transfer's wait would notice the stop by itself.
  EXPECT_LT(returned_at - stopped_at, 500ms);
  // The client's slot is still usable afterwards.
  server.on("GET", "/fast", ScriptedResponse{.body = "ok"});
  auto again = client.send(Request{.url = server.base_url() + "/fast"});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.response->body, "ok");
}

TEST(HttpClientTest, AnOperationAlreadyStoppedOpensNoConnection) {
  // A listener of the test's own that never accepts: a connection the client opened would wait in its queue.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_listener{listener};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then reads
  // back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  HttpClient client(test::loopback_options());
  std::stop_source stop;
  // The stop is requested before send is even called.
  stop.request_stop();
  {
    runtime::ScopedContext scope(runtime::Context{stop.get_token(), nullptr});
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
    EXPECT_THROW(client.send(Request{.method = "POST", .url = url, .body = "payload"}), runtime::OperationDiscarded);
  }
  // Nothing accepts on this listener, so a connection the client opened would show as readable;
  // poll returning 0 with no wait means none is queued.
  pollfd pending{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the stopped operation connected";
}

}  // namespace
}  // namespace quillon::net::http_client_test
