#pragma once

// A scripted HTTP(S) server on 127.0.0.1 for tests of the network clients.
//
//   quillon::testing::FakeHttpServer server;
//   server.on("GET", "/v1/news", ScriptedResponse{.body = R"({"items":[]})"});
//   server.enqueue("GET", "/v1/news", ScriptedResponse{.status = 503});   // first call only
//   ... point the client at server.base_url() ...
//   EXPECT_EQ(server.hit_count("GET", "/v1/news"), 2u);
//
// Routes match on the method and on the raw path of the request target (the part before '?', not
// percent-decoded). A request with no answer gets 404 (or the `otherwise` handler's answer) and is
// recorded like every other request.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillon::testing {

struct RecordedRequest {
  std::string method{};
  std::string target{};  // raw request target as sent, including the query
  std::string path{};    // target without the query, not decoded
  std::multimap<std::string, std::string> headers{};  // names lower-cased
  std::string body{};  // after transfer decoding (a chunked upload arrives whole)

  // First value of the header, or "" when absent. The name must be given lower-case.
  std::string header(const std::string& lower_name) const;
  // Value of a query parameter taken from the raw target, percent-decoded ('+' stays '+'); "" if
  // absent.
  std::string query_param(const std::string& name) const;
};

struct ScriptedResponse {
  int status = 200;
  // Sent as given. A name given here replaces any header of that name the server would add itself
  // (e.g. "Content-Length" to announce more bytes than the body holds).
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string content_type = "application/json";  // "" sends no Content-Type
  bool chunked = false;                           // send with Transfer-Encoding: chunked
  std::chrono::milliseconds delay{0};             // wait before answering (ended by the destructor)
  std::optional<std::size_t> drop_after{};        // close the connection after this many body bytes
  // After this many body bytes send nothing more, keeping the connection open, until the server is
  // destroyed: for read and low-speed timeouts (also over TLS).
  std::optional<std::size_t> stall_after{};
  bool honour_range = false;  // answer "Range: bytes=N-" / "bytes=N-M" with 206 and Content-Range
  // Send the body at most `pace_bytes` at a time with `pace_gap` after each piece (a slow or trickling
  // server; cut short when the server stops). 0: as fast as it goes.
  std::size_t pace_bytes = 0;
  std::chrono::milliseconds pace_gap{0};
};

using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  enum class Tls { Off, On };

  // Binds 127.0.0.1 on a free port (no SO_REUSEPORT, so nothing else can share it) and starts
  // serving.
  explicit FakeHttpServer(Tls tls = Tls::Off);
  ~FakeHttpServer();  // stops and joins
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
  int port() const;
  // PEM file of the test certificate authority that signed the server certificate (Tls::On only,
  // "" otherwise). Hand it to the client as CURLOPT_CAINFO.
  std::string ca_file() const;

  // The standing answer for a route; replaces an earlier standing answer for the same route.
  void on(const std::string& method, const std::string& path, ScriptedResponse response);
  void on(const std::string& method, const std::string& path, Handler handler);
  // One-shot answers, used in order before the standing answer.
  void enqueue(const std::string& method, const std::string& path, ScriptedResponse response);
  // Answers every request that no route answers, in place of the 404 (a static file server behind the
  // scripted routes).
  void otherwise(Handler handler);

  std::vector<RecordedRequest> requests() const;  // every request so far, in arrival order
  std::size_t hit_count(const std::string& method, const std::string& path) const;
  void clear_requests();
  // Paced bodies (`pace_bytes` or `pace_gap` set) still being sent: each counts until the server has finished
  // with its connection, whether the body was sent whole or the client went away.
  std::size_t paced_bodies_in_flight() const;

  // From now on every body this server sends goes through one line of `bytes_per_second` shared by all its
  // connections: bodies are cut into pieces of a sixteenth of a second on the line, and each piece waits for
  // its turn (first come, first served), so N bodies at once get about 1/N of the line each. 0: no line.
  void set_line_rate(std::size_t bytes_per_second);
  // From now on every answer waits `delay` before its head goes out, on top of its own `delay` (a far server:
  // each request costs a round trip however small its body). 0: none.
  void set_answer_delay(std::chrono::milliseconds delay);
  // From now on every body waits `delay` after its head has gone out, so that its first bytes come that long
  // after the head (a server that writes the head first, then the body a round trip later). 0: none.
  void set_body_delay(std::chrono::milliseconds delay);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Path of the PEM file of the process-wide test certificate authority (created on first use).
std::string test_ca_file();

}  // namespace quillon::testing
