// launch_instance through quillon-invoke (a separate process, as the interface's bridge runs one command) for
// a signed-in Microsoft player with a back-end: the game starts, the presence heartbeat renews the player's
// session in the background, and the tool ends with its reply and exit code 0 while the game runs on.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "fakes/wait.h"
#include "launch/invoke/launch_world.h"

#if defined(QUILLON_TEST_GAME_JAR) && defined(QUILLON_TEST_JAVA)

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

TEST(LaunchInvoke, ExitsZeroWithTheHeartbeatRunningAndTheGameRunsOn) {
  LaunchWorld world;
  ASSERT_NO_FATAL_FAILURE(world.prepare());
  ASSERT_NO_FATAL_FAILURE(world.sign_in());

  const std::filesystem::path ready = world.work().path() / "ready";
  ::setenv("QUILLON_TEST_MODE", "hold", 1);
  ::setenv("QUILLON_TEST_READY", ready.c_str(), 1);
  const ToolRun launched = run_invoke("launch_instance", world.launch_arguments());
  ::unsetenv("QUILLON_TEST_MODE");
  ::unsetenv("QUILLON_TEST_READY");
  ASSERT_EQ(launched.exit_code, 0) << launched.out;
  const auto reply = nlohmann::json::parse(launched.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << launched.out;
  GameKiller game{static_cast<pid_t>(reply.at("pid").get<std::uint32_t>())};

  // The launcher has ended; its game runs on and reports itself.
  EXPECT_TRUE(process_alive(game.pid));
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(ready); }, 60s));
  EXPECT_TRUE(process_alive(game.pid));
}

}  // namespace
}  // namespace quillon::testing

#endif
