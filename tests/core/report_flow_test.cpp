#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

namespace quillon::core {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::ScriptedResponse;

class NoWindow final : public AppHandle {
 public:
  void emit(const std::string&, const std::string&) override {}
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}
};

class FixedSystem final : public SystemQueries {
 public:
  QueryResult<std::uint64_t> total_memory_mb() const override { return {16384u, {}}; }
  QueryResult<std::uint32_t> logical_processors() const override { return {8u, {}}; }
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

}  // namespace
}  // namespace quillon::core
