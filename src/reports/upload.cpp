/*
 * Sends a stored report draft to the support backend and answers the receipt code as a small JSON
 * object. send_report checks the backend URL against the support domain and copies the draft's
 * bytes under the slot lock. It then posts them with HTTP settings read from a mutex-guarded
 * global, which ScopedSupportHttpSettings swaps in and restores. Last, it validates the reply's
 * code before clearing the slot. The slot lock is not held during the transfer; it is taken again
 * afterwards.
 */
#include "reports/upload.h"

#include <mutex>
#include <optional>
#include <utility>

#include "common/endpoints.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::reports {
namespace {

// Guards g_settings; support_http_settings answers a copy, so a scope ending during an upload does
// not change the settings that upload uses.
std::mutex g_settings_mutex;
SupportHttpSettings g_settings;

struct ReportReceipt {
  std::string code;
};
const json::Record<ReportReceipt>& json_record(json::Tag<ReportReceipt>) {
  static const auto r = json::Record<ReportReceipt>("ReportReceipt").field("code", &ReportReceipt::code);
  return r;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string reports_url(std::string_view backend_url) {
  std::string url(backend_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += kReportsPath;
  return url;
}

}  // namespace

SupportHttpSettings support_http_settings() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

ScopedSupportHttpSettings::ScopedSupportHttpSettings(SupportHttpSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  // The destructor puts back the settings saved here, so nested scopes must end in the reverse
  // order of their creation.
  previous_ = std::exchange(g_settings, std::move(settings));
}

ScopedSupportHttpSettings::~ScopedSupportHttpSettings() {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(previous_);
}

bool is_support_url(std::string_view backend_url, std::string_view domain) {
  if (backend_url.empty() || domain.empty()) return false;
  // White space at either end of the URL is refused outright rather than left to the parser.
  if (is_blank(backend_url.front()) || is_blank(backend_url.back())) return false;
  // The credential parser also refuses a backslash before the query, where other parsers read another host.
  auto url = net::parse_credential_url(backend_url);
  if (!url || url->scheme != "https") return false;
  if (!url->username.empty() || url->password) return false;
  const std::string& host = url->host;
  // The host matches the domain itself or a subdomain of it. With domain "example.org",
  // "api.example.org" passes because a dot precedes the suffix, while "badexample.org" fails.
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool is_support_code(std::string_view code) {
  // "QLN-" alone passes at size 4, and "QLN-7f2A" passes. Any character other than an ASCII
  // letter, digit or hyphen refuses the code.
  if (code.size() < 4 || code.size() > 32 || !code.starts_with("QLN-")) return false;
  for (char c : code) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Outcome<std::string> send_report(DraftSlot& slot, const Clock& clock, std::string_view draft_id,
                                 std::string_view backend_url) {
  if (!is_support_url(backend_url, current_endpoints().support_domain)) {
    return Failed{std::string(kInvalidSupportApi)};
  }
  std::string bytes;
  {
    auto held = slot.lock();
    if (held.poisoned()) return Failed{std::string(kCannotReadDraft)};
    const PendingReportDraft* draft = find_report_draft(*held, draft_id, clock.now());
    if (!draft) return Failed{std::string(kDraftExpired)};
    // The bytes are copied out so that the slot's lock is released before the network transfer.
    bytes = draft->bytes;
  }

  const SupportHttpSettings settings = support_http_settings();
  std::optional<net::HttpClient> client;
  try {
    net::ClientOptions options;
    options.follow_redirects = false;
    options.timeout = settings.timeout;
    options.ca_file = settings.ca_file;
    options.use_proxy_env = settings.use_proxy_env;
    options.max_idle_connections = 1;
    client.emplace(std::move(options));
  } catch (const std::exception&) {
    return Failed{std::string(kCannotConnectSupport)};
  }

  net::Request request;
  request.method = "POST";
  request.url = reports_url(backend_url);
  request.set_header("Content-Type", "application/json");
  request.body = std::move(bytes);
  request.follow_redirects = false;

  // The body of a refusal is not read: the transfer ends as soon as its status is known.
  std::optional<int> head_status;
  net::BodySink sink;
  sink.on_head = [&](const net::Response& head) {
    head_status = head.status;
    return !head.success();
  };
  sink.on_chunk = [](std::string_view) { return false; };

  net::SendResult sent = client->send(request, &sink);
  // A transfer cut short after the head is not ok, but head_status still holds the status, so a
  // refusal is told apart from a transport failure.
  const std::optional<int> status = sent.ok() ? std::optional<int>(sent.response->status) : head_status;
  if (!status) return Failed{std::string(kUploadTransportFailed)};
  if (*status == 429) return Failed{std::string(kReportRateLimited)};
  if (*status < 200 || *status > 299) return Failed{std::string(kUploadRefused)};
  // A success status without a complete response counts as an invalid reply.
  if (!sent.ok()) return Failed{std::string(kInvalidSupportReply)};

  auto receipt = json::parse<ReportReceipt>(sent.response->body);
  if (!receipt.ok() || !is_support_code(receipt.value().code)) return Failed{std::string(kInvalidSupportReply)};

  {
    auto held = slot.lock();
    if (held.poisoned()) return Failed{std::string(kCannotCloseReport)};
    // The slot is cleared only if it still holds this draft; a different draft stored during the
    // upload stays.
    if (*held && (*held)->draft_id == draft_id) held->reset();
  }
  // The code was checked to hold only letters, digits and hyphens, so joining it in without
  // escaping still gives valid JSON.
  return "{\"code\":\"" + receipt.value().code + "\"}";
}

}  // namespace quillon::reports
