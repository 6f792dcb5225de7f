#pragma once
// The browser side of a Microsoft sign-in for tests: a loopback stand-in for the identity platform's
// authorize page and authorization-code grant, and a scripted browser that follows the authorize address to
// it and then calls the loopback redirect, as a player's browser would.
//
// The authorize page checks the request (PKCE S256, scope, prompt, a loopback redirect address), issues a
// single-use code bound to the challenge and redirects to the listener. The code grant checks the code, the
// client, the redirect address and the verifier against the challenge, then hands out real tokens of the
// FakeIdentityServices (through one refresh grant there), so the rest of the sign-in chain accepts them.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/digest.h"
#include "common/encoding.h"
#include "fakes/http_fake.h"
#include "fakes/identity_services.h"
#include "net/http_client.h"
#include "net/url.h"

namespace quillon::auth::test {

inline std::map<std::string, std::string> decode_form(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string piece = body.substr(start, end - start);
    for (char& c : piece) {
      if (c == '+') c = ' ';
    }
    const auto eq = piece.find('=');
    out[net::percent_decode(piece.substr(0, eq))] =
        eq == std::string::npos ? "" : net::percent_decode(piece.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

class FakeAuthorizeService {
 public:
  static constexpr const char* kAuthorizePath = "/consumers/oauth2/v2.0/authorize";
  static constexpr const char* kTokenPath = "/consumers/oauth2/v2.0/token";

  explicit FakeAuthorizeService(testing::FakeIdentityServices& services) : services_(services) {
    server_.on("GET", kAuthorizePath,
               testing::Handler([this](const testing::RecordedRequest& r) { return authorize(r); }));
    server_.on("POST", kTokenPath, testing::Handler([this](const testing::RecordedRequest& r) { return grant(r); }));
  }

  testing::FakeHttpServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  // What the player does on the sign-in page: sign in, or refuse (the platform returns error=access_denied).
  void set_player_refuses(bool refuses) {
    std::lock_guard lock(mutex_);
    refuses_ = refuses;
  }
  // The code grants that were accepted.
  std::size_t accepted_grants() const {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

 private:
  struct Issued {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
  };

  testing::ScriptedResponse page(int status, const std::string& text) {
    return {.status = status, .body = text, .content_type = "text/plain"};
  }

  testing::ScriptedResponse authorize(const testing::RecordedRequest& r) {
    const std::string redirect_uri = r.query_param("redirect_uri");
    if (r.query_param("response_type") != "code" || r.query_param("client_id").empty() ||
        r.query_param("scope") != "XboxLive.signin offline_access" || r.query_param("code_challenge_method") != "S256" ||
        r.query_param("code_challenge").size() != 43 || r.query_param("prompt") != "select_account" ||
        r.query_param("state").empty() || redirect_uri.rfind("http://127.0.0.1:", 0) != 0 ||
        redirect_uri.size() < 9 || redirect_uri.substr(redirect_uri.size() - 9) != "/redirect") {
      return page(400, "invalid authorize request");
    }
    std::lock_guard lock(mutex_);
    std::string location = redirect_uri + "?";
    if (refuses_) {
      location += "error=access_denied&error_description=The+user+has+denied+access.&state=";
    } else {
      const std::string code = "M.C5_code-" + std::to_string(++counter_);
      codes_[code] = {r.query_param("client_id"), redirect_uri, r.query_param("code_challenge")};
      location += "code=" + net::percent_encode(code) + "&state=";
    }
    location += net::percent_encode(r.query_param("state"));
    return {.status = 302, .headers = {{"Location", location}}, .content_type = ""};
  }

  testing::ScriptedResponse grant(const testing::RecordedRequest& r) {
    auto form = decode_form(r.body);
    std::optional<Issued> issued;
    {
      std::lock_guard lock(mutex_);
      if (auto it = codes_.find(form["code"]); it != codes_.end()) {
        issued = it->second;
        codes_.erase(it);  // single use
      }
    }
    const std::string verifier = form["code_verifier"];
    if (form["grant_type"] != "authorization_code" || form["scope"] != "XboxLive.signin offline_access" || !issued ||
        issued->client_id != form["client_id"] || issued->redirect_uri != form["redirect_uri"] ||
        base64url_encode(digest_bytes(DigestAlgorithm::Sha256, verifier)) != issued->challenge) {
      return {.status = 400, .body = R"({"error":"invalid_grant","error_description":"bad code grant"})"};
    }
    // Real tokens of the identity services, through a refresh grant there.
    const std::string bridge = "bridge-" + form["code"];
    services_.set_refresh_token(bridge);
    net::ClientOptions options;
    options.use_proxy_env = false;
    net::HttpClient client(options);
    net::Request request;
    request.method = "POST";
    request.url = services_.server().base_url() + kTokenPath;
    request.set_header("Content-Type", "application/x-www-form-urlencoded");
    request.body = "client_id=" + net::percent_encode(form["client_id"]) +
                   "&scope=XboxLive.signin+offline_access&grant_type=refresh_token&refresh_token=" + bridge;
    auto sent = client.send(request);
    if (!sent.ok()) return page(500, "identity services unreachable");
    std::lock_guard lock(mutex_);
    ++accepted_;
    return {.status = sent.response->status, .body = sent.response->body};
  }

  testing::FakeIdentityServices& services_;
  testing::FakeHttpServer server_;
  mutable std::mutex mutex_;
  bool refuses_ = false;
  std::size_t counter_ = 0;
  std::size_t accepted_ = 0;
  std::map<std::string, Issued> codes_;
};

// Opens addresses the way a player's browser does: follows the authorize address to the sign-in page,
// takes its redirect to the loopback listener and loads that page. Runs on its own thread, as the browser
// does not block the launcher.
class ScriptedBrowser {
 public:
  ~ScriptedBrowser() { join(); }

  std::function<std::optional<std::string>(const std::string&)> opener() {
    return [this](const std::string& url) -> std::optional<std::string> {
      {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
      }
      thread_ = std::thread([this, url] { follow(url); });
      return std::nullopt;
    };
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The last page the browser showed: status and body.
  int final_status() const { return final_status_; }
  const std::string& final_body() const { return final_body_; }
  const std::string& redirected_to() const { return redirected_to_; }

 private:
  void follow(const std::string& url) {
    net::ClientOptions options;
    options.follow_redirects = false;
    options.use_proxy_env = false;
    net::HttpClient client(options);
    net::Request first;
    first.url = url;
    auto sign_in_page = client.send(first);
    if (!sign_in_page.ok() || sign_in_page.response->status != 302) {
      final_status_ = sign_in_page.ok() ? sign_in_page.response->status : -1;
      return;
    }
    redirected_to_ = sign_in_page.response->header("location");
    net::Request back;
    back.url = redirected_to_;
    auto result = client.send(back);
    if (!result.ok()) {
      final_status_ = -1;
      return;
    }
    final_status_ = result.response->status;
    final_body_ = result.response->body;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::thread thread_;
  int final_status_ = 0;
  std::string final_body_;
  std::string redirected_to_;
};

}  // namespace quillon::auth::test
