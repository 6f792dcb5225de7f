// The prepare_instance command end to end: the quillon-invoke tool as a child process, as the interface's
// bridge runs it, against the loopback game host, with the manifest in the local database.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/invoke_child.h"
#include "common/endpoints.h"
#include "fakes/files.h"
#include "prepare/prepare_world.h"

namespace quillon::core::prepare_invoke_test {
namespace {

namespace fs = std::filesystem;
using prepare::test::machine_java;
using prepare::test::PrepareWorld;

class PrepareInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    const Endpoints endpoints = world.endpoints();
    for (const EndpointEntry& entry : endpoint_table()) {
      world.home.set_env(std::string("QUILLON_ENDPOINT_") + entry.name, endpoints.*entry.field);
    }
    for (const char* proxy : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      world.home.unset_env(proxy);
    }
  }

  nlohmann::json prepare() {
    nlohmann::json arguments = {{"instanceUuid", PrepareWorld::kId}, {"javaPath", machine_java()}};
    auto run = auth::test::run_invoke("prepare_instance", arguments.dump());
    EXPECT_EQ(run.status, 0) << run.out;
    auto reply = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << run.out;
    return reply;
  }

  static void expect_ready(const nlohmann::json& reply) {
    EXPECT_EQ(reply.value("status", ""), "ready") << reply.dump();
    EXPECT_EQ(reply.value("progress", -1), 100);
    EXPECT_EQ(reply.value("message", ""), "Instancia lista");
    EXPECT_EQ(reply.value("instance_uuid", ""), PrepareWorld::kId);
  }

  PrepareWorld world{120};
};

TEST_F(PrepareInvoke, PreparesThenAnswersFromDiskWithoutARequest) {
  world.seed(world.manifest());

  const nlohmann::json first = prepare();
  expect_ready(first);
  // The stages in order, then only the file sync's records. The asset step's middle report (80) is written
  // only when 250 ms passed since its first one.
  std::vector<unsigned> expected_head = {22, 32, 36, 40, 60, 80, 88, 90, 96};
  const std::vector<unsigned> progress = world.progress_values();
  if (progress.size() > 5 && progress[5] != 80) expected_head.erase(expected_head.begin() + 5);
  ASSERT_GE(progress.size(), expected_head.size());
  EXPECT_EQ(std::vector<unsigned>(progress.begin(), progress.begin() + expected_head.size()), expected_head);
  for (std::size_t i = expected_head.size(); i < progress.size(); ++i) {
    EXPECT_GE(progress[i], 96u);
    EXPECT_LE(progress[i], 99u);
  }
  EXPECT_EQ(world.host.hits_under(quillon::testing::FakeGameHost::kAssetsPrefix), 120u);
  EXPECT_TRUE(fs::exists(world.shared_game() / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
  EXPECT_TRUE(
      fs::exists(world.shared_game() / "libraries/net/fabricmc/fabric-loader/0.16.14/fabric-loader-0.16.14.jar"));
  EXPECT_TRUE(fs::is_directory(world.instance() / "game" / "resourcepacks"));
  const fs::path state_file = world.instance() / "install_state.json";
  const std::string state_bytes = quillon::testing::read_file(state_file);
  ASSERT_FALSE(state_bytes.empty());

  // Second run: the installation is complete for this manifest.
  const std::size_t requests = world.host.server().requests().size();
  nlohmann::json second = prepare();
  expect_ready(second);
  std::printf("second run: %zu requests to the game host\n", world.host.server().requests().size() - requests);
  EXPECT_EQ(world.host.server().requests().size(), requests);
  EXPECT_EQ(quillon::testing::read_file(state_file), state_bytes);
  nlohmann::json first_without_time = first, second_without_time = second;
  first_without_time.erase("updated_at");
  second_without_time.erase("updated_at");
  EXPECT_EQ(second_without_time, first_without_time);
  EXPECT_EQ(second.value("release_id", ""), "release-7");

  // A changed manifest runs the steps again; the objects on disk are verified, not fetched.
  auto changed = world.manifest();
  changed.directories.push_back({"shaderpacks"});
  world.seed(changed);
  expect_ready(prepare());
  EXPECT_EQ(world.host.hits_under(quillon::testing::FakeGameHost::kAssetsPrefix), 120u);
  EXPECT_TRUE(fs::is_directory(world.instance() / "game" / "shaderpacks"));
  EXPECT_NE(quillon::testing::read_file(state_file), state_bytes);
}

}  // namespace
}  // namespace quillon::core::prepare_invoke_test
