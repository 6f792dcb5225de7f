#include "modpack/version_request.h"

#include "common/unicode.h"
#include "net/session.h"
#include "net/status.h"
#include "net/url.h"

namespace quillon::modpack {

namespace {

constexpr std::string_view kInvalidReply = "respuesta de versión inválida: ";
constexpr std::string_view kDecodeFailure = "error decoding response body";
// Enough bytes for kReplyExcerptChars characters however they are written.
constexpr std::size_t kExcerptBytes = kReplyExcerptChars * 4;

// The first `limit` characters of the bytes, each ill-formed sequence read as U+FFFD.
std::string lossy_prefix(std::string_view bytes, std::size_t limit) {
  std::string out;
  std::size_t count = 0;
  for (const Utf8Scalar& c : Utf8Scalars(bytes)) {
    if (count++ == limit) break;
    if (c.valid) {
      out.append(bytes.substr(c.offset, c.size));
    } else {
      append_utf8(out, U'\uFFFD');
    }
  }
  return out;
}

bool is_server_error(int status) { return status >= 500 && status <= 599; }

// What the transfer delivered: the head of the final reply (when it arrived) and as much of the body as
// the status calls for.
struct Capture {
  std::optional<net::Response> head;
  std::string body;
  bool had_enough = false;  // the excerpt is complete; the rest was not read
  bool too_large = false;
};

}  // namespace

VersionReply request_remote_version(const ModpackClient& client, std::string_view base,
                                    std::string_view installation_id) {
  const auto fail = [](std::string text, bool may_fall_back) {
    return VersionRequestFailure{std::move(text), may_fall_back};
  };
  net::Request request;
  request.url = std::string(base) + "/v1/instances/" + net::percent_encode(installation_id) + "/version";
  request.timeout = client.timeouts.version_request;
  net::attach_launcher_session(request, request.url);

  Capture capture;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    capture.head = head;
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    const int status = capture.head->status;
    if (is_server_error(status) || status == 404) return false;  // the body is not needed
    const std::size_t limit = capture.head->success() ? kMaxJsonReplyBytes : kExcerptBytes;
    if (capture.body.size() + chunk.size() > limit) {
      if (capture.head->success()) {
        capture.too_large = true;
        return false;
      }
      capture.body.append(chunk.substr(0, limit - capture.body.size()));
      capture.had_enough = true;
      return false;
    }
    capture.body.append(chunk);
    return true;
  };

  net::SendResult result = client.http->send(request, &sink);
  if (!capture.head && result.ok()) {  // a final reply the sink was not shown (a redirect not followed)
    capture.body = result.response->body;
    capture.head = std::move(*result.response);
  }
  if (!capture.head) {
    // A reply that announces a body over the client's cap is refused before its head reaches the sink.
    if (result.error->kind == net::TransportErrorKind::aborted) {
      return fail(std::string(kInvalidReply) + result.error->message, false);
    }
    return fail(result.error->message, true);
  }
  const net::Response& head = *capture.head;
  const bool body_read = result.ok();
  if (head.status == 404) return std::optional<RemoteVersion>{};
  const std::string status = "el servidor respondió " + net::status_text(head.status);
  if (is_server_error(head.status)) return fail(status, true);
  if (!head.success()) {
    const std::string_view body = body_read || capture.had_enough ? std::string_view(capture.body) : "";
    return fail(status + ": " + lossy_prefix(body, kReplyExcerptChars), false);
  }
  if (!body_read) return fail(std::string(kInvalidReply) + result.error->message, false);
  auto version = parse_remote_version(capture.body);
  if (!version.ok()) return fail(std::string(kInvalidReply) + std::string(kDecodeFailure), false);
  return std::optional<RemoteVersion>(std::move(version).value());
}

Checked<std::optional<RemoteVersion>> fetch_remote_version(const ModpackClient& client, std::string_view base,
                                                          std::string_view installation_id) {
  VersionReply reply = request_remote_version(client, base, installation_id);
  if (!reply) return reply.error().text;
  return std::move(reply).value();
}

}  // namespace quillon::modpack
