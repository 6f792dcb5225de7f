/*
 * Runs a chain of fake sign-in services on one FakeHttpServer, where each step accepts only a
 * token that the previous step issued. The constructor registers one handler per route. Each
 * handler parses its input, takes mutex_, checks the token against the list kept by the step
 * before it, then mints a new token through issue(). issue() appends the token to issued_, and the
 * handler also adds it to its own list for the next step. The setters and readers guard the same
 * state with the same mutex.
 */
#include "fakes/identity_services.h"

#include <algorithm>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "common/encoding.h"
#include "common/random.h"

namespace quillon::testing {
namespace {

// The user hash that every Xbox reply claims and that the login identity token must name.
constexpr const char* kUserHash = "uhs-4471";

// Form decoding: '+' becomes a space and "%XY" becomes the byte with hex value XY; for example,
// "a%3Db+c" gives "a=b c".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A piece without '=' is dropped, and a repeated key keeps its last value; for example,
// "a=1&&b&a=2" gives {a:"2"}.
std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    std::string_view piece(body.data() + start, end - start);
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      fields[form_decode(piece.substr(0, eq))] = form_decode(piece.substr(eq + 1));
    }
    // When end is body.size(), start becomes size+1 and the loop ends; an empty body runs once
    // with an empty piece.
    start = end + 1;
  }
  return fields;
}

// Relies on ScriptedResponse's default content type of application/json.
ScriptedResponse json_reply(int status, const nlohmann::json& body) { return {.status = status, .body = body.dump()}; }

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The issue instant is fixed and the token is placed as given, so replies differ only in their
// token.
ScriptedResponse xbox_reply(const std::string& token) {
  return json_reply(200, {{"IssueInstant", "2025-03-01T09:05:00Z"},
                          {"Token", token},
                          {"DisplayClaims", {{"xui", nlohmann::json::array({{{"uhs", kUserHash}}})}}}});
}

// Every Xbox refusal is the same 401, whichever check failed.
ScriptedResponse xbox_refusal() {
  return json_reply(401, {{"XErr", 2148916233ULL}, {"Message", ""}});
}

}  // namespace

// The header and payload are base64url-encoded; the signature is the literal "sig", so a client
// can read the claims but cannot verify them.
std::string make_test_jwt(const std::string& payload_json) {
  return base64url_encode(std::string_view(R"({"alg":"none","typ":"JWT"})")) + "." + base64url_encode(payload_json) +
         ".sig";
}

FakeIdentityServices::FakeIdentityServices(FakeHttpServer::Tls tls) : server_(tls) {
  profile_body_ = nlohmann::json{{"id", kProfileId},
                                 {"name", kProfileName},
                                 {"skins", nlohmann::json::array({{{"id", "s1"},
                                                                   {"state", "ACTIVE"},
                                                                   {"url", "https://textures.example/skin/abc"},
                                                                   {"variant", "SLIM"}}})},
                                 {"capes", nlohmann::json::array()}}
                      .dump();
  // Each lambda is wrapped in Handler so that the call picks the handler overload of on(); the
  // lambdas capture this and read its state on every request.
  server_.on("POST", kTokenPath, Handler([this](const RecordedRequest& r) { return token_endpoint(r); }));
  server_.on("POST", kUserAuthPath, Handler([this](const RecordedRequest& r) { return user_auth(r); }));
  server_.on("POST", kXstsPath, Handler([this](const RecordedRequest& r) { return xsts(r); }));
  server_.on("POST", kLoginPath, Handler([this](const RecordedRequest& r) { return login(r); }));
  server_.on("GET", kProfilePath, Handler([this](const RecordedRequest& r) { return profile(r); }));
}

// All five addresses get the same base, because the routes differ only by path.
Endpoints FakeIdentityServices::endpoints() const {
  Endpoints e = current_endpoints();
  const std::string base = server_.base_url();
  e.microsoft_login = base;
  e.xbox_user_auth = base;
  e.xbox_xsts = base;
  e.minecraft_services = base;
  e.avatar = base;
  return e;
}

void FakeIdentityServices::set_refresh_token(std::string token) {
  std::lock_guard lock(mutex_);
  refresh_token_ = std::move(token);
}

void FakeIdentityServices::set_rotate_refresh_tokens(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}

void FakeIdentityServices::set_game_token_expiry(std::uint64_t exp) {
  std::lock_guard lock(mutex_);
  game_token_expiry_ = exp;
}

void FakeIdentityServices::set_profile_body(std::string body) {
  std::lock_guard lock(mutex_);
  profile_body_ = std::move(body);
}

std::string FakeIdentityServices::current_refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_token_.value_or("");
}

std::vector<std::string> FakeIdentityServices::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

std::string FakeIdentityServices::last_game_token() const {
  std::lock_guard lock(mutex_);
  return game_tokens_.empty() ? std::string() : game_tokens_.back();
}

std::size_t FakeIdentityServices::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

// Callers hold mutex_. The counter makes each token unique and ordered, and the uuid makes it
// unlikely to collide with any other text.
std::string FakeIdentityServices::issue(const std::string& prefix) {
  // Long and random so that a search of the logs cannot match by accident.
  std::string token = prefix + "-" + std::to_string(++counter_) + "-" + uuid_v4();
  issued_.push_back(token);
  return token;
}

// The form is parsed before locking. A missing field reads as "" because operator[] inserts it, so
// a missing grant_type or client_id fails the first check.
ScriptedResponse FakeIdentityServices::token_endpoint(const RecordedRequest& request) {
  auto form = parse_form(request.body);
  std::lock_guard lock(mutex_);
  if (form["grant_type"] != "refresh_token" || form["client_id"].empty() ||
      form["scope"] != "XboxLive.signin offline_access") {
    return json_reply(400, {{"error", "invalid_request"}, {"error_description", "bad refresh grant"}});
  }
  // Without a set refresh token every grant fails. After a rotation only the newest token matches,
  // so a spent one gets invalid_grant.
  if (!refresh_token_ || form["refresh_token"] != *refresh_token_) {
    return json_reply(400, {{"error", "invalid_grant"},
                            {"error_description", "AADSTS70000: The provided value for the\n  refresh token is invalid."}});
  }
  ++grants_;
  nlohmann::json reply{{"token_type", "Bearer"}, {"scope", "XboxLive.signin offline_access"}, {"expires_in", 3600}};
  const std::string access = issue("ms-access");
  // Remembered so that user_auth can accept this access token.
  microsoft_tokens_.push_back(access);
  reply["access_token"] = access;
  // When rotation is off the reply has no refresh_token, and the same token keeps working.
  if (rotate_) {
    refresh_token_ = issue("ms-refresh");
    reply["refresh_token"] = *refresh_token_;
  }
  return json_reply(200, reply);
}

// The RpsTicket must be "d=" followed by an access token from the token endpoint; unparsable JSON
// is discarded rather than thrown.
ScriptedResponse FakeIdentityServices::user_auth(const RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  if (body.is_discarded() || !body.contains("Properties")) return xbox_refusal();
  const auto ticket = body["Properties"].value("RpsTicket", "");
  if (ticket.rfind("d=", 0) != 0 || !contains(microsoft_tokens_, ticket.substr(2))) return xbox_refusal();
  const std::string token = issue("xbl-user");
  user_tokens_.push_back(token);
  return xbox_reply(token);
}

ScriptedResponse FakeIdentityServices::xsts(const RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  if (body.is_discarded() || !body.contains("Properties")) return xbox_refusal();
  // Exactly one user token is accepted, and it must be a string that user_auth issued.
  const auto& tokens = body["Properties"]["UserTokens"];
  if (!tokens.is_array() || tokens.size() != 1 || !tokens[0].is_string() ||
      !contains(user_tokens_, tokens[0].get<std::string>())) {
    return xbox_refusal();
  }
  const std::string token = issue("xsts");
  xsts_tokens_.push_back(token);
  return xbox_reply(token);
}

ScriptedResponse FakeIdentityServices::login(const RecordedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  std::lock_guard lock(mutex_);
  // The identity token must read "XBL3.0 x=uhs-4471;" followed by an XSTS token that xsts()
  // issued.
  const std::string prefix = std::string("XBL3.0 x=") + kUserHash + ";";
  std::string identity = body.is_object() ? body.value("identityToken", "") : "";
  if (identity.rfind(prefix, 0) != 0 || !contains(xsts_tokens_, identity.substr(prefix.size()))) {
    return json_reply(401, {{"path", "/authentication/login_with_xbox"}, {"errorMessage", "Invalid XSTS token"}});
  }
  // Without a chosen expiry, exp is the current Unix time plus 86400 seconds, taken at the time of
  // the request.
  const std::uint64_t exp = game_token_expiry_.value_or(static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      86400));
  const std::string id = issue("mc");
  const std::string token =
      make_test_jwt(nlohmann::json{{"xuid", "2535"}, {"jti", id}, {"exp", exp}}.dump());
  // issue() has already recorded the "mc" id, so each login adds two entries to issued_: the id
  // and then the whole JWT.
  issued_.push_back(token);
  game_tokens_.push_back(token);
  return json_reply(200, {{"username", "uuid"}, {"access_token", token}, {"token_type", "Bearer"},
                          {"expires_in", 86400}});
}

ScriptedResponse FakeIdentityServices::profile(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string auth = request.header("authorization");
  // Seven is the length of "Bearer ". Any game token ever issued is accepted, whatever its exp.
  if (auth.rfind("Bearer ", 0) != 0 || !contains(game_tokens_, auth.substr(7))) {
    return json_reply(401, {{"path", "/minecraft/profile"}, {"errorMessage", "Unauthorized"}});
  }
  return {.status = 200, .body = profile_body_};
}

}  // namespace quillon::testing
