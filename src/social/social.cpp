/*
 * Opens and keeps the player's session with the community back-end, and sends the page's social
 * requests to it. A request first normalises the back-end URL and checks that credentials may go
 * there, then validates the path. For Microsoft it then makes sure a launcher session token is
 * stored: a GET of /v1/social/me checks the stored token, and a missing or refused one leads to a
 * new session made by posting a renewed Minecraft token. Creation runs under one process-wide
 * first-come lock, which also holds a retry pause after a transient failure. The clock, timeout,
 * CA file and Minecraft renewal come from a replaceable environment that ScopedSocialEnvironment
 * swaps.
 */
#include "social/social.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "auth/refresh_command.h"
#include "auth/service_http.h"
#include "auth/usable_session.h"
#include "json/text_reader.h"
#include "net/session.h"
#include "net/status.h"
#include "net/url.h"
#include "platform/credentials.h"
#include "runtime/cancel.h"

namespace quillon::social {

namespace {

// Guards the slot below; environment() copies the shared pointer under it, so a caller keeps its
// environment even if a scope swaps or restores the slot meanwhile.
std::mutex environment_mutex;
// A function-local static, so the default environment is built on first use.
std::shared_ptr<const SocialEnvironment>& environment_slot() {
  static std::shared_ptr<const SocialEnvironment> slot =
      std::make_shared<const SocialEnvironment>(default_social_environment());
  return slot;
}
std::shared_ptr<const SocialEnvironment> environment() {
  std::lock_guard lock(environment_mutex);
  return environment_slot();
}

// Strips the same six ASCII whitespace characters used everywhere here; an all-space text gives an
// empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

// ASCII only: bytes outside A to Z, including those of UTF-8 sequences, are kept as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Uppercases with ICU's root locale, so the result does not depend on the machine's locale; "get"
// becomes "GET".
std::string unicode_upper(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// A first-come-first-served lock: waiters are served in arrival order, and waiting is a wait point of the
// calling operation (a stopped waiter leaves the queue).
class FifoLock {
 public:
  // Copying is deleted and no move is declared, so each Holder made by acquire (returned through
  // guaranteed copy elision) pops the queue once, when it is destroyed.
  class Holder {
   public:
    explicit Holder(FifoLock& lock) : lock_(&lock) {}
    ~Holder() { lock_->release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

   private:
    FifoLock* lock_;
  };

  // Takes the next ticket and queues it; the ticket at the front is the holder, so waiting for the
  // front means waiting for every earlier caller to release.
  Holder acquire() {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const std::stop_token stop = runtime::current_context().stop;
    // With a stop token, the wait returns false when the operation is stopped before this ticket
    // reaches the front; the ticket is then removed from wherever it sits, so the queue keeps only
    // live waiters.
    if (!cv_.wait(lock, stop, [&] { return queue_.front() == ticket; })) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (*it == ticket) {
          queue_.erase(it);
          break;
        }
      }
      cv_.notify_all();
      throw runtime::OperationDiscarded();
    }
    return Holder(*this);
  }

  // Read and written only by the holder.
  std::optional<std::chrono::steady_clock::time_point> retry_not_before;

 private:
  // Pops the front, which is the holder's own ticket, then wakes every waiter so the one now at
  // the front can go on.
  void release() {
    {
      std::lock_guard lock(mutex_);
      queue_.pop_front();
    }
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t next_ticket_ = 0;
};

FifoLock& social_session_lock() {
  static FifoLock lock;
  return lock;
}

net::Request make_request(std::string method, std::string url, const SocialEnvironment& env) {
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.timeout = env.request_timeout;
  return request;
}

net::HttpClient make_client(const SocialEnvironment& env) {
  net::ClientOptions options;
  options.ca_file = env.ca_file;
  // A token travels in headers and in the session creation's body alike: redirects stay at the origin.
  options.same_origin_redirects = true;
  return net::HttpClient(options);
}

void set_json_body(net::Request& request, const nlohmann::json& body) {
  request.body = body.dump();
  request.set_header("content-type", "application/json");
}

void set_bearer(net::Request& request, std::string_view token) {
  request.set_header("authorization", fmt::format("Bearer {}", token), true);
}

// Per its use here, an error text means the stored token could not be deleted; nullopt means it is
// gone.
std::optional<std::string> delete_session_token() { return platform::delete_launcher_session_token(); }

Failed credentials_refused() { return Failed{std::string(net::kCredentialHostRefusedText)}; }

// The normalised back-end base, when the player's credentials may be sent there.
Outcome<std::string> credential_base(std::string_view backend_url) {
  // A malformed URL passes its failure through unchanged; only a well-formed base is checked
  // against net::credentials_allowed.
  auto base = normalize_backend_url(backend_url);
  if (base.ok() && !net::credentials_allowed(base.value())) return credentials_refused();
  return base;
}

// Must run while holding `lock`. A failure whose text looks transient sets the pause to now plus
// kRetryPause; success or any other failure clears it, so a later caller may try at once.
std::optional<std::string> create_under_lock(FifoLock& lock, std::string_view client_id, const std::string& base,
                                             const SocialEnvironment& env) {
  auto failure = create_launcher_session(client_id, base);
  if (failure && is_transient_error(*failure)) {
    lock.retry_not_before = env.now() + kRetryPause;
  } else {
    lock.retry_not_before.reset();
  }
  return failure;
}

}  // namespace

// Renewal keeps only the access token of the renewed Minecraft session; the steady clock keeps the
// retry pause unaffected by changes of the wall clock.
SocialEnvironment default_social_environment() {
  SocialEnvironment env;
  env.renew_minecraft_token = [](std::string_view client_id) -> Outcome<std::string> {
    auto session = auth::renew_minecraft_session(client_id);
    if (!session.ok()) return Failed{session.error()};
    return session.value().access_token;
  };
  env.now = [] { return std::chrono::steady_clock::now(); };
  return env;
}

// The environment stays installed for this object's lifetime and the destructor puts back the
// previous one, so nested scopes must end in reverse order.
ScopedSocialEnvironment::ScopedSocialEnvironment(SocialEnvironment environment) {
  auto next = std::make_shared<const SocialEnvironment>(std::move(environment));
  std::lock_guard lock(environment_mutex);
  previous_ = std::exchange(environment_slot(), std::move(next));
}

ScopedSocialEnvironment::~ScopedSocialEnvironment() {
  std::lock_guard lock(environment_mutex);
  environment_slot() = std::move(previous_);
}

Outcome<std::string> normalize_backend_url(std::string_view text) {
  std::string_view trimmed = trim(text);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto url = net::parse_url(trimmed);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return Failed{std::string(kInvalidBackendUrlText)};
  // A bearer token goes to this address: plain http only to this machine.
  if (!auth::is_secure_or_loopback(trimmed)) return Failed{std::string(kInvalidBackendUrlText)};
  return std::string(trimmed);
}

// The Microsoft token comes from the credential store, the Discord one from the secret store;
// unreadable or blank both give kNoChatSessionText.
Outcome<std::string> read_chat_session_token(bool is_microsoft) {
  auto read = is_microsoft ? platform::read_credential(platform::kLauncherSessionTokenAccount)
                           : platform::read_secret(platform::kDiscordCommunitySessionAccount);
  if (!read.ok() || is_blank(*read.value)) return Failed{std::string(kNoChatSessionText)};
  return std::move(*read.value);
}

// A substring match on the lowered text, so "HTTP 429 Too Many Requests" and "Service Unavailable"
// both count.
bool is_transient_error(std::string_view text) {
  std::string lower = ascii_lower(text);
  for (std::string_view needle : {"429", "too many requests", "503", "service unavailable"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

// 204 and blank successful bodies become JSON null. A failure uses the back-end's "error" string
// when the body is an object with one, else a generic text, and appends the status: 403 with
// {"error":"x"} gives "x (HTTP <status text>)".
Outcome<nlohmann::json> read_social_response(const net::Response& response) {
  if (response.status == 204) return nlohmann::json(nullptr);
  const std::string status = net::status_text(response.status);
  if (!response.success()) {
    std::string detail = fmt::format("backend rechazo la solicitud social: {}", status);
    auto parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (parsed.is_object()) {
      auto it = parsed.find("error");
      if (it != parsed.end() && it->is_string()) detail = it->get<std::string>();
    }
    return Failed{fmt::format("{} (HTTP {})", detail, status)};
  }
  if (is_blank(response.body)) return nlohmann::json(nullptr);
  // The answer goes back to the page written out again, which recurses once a level: one nested deeper than the
  // JSON layer's budget is refused before it is parsed, named as the session check names an answer it cannot read.
  if (auto deep = json::nesting_failure(response.body)) {
    return Failed{fmt::format("{}: {}", kInvalidAnswerText, *deep)};
  }
  try {
    return nlohmann::json::parse(response.body);
  } catch (const nlohmann::json::exception& e) {
    return Failed{e.what()};
  }
}

// True only when the stored token is accepted and the answer names the provider "microsoft". No
// token gives false without a request. A 401 or 403, or an answer without that provider, deletes
// the stored token and gives false so the caller creates a new one; transport and other HTTP
// failures leave the token in place.
Outcome<bool> fetch_social_me(const std::string& base_url) {
  if (!net::credentials_allowed(base_url)) return credentials_refused();
  auto env = environment();
  auto stored = platform::read_credential(platform::kLauncherSessionTokenAccount);
  if (!stored.ok() || is_blank(*stored.value)) return false;
  auto client = make_client(*env);
  net::Request request = make_request("GET", base_url + "/v1/social/me", *env);
  set_bearer(request, *stored.value);
  auto sent = client.send(request);
  if (!sent.ok()) return Failed{fmt::format("servicio social no disponible: {}", sent.error->message)};
  const net::Response& response = *sent.response;
  if (response.status == 401 || response.status == 403) {
    if (auto failure = delete_session_token()) return Failed{std::move(*failure)};
    return false;
  }
  if (!response.success()) {
    return Failed{fmt::format("servicio social no disponible temporalmente: {}", net::status_text(response.status))};
  }
  auto parsed = nlohmann::json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) {
    return Failed{fmt::format("{}: {}", kInvalidAnswerText, auth::kDecodeBodyText)};
  }
  if (parsed.is_object()) {
    auto user = parsed.find("user");
    if (user != parsed.end() && user->is_object()) {
      auto provider = user->find("provider");
      if (provider != user->end() && provider->is_string() && provider->get<std::string>() == "microsoft") {
        return true;
      }
    }
  }
  if (auto failure = delete_session_token()) return Failed{std::move(*failure)};
  return false;
}

// Nullopt means a session token was created and stored. A 401 renews the Minecraft token once more
// and retries once; a second 401 asks the player to sign in again.
std::optional<std::string> create_launcher_session(std::string_view client_id, const std::string& base_url) {
  // The body carries the player's Minecraft access token.
  if (!net::credentials_allowed(base_url)) return std::string(net::kCredentialHostRefusedText);
  auto env = environment();
  auto token = env->renew_minecraft_token(client_id);
  if (!token.ok()) {
    return fmt::format(
        "No se pudo renovar tu sesión de Microsoft para el chat. Vuelve a iniciar sesión con Microsoft. Detalle: {}",
        token.error());
  }
  auto client = make_client(*env);
  // Both attempts share the one client and environment captured by reference.
  auto post = [&](const std::string& minecraft_token) {
    net::Request request = make_request("POST", base_url + "/v1/auth/microsoft/session", *env);
    set_json_body(request, nlohmann::json{{"minecraft_access_token", minecraft_token}});
    return client.send(request);
  };
  auto sent = post(token.value());
  if (!sent.ok()) return fmt::format("no se pudo crear la sesion Quillon Launcher: {}", sent.error->message);
  if (sent.response->status == 401) {
    auto again = env->renew_minecraft_token(client_id);
    if (!again.ok()) return again.error();
    sent = post(again.value());
    if (!sent.ok()) return fmt::format("no se pudo renovar la sesion Quillon Launcher: {}", sent.error->message);
    if (sent.response->status == 401) {
      return std::string(
          "No se pudo validar tu sesión de Minecraft para el chat. Vuelve a iniciar sesión con Microsoft.");
    }
  }
  auto answer = read_social_response(*sent.response);
  if (!answer.ok()) return answer.error();
  const nlohmann::json& value = answer.value();
  if (value.is_object()) {
    auto session = value.find("session");
    if (session != value.end() && session->is_string() && !is_blank(session->get_ref<const std::string&>())) {
      // The store's own result becomes the outcome, so a token that cannot be stored is reported
      // as a failure.
      return platform::store_launcher_session_token(session->get_ref<const std::string&>());
    }
  }
  return std::string("el backend no devolvio una sesion Quillon Launcher");
}

// The first check runs without the lock as a fast path; it repeats after acquire because a caller
// ahead in the queue may have created a session meanwhile.
std::optional<std::string> ensure_chat_session(std::string_view client_id, std::string_view backend_url) {
  auto base = credential_base(backend_url);
  if (!base.ok()) return base.error();
  auto valid = fetch_social_me(base.value());
  if (!valid.ok()) return valid.error();
  if (valid.value()) return std::nullopt;
  auto env = environment();
  FifoLock& lock = social_session_lock();
  auto held = lock.acquire();
  valid = fetch_social_me(base.value());
  if (!valid.ok()) return valid.error();
  if (valid.value()) return std::nullopt;
  // The pause only blocks a new creation; a valid session found by the second check still wins.
  if (lock.retry_not_before && *lock.retry_not_before > env->now()) return std::string(kPausedText);
  return create_under_lock(lock, client_id, base.value(), *env);
}

// Used after a login: creates a new session under the lock without checking the stored one or the
// pause, and sets or clears the pause by its result.
std::optional<std::string> start_chat_session_after_login(std::string_view client_id,
                                                          std::string_view backend_url) {
  auto base = credential_base(backend_url);
  if (!base.ok()) return base.error();
  auto env = environment();
  FifoLock& lock = social_session_lock();
  auto held = lock.acquire();
  return create_under_lock(lock, client_id, base.value(), *env);
}

// The outcome is dropped; the starter only triggers creation.
void install_chat_session_starter() {
  auth::set_chat_session_starter([](const std::string& client_id, const std::string& backend_url) {
    (void)start_chat_session_after_login(client_id, backend_url);
  });
}

// Waits its turn in the queue, since retry_not_before is read and written only by the holder.
void reset_session_pause() {
  FifoLock& lock = social_session_lock();
  auto held = lock.acquire();
  lock.retry_not_before.reset();
}

std::optional<std::string> ensure_social_session(std::string_view client_id, std::string_view backend_url,
                                                 std::string_view provider) {
  // Compared trimmed and lowercased, so " Discord " counts as "discord".
  std::string which = ascii_lower(trim(provider));
  if (which == "discord") {
    auto base = credential_base(backend_url);
    if (!base.ok()) return base.error();
    // For Discord only readability of the secret is checked here; nothing is renewed.
    if (platform::read_secret(platform::kDiscordCommunitySessionAccount).ok()) return std::nullopt;
    return std::string("sesion Discord no disponible; vuelve a iniciar sesion");
  }
  if (which == "microsoft") return ensure_chat_session(client_id, backend_url);
  return std::string("proveedor de cuenta no admitido");
}

// "/v1/social/../auth" is refused for "..", "/v1/social/a%2Fb" for its encoded slash;
// "/v1/social/a?q=%2F" passes, as encodings are checked only before the '?'.
Outcome<std::string> validate_social_path(std::string_view path) {
  std::string_view trimmed = trim(path);
  const Failed refused{std::string(kInvalidPathText)};
  if (!trimmed.starts_with("/v1/social/")) return refused;
  if (trimmed.find("..") != std::string_view::npos || trimmed.find("://") != std::string_view::npos) return refused;
  for (char c : trimmed) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return refused;
  }
  // Before the query, nothing that a server could decode into another path.
  std::string path_part = ascii_lower(trimmed.substr(0, trimmed.find('?')));
  for (std::string_view needle : {"\\", "%2e", "%2f", "%5c"}) {
    if (path_part.find(needle) != std::string::npos) return refused;
  }
  return std::string(trimmed);
}

Outcome<nlohmann::json> send_social_request(std::string_view backend_url, std::string_view provider,
                                            std::string_view client_id, std::string_view method,
                                            std::string_view path, const nlohmann::json& body) {
  auto base = credential_base(backend_url);
  if (!base.ok()) return std::move(base).take_failure();
  auto checked_path = validate_social_path(path);
  if (!checked_path.ok()) return std::move(checked_path).take_failure();
  std::string which = ascii_lower(trim(provider));
  if (which != "discord" && which != "microsoft") return Failed{std::string(kUnknownProviderText)};
  const bool microsoft = which == "microsoft";
  // Ensuring the session may itself make requests and create a session, before the method is
  // checked below.
  if (microsoft) {
    if (auto failure = ensure_chat_session(client_id, backend_url)) return Failed{std::move(*failure)};
  }
  auto token = read_chat_session_token(microsoft);
  if (!token.ok()) return std::move(token).take_failure();
  std::string verb = unicode_upper(trim(method));
  if (verb != "GET" && verb != "POST" && verb != "PATCH" && verb != "DELETE") {
    return Failed{std::string(kInvalidMethodText)};
  }
  auto env = environment();
  auto client = make_client(*env);
  // The request is built once without a bearer; each attempt copies it and adds its token, so a
  // retry reuses method, URL and body.
  const net::Request kept = [&] {
    net::Request request = make_request(verb, base.value() + checked_path.value(), *env);
    if (!body.is_null()) set_json_body(request, body);
    return request;
  }();
  auto send_with = [&](std::string_view bearer) {
    net::Request request = kept;
    set_bearer(request, bearer);
    return client.send(request);
  };
  auto sent = send_with(token.value());
  if (!sent.ok()) return Failed{fmt::format("servicio social no disponible: {}", sent.error->message)};
  // Only 401 leads to renewal; every other status, 403 included, goes through
  // read_social_response.
  if (sent.response->status != 401) return read_social_response(*sent.response);
  if (!microsoft) return Failed{std::string(kChatSessionExpiredText)};
  // Deleting the token makes ensure_chat_session's check find none and create a new session; the
  // request is then retried once, and a second 401 reports the session as expired.
  if (auto failure = delete_session_token()) return Failed{std::move(*failure)};
  if (auto failure = ensure_chat_session(client_id, backend_url)) return Failed{std::move(*failure)};
  auto renewed = read_chat_session_token(true);
  if (!renewed.ok()) return std::move(renewed).take_failure();
  sent = send_with(renewed.value());
  if (!sent.ok()) return Failed{fmt::format("servicio social no disponible: {}", sent.error->message)};
  if (sent.response->status == 401) return Failed{std::string(kChatSessionExpiredText)};
  return read_social_response(*sent.response);
}

}  // namespace quillon::social
