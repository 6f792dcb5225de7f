/*
 * Runs the return leg of the Microsoft browser sign-in on a loopback listener.
 * bind_microsoft_redirect_listener binds the port from the shared settings slot.
 * await_microsoft_redirect serves it through serve_loopback, passing each complete request head to
 * answer_request. answer_request parses the request line and query and refuses another path or
 * state so the wait goes on; for the matching return it writes the callback page and ends the wait
 * with the code, a cancellation or a failure. Settings are read at every call, so a
 * ScopedLoopbackSettings swap applies to the next bind or wait.
 */
#include "auth/redirect_listener.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/callback_page.h"
#include "common/os_error.h"
#include "common/unicode.h"
#include "runtime/cancel.h"

namespace quillon::auth {
namespace {

constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kMaxHead = 65536;
// How often a read of one head looks at the caller's stop request.
constexpr std::chrono::milliseconds kRedirectStopCheck{200};
// Writing the page to the browser.
constexpr std::chrono::seconds kWriteLimit{2};

std::string address_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Waits until `fd` is readable (true), `wake_fd` fired or the caller was stopped (false), or `timeout`
// passed (nothing).
enum class Ready { readable, woken, timed_out };
// Polls in slices of at most kRedirectStopCheck so a discard request is seen within about 200 ms;
// a negative wake_fd leaves only `fd` watched. The wake descriptor is checked before `fd`, so a
// stop wins over pending data.
Ready wait_readable(int fd, int wake_fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (runtime::discard_requested()) return Ready::woken;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Ready::timed_out;
    const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, kRedirectStopCheck);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int count = wake_fd >= 0 ? 2 : 1;
    const int timeout_ms =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Ready::readable;  // the following call reports the error
    }
    if (count == 2 && fds[1].revents != 0) return Ready::woken;
    if (fds[0].revents != 0) return Ready::readable;
  }
}

// A short plain reply to a request that is not this sign-in's return.
void refuse(int fd, int status, std::string_view reason, std::string_view message) {
  // The body keeps its line feed, so "Not Found" yields a Content-Length of 10. A failed write is
  // ignored, since serve_loopback closes the connection either way.
  const std::string body = std::string(message) + "\n";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send_all(fd, reply, nullptr);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // '+' becomes a blank, and %XX becomes a byte only when two hex digits follow; "a%2Fb+c" gives
    // "a/b c", while a stray "%" or a trailing "%4" is kept as written.
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Escapes can produce any bytes, so the result goes through lossy_utf8 before it is used as
  // text.
  return lossy_utf8(bytes);
}

// The outcome of one served connection.
struct Served {
  // A default Served is foreign: the request is not this sign-in's return and the wait goes on.
  enum class Kind { authorized, cancelled, failed, foreign } kind = Kind::foreign;
  AuthorizationCode code;
  std::string text;  // failure text (cancelled, failed)
};

// Answers one complete request head on `connection`.
Served answer_request(int connection, std::string_view head, const std::string& expected_state) {
  // Heads that are not valid UTF-8 or do not parse get no reply; serve_loopback then just closes
  // the connection.
  if (!is_valid_utf8(head)) return {};  // not the browser's return
  auto request = parse_redirect_request(head);
  if (!request) return {};
  if (request->method != "GET" || request->path != kRedirectPath) {
    refuse(connection, 404, "Not Found", "Not Found");
    return {};
  }
  const auto state = request->query.find("state");
  if (state == request->query.end() || state->second != expected_state) {
    // Another sign-in's return, or a request from elsewhere: the pending sign-in goes on.
    refuse(connection, 400, "Bad Request", "Bad Request");
    return {};
  }
  // error is checked before code, so a return carrying both counts as cancelled. The failure page
  // is still written, and only a failed write turns the result into a plain failure.
  if (auto error = request->query.find("error"); error != request->query.end()) {
    if (auto failure = write_callback_response(connection, false)) {
      return {Served::Kind::failed, {}, std::move(*failure)};
    }
    return {Served::Kind::cancelled, {}, std::string(kSignInCancelledPrefix) + error->second};
  }
  const auto code = request->query.find("code");
  // A matching state with neither code nor error gets no page before the wait ends with
  // kRedirectNoCodeText.
  if (code == request->query.end()) return {Served::Kind::failed, {}, std::string(kRedirectNoCodeText)};
  if (auto failure = write_callback_response(connection, true)) {
    return {Served::Kind::failed, {}, std::move(*failure)};
  }
  return {Served::Kind::authorized, {code->second, state->second}, {}};
}

}  // namespace

RedirectListenerSettings redirect_listener_settings() {
  return loopback_settings_slot<RedirectListenerSettings>().get();
}

std::string redirect_uri_for_port(std::uint16_t port) {
  return "http://" + address_text(port) + std::string(kRedirectPath);
}

Outcome<std::unique_ptr<RedirectListener>> bind_microsoft_redirect_listener() {
  const RedirectListenerSettings settings = redirect_listener_settings();
  auto bound = bind_loopback_listener(settings.port);
  if (!bound) {
    const LoopbackBindFailure& failure = bound.failure();
    // Setup failures carry only the system text. Bind failures also name the configured address,
    // which shows port 0 when any free port was asked for.
    if (failure.stage == LoopbackBindFailure::Stage::setup) return Failed{os_error_text(failure.error)};
    return Failed{"no se pudo abrir " + address_text(settings.port) + ": " + os_error_text(failure.error)};
  }
  return std::unique_ptr<RedirectListener>(new RedirectListener(std::move(bound.value())));
}

Outcome<AuthorizationCode> await_microsoft_redirect(std::unique_ptr<RedirectListener> listener,
                                                    std::string expected_state) {
  const RedirectListenerSettings settings = redirect_listener_settings();
  // A connection's read timeout runs from its accept, whether bytes trickle in or not.
  const LoopbackLimits limits{settings.wait, settings.read_timeout, settings.read_timeout, kWriteLimit,
                              kReadChunk,    kMaxHead};
  // Only expiry, replacement and an accept failure end the wait without an answer; an accept
  // failure reports the system's text for its errno.
  const LoopbackEndings endings{std::string(kRedirectTimeoutText), std::string(kRedirectReplacedText),
                                [](int error) { return os_error_text(error); }};
  return serve_loopback<AuthorizationCode>(
      std::move(listener->socket_), limits, endings,
      [&expected_state](const LoopbackRequest& request) -> std::optional<Outcome<AuthorizationCode>> {
        Served served = answer_request(request.connection, request.head, expected_state);
        // Foreign requests keep the wait going; every other kind ends it, with cancelled and
        // failed both ending as their failure text.
        switch (served.kind) {
          case Served::Kind::authorized:
            return std::move(served.code);
          case Served::Kind::foreign:
            return std::nullopt;
          case Served::Kind::cancelled:
          case Served::Kind::failed:
            break;
        }
        return Failed{std::move(served.text)};
      });
}

Outcome<std::string> read_redirect_head(int fd, std::chrono::milliseconds read_timeout, int wake_fd) {
  LoopbackHead head{kMaxHead, {}};
  head.bytes.reserve(8192);
  char chunk[kReadChunk];
  for (;;) {
    // The deadline is set again before each wait, so read_timeout bounds each silence rather than
    // the whole head.
    const auto ready = wait_readable(fd, wake_fd, std::chrono::steady_clock::now() + read_timeout);
    if (ready == Ready::timed_out) return Failed{os_error_text(EAGAIN)};
    if (ready == Ready::woken) return Failed{std::string(kRedirectReplacedText)};
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed{os_error_text(errno)};
    }
    // The peer closing its side ends the head with whatever arrived, possibly nothing.
    if (got == 0) break;
    const auto state = head.add(std::string_view(chunk, static_cast<std::size_t>(got)));
    if (state == LoopbackHead::State::complete) break;
    if (state == LoopbackHead::State::too_large) return Failed{std::string(kRedirectTooLargeText)};
  }
  if (!is_valid_utf8(head.bytes)) return Failed{"stream did not contain valid UTF-8"};
  return std::move(head.bytes);
}

Outcome<RedirectRequest> parse_redirect_request(std::string_view head) {
  if (head.empty()) return Failed{std::string(kRedirectEmptyText)};
  // Only the first line matters; without a line feed the whole head is that line. "GET
  // /cb?code=x&state=y HTTP/1.1" gives method GET, path "/cb" and the query {code: x, state: y}.
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_white_space(line);
  if (words.size() < 2) return Failed{std::string(kRedirectNoPathText)};
  const std::string_view target = words[1];
  const auto mark = target.find('?');
  // A target without "?" is rejected, since the code and state can only arrive in the query.
  if (mark == std::string_view::npos) return Failed{std::string(kRedirectNoQueryText)};
  return RedirectRequest{std::string(words[0]), std::string(target.substr(0, mark)),
                         parse_form_query(target.substr(mark + 1))};
}

std::map<std::string, std::string> parse_form_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces from "&&" or a trailing "&" are skipped, and a piece without "=" gets an empty
    // value. A repeated name keeps its last value, so "a=1&&b&a=2" gives {a: 2, b: empty}.
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    out[std::move(name)] = std::move(value);
  }
  return out;
}

std::optional<std::string> write_callback_response(int fd, bool success) {
  const std::string page = render_callback_page(CallbackProvider::microsoft, success);
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  std::string error;
  // Nothing means the whole page was written; otherwise the send error text is returned.
  if (!send_all(fd, reply, &error)) return error;
  return std::nullopt;
}

}  // namespace quillon::auth
