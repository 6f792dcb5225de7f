/*
 * Sends the instance commands' requests to the community back-end and turns the replies into text
 * or JSON. send_backend_request streams each reply through a body sink that keeps the head and
 * caps the body. fetch_backend_json then either turns a status outside 200-299 into a rejection
 * text or checks the body with the strict reader before nlohmann parses it. A rejection text's
 * body is decoded with the charset its Content-Type names, through ICU.
 */
#include "instances/backend_requests.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>
#include <utility>

#include "common/log_text.h"
#include "common/unicode.h"
#include "json/text_reader.h"
#include "net/session.h"
#include "net/status.h"
#include "net/url.h"

namespace quillon::instances {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only spaces and tabs count as blanks here.
std::string_view trim_ascii_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The "charset" parameter of a Content-Type value, unquoted; "" when there is none.
std::string charset_of(std::string_view content_type) {
  // Parameters are the pieces after each ';', so the media type before the first one is never
  // read; "text/plain; Charset=\"latin1\"" gives latin1.
  std::size_t start = content_type.find(';');
  while (start != std::string_view::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    // When no further ';' follows, the piece runs to the end of the text.
    std::string_view param = trim_ascii_blanks(content_type.substr(start + 1, end == std::string_view::npos
                                                                                  ? std::string_view::npos
                                                                                  : end - start - 1));
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name(trim_ascii_blanks(param.substr(0, eq)));
      for (char& c : name) c = ascii_lower(c);
      if (name == "charset") {
        std::string_view value = trim_ascii_blanks(param.substr(eq + 1));
        // Quotes are removed only when both ends have one, so a lone '"' stays in the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
      }
    }
    // The first charset parameter wins; an npos end stops the loop.
    start = end;
  }
  return {};
}

// Every byte sequence that does not decode becomes one U+FFFD, whatever the converter's own substitute.
void replace_undecodable(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                         UConverterCallbackReason reason, UErrorCode* status) {
  // Other callback reasons, such as reset or close, are left to ICU untouched.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  static const UChar replacement = 0xFFFD;
  *status = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The bytes decoded with the named charset, or nothing when ICU knows no such charset.
std::optional<std::string> decode_with_charset(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  // The closer runs on every return path, failures included.
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), replace_undecodable, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;

  icu::UnicodeString text;
  std::u16string chunk(8192, u'\0');
  const char* source = bytes.data();
  const char* const source_end = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = chunk.data();
    status = U_ZERO_ERROR;
    // flush is true because all bytes are given at once, so a sequence cut off at the end also
    // reaches the callback.
    ucnv_toUnicode(converter.get(), &target, chunk.data() + chunk.size(), &source, source_end, nullptr,
                   /*flush=*/true, &status);
    text.append(chunk.data(), static_cast<int32_t>(target - chunk.data()));
    // On overflow the written units are already kept and source has advanced, so the loop resumes
    // with an emptied buffer.
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) return std::nullopt;
    break;
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_utf8_label(std::string charset) {
  for (char& c : charset) c = ascii_lower(c);
  // An empty label counts as UTF-8, so a reply without a charset never reaches ICU.
  return charset.empty() || charset == "utf-8" || charset == "utf8";
}

}  // namespace

std::optional<std::string> trim_backend_url(const std::optional<std::string>& backend_url) {
  if (!backend_url) return std::nullopt;
  std::string_view base = trim_white_space(*backend_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::string append_profile_query(std::string url, const std::optional<std::string>& profile_id,
                                 const std::optional<std::string>& profile_name, std::string_view device_id) {
  char separator = '?';
  auto add = [&](std::string_view name, std::string_view value) {
    url += separator;
    url += name;
    url += '=';
    url += net::percent_encode(value);
    separator = '&';
  };
  if (profile_id) add("profile_id", *profile_id);
  // Blankness is judged on the trimmed name, but the untrimmed name is what is sent.
  if (profile_name && !trim_white_space(*profile_name).empty()) add("profile_name", *profile_name);
  // With profile_id "7", no name and device "d", the result is url?profile_id=7&device_id=d.
  add("device_id", device_id);
  return url;
}

std::string response_body_text(const net::Response& response) {
  const std::string charset = charset_of(response.header("content-type"));
  if (!is_utf8_label(charset)) {
    // A charset ICU cannot open falls through to lossy UTF-8 of the raw bytes.
    if (auto decoded = decode_with_charset(response.body, charset)) return std::move(*decoded);
  }
  return lossy_utf8(response.body);
}

std::string backend_rejection(std::string_view what, const net::Response& response) {
  return std::string(kBackendRejected) + std::string(what) + ": " + net::status_text(response.status) + ". " +
         sanitize_log_text(response_body_text(response));
}

std::string backend_missing(std::string_view member) { return std::string(kBackendMissing) + std::string(member); }

Outcome<net::Response> send_backend_request(const BackendHttp& http, net::Request request) {
  net::ClientOptions options;
  options.ca_file = http.ca_file;
  options.use_proxy_env = http.use_proxy_env;
  const net::HttpClient client(std::move(options));
  // The session goes on before sending, judged by the request's own URL.
  net::attach_launcher_session(request, request.url);

  std::optional<net::Response> head;
  std::string body;
  bool error_body_cut = false;  // an error reply's body reached the cap; what arrived is kept
  net::BodySink sink;
  sink.on_head = [&](const net::Response& response) {
    head = response;
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // The test is written as remaining room, so body.size() never passes the cap and the
    // subtraction cannot wrap; with 10 bytes of room, a 25-byte chunk is refused.
    if (chunk.size() <= kMaxBackendReplyBytes - body.size()) {
      body.append(chunk);
      return true;
    }
    // head is read here on the premise that on_head ran before any chunk.
    if (!head->success()) {
      body.append(chunk.substr(0, kMaxBackendReplyBytes - body.size()));
      error_body_cut = true;
    }
    // Returning false stops the read; the client then reports a failure, handled below.
    return false;
  };

  net::SendResult sent = client.send(request, &sink);
  if (!head) {
    if (sent.ok()) return std::move(*sent.response);  // a final reply the sink was not shown
    return Failed{sent.error->message};
  }
  if (!sent.ok()) {
    // A 2xx body that failed or outgrew the cap answers the client's text.
    if (head->success()) return Failed{sent.error->message};
    // An error body cut by the cap is kept; one cut by a transport failure counts as empty.
    if (!error_body_cut) body.clear();
  }
  head->body = std::move(body);
  return std::move(*head);
}

Outcome<nlohmann::json> parse_backend_json(std::string_view body) {
  // The strict reader goes first: its messages carry the position, and its nesting budget keeps a hostile
  // document from reaching the value parser.
  try {
    // The reader only validates; its value is discarded and the document is parsed again below.
    json::TextReader reader(body);
    (void)reader.read_any();
    reader.finish();
  } catch (const json::Failure& failure) {
    return Failed{std::string(kBodyNotJson) + failure.error().message};
  }
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Failed{std::string(kBodyNotJson) + "invalid JSON text"};
  return value;
}

Outcome<nlohmann::json> fetch_backend_json(const BackendHttp& http, net::Request request, std::string_view what) {
  auto reply = send_backend_request(http, std::move(request));
  if (!reply.ok()) return std::move(reply).take_failure();
  if (!reply.value().success()) return Failed{backend_rejection(what, reply.value())};
  return parse_backend_json(reply.value().body);
}

}  // namespace quillon::instances
