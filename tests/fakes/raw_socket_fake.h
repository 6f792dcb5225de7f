#pragma once

// A TCP listener on 127.0.0.1 that answers with exact bytes, for the cases a real HTTP server will
// not produce: stalls, truncated or malformed heads, lying lengths, resets.
//
//   RawSocketServer server({RawStep::read_request(),
//                           RawStep::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
//                           RawStep::stall()});
//   ... a client with a 200 ms timeout against server.base_url() must time out ...
//
// Or with a callback that gets each accepted connection's descriptor:
//
//   RawSocketServer server([](int fd) { read_http_request(fd); send_all(fd, "garbage\r\n"); });

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon::testing {

struct RawStep {
  enum class Kind {
    ReadRequest,  // read one request: the head up to the blank line, then Content-Length bytes
    Send,         // write `bytes`
    Pause,        // wait `pause` (cut short when the server stops)
    Stall,        // keep the connection open, silent, until the server stops
    Close,        // close normally (FIN) now; later steps are skipped
    Reset,        // close with a reset (RST) now; later steps are skipped
  };
  Kind kind = Kind::Send;
  std::string bytes{};
  std::chrono::milliseconds pause{0};

  static RawStep read_request() { return {Kind::ReadRequest, {}, {}}; }
  static RawStep send(std::string bytes) { return {Kind::Send, std::move(bytes), {}}; }
  static RawStep wait(std::chrono::milliseconds pause) { return {Kind::Pause, {}, pause}; }
  static RawStep stall() { return {Kind::Stall, {}, {}}; }
  static RawStep close() { return {Kind::Close, {}, {}}; }
  static RawStep reset() { return {Kind::Reset, {}, {}}; }
};

class RawSocketServer {
 public:
  // Called on a thread of its own for each accepted connection; the descriptor is closed after the
  // callback returns. When the server stops, open connections are shut down so blocked reads end.
  using ConnectionHandler = std::function<void(int fd)>;

  explicit RawSocketServer(ConnectionHandler handler);
  // Plays the script on every connection; the connection is closed at the end of the script.
  explicit RawSocketServer(std::vector<RawStep> script);
  ~RawSocketServer();  // stops accepting, ends open connections, joins every thread
  RawSocketServer(const RawSocketServer&) = delete;
  RawSocketServer& operator=(const RawSocketServer&) = delete;

  int port() const;
  std::string base_url() const;          // "http://127.0.0.1:PORT"
  std::size_t connection_count() const;  // connections accepted so far
  // The requests read by ReadRequest steps, in order.
  std::vector<std::string> received() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads one request from fd: the head through the blank line plus a Content-Length body. Returns
// what arrived when the peer closes or the connection is shut down first.
std::string read_http_request(int fd);

// Writes every byte (retrying short writes); false when the peer has gone.
bool send_all(int fd, const std::string& bytes);

// Answers every request with a 200 and a chunked JSON body that never ends (until the client goes away).
RawSocketServer endless_body_server();

}  // namespace quillon::testing
