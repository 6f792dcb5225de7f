#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/speed_floor.h"

// The program's HTTP client (libcurl): HTTP/1.1 and HTTP/2, only the http and https schemes, redirects
// followed by the client itself, the system proxy variables, TLS against the system store or a given CA
// file, connect and overall time-outs, streamed bodies.
//
// Every client is bounded unless told otherwise: 30 s to connect, a transfer that moves less than 1 byte/s
// for 60 s ends as a time-out (no overall limit, which would cut long downloads; a file download is measured
// instead by the speed floor of its step, see Request::speed_floor), and a body larger than
// kDefaultMaxBodyBytes ends the transfer (at once when its Content-Length says so). A use that expects
// more (a file download) gives its own cap in Request::max_body_bytes. Every transfer is a wait point of the calling
// operation: a stop request aborts it at once and throws runtime::OperationDiscarded.
//
// Headers marked sensitive (the session's "Authorization") are never written anywhere by this layer and
// are dropped when a redirect leaves the request's origin.
namespace quillon::net {

struct Url;

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 16ull << 20;

enum class TransportErrorKind {
  timeout,      // connect or overall time-out
  connect,      // name resolution, TCP or TLS set-up
  send,         // the request could not be sent, or the connection closed before a response
  body,         // the connection failed while the body arrived
  invalid_url,  // not an absolute http(s) URL
  redirect,     // too many redirects, a redirect to a refused scheme or one the request's check refused
  aborted,      // the body consumer refused the body, or the body exceeded its cap
  idle,         // no progress within the request's idle limit
  too_slow,     // the request's download step ended: under its speed floor, or SpeedFloor::end (never retried)
  other,
};

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::other;
  std::string message;  // the client's description, e.g. "error sending request for url (...)"
  std::string detail;   // libcurl's own text, for diagnostics
  // Time-outs (idle ones too), connection, send and body failures are worth another attempt; a step that is
  // too slow is not: its line will not be faster a moment later.
  bool retryable() const;
};

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers{};
  std::string body{};
  std::optional<std::chrono::milliseconds> timeout{};  // overall, all redirect hops together; replaces the client's
  std::optional<bool> follow_redirects{};               // replaces the client's
  std::optional<std::uint64_t> max_body_bytes{};        // replaces the client's body cap
  // The longest a transfer may go without progress: from its start until the final response head is
  // complete, then between two pieces of the body (request body bytes sent count as progress too). The wait
  // for the final head is one measure for all the redirect hops of the send together (each hop's wait for its
  // answer and the redirect's discarded body), never one a hop, so a server that answers each hop late cannot
  // hold the transfer for ten limits. Measured by the transfer's progress callback; running out ends it with
  // TransportErrorKind::idle.
  std::optional<std::chrono::milliseconds> idle_timeout{};
  // The speed floor of the download step this transfer belongs to, shared by all the step's transfers
  // (speed_floor.h): every body byte of the final answer, and the time from its first body bytes on (never
  // the wait for a head or for the body's first bytes, nor a redirect's answer), count towards it; once it
  // runs out this transfer ends
  // (TransportErrorKind::too_slow with the floor's text), as does every other one of the step. A transfer
  // with a floor has no low-speed abort of its own, and the floor's window as its idle limit when it has none,
  // so that one that receives nothing at all ends as idle (worth another attempt).
  std::shared_ptr<SpeedFloor> speed_floor{};
  // Asked about every redirect target before it is followed (after the scheme check); a text refuses the
  // hop and ends the transfer with TransportErrorKind::redirect and that text as the message.
  std::function<std::optional<std::string>(const Url& next)> redirect_check{};

  // Replaces any header of the same name (names compare without regard to ASCII case).
  void set_header(std::string name, std::string value, bool sensitive = false);
  const Header* find_header(std::string_view name) const;
  // The headers as they may appear in a diagnostic: sensitive values are written "<redacted>".
  std::string describe_headers() const;
};

struct Response {
  int status = 0;
  int http_version = 0;                                      // 10, 11, 20
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in arrival order
  std::string body;                                          // empty when the body was streamed
  std::string url;                                           // after redirects

  // First value of a header ("" when absent); the name is compared without regard to case.
  std::string header(std::string_view name) const;
  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found".
  std::string status_text() const;
};

// Receives the body of a final response as it arrives. `on_head` sees the status and headers first and
// says whether the body goes to `on_chunk` (true) or into Response::body (false). `on_chunk` returning
// false aborts the transfer (TransportErrorKind::aborted).
struct BodySink {
  std::function<bool(const Response& head)> on_head{};
  std::function<bool(std::string_view chunk)> on_chunk{};
};

struct SendResult {
  std::optional<Response> response;
  std::optional<TransportError> error;
  bool ok() const { return response.has_value(); }
};

struct ClientOptions {
  std::string user_agent;
  std::optional<std::chrono::milliseconds> connect_timeout = std::chrono::seconds(30);
  std::optional<std::chrono::milliseconds> timeout;  // overall, per request (all its hops); none by default
  bool follow_redirects = true;
  int max_redirects = 10;
  // Follow a redirect only to the origin of the request's own URL; a hop elsewhere ends the transfer
  // (TransportErrorKind::redirect). For requests whose body carries a credential.
  bool same_origin_redirects = false;
  std::string ca_file;          // trust only this CA bundle (tests); empty: the system store
  bool use_proxy_env = true;    // http_proxy, https_proxy, no_proxy; false: never a proxy
  // Idle connection slots kept for reuse: at least this many, and as many as were ever busy at once.
  std::size_t max_idle_connections = 12;
  // A transfer slower than low_speed_limit bytes/s for low_speed_time ends as a time-out (0 s: never).
  std::uint32_t low_speed_limit = 1;
  std::chrono::seconds low_speed_time{60};
  // The speed floor of the download steps made with this client (Request::speed_floor); tests shorten the
  // window.
  LowSpeedLimit file_low_speed = kFileLowSpeed;
  // The largest body accepted, in memory or streamed; Request::max_body_bytes replaces it.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const ClientOptions& options() const { return options_; }
  // A fresh speed floor for one download step made with this client (its file_low_speed).
  std::shared_ptr<SpeedFloor> new_step_floor() const { return SpeedFloor::make(options_.file_low_speed); }

  // Sends the request, following redirects unless told otherwise. Thread-safe: many threads may send at
  // once; each transfer takes a reusable connection slot of the client.
  SendResult send(const Request& request, const BodySink* sink = nullptr) const;

 private:
  struct Slot;
  struct Shared;
  struct Attempt;
  std::unique_ptr<Slot> take_slot() const;
  void return_slot(std::unique_ptr<Slot> slot) const;
  SendResult send_once(Slot& slot, const Request& request, const Url& url, const BodySink* sink,
                       bool following, Attempt& attempt, std::string* redirect_to) const;

  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quillon::net
