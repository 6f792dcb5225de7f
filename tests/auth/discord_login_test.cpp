/*
 * Tests the Discord sign-in through the community back-end. validate_discord_api_url decides which
 * base addresses are allowed. login_discord binds the loopback callback, opens a browser on the
 * back-end's start page and exchanges the returned ticket, while discord_profile and
 * logout_discord use the stored session. FakeDiscordBackend plays the back-end on a FakeHttpServer
 * and checks the PKCE state, challenge and verifier. DiscordWorld adds an in-memory secret store,
 * a temporary home, a reserved listener port, and endpoints that make the fake's loopback address
 * the official API host. Table tests fix, for each reply or store failure, the command's answer,
 * what stays stored and which requests were sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "auth/callback_page.h"
#include "auth/discord_callback.h"
#include "auth/discord_login.h"
#include "auth/discord_records.h"
#include "auth/service_http.h"
#include "authorize_fake.h"
#include "common/digest.h"
#include "common/encoding.h"
#include "common/endpoints.h"
#include "fakes/client_home.h"
#include "fakes/http_fake.h"
#include "loopback_client.h"
#include "net/url.h"
#include "platform/credentials.h"
#include "platform/memory_secret_backend.h"
#include "test_support.h"

namespace quillon::auth::discord_login_test {
namespace {

using namespace std::chrono_literals;
using quillon::testing::FakeHttpServer;
using quillon::testing::RecordedRequest;
using quillon::testing::ScriptedResponse;
using test::alphanumeric;
using Operation = platform::MemorySecretBackend::Operation;

// The host the address table treats as official unless a case sets another api_host.
constexpr const char* kOfficialHost = "api.quillon.example";
// Store accounts for the session token and for the small stored profile.
constexpr std::string_view kSessionAccount = platform::kDiscordCommunitySessionAccount;
constexpr std::string_view kProfileAccount = platform::kDiscordGameProfileAccount;

// A copy of the current endpoints with only the community API host changed, for use with
// ScopedEndpoints.
Endpoints with_api_host(std::string host) {
  Endpoints e = current_endpoints();
  e.community_api_host = std::move(host);
  return e;
}

// ---- The back-end address.

struct UrlCase {
  const char* name;
  std::string text;
  std::optional<std::string> base;  // accepted with this base
  std::string_view failure = {};    // else refused with this text
  // Official host by default. Loopback cases set host:port, and that exact host and port is the
  // only plain-http address the table accepts.
  std::string api_host = kOfficialHost;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class DiscordApiUrl : public ::testing::TestWithParam<UrlCase> {
 protected:
  // Endpoints are swapped before each case runs and follow that case's api_host.
  ScopedEndpoints endpoints_{with_api_host(GetParam().api_host)};
};

TEST_P(DiscordApiUrl, AcceptsTheCommunityApiOriginOnly) {
  const UrlCase& c = GetParam();
  // Each branch prints the other outcome when the assertion fails, so a wrong result shows what
  // came back.
  auto base = validate_discord_api_url(c.text);
  if (c.base) {
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(base.value(), *c.base);
  } else {
    ASSERT_FALSE(base.ok()) << base.value();
    EXPECT_EQ(base.error(), c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscordApiUrl,
    ::testing::Values(
        UrlCase{"local_path_trailing_slashes_and_blanks", " \t http://localhost:3000/api// \n",
                "http://localhost:3000/api", {}, "localhost:3000"},
        UrlCase{"loopback_api_host_over_http", "http://127.0.0.1:9000", "http://127.0.0.1:9000", {},
                "127.0.0.1:9000"},
        UrlCase{"upper_case_local_kept_as_typed", "HTTP://LOCALHOST:3000/", "HTTP://LOCALHOST:3000", {},
                "localhost:3000"},
        UrlCase{"loopback_api_host_other_port", "http://localhost:3001", std::nullopt, kDiscordOfficialApiText,
                "localhost:3000"},
        UrlCase{"loopback_api_host_other_name", "http://127.0.0.1:3000", std::nullopt, kDiscordOfficialApiText,
                "localhost:3000"},
        UrlCase{"local_http_with_the_official_host", "http://localhost:3000", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"loopback_ip_with_the_official_host", "http://127.0.0.1:9000", std::nullopt,
                kDiscordOfficialApiText},
        UrlCase{"official_origin", "https://api.quillon.example", "https://api.quillon.example"},
        UrlCase{"official_default_port_and_path", "https://api.quillon.example:443/v2/",
                "https://api.quillon.example:443/v2"},
        UrlCase{"official_upper_case_host", "https://API.Quillon.Example/", "https://API.Quillon.Example"},
        UrlCase{"https_on_localhost", "https://localhost:3000", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"https_localhost_default_port", "https://localhost", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"private_network_http", "http://10.0.0.5:3000", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"scheme_is_localhost", "localhost:3000", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"other_loopback_address", "http://127.0.0.2:3000", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"official_host_over_http", "http://api.quillon.example", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"official_host_other_port", "https://api.quillon.example:8443", std::nullopt,
                kDiscordOfficialApiText},
        UrlCase{"official_name_as_prefix", "https://api.quillon.example.evil.example", std::nullopt,
                kDiscordOfficialApiText},
        UrlCase{"other_host", "https://evil.example", std::nullopt, kDiscordOfficialApiText},
        UrlCase{"local_with_query", "http://localhost:3000/?x", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"lone_question_mark", "http://localhost:3000?", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"lone_hash", "http://localhost:3000/#", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"fragment", "https://api.quillon.example/#top", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"user_name", "http://user@localhost:3000", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"official_name_as_user", "https://api.quillon.example@evil.example", std::nullopt,
                kDiscordInvalidApiUrlText},
        UrlCase{"password", "http://:secret@127.0.0.1", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"empty", "", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"blank", "   ", std::nullopt, kDiscordInvalidApiUrlText},
        UrlCase{"relative", "/api", std::nullopt, kDiscordInvalidApiUrlText}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

// ---- A stand-in for the community back-end's Discord sign-in.

// The start page checks the attempt (a 64-letter state and a 43-character S256 challenge, nothing else in
// the query), remembers the challenge under a new single-use ticket and sends the browser to the loopback
// listener. The exchange checks the body's exact form, its header and the verifier against the challenge,
// then answers the scripted reply (a session for the ticket unless told otherwise).
class FakeDiscordBackend {
 public:
  // All back-end routes live under this prefix, so the base given to the commands must include it.
  static constexpr const char* kPrefix = "/api";
  static constexpr const char* kTicket = "tk-\"1\\é/+";  // must survive the query and the JSON body

  // Registers the two routes; tests reach them only through base() and the recorded requests.
  FakeDiscordBackend() {
    server_.on("GET", std::string(kPrefix) + "/auth/discord/start",
               quillon::testing::Handler([this](const RecordedRequest& r) { return start(r); }));
    server_.on("POST", std::string(kPrefix) + "/auth/discord/exchange",
               quillon::testing::Handler([this](const RecordedRequest& r) { return exchange(r); }));
  }

  // Already ends with the prefix; the commands append /auth/discord/... to whatever base they are
  // given.
  std::string base() const { return server_.base_url() + kPrefix; }
  FakeHttpServer& server() { return server_; }

  void set_listener_port(std::uint16_t port) { listener_port_ = port; }
  void set_player_refuses() { refuses_ = true; }
  // Replaces the session answer of a valid exchange.
  void set_exchange_reply(ScriptedResponse reply) { reply_ = std::move(reply); }
  // What the exchange found wrong with the last request ("" when it was right).
  std::string exchange_fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
  }

  // The valid exchange answer. The unknown members (extra, rank) show that they are dropped and
  // that the profile is otherwise returned as sent.
  static std::string session_body() {
    return R"({"session_token":"community-session-1","extra":1,"profile":{"id":"d-42","name":"Jugadór \"Uno\"",)"
           R"("auth_provider":"discord","avatar_url":"https://cdn.example/a.png","skin_url":null,"rank":"vip"}})";
  }

 private:
  // Only the exact query form matches: a 64-character alphanumeric state followed by a
  // 43-character base64url challenge, the length of an unpadded SHA-256 digest, with no other
  // parameter. Anything else gets a plain-text 400.
  ScriptedResponse start(const RecordedRequest& r) {
    static const std::regex form(std::string(kPrefix) +
                                 R"(/auth/discord/start\?state=([A-Za-z0-9]{64})&code_challenge=([A-Za-z0-9_-]{43}))");
    std::smatch m;
    if (!std::regex_match(r.target, m, form)) return {.status = 400, .body = "bad start", .content_type = "text/plain"};
    // Guards the challenges that the exchange handler reads and erases.
    std::lock_guard lock(mutex_);
    std::string location = "http://127.0.0.1:" + std::to_string(listener_port_) + "/discord/callback?state=" +
                           m[1].str();
    // A refusing player gets error=access_denied and no ticket, so no challenge is stored and no
    // exchange could succeed.
    if (refuses_) {
      location += "&error=access_denied";
    } else {
      // Every accepted start reuses kTicket, so a later start replaces the challenge stored under
      // it.
      challenges_[kTicket] = m[2].str();
      // Percent-encoded so every special byte in the ticket survives the query and decodes back to
      // kTicket at the listener.
      location += "&ticket=" + net::percent_encode(kTicket);
    }
    // A 302 carrying only a Location header; the scripted browser is expected to follow it to the
    // loopback listener.
    return {.status = 302, .headers = {{"Location", location}}, .content_type = ""};
  }

  ScriptedResponse exchange(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    // Recorded before answering, so a test can tell a malformed exchange from a reply that was
    // scripted to fail.
    fault_ = check_exchange(r);
    if (!fault_.empty()) return {.status = 400, .body = R"({"error":")" + fault_ + "\"}"};
    // A scripted reply replaces the session only when the request itself passed every check.
    if (reply_) return *reply_;
    return {.body = session_body()};
  }

  std::string check_exchange(const RecordedRequest& r) {
    // The exchange must be JSON and must send neither a User-Agent nor an Authorization header.
    if (r.header("content-type") != "application/json") return "content type";
    if (!r.header("user-agent").empty() || !r.header("authorization").empty()) return "extra header";
    // Parsing with exceptions turned off yields a discarded value on bad JSON, which the is_object
    // test rejects.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body["code_verifier"].is_string() || !body["ticket"].is_string()) return "body";
    const std::string verifier = body["code_verifier"];
    const std::string ticket = body["ticket"];
    // Compact, with the keys in this order.
    if (r.body != nlohmann::json::object({{"code_verifier", verifier}, {"ticket", ticket}}).dump()) return "form";
    // The ticket is erased as soon as it is found, before the verifier is checked, so it is
    // single-use even when the exchange then fails.
    auto issued = challenges_.find(ticket);
    if (issued == challenges_.end()) return "unknown ticket";
    const std::string challenge = issued->second;
    challenges_.erase(issued);
    // The verifier must be 64 alphanumeric characters, and its SHA-256 digest in base64url must
    // equal the challenge the start page stored.
    if (verifier.size() != 64 || !alphanumeric(verifier)) return "verifier";
    if (base64url_encode(digest_bytes(DigestAlgorithm::Sha256, verifier)) != challenge) return "challenge";
    return {};
  }

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::uint16_t listener_port_ = 0;
  bool refuses_ = false;
  // Set by set_exchange_reply; when empty, a valid exchange answers session_body.
  std::optional<ScriptedResponse> reply_;
  // Ticket to challenge, filled by start and emptied by exchange.
  std::map<std::string, std::string> challenges_;
  // Fault found in the last exchange, read by exchange_fault under the lock.
  std::string fault_;
};

// A private home (to see that nothing is logged), an in-memory store, the official host, and the
// listener on a port kept for it.
class DiscordWorld : public ::testing::Test {
 protected:
  // The back-end must redirect to the port the listener will bind, which the members below reserve
  // before this body runs.
  DiscordWorld() { backend.set_listener_port(port); }

  // Reads go through the platform store, so they see the in-memory backend installed by
  // scoped_store.
  std::optional<std::string> secret(std::string_view account) const { return platform::read_secret(account).value; }
  bool nothing_discord_in_store() const {
    for (const auto& [key, value] : store->entries()) {
      // Any entry whose account starts with discord- counts as left over.
      if (key.second.rfind("discord-", 0) == 0) return false;
    }
    return true;
  }
  // Seeds an earlier sign-in. A fatal assertion inside this helper only returns from the helper,
  // so the caller goes on even if a write failed.
  void sign_in_stored(const std::string& token, const std::string& profile) {
    ASSERT_EQ(platform::write_secret(kSessionAccount, token), std::nullopt);
    ASSERT_EQ(platform::write_secret(kProfileAccount, profile), std::nullopt);
  }
  // Requests to the back-end under `path` (after the prefix).
  std::vector<RecordedRequest> requests_to(const std::string& path) {
    std::vector<RecordedRequest> out;
    for (auto& r : backend.server().requests()) {
      // Compares the path without its query, so the start request with its parameters is counted
      // under its route.
      if (r.path == std::string(FakeDiscordBackend::kPrefix) + path) out.push_back(r);
    }
    return out;
  }
  bool logs_written() const {
    std::error_code ec;
    // The error_code overloads do not throw, so a missing logs directory simply counts as nothing
    // logged.
    return std::filesystem::exists(home.logs_dir(), ec) && !std::filesystem::is_empty(home.logs_dir(), ec);
  }

  quillon::testing::TempClientHome home;
  // Members are built in declaration order: the store is installed before any secret is read or
  // written.
  std::shared_ptr<platform::MemorySecretBackend> store = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped_store{store};
  // An empty CA path here. ClientThatCannotBeSetUpSendsNothing replaces it with a missing file to
  // make client setup fail.
  ScopedAuthHttpSettings http{AuthHttpSettings{"", false}};
  // The back-end has to know where the listener waits.
  test::ReservedLoopbackPort reserved_port;
  // Read after reserved_port is built; listener_settings and the backend's constructor then use
  // this port.
  std::uint16_t port = reserved_port.port();
  ScopedDiscordCallbackSettings listener_settings{DiscordCallbackSettings{port, 30s, 2s, 5s}};
  FakeDiscordBackend backend;
  // The plain-http loopback back-end is the community API here.
  ScopedEndpoints endpoints{with_api_host("127.0.0.1:" + std::to_string(backend.server().port()))};
};

// ---- login_discord

TEST_F(DiscordWorld, ScriptedSignInStoresTheSessionAndTheProfile) {
  // The reserved port must be a real one, since the back-end redirects the browser to it.
  ASSERT_NE(port, 0);
  test::ScriptedBrowser browser;
  // The base is passed with blanks and a doubled trailing slash; the opened start address shows
  // both trimmed.
  auto profile = login_discord("  " + backend.base() + "//  ", browser.opener());
  // Joined before anything the browser recorded is read.
  browser.join();
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(backend.exchange_fault(), "");

  // The profile as the back-end sent it, nothing set by the launcher.
  EXPECT_EQ(profile_to_value(profile.value()),
            R"({"id":"d-42","name":"Jugadór \"Uno\"","auth_provider":"discord",)"
            R"("avatar_url":"https://cdn.example/a.png","skin_url":null,"skin_variant":null})");
  // The session account holds only the token, and the profile account only id and name; avatar,
  // skin and rank are not kept.
  EXPECT_EQ(secret(kSessionAccount), "community-session-1");
  EXPECT_EQ(secret(kProfileAccount), R"({"id":"d-42","name":"Jugadór \"Uno\""})");
  auto stored = read_stored_discord_profile();
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored.value(), (StoredDiscordProfile{"d-42", "Jugadór \"Uno\""}));

  // The start address: the base as typed less its slashes, exactly two parameters, the state came back.
  ASSERT_EQ(browser.opened().size(), 1u);
  const std::string opened = browser.opened()[0];
  const std::string prefix = backend.base() + "/auth/discord/start?state=";
  ASSERT_EQ(opened.rfind(prefix, 0), 0u) << opened;
  // The state is the 64 characters after the prefix, and the challenge parameter follows directly.
  // The redirect must carry this same state back to the listener.
  const std::string state = opened.substr(prefix.size(), 64);
  EXPECT_TRUE(alphanumeric(state)) << state;
  EXPECT_EQ(opened.substr(prefix.size() + 64, 16), "&code_challenge=");
  EXPECT_EQ(browser.redirected_to().rfind("http://127.0.0.1:" + std::to_string(port) +
                                              "/discord/callback?state=" + state + "&ticket=",
                                          0),
            0u);
  EXPECT_EQ(browser.final_status(), 200);
  EXPECT_EQ(browser.final_body(), render_callback_page(CallbackProvider::discord, true));

  // Exactly one exchange: the ticket is redeemed once.
  EXPECT_EQ(requests_to("/auth/discord/exchange").size(), 1u);
  EXPECT_FALSE(logs_written());
  // The port is free again.
  EXPECT_EQ(test::send_raw(port, "GET / HTTP/1.1\r\n\r\n"), "<connect failed>");
}

// The player refuses at the back-end, so the callback carries an error and the wait ends as
// cancelled. No exchange is sent and the earlier sign-in stays untouched.
TEST_F(DiscordWorld, RefusedSignInExchangesNothing) {
  sign_in_stored("old-session", R"({"id":"old","name":"Old"})");
  backend.set_player_refuses();
  test::ScriptedBrowser browser;
  auto profile = login_discord(backend.base(), browser.opener());
  browser.join();
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error(), kDiscordCancelledText);
  EXPECT_EQ(browser.final_body(), render_callback_page(CallbackProvider::discord, false));
  EXPECT_TRUE(requests_to("/auth/discord/exchange").empty());
  EXPECT_EQ(secret(kSessionAccount), "old-session");
  EXPECT_EQ(secret(kProfileAccount), R"({"id":"old","name":"Old"})");
}

// The opener returns a message. login_discord then fails with its own browser text rather than
// that message, releases the listener it had already bound, and contacts no back-end.
TEST_F(DiscordWorld, BrowserThatCannotOpenFreesThePort) {
  std::vector<std::string> asked;
  auto profile = login_discord(backend.base(), [&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    // The listener is already bound when the browser is asked.
    const int early = test::connect_loopback(port);
    EXPECT_GE(early, 0);
    if (early >= 0) ::close(early);
    return "xdg-open: no handler";
  });
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error(), kDiscordBrowserText);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(test::send_raw(port, "GET / HTTP/1.1\r\n\r\n"), "<connect failed>");
  EXPECT_TRUE(backend.server().requests().empty());
}

// Binding fails before the browser is asked, so opened stays false.
TEST_F(DiscordWorld, PortHeldByAnotherProgram) {
  const int held = test::occupy_loopback_port(port);
  ASSERT_GE(held, 0);
  bool opened = false;
  auto profile = login_discord(backend.base(), [&](const std::string&) -> std::optional<std::string> {
    opened = true;
    return std::nullopt;
  });
  ::close(held);
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error(), kDiscordPortBusyText);
  EXPECT_FALSE(opened);
}

// Address validation comes first, so neither the listener nor the browser is touched.
TEST_F(DiscordWorld, RefusedAddressBindsAndOpensNothing) {
  bool opened = false;
  auto profile = login_discord("https://evil.example", [&](const std::string&) -> std::optional<std::string> {
    opened = true;
    return std::nullopt;
  });
  EXPECT_EQ(profile.error(), kDiscordOfficialApiText);
  EXPECT_FALSE(opened);
  EXPECT_EQ(test::send_raw(port, "GET / HTTP/1.1\r\n\r\n"), "<connect failed>");
}

// A loopback server on the same host but another port is refused for both profile and logout
// before any request carries the stored token, and the session stays stored.
TEST_F(DiscordWorld, TheSessionNeverGoesToAnotherLoopbackServer) {
  sign_in_stored("stored-session", R"({"id":"old","name":"Old"})");
  FakeHttpServer other;  // the same host as the community API, another port
  other.on("GET", "/api/auth/discord/session", ScriptedResponse{.body = R"({"profile":{"id":"x","name":"X"}})"});
  other.on("DELETE", "/api/auth/discord/session", ScriptedResponse{.status = 204, .content_type = ""});
  EXPECT_EQ(discord_profile(other.base_url() + "/api").error(), kDiscordOfficialApiText);
  EXPECT_EQ(logout_discord(other.base_url() + "/api"), std::string(kDiscordOfficialApiText));
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(secret(kSessionAccount), "stored-session");
}

// How the exchange ends: the reply, a store that refuses one of the two writes, and what is stored after.
struct ExchangeCase {
  const char* name;
  std::optional<ScriptedResponse> reply;  // nothing: the back-end's valid session
  std::string refused_account;            // writes to this account (and its pieces) fail
  std::string_view failure;               // "" for success
  // Expected store contents afterwards; nullopt means the account is empty.
  std::optional<std::string> session_after;
  std::optional<std::string> profile_after;
};

void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class DiscordExchange : public DiscordWorld, public ::testing::WithParamInterface<ExchangeCase> {};

const std::string kOldSession = "old-session";
const std::string kOldProfile = R"({"id":"old","name":"Old"})";
// The stored form of session_body's profile: id and name only.
const std::string kNewProfile = R"({"id":"d-42","name":"Jugadór \"Uno\""})";

TEST_P(DiscordExchange, AnswersAndStoresAsTheReplyAllows) {
  const ExchangeCase& c = GetParam();
  sign_in_stored(kOldSession, kOldProfile);
  // Without a scripted reply the back-end answers its valid session.
  if (c.reply) backend.set_exchange_reply(*c.reply);
  if (!c.refused_account.empty()) {
    // The first write to the account fails; the store's own putting back of the old value succeeds.
    store->set_fault([account = c.refused_account, failed = false](
                         Operation op, const std::string&, const std::string& name) mutable -> std::optional<std::string> {
      // Only the first matching write fails. Matching is by prefix, so a piece of a split value
      // counts too. Later writes pass, including the store putting the old value back.
      if (failed || op != Operation::write || name.rfind(account, 0) != 0) return std::nullopt;
      failed = true;
      return "Secret Service: write refused";
    });
  }
  test::ScriptedBrowser browser;
  auto profile = login_discord(backend.base(), browser.opener());
  browser.join();
  // The request is correct in every case; failures come only from the reply or the store.
  EXPECT_EQ(backend.exchange_fault(), "");
  if (c.failure.empty()) {
    ASSERT_TRUE(profile.ok()) << profile.error();
  } else {
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error(), c.failure);
  }
  store->set_fault(nullptr);
  EXPECT_EQ(secret(kSessionAccount), c.session_after);
  EXPECT_EQ(secret(kProfileAccount), c.profile_after);
  EXPECT_EQ(requests_to("/auth/discord/exchange").size(), 1u);
  EXPECT_EQ(requests_to("/elsewhere").size(), 0u) << "a redirect is never followed";
}

// Any non-2xx answer, including a 302 that is not followed, gives the refused text. A body that is
// not JSON, or lacks a string token or a profile with id and name, gives the invalid text, and a
// cut connection gives the transport text; each of these keeps the old session and profile. A
// failed session write keeps both old values, while a failed profile write keeps the new session
// and leaves no profile.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscordExchange,
    ::testing::Values(
        ExchangeCase{"valid_session_with_extra_members", std::nullopt, "", "", "community-session-1", kNewProfile},
        ExchangeCase{"redirect_302",
                     ScriptedResponse{.status = 302, .headers = {{"Location", "/api/elsewhere"}}, .body = "{}"}, "",
                     kDiscordExchangeRefusedText, kOldSession, kOldProfile},
        ExchangeCase{"refused_400", ScriptedResponse{.status = 400, .body = R"({"error":"expired"})"}, "",
                     kDiscordExchangeRefusedText, kOldSession, kOldProfile},
        ExchangeCase{"profile_without_name",
                     ScriptedResponse{.body = R"({"session_token":"s","profile":{"id":"d-42"}})"}, "",
                     kDiscordExchangeInvalidText, kOldSession, kOldProfile},
        ExchangeCase{"token_not_a_string",
                     ScriptedResponse{.body = R"({"session_token":7,"profile":{"id":"d","name":"n"}})"}, "",
                     kDiscordExchangeInvalidText, kOldSession, kOldProfile},
        ExchangeCase{"not_json", ScriptedResponse{.body = "<html>ok</html>", .content_type = "text/html"}, "",
                     kDiscordExchangeInvalidText, kOldSession, kOldProfile},
        ExchangeCase{"connection_dropped",
                     ScriptedResponse{.body = FakeDiscordBackend::session_body(), .drop_after = 10}, "",
                     kDiscordExchangeTransportText, kOldSession, kOldProfile},
        // The store puts the previous value back when a write fails.
        ExchangeCase{"session_write_fails", std::nullopt, std::string(kSessionAccount),
                     "Secret Service: write refused", kOldSession, kOldProfile},
        // The previous player's profile never stays beside the new session.
        ExchangeCase{"profile_write_fails_keeps_new_session_without_a_profile", std::nullopt,
                     std::string(kProfileAccount), "Secret Service: write refused", "community-session-1",
                     std::nullopt}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return std::string(info.param.name); });

// ---- discord_profile and logout_discord

// The back-end's answer to the session request (nothing: no request expected), what the command answers
// and whether both entries are still stored afterwards.
struct SessionCase {
  const char* name;
  // Whether a long-token session and the old profile are stored before the command runs.
  bool stored;
  std::optional<ScriptedResponse> reply;
  std::string answer;  // the profile's reply value, "null", or the failure text
  // Whether both entries must still hold their seeded values; otherwise no discord- entry may
  // remain.
  bool kept;
  std::string base_url = {};  // "" for the fake back-end
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

// A session token long enough to be kept in three pieces.
const std::string kLongToken = "tok-" + std::string(2300, 'x');

class DiscordSessionWorld : public DiscordWorld, public ::testing::WithParamInterface<SessionCase> {
 protected:
  // Sets up the case and answers the requests that reached "/auth/discord/session".
  std::vector<RecordedRequest> run(const std::string& method,
                                   const std::function<std::string(const std::string&)>& command) {
    const SessionCase& c = GetParam();
    // The long token makes the kept and gone checks cover a value stored in pieces.
    if (c.stored) sign_in_stored(kLongToken, kOldProfile);
    // The route is registered only when a reply is scripted, and the count check below expects one
    // request then and none otherwise.
    if (c.reply) backend.server().on(method, std::string(FakeDiscordBackend::kPrefix) + "/auth/discord/session", *c.reply);
    EXPECT_EQ(command(c.base_url.empty() ? backend.base() : c.base_url), c.answer);
    if (c.kept) {
      EXPECT_EQ(secret(kSessionAccount), kLongToken);
      EXPECT_EQ(secret(kProfileAccount), kOldProfile);
    } else {
      EXPECT_TRUE(nothing_discord_in_store()) << "every entry and piece is gone";
    }
    EXPECT_FALSE(logs_written());
    auto sent = requests_to("/auth/discord/session");
    EXPECT_EQ(sent.size(), c.reply ? 1u : 0u);
    for (const auto& r : sent) {
      EXPECT_EQ(r.method, method);
      // Every request sends the whole long token as a Bearer credential and no User-Agent.
      EXPECT_EQ(r.header("authorization"), "Bearer " + kLongToken);
      EXPECT_EQ(r.header("user-agent"), "");
    }
    EXPECT_TRUE(requests_to("/elsewhere").empty()) << "a redirect is never followed";
    return sent;
  }
};

// The profile reply with unknown members dropped, null for the fields the back-end left out, and
// skin_variant kept.
const std::string kProfileReply =
    R"({"id":"d-42","name":"Uno","auth_provider":"discord","avatar_url":null,"skin_url":null,"skin_variant":"slim"})";
// A 302 to a path the tests watch, to show that redirects are not followed.
const ScriptedResponse kRedirect{.status = 302, .headers = {{"Location", "/api/elsewhere"}}, .body = "{}"};
// A reply the server cuts off part way, so the command sees a transport failure.
const ScriptedResponse kDropped{.body = R"({"profile":{"id":"d-42","name":"Uno"}})", .drop_after = 5};

class DiscordProfileCommand : public DiscordSessionWorld {};

TEST_P(DiscordProfileCommand, RestoresOrForgetsTheSignIn) {
  run("GET", [](const std::string& base) {
    auto profile = discord_profile(base);
    // Failures return their text, so a single comparison with answer covers both outcomes.
    return profile.ok() ? profile_to_value(profile.value()) : profile.error();
  });
}

// Only a 401 forgets both entries. A server error, a redirect, a profile without an id or a cut
// connection keeps them. An empty store or a refused base address sends no request.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscordProfileCommand,
    ::testing::Values(
        SessionCase{"nothing_stored_no_request", false, std::nullopt, std::string(platform::kMissingCredentialText),
                    false},
        SessionCase{"profile_with_extra_members", true,
                    ScriptedResponse{.body = R"({"ok":true,"profile":{"id":"d-42","name":"Uno","skin_variant":"slim",)"
                                             R"("auth_provider":"discord","badge":1}})"},
                    kProfileReply, true},
        SessionCase{"unauthorized_forgets_both", true, ScriptedResponse{.status = 401, .body = "{}"},
                    std::string(kDiscordSessionUnavailableText), false},
        SessionCase{"server_error_keeps_both", true, ScriptedResponse{.status = 500, .body = "{}"},
                    std::string(kDiscordSessionUnavailableText), true},
        SessionCase{"redirect_not_followed", true, kRedirect, std::string(kDiscordSessionUnavailableText), true},
        SessionCase{"not_a_profile", true, ScriptedResponse{.body = R"({"profile":{"name":"Uno"}})"},
                    std::string(kDiscordProfileInvalidText), true},
        SessionCase{"connection_dropped", true, kDropped, std::string(kDiscordRestoreTransportText), true},
        SessionCase{"refused_address_no_request", true, std::nullopt, std::string(kDiscordOfficialApiText), true,
                    "http://10.0.0.5:3000"}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

class DiscordLogoutCommand : public DiscordSessionWorld {};

TEST_P(DiscordLogoutCommand, EndsTheSessionOrKeepsItForAnotherTry) {
  // value_or turns a successful logout (nullopt) into "null", so it compares like the other
  // answers.
  run("DELETE", [](const std::string& base) { return logout_discord(base).value_or("null"); });
}

// Logout forgets both entries on 204, 200 and also 401. A 500, a redirect or a cut connection
// keeps them with the logout-failed text. An invalid base address keeps them and sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscordLogoutCommand,
    ::testing::Values(SessionCase{"nothing_stored_no_request", false, std::nullopt, "null", false},
                      SessionCase{"no_content", true, ScriptedResponse{.status = 204, .content_type = ""}, "null", false},
                      SessionCase{"ok", true, ScriptedResponse{.body = R"({"ok":true})"}, "null", false},
                      SessionCase{"unauthorized", true, ScriptedResponse{.status = 401, .body = "{}"}, "null", false},
                      SessionCase{"server_error", true, ScriptedResponse{.status = 500, .body = "{}"},
                                  std::string(kDiscordLogoutFailedText), true},
                      SessionCase{"redirect_not_followed", true, kRedirect, std::string(kDiscordLogoutFailedText),
                                  true},
                      SessionCase{"connection_dropped", true, kDropped, std::string(kDiscordLogoutFailedText), true},
                      SessionCase{"refused_address_keeps_both", true, std::nullopt,
                                  std::string(kDiscordInvalidApiUrlText), true, "http://localhost:3000/?x"}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// A profile with no session is removed locally without any request, and logout succeeds.
TEST_F(DiscordWorld, LogoutWithOnlyAProfileLeftForgetsIt) {
  ASSERT_EQ(platform::write_secret(kProfileAccount, kOldProfile), std::nullopt);
  EXPECT_EQ(logout_discord(backend.base()), std::nullopt);
  EXPECT_TRUE(nothing_discord_in_store());
  EXPECT_TRUE(backend.server().requests().empty());
}

// The client is built with a 20 s timeout, no redirect following and an empty User-Agent. Pointing
// the CA setting at a missing file makes setup fail, and both commands then fail with the client
// text before sending or forgetting anything.
TEST_F(DiscordWorld, ClientThatCannotBeSetUpSendsNothing) {
  {
    auto client = discord_http_client();
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.value()->options().timeout, std::chrono::milliseconds(20s));
    EXPECT_FALSE(client.value()->options().follow_redirects);
    EXPECT_EQ(client.value()->options().user_agent, "");
  }
  sign_in_stored("session", kOldProfile);
  ScopedAuthHttpSettings broken{AuthHttpSettings{(home.data_dir() / "missing-ca.pem").string(), false}};
  EXPECT_EQ(discord_profile(backend.base()).error(), kDiscordClientText);
  EXPECT_EQ(logout_discord(backend.base()), std::string(kDiscordClientText));
  EXPECT_EQ(secret(kSessionAccount), "session");
  EXPECT_EQ(secret(kProfileAccount), kOldProfile);
  EXPECT_TRUE(backend.server().requests().empty());
}

// ---- The stored profile read back.

struct StoredCase {
  const char* name;
  std::optional<std::string> stored;
  // Expected profile; nullopt means failure is expected.
  std::optional<StoredDiscordProfile> profile;
  std::string_view failure = {};
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredDiscordProfileRead : public ::testing::TestWithParam<StoredCase> {
 protected:
  std::shared_ptr<platform::MemorySecretBackend> store = std::make_shared<platform::MemorySecretBackend>();
  platform::ScopedSecretBackend scoped_store{store};
};

TEST_P(StoredDiscordProfileRead, ReadsIdAndNameOrSaysWhy) {
  const StoredCase& c = GetParam();
  if (c.stored) {
    ASSERT_EQ(platform::write_secret(kProfileAccount, *c.stored), std::nullopt);
  }
  auto read = read_stored_discord_profile();
  if (c.profile) {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), *c.profile);
  } else {
    EXPECT_EQ(read.error(), c.failure);
  }
  // Reading changes nothing.
  EXPECT_EQ(platform::read_secret(kProfileAccount).value, c.stored);
}

// Unknown members are ignored, and an empty id or a name with spaces comes back as stored. A
// missing entry gives the missing-credential text. A missing name, a numeric id or text that is
// not JSON gives the invalid text.
INSTANTIATE_TEST_SUITE_P(
    Table, StoredDiscordProfileRead,
    ::testing::Values(
        StoredCase{"as_written", serialize_stored_discord_profile({"d-1", "Uno"}), StoredDiscordProfile{"d-1", "Uno"}},
        StoredCase{"extra_members", R"({"avatar":"a.png","name":" N ","id":""})", StoredDiscordProfile{"", " N "}},
        StoredCase{"missing", std::nullopt, std::nullopt, platform::kMissingCredentialText},
        StoredCase{"without_name", R"({"id":"d-1"})", std::nullopt, kStoredDiscordProfileInvalidText},
        StoredCase{"number_id", R"({"id":1,"name":"Uno"})", std::nullopt, kStoredDiscordProfileInvalidText},
        StoredCase{"not_json", "d-1:Uno", std::nullopt, kStoredDiscordProfileInvalidText}),
    [](const ::testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::auth::discord_login_test
