#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

#include <fmt/format.h>

#include "net/status.h"
#include "net/url.h"
#include "runtime/cancel.h"

namespace quillon::net {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential_header(const Header& h) {
  return h.sensitive || iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
         iequals(h.name, "proxy-authorization");
}

bool carries_credentials(const Request& request) {
  for (const auto& h : request.headers) {
    if (is_credential_header(h)) return true;
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The URL exactly as the checks read it: its canonical text, rebuilt from the checked parts, is handed to
// libcurl as a parsed handle, and the handle is used only when libcurl reads the same scheme, host and port
// out of it (so a transfer never reaches another host than the one checked). The whole text is set at once:
// setting the path on its own would make libcurl rewrite its percent-escapes in lower case.
std::unique_ptr<CURLU, UrlDeleter> curl_url_of(const Url& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return nullptr;
  CURLU* h = handle.get();
  if (curl_url_set(h, CURLUPART_URL, url.to_string().c_str(), 0) != CURLUE_OK) return nullptr;
  auto part = [h](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(h, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  const std::optional<std::string> port = url.port ? std::optional(std::to_string(*url.port)) : std::nullopt;
  if (part(CURLUPART_SCHEME) != url.scheme || part(CURLUPART_HOST) != url.host || part(CURLUPART_PORT) != port) {
    return nullptr;
  }
  return handle;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one transfer collects through libcurl's callbacks.
struct TransferState {
  const BodySink* sink = nullptr;
  bool following = false;
  Response head;
  bool head_done = false;
  bool discard = false;    // body of a redirect that will be followed
  bool streaming = false;  // body goes to sink->on_chunk
  bool consumer_abort = false;
  std::uint64_t cap = kDefaultMaxBodyBytes;
  std::uint64_t received = 0;  // body bytes of the final answer
  bool too_large = false;
  std::exception_ptr error;
  // The idle limit. Until the final answer's head the attempt has one limit for all its hops: `waited` is
  // what its earlier hops spent of it, and this hop adds the time since its last progress (only request bytes
  // sent count as progress here; a redirect's head and discarded body do not). From the final head on, each
  // piece of the body, the first one counted from the head, must come within the limit. Final heads and byte
  // counts as last seen by the progress callback, and when they last moved.
  std::optional<std::chrono::milliseconds> idle{};
  std::chrono::steady_clock::duration waited{};
  std::chrono::steady_clock::time_point last_progress{};
  int final_heads = 0;
  int final_heads_seen = 0;
  curl_off_t down_seen = 0;
  curl_off_t up_seen = 0;
  bool idle_expired = false;
  // The step's speed floor, whether this transfer's body counts in its time (from the final answer's first body
  // bytes on, never a redirect's), and the body bytes already reported to it.
  SpeedFloor* floor = nullptr;
  bool floor_body = false;
  curl_off_t floor_seen = 0;
  bool floor_expired = false;

  TransferState() = default;
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;
  ~TransferState() {
    if (floor_body) floor->body_ended();
  }
};

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line: an informational answer, a redirect hop or the final answer starts over.
      state->head = Response{};
      state->head_done = false;
      state->received = 0;
      auto space = line.find(' ');
      std::string_view version = line.substr(5, space == std::string_view::npos ? 0 : space - 5);
      state->head.http_version = version == "2" || version == "2.0" ? 20 : version == "1.0" ? 10 : 11;
      if (space != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          code = code * 10 + (line[i] - '0');
        }
        state->head.status = code;
      }
      return n;
    }
    if (trim(line).empty()) {
      if (state->head.status >= 200 && !state->head_done) {
        state->head_done = true;
        const bool redirect = is_redirect_status(state->head.status) && !state->head.header("location").empty();
        if (state->following && redirect) {
          state->discard = true;
          return n;
        }
        ++state->final_heads;
        if (state->sink && state->sink->on_head) state->streaming = state->sink->on_head(state->head);
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      for (char& c : name) c = lower(c);
      state->head.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return n;
  } catch (...) {
    state->error = std::current_exception();
    return 0;
  }
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t n = size * count;
  if (state->discard) return n;
  // The step's floor runs from the final body's first bytes: the wait for them, as the wait for the head, is
  // the server's latency (bounded by the idle limit), so a body that comes whole in its first piece adds its
  // bytes and next to no time.
  if (state->floor && !state->floor_body) {
    state->floor_body = true;
    state->floor->body_started();
  }
  state->received += n;
  if (state->received > state->cap) {
    state->too_large = true;
    return 0;
  }
  if (!state->streaming) {
    state->head.body.append(data, n);
    return n;
  }
  try {
    if (!state->sink->on_chunk(std::string_view(data, n))) {
      state->consumer_abort = true;
      return 0;
    }
    return n;
  } catch (...) {
    state->error = std::current_exception();
    return 0;
  }
}

// The idle limit of this transfer, then the speed floor of its step, which every byte received feeds (and
// whose end, whoever noticed it, ends this transfer too).
int progress_callback(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* state = static_cast<TransferState*>(user);
  if (state->idle) {
    const auto now = std::chrono::steady_clock::now();
    const bool body = state->final_heads > 0;
    if (state->final_heads != state->final_heads_seen || up != state->up_seen || (body && down != state->down_seen)) {
      state->final_heads_seen = state->final_heads;
      state->up_seen = up;
      state->last_progress = now;
    } else if ((body ? now - state->last_progress : state->waited + (now - state->last_progress)) >= *state->idle) {
      state->idle_expired = true;
      return 1;
    }
    state->down_seen = down;
  }
  if (state->floor) {
    // Only the final answer's body feeds the floor, never a redirect's.
    const curl_off_t counted = state->floor_body ? down : 0;
    const std::uint64_t fresh =
        counted > state->floor_seen ? static_cast<std::uint64_t>(counted - state->floor_seen) : 0;
    state->floor_seen = std::max(state->floor_seen, counted);
    if (!state->floor->moved(fresh)) {
      state->floor_expired = true;
      return 1;
    }
  }
  return 0;
}

TransportError classify(CURLcode code, const std::string& url, bool had_head, const char* errbuf) {
  TransportError error;
  error.detail = errbuf && *errbuf ? errbuf : curl_easy_strerror(code);
  const std::string sending = fmt::format("error sending request for url ({})", url);
  const std::string reading = fmt::format("error reading response body for url ({})", url);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      error.kind = TransportErrorKind::timeout;
      error.message = (had_head ? reading : sending) + ": operation timed out";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
      error.kind = TransportErrorKind::connect;
      error.message = sending;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the URL was checked before: here a reply that is not HTTP
    case CURLE_SEND_FAIL_REWIND:
      error.kind = had_head ? TransportErrorKind::body : TransportErrorKind::send;
      error.message = had_head ? reading : sending;
      break;
    case CURLE_URL_MALFORMAT:
      error.kind = TransportErrorKind::invalid_url;
      error.message = fmt::format("builder error for url ({})", url);
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      error.kind = TransportErrorKind::redirect;
      error.message = fmt::format("error following redirect for url ({})", url);
      break;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      error.kind = TransportErrorKind::aborted;
      error.message = reading;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      error.kind = TransportErrorKind::other;
      error.message = fmt::format("error decoding response body for url ({})", url);
      break;
    default:
      error.kind = TransportErrorKind::other;
      error.message = fmt::format("error sending request for url ({}): {}", url, error.detail);
      break;
  }
  return error;
}

std::string too_large_text(const std::string& url, std::uint64_t cap) {
  return fmt::format("error reading response body for url ({}): the body is larger than {} bytes", url, cap);
}

SendResult fail(TransportErrorKind kind, std::string message) {
  SendResult result;
  result.error = TransportError{kind, std::move(message), ""};
  return result;
}

}  // namespace

bool TransportError::retryable() const {
  return kind == TransportErrorKind::timeout || kind == TransportErrorKind::idle ||
         kind == TransportErrorKind::connect || kind == TransportErrorKind::send || kind == TransportErrorKind::body;
}

void Request::set_header(std::string name, std::string value, bool sensitive) {
  for (auto it = headers.begin(); it != headers.end();) {
    it = iequals(it->name, name) ? headers.erase(it) : std::next(it);
  }
  headers.push_back(Header{std::move(name), std::move(value), sensitive});
}

const Header* Request::find_header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return &h;
  }
  return nullptr;
}

std::string Request::describe_headers() const {
  std::string out;
  for (const auto& h : headers) {
    const bool hide = h.sensitive || iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
                      iequals(h.name, "proxy-authorization");
    out += fmt::format("{}: {}\n", h.name, hide ? "<redacted>" : h.value);
  }
  return out;
}

std::string Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

std::string Response::status_text() const { return net::status_text(status); }

struct HttpClient::Slot {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Slot() : multi(curl_multi_init()), easy(curl_easy_init()) {}
  ~Slot() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// What the hops of one send share: the end of the overall limit and the part of the idle limit that the
// waits for heads have used so far.
struct HttpClient::Attempt {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::steady_clock::duration waited{};
};

struct HttpClient::Shared {
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;
  std::size_t in_flight = 0;       // slots taken and not yet returned
  std::size_t most_in_flight = 0;  // the most ever taken at once
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
  global_init();
  shared_->share = curl_share_init();
  curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  shared_->idle.clear();
  curl_share_cleanup(shared_->share);
}

std::unique_ptr<HttpClient::Slot> HttpClient::take_slot() const {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->most_in_flight = std::max(shared_->most_in_flight, ++shared_->in_flight);
    if (!shared_->idle.empty()) {
      auto slot = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      return slot;
    }
  }
  auto slot = std::make_unique<Slot>();
  // Each slot keeps its own few connections alive between transfers.
  curl_multi_setopt(slot->multi, CURLMOPT_MAXCONNECTS, 4L);
  return slot;
}

void HttpClient::return_slot(std::unique_ptr<Slot> slot) const {
  std::lock_guard lock(shared_->mutex);
  --shared_->in_flight;
  // As many slots (each with its live connection) stay as were ever busy at once, so that a stream of many
  // transfers in flight never closes connections that its next transfers would open again.
  const std::size_t keep = std::max({options_.max_idle_connections, shared_->most_in_flight, std::size_t{1}});
  if (shared_->idle.size() < keep) {
    shared_->idle.push_back(std::move(slot));
  }
}

SendResult HttpClient::send(const Request& request, const BodySink* sink) const {
  runtime::throw_if_discarded();
  auto parsed = parse_url(request.url);
  if (!parsed) return fail(TransportErrorKind::invalid_url, fmt::format("builder error: invalid URL ({})", request.url));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail(TransportErrorKind::invalid_url, fmt::format("builder error: URL scheme is not allowed ({})", request.url));
  }
  if (carries_credentials(request) && !parse_credential_url(request.url)) {
    return fail(TransportErrorKind::invalid_url,
                "builder error: a request with credentials refuses user information and \"\\\" in its URL");
  }
  const bool follow = request.follow_redirects.value_or(options_.follow_redirects);
  // A transfer of a step that is already too slow is not started.
  SpeedFloor* floor = request.speed_floor.get();
  if (floor && floor->expired()) return fail(TransportErrorKind::too_slow, floor->text());

  struct SlotLease {
    const HttpClient& client;
    std::unique_ptr<Slot> slot;
    ~SlotLease() {
      if (slot) client.return_slot(std::move(slot));
    }
  } lease{*this, take_slot()};

  Attempt attempt;
  if (auto timeout = request.timeout ? request.timeout : options_.timeout) {
    attempt.deadline = std::chrono::steady_clock::now() + *timeout;
  }
  Request current = request;
  Url current_url = *parsed;
  for (int hop = 0;; ++hop) {
    std::string location;
    SendResult result = send_once(*lease.slot, current, current_url, sink, follow, attempt, &location);
    if (!result.ok() || location.empty()) return result;
    if (hop >= options_.max_redirects) {
      return fail(TransportErrorKind::redirect,
                  fmt::format("error following redirect for url ({}): too many redirects", current.url));
    }
    // The Location is read by the same parser as every other URL; the next hop goes exactly there.
    auto next = resolve_url(current_url, location);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return fail(TransportErrorKind::redirect,
                  fmt::format("error following redirect for url ({}): refused location", current.url));
    }
    if (options_.same_origin_redirects && !parsed->same_origin(*next)) {
      return fail(TransportErrorKind::redirect,
                  fmt::format("error following redirect for url ({}): location outside the origin", current.url));
    }
    if (current.redirect_check) {
      if (auto refusal = current.redirect_check(*next)) return fail(TransportErrorKind::redirect, std::move(*refusal));
    }
    const bool misleading = location.find('\\') != std::string::npos || !next->username.empty() ||
                            next->password.has_value();
    if (!current_url.same_origin(*next) || misleading) {
      // Credentials stay with the origin they were meant for.
      for (auto it = current.headers.begin(); it != current.headers.end();) {
        it = is_credential_header(*it) ? current.headers.erase(it) : std::next(it);
      }
    }
    const int status = result.response->status;
    if (status == 303 || ((status == 301 || status == 302) && current.method == "POST")) {
      if (current.method != "HEAD") current.method = "GET";
      current.body.clear();
      for (auto it = current.headers.begin(); it != current.headers.end();) {
        const bool drop = iequals(it->name, "content-type") || iequals(it->name, "content-length");
        it = drop ? current.headers.erase(it) : std::next(it);
      }
    }
    current.url = next->to_string();
    current_url = *next;
  }
}

SendResult HttpClient::send_once(Slot& slot, const Request& request, const Url& url, const BodySink* sink,
                                 bool following, Attempt& attempt, std::string* redirect_to) const {
  auto target = curl_url_of(url);
  if (!target) return fail(TransportErrorKind::invalid_url, fmt::format("builder error: invalid URL ({})", request.url));
  CURL* easy = slot.easy;
  curl_easy_reset(easy);
  TransferState state;
  state.sink = sink;
  state.following = following;
  state.cap = request.max_body_bytes.value_or(options_.max_body_bytes);
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (next) {
      (void)header_list.release();
      header_list.reset(next);
    }
  };
  for (const auto& h : request.headers) {
    append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  append("Expect:");

  curl_easy_setopt(easy, CURLOPT_CURLU, target.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 128L * 1024L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  if (!options_.user_agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (options_.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  }
  if (!request.speed_floor && options_.low_speed_limit > 0 && options_.low_speed_time.count() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.low_speed_limit));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  }
  // A Content-Length above the cap ends the transfer before any of the body is read (a HEAD answer only
  // announces a size).
  if (request.method != "HEAD") {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<std::uint64_t>(state.cap, INT64_MAX)));
  }
  state.floor = request.speed_floor.get();
  if (request.idle_timeout) {
    state.idle = request.idle_timeout;
  } else if (state.floor && state.floor->limit().window.count() > 0) {
    state.idle = state.floor->limit().window;
  }
  if (state.idle) {
    state.waited = attempt.waited;
    state.last_progress = std::chrono::steady_clock::now();
  }
  if (state.idle || state.floor) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
  if (attempt.deadline) {
    // What is left of the overall limit after the earlier hops; a hop that starts with nothing left still gets
    // a moment, and ends as timed out like any other.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*attempt.deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
  if (!options_.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (!options_.use_proxy_env) curl_easy_setopt(easy, CURLOPT_PROXY, "");

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  // An operation stopped before its request went out sends nothing: the first perform below may already
  // connect and write the request.
  std::stop_token stop = runtime::current_context().stop;
  if (stop.stop_requested()) throw runtime::OperationDiscarded();

  // The transfer runs on the slot's multi handle so that a stop request can wake the wait at once.
  CURLM* multi = slot.multi;
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return fail(TransportErrorKind::other, fmt::format("error sending request for url ({})", request.url));
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};
  struct Wake {
    CURLM* multi;
    void operator()() const noexcept { curl_multi_wakeup(multi); }
  };
  std::stop_callback<Wake> wake(stop, Wake{multi});

  // The progress callback runs at each turn of the loop below, so the turns come often enough for the idle
  // limit to be noticed soon after it runs out.
  int poll_ms = 1000;
  if (state.idle) poll_ms = static_cast<int>(std::clamp<std::int64_t>(state.idle->count() / 8, 1, 1000));
  if (state.floor) {
    const std::int64_t window = state.floor->limit().window.count();
    poll_ms = std::min(poll_ms, static_cast<int>(std::clamp<std::int64_t>(window / 8, 1, 1000)));
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (stop.stop_requested()) throw runtime::OperationDiscarded();
    if (mc != CURLM_OK) {
      return fail(TransportErrorKind::other,
                  fmt::format("error sending request for url ({}): {}", request.url, curl_multi_strerror(mc)));
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) code = msg->data.result;
      }
      break;
    }
    curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
    if (stop.stop_requested()) throw runtime::OperationDiscarded();
  }
  if (state.error) std::rethrow_exception(state.error);

  if (code != CURLE_OK) {
    SendResult result;
    if (state.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      result.error = TransportError{TransportErrorKind::aborted, too_large_text(request.url, state.cap),
                                    "the body exceeded its cap"};
    } else if (state.idle_expired) {
      const bool had_head = state.final_heads > 0;
      if (state.floor && state.floor_body) state.floor->stalled();
      result.error = TransportError{
          TransportErrorKind::idle,
          fmt::format("{} for url ({}): no progress for {} ms", had_head ? "error reading response body" : "error sending request",
                      request.url, state.idle->count()),
          had_head ? "the body stopped within the idle limit" : "no response head within the idle limit"};
    } else if (state.floor_expired) {
      result.error = TransportError{TransportErrorKind::too_slow, state.floor->text(),
                                    "the download step stayed under its speed floor"};
    } else if (state.consumer_abort) {
      result.error = TransportError{TransportErrorKind::aborted,
                                    fmt::format("error reading response body for url ({})", request.url),
                                    "the body was refused by its consumer"};
    } else {
      result.error = classify(code, request.url, state.head_done, errbuf);
    }
    return result;
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  SendResult result;
  result.response = std::move(state.head);
  Response& response = *result.response;
  response.status = static_cast<int>(status);
  response.http_version = version == CURL_HTTP_VERSION_2_0 ? 20 : version == CURL_HTTP_VERSION_1_0 ? 10 : 11;
  response.url = request.url;
  if (following && state.discard) {
    *redirect_to = response.header("location");
    // The next hop goes on with what is left of the wait for the final head.
    if (state.idle) attempt.waited = state.waited + (std::chrono::steady_clock::now() - state.last_progress);
  }
  return result;
}

}  // namespace quillon::net
