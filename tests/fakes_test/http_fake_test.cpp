/*
 * Exercises FakeHttpServer from outside, through libcurl and raw sockets. It covers routing by
 * method and path, raw request recording, queued and standing answers, handlers, scripted headers,
 * cut and stalled bodies, delays, ranges, chunking, TLS with the shared test CA, port exclusivity,
 * concurrency, line rate, and answer and body delays. Each test builds its own server, registers
 * answers, sends requests, and checks the replies and what the server recorded. Timing checks use
 * lower bounds, or upper bounds far above the expected time.
 */
#include "fakes/http_fake.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fakes_test/curl_client.h"

namespace quillon::testing::http_fake_test {
namespace {

using std::chrono::milliseconds;

// Bytes that vary with their position, so a cut or a shifted slice shows up as a mismatch: i = 0
// gives 'a', i = 1 gives 'h', and i = 26 gives (182 + 1) % 26 = 1, which is 'b'.
std::string numbered_bytes(std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i)
    out.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  return out;
}

TEST(FakeHttpServer, RecordsRawTargetLowerCasedHeadersAndBody) {
  FakeHttpServer server;
  server.on("POST", "/v1/items", ScriptedResponse{.status = 201, .body = R"({"ok":true})"});

  const CurlReply reply =
      curl_fetch({.method = "POST",
                  .url = server.base_url() + "/v1/items?x=1&name=a%20b%2Bc",
                  .headers = {"X-Custom-Thing: Mixed Value", "Content-Type: text/plain"},
                  .body = "payload\nline two"});

  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(reply.header("content-type"), "application/json");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& rec = requests[0];
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/v1/items?x=1&name=a%20b%2Bc");
  EXPECT_EQ(rec.path, "/v1/items");
  EXPECT_EQ(rec.header("x-custom-thing"), "Mixed Value");
  EXPECT_EQ(rec.header("content-type"), "text/plain");
  // curl's Host header carries the port, and header lookups take lower-case names.
  EXPECT_EQ(rec.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(rec.body, "payload\nline two");
  // query_param decodes while target stays raw: %20 becomes a space and %2B a plus, and a missing
  // parameter reads as the empty string.
  EXPECT_EQ(rec.query_param("name"), "a b+c");
  EXPECT_EQ(rec.query_param("x"), "1");
  EXPECT_EQ(rec.query_param("absent"), "");
  // Every recorded header name must be lower-case, and the server's own remote_addr entry must
  // never appear among them.
  for (const auto& [name, value] : rec.headers) {
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    EXPECT_NE(name, "remote_addr") << "the server's own bookkeeping is not a request header";
  }
}

TEST(FakeHttpServer, BodiesAreRecordedRawWhateverTheirType) {
  struct Case {
    std::string content_type;
    std::string body;
  };
  // A form body over 20000 bytes, a multipart body, and a 3 MiB binary body; the server has to let
  // that last one through after curl's Expect header.
  const std::vector<Case> cases = {
      {"application/x-www-form-urlencoded", "grant=" + numbered_bytes(20000) + "&x=%20"},
      {"multipart/form-data; boundary=XyZ",
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nvalue\r\n--XyZ--\r\n"},
      {"application/octet-stream", numbered_bytes(3 * 1024 * 1024)},  // large: curl expects 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    // A fresh server per case, so requests()[0] is always this case's request.
    FakeHttpServer server;
    // Answering with the received length lets the reply itself show whether the whole body
    // arrived.
    server.on("POST", "/upload", Handler([](const RecordedRequest& rec) {
                return ScriptedResponse{.body = std::to_string(rec.body.size())};
              }));

    const CurlReply reply = curl_fetch({.method = "POST",
                                        .url = server.base_url() + "/upload",
                                        .headers = {"Content-Type: " + c.content_type},
                                        .body = c.body});

    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, std::to_string(c.body.size()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), c.content_type);
    // The type the test sets replaces the one curl adds to a POST, so exactly one arrives.
    EXPECT_EQ(requests[0].headers.count("content-type"), 1u);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing both multi-megabyte bodies.
    EXPECT_TRUE(requests[0].body == c.body);
  }
}

TEST(FakeHttpServer, UnmatchedRequestGets404AndIsRecorded) {
  FakeHttpServer server;
  server.on("GET", "/known", ScriptedResponse{.body = "{}"});

  const CurlReply wrong_path = curl_get(server.base_url() + "/unknown?q=1");
  const CurlReply wrong_method =
      curl_fetch({.method = "DELETE", .url = server.base_url() + "/known"});

  EXPECT_EQ(wrong_path.status, 404);
  EXPECT_FALSE(wrong_path.body.empty());
  EXPECT_EQ(wrong_method.status, 404);
  // hit_count is keyed by method and path without the query, and unmatched requests are counted
  // too.
  EXPECT_EQ(server.hit_count("GET", "/unknown"), 1u);
  EXPECT_EQ(server.hit_count("DELETE", "/known"), 1u);
  EXPECT_EQ(server.hit_count("GET", "/known"), 0u);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FakeHttpServer, EveryMethodIsRoutedByMethodAndPath) {
  FakeHttpServer server;
  const std::vector<std::string> methods = {"GET",   "POST", "PUT",    "DELETE",
                                            "PATCH", "HEAD", "OPTIONS"};
  for (std::size_t i = 0; i < methods.size(); ++i) {
    server.on(methods[i], "/m", ScriptedResponse{.body = methods[i]});
  }

  for (std::size_t i = 0; i < methods.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    // Only the methods that usually carry a body get one.
    const bool has_body = methods[i] != "GET" && methods[i] != "HEAD" && methods[i] != "OPTIONS";
    const CurlReply reply = curl_fetch(
        {.method = methods[i], .url = server.base_url() + "/m", .body = has_body ? "x" : ""});
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    if (methods[i] == "HEAD") {
      EXPECT_EQ(reply.body, "");
      // A HEAD answer has no body but announces the length GET would send: "HEAD" is 4 bytes.
      EXPECT_EQ(reply.header("content-length"), "4");
    } else {
      EXPECT_EQ(reply.body, methods[i]);
    }
    EXPECT_EQ(server.hit_count(methods[i], "/m"), 1u);
  }
}

TEST(FakeHttpServer, QueuedAnswersComeFirstInOrderThenTheStandingOne) {
  FakeHttpServer server;
  server.on("GET", "/poll", ScriptedResponse{.status = 200, .body = "standing"});
  // Queued answers belong to one method and path and are used up in order; the one queued for
  // /other never affects /poll.
  server.enqueue("GET", "/poll", ScriptedResponse{.status = 503, .body = "first"});
  server.enqueue("GET", "/poll", ScriptedResponse{.status = 202, .body = "second"});
  server.enqueue("GET", "/other", ScriptedResponse{.status = 201, .body = "other"});

  std::vector<std::pair<long, std::string>> seen;
  for (int i = 0; i < 4; ++i) {
    const CurlReply reply = curl_get(server.base_url() + "/poll");
    seen.emplace_back(reply.status, reply.body);
  }
  const std::vector<std::pair<long, std::string>> expected = {
      {503, "first"}, {202, "second"}, {200, "standing"}, {200, "standing"}};
  EXPECT_EQ(seen, expected);
  // The count covers every answer, whether queued or standing.
  EXPECT_EQ(server.hit_count("GET", "/poll"), 4u);

  // A queue without a standing answer runs dry into 404.
  EXPECT_EQ(curl_get(server.base_url() + "/other").status, 201);
  EXPECT_EQ(curl_get(server.base_url() + "/other").status, 404);
}

TEST(FakeHttpServer, HandlerSeesTheRequest) {
  FakeHttpServer server;
  server.on("PUT", "/echo", Handler([](const RecordedRequest& rec) {
              return ScriptedResponse{.status = rec.header("x-mode") == "teapot" ? 418 : 200,
                                      .body = rec.body + "|" + rec.query_param("tag")};
            }));

  const CurlReply reply = curl_fetch({.method = "PUT",
                                      .url = server.base_url() + "/echo?tag=t1",
                                      .headers = {"X-Mode: teapot"},
                                      .body = "hello"});
  EXPECT_EQ(reply.status, 418);
  EXPECT_EQ(reply.body, "hello|t1");
}

TEST(FakeHttpServer, ScriptedHeadersAndContentTypeReplaceTheServersOwn) {
  FakeHttpServer server;
  // Scripted headers go out as given, a repeated name once per value, and a scripted Content-Type
  // replaces the default.
  server.on("GET", "/typed",
            ScriptedResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"},
                                         {"X-Multi", "one"},
                                         {"X-Multi", "two"}},
                             .body = "<p>hi</p>"});
  // An empty content_type sends no Content-Type header at all.
  server.on("GET", "/untyped", ScriptedResponse{.body = "raw", .content_type = ""});

  const CurlReply typed = curl_get(server.base_url() + "/typed");
  EXPECT_EQ(typed.headers.count("content-type"), 1u);
  EXPECT_EQ(typed.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(typed.headers.count("x-multi"), 2u);
  EXPECT_EQ(typed.body, "<p>hi</p>");

  const CurlReply untyped = curl_get(server.base_url() + "/untyped");
  EXPECT_FALSE(untyped.has_header("content-type"));
  EXPECT_EQ(untyped.body, "raw");
}

TEST(FakeHttpServer, DropAfterCutsTheBodyAndCurlSeesAPartialTransfer) {
  const std::string body = numbered_bytes(20000);
  // With either Content-Length or chunked framing, curl knows more was promised and reports a
  // partial file.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    FakeHttpServer server;
    server.on("GET", "/file",
              ScriptedResponse{.body = body, .chunked = chunked, .drop_after = 1500});

    const CurlReply reply = curl_get(server.base_url() + "/file");

    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(reply.code);
    // The head had already gone out whole, so the status is still 200 and the body is exactly the
    // first 1500 bytes.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, body.substr(0, 1500));
  }
}

TEST(FakeHttpServer, StallAfterHoldsTheConnectionSilentUntilTheClientGivesUp) {
  const std::string body = numbered_bytes(8000);
  struct Case {
    FakeHttpServer::Tls tls;
    bool chunked;
  };
  // Plain HTTP with a length and TLS with chunks, so the stall is checked both through the TLS
  // layer and through chunked framing.
  for (const Case c :
       {Case{FakeHttpServer::Tls::Off, false}, Case{FakeHttpServer::Tls::On, true}}) {
    SCOPED_TRACE(std::string(c.tls == FakeHttpServer::Tls::On ? "https" : "http") +
                 (c.chunked ? " chunked" : ""));
    FakeHttpServer server(c.tls);
    server.on("GET", "/slow",
              ScriptedResponse{.body = body, .chunked = c.chunked, .stall_after = 3000});

    // The client gives up once the first 3000 bytes are in and nothing followed them for a while; an
    // answer that went on or ended would show as more bytes or as a partial file.
    const CurlReply reply = curl_fetch({.url = server.base_url() + "/slow",
                                        .ca_file = server.ca_file(),
                                        .timeout_ms = 60000,
                                        .give_up_after_bytes = 3000});

    // The 60 s timeout is far longer than the stall detector's wait, so only the detector can end
    // this transfer.
    EXPECT_EQ(reply.code, CURLE_ABORTED_BY_CALLBACK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.body, body.substr(0, 3000));
  }  // the destructor ends the stall
}

// A ten-minute delay outlives the client's 100 ms timeout; leaving the scope must still take well
// under a minute, so destroying the server has to end the pending delay.
TEST(FakeHttpServer, DestructorEndsALongDelay) {
  const auto start = std::chrono::steady_clock::now();
  {
    FakeHttpServer server;
    server.on("GET", "/never", ScriptedResponse{.delay = std::chrono::minutes(10)});
    const CurlReply reply = curl_fetch({.url = server.base_url() + "/never", .timeout_ms = 100});
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
}

// drop_after equal to the body length cuts nothing, and the transfer completes normally.
TEST(FakeHttpServer, DropAfterTheWholeBodyIsNoDrop) {
  FakeHttpServer server;
  server.on("GET", "/file", ScriptedResponse{.body = "0123456789", .drop_after = 10});

  const CurlReply reply = curl_get(server.base_url() + "/file");
  EXPECT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, "0123456789");
}

TEST(FakeHttpServer, DelayIsAppliedBeforeAnswering) {
  FakeHttpServer server;
  server.on("GET", "/slow", ScriptedResponse{.body = "late", .delay = milliseconds(100)});

  const CurlReply reply = curl_get(server.base_url() + "/slow");
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, "late");
  // Only proves the delay happens; the upper bound is loose on purpose.
  EXPECT_GE(reply.elapsed, milliseconds(100));
  EXPECT_LT(reply.elapsed, milliseconds(5000));

  // A client timeout shorter than the delay fires.
  server.on("GET", "/slower", ScriptedResponse{.body = "late", .delay = milliseconds(300)});
  // A route added while the server is running is served as well.
  const CurlReply timed_out = curl_fetch({.url = server.base_url() + "/slower", .timeout_ms = 50});
  EXPECT_EQ(timed_out.code, CURLE_OPERATION_TIMEDOUT);
}

TEST(FakeHttpServer, RangesAreAnsweredOnlyWhenHonoured) {
  const std::string body = numbered_bytes(1000);
  struct Case {
    std::string range;  // "" sends no Range header
    bool honour;
    long status;
    std::string content_range;  // "" expects none
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"bytes=400-", true, 206, "bytes 400-999/1000", body.substr(400)},
      {"bytes=10-19", true, 206, "bytes 10-19/1000", body.substr(10, 10)},
      {"bytes=990-5000", true, 206, "bytes 990-999/1000", body.substr(990)},
      {"bytes=1000-", true, 416, "bytes */1000", ""},
      {"bytes=-100", true, 200, "", body},  // suffix ranges are not understood
      {"", true, 200, "", body},
      {"bytes=400-", false, 200, "", body},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + (c.honour ? " honoured" : " ignored"));
    FakeHttpServer server;
    server.on(
        "GET", "/blob",
        ScriptedResponse{
            .body = body, .content_type = "application/octet-stream", .honour_range = c.honour});
    CurlRequest request{.url = server.base_url() + "/blob"};
    // An empty range sends no Range header, so the recorded one reads empty too.
    if (!c.range.empty()) request.headers.push_back("Range: " + c.range);

    const CurlReply reply = curl_fetch(request);

    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-range"), c.content_range);
    EXPECT_EQ(reply.body, c.bytes);
    // Content-Length always matches the bytes sent, whether the whole body or a slice.
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.bytes.size()));
    // The Range header is recorded as received, whether or not it was honoured.
    EXPECT_EQ(server.requests().at(0).header("range"), c.range);
  }
}

TEST(FakeHttpServer, ChunkedBodyArrivesWholeAndUncompressed) {
  const std::string body = numbered_bytes(5000);  // several chunks
  FakeHttpServer server;
  server.on("GET", "/stream", ScriptedResponse{.body = body, .chunked = true});

  // Offering compression must not change what the server sends.
  const CurlReply reply =
      curl_fetch({.url = server.base_url() + "/stream", .accept_encoding = true});

  ASSERT_EQ(reply.code, CURLE_OK);
  // Chunked framing replaces Content-Length, the default type is application/json, and no
  // compression is used even though it was offered.
  EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(reply.has_header("content-length"));
  EXPECT_FALSE(reply.has_header("content-encoding"));
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.body, body);
}

TEST(FakeHttpServer, HttpsWorksWithTheTestCaAndFailsWithoutIt) {
  FakeHttpServer server(FakeHttpServer::Tls::On);
  server.on("GET", "/secure", ScriptedResponse{.body = "secret-free"});
  // With TLS on, the base URL turns to https on the loopback address.
  ASSERT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_FALSE(server.ca_file().empty());
  EXPECT_EQ(server.ca_file(), test_ca_file());

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/secure";
    const CurlReply trusted = curl_fetch({.url = url, .ca_file = server.ca_file()});
    EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
    EXPECT_EQ(trusted.body, "secret-free");

    const CurlReply untrusted = curl_fetch({.url = url});
    EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(untrusted.code);
  }
  // Two hits, not four: the untrusted attempts fail in the handshake before any request is
  // recorded.
  EXPECT_EQ(server.hit_count("GET", "/secure"), 2u);
}

TEST(FakeHttpServer, TwoServersShareOneTestCa) {
  FakeHttpServer first(FakeHttpServer::Tls::On);
  FakeHttpServer second(FakeHttpServer::Tls::On);
  second.on("GET", "/x", ScriptedResponse{.body = "ok"});

  EXPECT_EQ(first.ca_file(), second.ca_file());
  const CurlReply reply = curl_fetch({.url = second.base_url() + "/x", .ca_file = first.ca_file()});
  EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  // A server without TLS reports no CA file.
  EXPECT_EQ(FakeHttpServer().ca_file(), "");
}

TEST(FakeHttpServer, PortIsNotShared) {
  FakeHttpServer first;
  FakeHttpServer second;
  EXPECT_NE(first.port(), second.port());
  EXPECT_GT(first.port(), 0);

  // Even a listener that asks for SO_REUSEPORT cannot join the fake's port.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(first.port()));
  const int bound = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // errno is read right after bind, before close can overwrite it; the bind is expected to fail
  // even with both reuse options set.
  const int bind_errno = errno;
  ::close(sock);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(bind_errno, EADDRINUSE);
}

TEST(FakeHttpServer, ServesManyConnectionsAtOnce) {
  // Every handler waits until all of them are running: that only happens if the server gives each
  // connection a worker of its own, as a downloader with many parallel connections needs.
  constexpr int kClients = 16;
  std::mutex mutex;
  std::condition_variable all_in;
  int running = 0;
  FakeHttpServer server;
  // Each handler counts itself in under the lock, wakes the others, and waits up to 5 s for the
  // count to reach 16; its status tells whether that happened.
  server.on("GET", "/together", Handler([&](const RecordedRequest&) {
              std::unique_lock lock(mutex);
              ++running;
              all_in.notify_all();
              const bool met = all_in.wait_for(lock, std::chrono::seconds(5),
                                               [&] { return running >= kClients; });
              return ScriptedResponse{.status = met ? 200 : 503};
            }));

  std::vector<long> statuses(kClients, 0);
  std::vector<std::thread> clients;
  // Each thread writes only its own element of statuses, which is sized before any thread starts.
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { statuses[i] = curl_get(server.base_url() + "/together").status; });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<long>(kClients, 200));
}

// Four bodies of 16 KiB at once over a line of 64 KiB/s take about a second together, where one alone takes a
// quarter of it: the line is the server's, not each connection's.
TEST(FakeHttpServer, LineRateIsSharedByEveryConnection) {
  FakeHttpServer server;
  const std::string body = numbered_bytes(16 * 1024);
  server.on("GET", "/file", ScriptedResponse{.body = body, .content_type = ""});
  // 16 KiB at 64 KiB/s takes 250 ms, checked as at least 230 ms. Four at once send 64 KiB, about
  // 1000 ms, checked as at least 940 ms.
  server.set_line_rate(64 * 1024);

  const CurlReply alone = curl_get(server.base_url() + "/file");
  EXPECT_EQ(alone.body, body);
  EXPECT_GE(alone.elapsed, milliseconds(230));

  std::vector<CurlReply> replies(4);
  std::vector<std::thread> clients;
  const auto started = std::chrono::steady_clock::now();
  // Each thread assigns its own reply; the vector is sized beforehand, so the references stay
  // valid.
  for (auto& reply : replies) clients.emplace_back([&] { reply = curl_get(server.base_url() + "/file"); });
  for (auto& client : clients) client.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(940));
  for (const auto& reply : replies) EXPECT_EQ(reply.body, body);
}

// A far server: every answer, routed or not, comes no sooner than the delay, on top of its own.
TEST(FakeHttpServer, AnswerDelayHoldsEveryAnswer) {
  FakeHttpServer server;
  server.on("GET", "/file", ScriptedResponse{.body = "x", .delay = milliseconds(100)});
  server.set_answer_delay(milliseconds(200));

  const CurlReply routed = curl_get(server.base_url() + "/file");
  EXPECT_EQ(routed.body, "x");
  // The answer delay adds to the route's own, 200 + 100 = 300 ms at least, and a 404 waits the 200
  // ms too.
  EXPECT_GE(routed.elapsed, milliseconds(300));
  const CurlReply missing = curl_get(server.base_url() + "/missing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_GE(missing.elapsed, milliseconds(200));
}

// Reads from `fd` until the text holds "\r\n\r\n" (a whole head) or nothing comes for `quiet`.
std::string read_head(int fd, milliseconds quiet) {
  std::string text;
  char buffer[4096];
  // Stops on a whole head, on `quiet` passing with nothing to read, or on the peer closing or an
  // error, and returns whatever had arrived.
  while (text.find("\r\n\r\n") == std::string::npos) {
    // poll waits at most `quiet` milliseconds for readable data; any result other than one ready
    // descriptor ends the read.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(quiet.count())) != 1) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Bodies that follow their heads late: the head goes out on time, the body's bytes the delay after it. Only
// bounds a loaded machine cannot break are asserted: a whole head arrives long before a body held for a minute
// (the server's end cuts it), and a body held 300 ms takes at least that.
TEST(FakeHttpServer, BodyDelayHoldsEveryBodyAfterItsHead) {
  {
    FakeHttpServer server;
    server.on("GET", "/file", ScriptedResponse{.body = "tiny", .content_type = ""});
    server.set_body_delay(std::chrono::minutes(1));
    // A raw socket rather than curl, so the head can be read on its own while the body is still
    // held back.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // 30 s of quiet ends the read long before the minute-long body delay would release anything.
    const std::string head = read_head(fd, milliseconds(30000));
    ::close(fd);
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    // The whole head and nothing of the body: it ends with the blank line.
    EXPECT_EQ(head.find("\r\n\r\n"), head.size() - 4) << head;
  }
  // The second half checks a short body delay end to end through curl.
  FakeHttpServer server;
  server.on("GET", "/file", ScriptedResponse{.body = "tiny", .content_type = ""});
  server.set_body_delay(milliseconds(300));
  const CurlReply reply = curl_get(server.base_url() + "/file");
  EXPECT_EQ(reply.body, "tiny");
  EXPECT_GE(reply.elapsed, milliseconds(290));  // the clocks' rounding
}

// clear_requests empties the request log and the hit counts alike, and later requests are recorded
// afresh.
TEST(FakeHttpServer, ClearRequestsForgetsThePast) {
  FakeHttpServer server;
  server.on("GET", "/a", ScriptedResponse{});
  // This first request exists only to give clear_requests something to forget.
  curl_get(server.base_url() + "/a");
  server.clear_requests();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.hit_count("GET", "/a"), 0u);

  curl_get(server.base_url() + "/a?second=1");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/a?second=1");
}

}  // namespace
}  // namespace quillon::testing::http_fake_test
