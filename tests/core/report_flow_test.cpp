#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "core/dispatcher.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/held_tasks.h"
#include "fakes/http_fake.h"
#include "fakes/identity_services.h"
#include "reports/upload.h"
#include "test_support.h"

namespace quillon::core::report_flow_test {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::ScriptedResponse;
using test::FixedSystem;

class NoWindow final : public AppHandle {
 public:
  void emit(const std::string&, const std::string&) override {}
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Reply {
  bool ok = false;
  std::string json;
};

class ReportFlow : public ::testing::Test {
 protected:
  ReportFlow() : support_(FakeHttpServer::Tls::On), home_(), endpoints_(support_endpoints()),
                 settings_(reports::SupportHttpSettings{.ca_file = support_.ca_file(), .use_proxy_env = false}),
                 dispatcher_(std::make_shared<NoWindow>(), options()) {}

  Endpoints support_endpoints() {
    Endpoints endpoints = current_endpoints();
    endpoints.support_domain = "localhost";
    return endpoints;
  }

  DispatcherOptions options() {
    DispatcherOptions o;
    o.tasks = tasks_;
    o.system = std::make_shared<FixedSystem>();
    o.clock = std::make_shared<testing::FakeClock>();
    return o;
  }

  Reply run(std::string_view name, const nlohmann::json& args) {
    auto reply = std::make_shared<Reply>();
    dispatcher_.invoke_handler(name, args.dump(), [reply](bool ok, std::string json) {
      reply->ok = ok;
      reply->json = std::move(json);
    });
    tasks_->run_all();
    return *reply;
  }

  // The server comes first: its certificate authority must not live inside the temporary home.
  FakeHttpServer support_;
  testing::TempClientHome home_;
  ScopedEndpoints endpoints_;
  reports::ScopedSupportHttpSettings settings_;
  std::shared_ptr<testing::HeldTasks> tasks_ = std::make_shared<testing::HeldTasks>();
  Dispatcher dispatcher_;
};

TEST_F(ReportFlow, PlantedSecretsNeverLeaveAndTheSentBodyIsThePreview) {
  const std::string jwt = testing::make_test_jwt(
      R"({"xuid":"2535405290617856","uid":"7d1c0b8e9a6f4e2d","exp":1893456000,"platform":"PC_LAUNCHER"})");
  const std::string refresh = "M.C519_BAY.0.U.-CsQ9x7LkR2vT8bNp4Zd6Wf1Yh3Jm5Gq";
  const std::string bearer = "EwBwA8l6BAAUbDba3x2OMJElkF7gJ4z";
  const std::string session = "sess4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c";
  const std::string key = "a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8s9T0";
  const std::string uuid = "8d3f1e2a-5b6c-4d7e-9f80-1a2b3c4d5e6f";
  const std::string mail = "ana.maria@example.org";
  const std::string home = home_.home().string();
  const std::string other_home = "/home/ana/.local";

  const std::string planted = jwt + "\nrefresh_token=" + refresh + "\nAuthorization: Bearer " + bearer +
                              "\nsession_id: " + session + "\njava --session " + session + " --key " + key +
                              "\nuuid " + uuid + " mail " + mail + "\nin " + home + "/.minecraft and " +
                              other_home + "/share\n";
  const fs::path instance = home_.data_dir() / "instances" / "quillon-rpg";
  write_file(home_.logs_dir() / "quillon-launcher.2026-12-13.log", "launcher-marker\n" + planted);
  write_file(instance / "logs" / "latest.log", "game-marker\n" + planted);
  write_file(instance / "game" / "crash-reports" / "crash-2026-12-13.txt", "crash-marker\n" + planted);

  const nlohmann::json input = {{"description", "Se cierra; escribe a " + mail + " desde " + other_home},
                                {"instance_id", "quillon-rpg"},
                                {"server", "rpg " + uuid},
                                {"edition", "full"},
                                {"player_name", "Ana"},
                                {"attach_logs", true}};
  const Reply prepared = run("prepare_report", {{"input", input}});
  ASSERT_TRUE(prepared.ok) << prepared.json;

  // The preview's payload, exactly as the reply carries it.
  const std::string payload_key = ",\"payload\":";
  const std::size_t start = prepared.json.find(payload_key);
  const std::size_t end = prepared.json.rfind(",\"bytes\":");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string payload = prepared.json.substr(start + payload_key.size(), end - start - payload_key.size());
  const auto preview = nlohmann::json::parse(prepared.json);
  EXPECT_EQ(preview["bytes"].get<std::size_t>(), payload.size());

  support_.on("POST", "/v1/reports", ScriptedResponse{.body = R"({"code":"QLN-4K2P"})"});
  const Reply sent = run("send_report", {{"draftId", preview["draft_id"]},
                                         {"backendUrl", "https://localhost:" + std::to_string(support_.port())}});
  ASSERT_TRUE(sent.ok) << sent.json;
  EXPECT_EQ(sent.json, R"({"code":"QLN-4K2P"})");

  const auto requests = support_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  EXPECT_EQ(body, payload);
  // The three logs were attached, so the planted values were there to be found.
  for (const char* marker : {"launcher-marker", "game-marker", "crash-marker", "[REDACTED]"}) {
    EXPECT_NE(body.find(marker), std::string::npos) << marker;
  }
  for (const std::string& secret :
       {jwt, refresh, bearer, session, key, uuid, mail, home, std::string("/home/ana"), std::string("ana.maria")}) {
    EXPECT_EQ(body.find(secret), std::string::npos) << secret;
  }
}

TEST_F(ReportFlow, AssemblyRefusalIsTheAnswerAndKeepsThePendingDraft) {
  nlohmann::json input = {{"description", "Se cierra"}, {"instance_id", ""}, {"server", "rpg"},
                          {"edition", "full"},          {"player_name", "Ana"}, {"attach_logs", false}};
  const Reply first = run("prepare_report", {{"input", input}});
  ASSERT_TRUE(first.ok) << first.json;

  input["description"] = "   ";
  const Reply refused = run("prepare_report", {{"input", input}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json).get<std::string>(), "Revisa los datos del reporte");

  support_.on("POST", "/v1/reports", ScriptedResponse{.body = R"({"code":"QLN-1"})"});
  const Reply sent = run("send_report", {{"draftId", nlohmann::json::parse(first.json)["draft_id"]},
                                         {"backendUrl", "https://localhost:" + std::to_string(support_.port())}});
  EXPECT_TRUE(sent.ok) << sent.json;
}

TEST_F(ReportFlow, RefusedBackEndAddressReachesTheInterfaceAsItsText) {
  const Reply sent = run("send_report", {{"draftId", "x"}, {"backendUrl", "http://ferncastwood.com"}});
  EXPECT_FALSE(sent.ok);
  EXPECT_EQ(nlohmann::json::parse(sent.json).get<std::string>(), reports::kInvalidSupportApi);
  EXPECT_TRUE(support_.requests().empty());
}

// Credential shapes that reach logs without the usual header or name: each row plants one line in the
// launcher log; the preview's payload keeps the name or scheme and its separator, never the value.
struct ShapeRow {
  const char* name;
  std::string line;
  std::vector<std::string> secrets;  // none of these may be in the payload
  std::string kept;                  // what the line becomes around the redaction
};

void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }

class ReportShapes : public ReportFlow, public ::testing::WithParamInterface<ShapeRow> {};

TEST_P(ReportShapes, TheValueIsRedactedInThePreview) {
  const ShapeRow& row = GetParam();
  write_file(home_.logs_dir() / "quillon-launcher.2026-12-13.log", "launcher-marker\n" + row.line + "\nafter\n");
  const nlohmann::json input = {{"description", "Se cierra"}, {"instance_id", ""},    {"server", "rpg"},
                                {"edition", "full"},          {"player_name", "Ana"}, {"attach_logs", true}};
  const Reply prepared = run("prepare_report", {{"input", input}});
  ASSERT_TRUE(prepared.ok) << prepared.json;
  const std::string payload = nlohmann::json::parse(prepared.json)["payload"].dump();
  ASSERT_NE(payload.find("launcher-marker"), std::string::npos) << "the log was attached";
  for (const std::string& secret : row.secrets) EXPECT_EQ(payload.find(secret), std::string::npos) << secret;
  EXPECT_NE(payload.find(row.kept), std::string::npos) << payload;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ReportShapes,
    ::testing::Values(
        ShapeRow{"refresh_token_with_marks_after_its_name",
                 "The provided value for 'refresh_token' is invalid: M.C507_BAY.0.U.-Cq!Xs9*hT2$kLm4Np6!Rt8*Vw0$Yz3",
                 {"M.C507_BAY", "Cq!Xs9", "hT2$kLm4Np6", "Vw0$Yz3", "Yz3"},
                 "invalid: [REDACTED]\\n"},
        ShapeRow{"refresh_token_with_marks_named", "refresh_token=M.C5!ab*cd$ef", {"M.C5", "ab*cd", "$ef"},
                 "refresh_token=[REDACTED]"},
        ShapeRow{"oauth_callback", "GET /callback?code=M.C507_BAY.2.U.8f3a1c2e-77aa&state=Qz8xLm2pVw5n HTTP/1.1",
                 {"M.C507_BAY.2.U.8f3a1c2e-77aa", "Qz8xLm2pVw5n"}, "/callback?code=[REDACTED]&state=[REDACTED] HTTP/1.1"},
        ShapeRow{"oauth_callback_percent_encoded_values", "http://127.0.0.1:53682/?state=a%2Fb%3Dc&code=M.C5%21x%24y",
                 {"a%2Fb%3Dc", "M.C5%21x%24y", "%21x"}, "/?state=[REDACTED]&code=[REDACTED]"},
        ShapeRow{"oauth_callback_inside_an_encoded_address",
                 "redirect=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback%3Fcode%3DM.C507-BAY%26state%3DQz8xLm2pVw",
                 {"M.C507-BAY", "Qz8xLm2pVw"}, "callback%3Fcode%3D[REDACTED]%26state%3D[REDACTED]"},
        ShapeRow{"xbox_authorisation_without_header", "sending XBL3.0 x=2535405290617856;EwAYA+pvBAAUKods63Ys1fGl",
                 {"2535405290617856", "EwAYA+pvBAAUKods63Ys1fGl"}, "sending XBL3.0 x=[REDACTED]"},
        ShapeRow{"bearer_without_header", "retrying with bearer EwBwA8l6BAAU+bDba3x2OMJ now", {"EwBwA8l6BAAU+bDba3x2OMJ"},
                 "with bearer [REDACTED] now"},
        ShapeRow{"passwd_field", "PASSWD=hunter2!x more", {"hunter2"}, "PASSWD=[REDACTED] more"},
        ShapeRow{"pwd_in_a_query", "login?user=ana&pwd=s3cr3t-pass&x=1", {"s3cr3t-pass"}, "pwd=[REDACTED]&x=1"},
        ShapeRow{"proxy_password_on_an_ip_host", "proxy http://ana:s3cretpw@127.0.0.1:3128 refused", {"s3cretpw"},
                 "http://ana:[REDACTED]@127.0.0.1:3128 refused"},
        ShapeRow{"proxy_password_on_localhost", "HTTPS_PROXY=https://ana:pa:ss%40w0rd@localhost:8080",
                 {"pa:ss", "%40w0rd", "w0rd"}, "https://ana:[REDACTED]@localhost:8080"},
        ShapeRow{"basic_without_header", "retrying with Basic dXNlcjpzM2NyZXQ= now", {"dXNlcjpzM2NyZXQ="},
                 "with Basic [REDACTED] now"},
        ShapeRow{"code_in_a_fragment", "http://127.0.0.1:8114/redirect#code=M.C507_BAY.2.U.8f3a&state=Qz8xLm2p",
                 {"M.C507_BAY", "8f3a", "Qz8xLm2p"}, "/redirect#code=[REDACTED]&state=[REDACTED]"},
        ShapeRow{"access_token_in_a_fragment", "http://127.0.0.1:8114/#access_token=EwBwA8,l6BAAU&token_type=bearer",
                 {"EwBwA8", "l6BAAU"}, "/#access_token=[REDACTED]"},
        ShapeRow{"session_key", "sessionKey=9f8e7d6c5b4a next", {"9f8e7d6c5b4a"}, "sessionKey=[REDACTED] next"},
        ShapeRow{"json_pass_field", R"({"user":"ana","pass":"hunter2"})", {"hunter2"}, R"(\"pass\":[REDACTED]})"},
        ShapeRow{"percent_encoded_separator", "body=access_token%3DEwBwA8l6BAAU%26expires_in%3D3600",
                 {"EwBwA8l6BAAU"}, "access_token%3D[REDACTED]"},
        ShapeRow{"auth_key_and_auth", "authKey: k-7f3e9a21 auth=c2VjcmV0&x=1", {"k-7f3e9a21", "c2VjcmV0"},
                 "authKey: [REDACTED] auth=[REDACTED]&x=1"},
        ShapeRow{"sid_key_and_sig_query_values",
                 "GET https://cdn.example.net/f.jar?sid=s1a2b3&key=k4c5d6&sig=AbC7e8F9&se=2026 HTTP/1.1",
                 {"s1a2b3", "k4c5d6", "AbC7e8F9"}, "?sid=[REDACTED]&key=[REDACTED]&sig=[REDACTED]&se=2026 HTTP/1.1"},
        ShapeRow{"proxy_password_with_a_raw_slash", "[Net] proxy http://bob:pa/ss#1@proxy.lan:3128 refused the tunnel",
                 {"pa/ss", "ss#1"}, "http://bob:[REDACTED]@proxy.lan:3128 refused the tunnel"},
        ShapeRow{"curl_user_and_proxy_user",
                 "running curl -sS -u ana:hunter2 --proxy-user bob:pa55 https://example.com/a",
                 {"hunter2", "pa55"}, "-u ana:[REDACTED] --proxy-user bob:[REDACTED] https://example.com/a"},
        ShapeRow{"short_xbox_token_after_a_name", "login identityToken XBL3.0 x=2535405290617856;EwAYA done",
                 {"2535405290617856", "EwAYA"}, "identityToken [REDACTED] x=[REDACTED] done"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon::core::report_flow_test
