/*
 * Receives the browser's return from a Discord sign-in. serve_loopback drives the connections on
 * the bound socket, and answer reads each complete request head, resolves its target against
 * kCallbackBase, and checks the method, the path and the attempt's state. A 400, or no reply at
 * all, lets the wait go on, while a matching request gets the page and ends it with the ticket or
 * the cancelled text. The wait, idle and budget limits come from the settings slot at each call,
 * and the fixed read, head and write limits come from the constants below.
 */
#include "auth/discord_callback.h"

#include "auth/callback_page.h"
#include "auth/redirect_listener.h"
#include "common/unicode.h"
#include "net/url.h"

namespace quillon::auth {
namespace {

// The request target is read against the address the back-end sends the browser to, whatever port the
// listener actually has.
constexpr std::string_view kCallbackBase = "http://127.0.0.1:8115";
// These go into LoopbackLimits beside the wait, idle and budget values taken from the settings.
constexpr std::size_t kCallbackReadChunk = 1024;
constexpr std::size_t kCallbackMaxHead = 8191;
constexpr std::chrono::seconds kCallbackWriteLimit{2};

// Both outcomes answer 200 and differ only in the page. Content-Length counts the page's bytes.
std::string page_reply(bool success) {
  const std::string page = render_callback_page(CallbackProvider::discord, success);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

// Nothing: the wait goes on (after a 400, or with the connection closed unanswered).
std::optional<Outcome<std::string>> answer(const LoopbackRequest& request, const std::string& expected_state) {
  // A head that did not end in a blank line gets no reply, and the wait goes on.
  if (request.end != HeadEnd::blank_line) return std::nullopt;
  const std::string text = lossy_utf8(request.head);
  // Only the request line matters; a trailing CR is dropped.
  std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto words = split_white_space(line);
  // For "GET /discord/callback?state=abc&ticket=t HTTP/1.1" the target is the second word, giving
  // path "/discord/callback" and query state=abc, ticket=t. With no second word the target is
  // empty and resolves to the base itself, which fails the path check.
  const std::string_view target = words.size() > 1 ? words[1] : std::string_view();
  const auto url = net::parse_url(std::string(kCallbackBase) + std::string(target));
  // A target that does not form a URL gets no reply, and the wait goes on.
  if (!url) return std::nullopt;
  const auto query = parse_form_query(url->query.value_or(""));
  const auto state = query.find("state");
  // A request with the wrong method, path or state gets a 400 and cannot end the wait.
  if (!text.starts_with("GET ") || url->path != kDiscordCallbackPath || state == query.end() ||
      state->second != expected_state) {
    send_all(request.connection, kDiscordBadRequestReply);
    return std::nullopt;
  }
  const auto ticket = query.find("ticket");
  // A ticket that comes with an error counts as cancelled. A present but empty ticket counts as
  // success.
  const bool success = ticket != query.end() && !query.contains("error");
  send_all(request.connection, page_reply(success));  // the browser may be gone; the result stands
  if (!success) return Outcome<std::string>(Failed{std::string(kDiscordCancelledText)});
  return Outcome<std::string>(ticket->second);
}

}  // namespace

// The settings are read from the slot on each call, so a scoped override takes effect for the next
// bind or wait.
DiscordCallbackSettings discord_callback_settings() {
  return loopback_settings_slot<DiscordCallbackSettings>().get();
}

Outcome<std::unique_ptr<DiscordCallbackListener>> bind_discord_callback_listener() {
  // Only a failure at the bind stage reports a busy port; a failure at any other stage reports a
  // setup failure.
  auto bound = bind_loopback_listener(discord_callback_settings().port);
  if (!bound) {
    return Failed{std::string(bound.failure().stage == LoopbackBindFailure::Stage::bind ? kDiscordPortBusyText
                                                                                         : kDiscordListenerSetupText)};
  }
  return std::unique_ptr<DiscordCallbackListener>(new DiscordCallbackListener(std::move(bound.value())));
}

Outcome<std::string> await_discord_callback(std::unique_ptr<DiscordCallbackListener> listener,
                                            std::string expected_state) {
  const DiscordCallbackSettings settings = discord_callback_settings();
  const LoopbackLimits limits{settings.wait, settings.idle, settings.budget, kCallbackWriteLimit, kCallbackReadChunk, kCallbackMaxHead};
  const LoopbackEndings endings{std::string(kDiscordExpiredText), std::string(kDiscordReplacedText),
                                [](int) { return std::string(kDiscordAcceptFailedText); }};
  // The socket is moved out, so the listener object is left without one.
  return serve_loopback<std::string>(std::move(listener->socket_), limits, endings,
                                     [&expected_state](const LoopbackRequest& request) {
                                       return answer(request, expected_state);
                                     });
}

}  // namespace quillon::auth
