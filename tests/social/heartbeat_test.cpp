/*
 * Drives run_presence_heartbeat and start_presence_heartbeat against the fixture's fake back-end
 * and checks which heartbeat bodies reach it and how many one-second sleeps the loop takes.
 * StoppingSleeper replaces the runtime sleeper through a ScopedContext: it returns at once,
 * records each wait, and raises the shared stop flag on a chosen sleep, so each test ends the loop
 * after an exact number of steps. The Heartbeat fixture builds the inputs and keeps only the
 * heartbeat requests. The tests cover stopping before any step, failing and unreachable back-ends,
 * writing no files on failure, and the detached start.
 */
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/client_home.h"
#include "fakes/wait.h"
#include "runtime/cancel.h"
#include "runtime/sleep.h"
#include "social/heartbeat.h"
#include "social_fixture.h"

namespace quillon::social {
namespace {

// Expected body while the game runs; each test compares sent bodies with these texts exactly.
constexpr std::string_view kPlaying =
    R"({"instance_name":"Survival","instance_uuid":"u-1","status":"playing"})";
// Expected final body once the loop stops, with the instance fields sent as JSON null.
constexpr std::string_view kLauncher = R"({"instance_name":null,"instance_uuid":null,"status":"launcher"})";

// Returns at once, and sets the game's stop flag on the given sleep.
class StoppingSleeper final : public runtime::Sleeper {
 public:
  // stop_on counts sleeps from one, so a stop_on of 0 never raises the flag.
  StoppingSleeper(std::atomic<bool>& stop, int stop_on) : stop_(stop), stop_on_(stop_on) {}
  bool sleep_for(runtime::Duration duration, std::stop_token) override {
    std::lock_guard lock(mutex_);
    // The wait is recorded before the stop check, so the sleep that raises the flag is counted
    // too.
    waits_.push_back(duration);
    if (static_cast<int>(waits_.size()) == stop_on_) stop_.store(true);
    return true;
  }
  std::vector<runtime::Duration> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  std::atomic<bool>& stop_;
  int stop_on_;
  // Mutable so the const waits() can lock it; it guards waits_ between sleep_for and readers.
  mutable std::mutex mutex_;
  std::vector<runtime::Duration> waits_;
};

class Heartbeat : public SocialFixture {
 protected:
  HeartbeatInputs inputs(std::string backend) {
    // Provider "discord", client "client", and the same uuid and name as kPlaying, so the playing
    // body matches that text.
    return HeartbeatInputs{std::move(backend), "discord", "client", "u-1", "Survival"};
  }
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      // Only heartbeat posts are kept, so session or other calls never show up in the compared
      // bodies.
      if (request.path == "/v1/social/presence/heartbeat") out.push_back(request.body);
    }
    return out;
  }
};

TEST_F(Heartbeat, StoppedBeforeTheFirstStepSendsOnlyLauncher) {
  put_discord("d-tok");
  std::atomic<bool> stop{true};
  // The flag is already set and stop_on 0 never fires, so the loop must check the flag before its
  // first step and before any sleep.
  StoppingSleeper sleeper(stop, 0);
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  run_presence_heartbeat(inputs(server.base_url()), stop);
  EXPECT_EQ(bodies(), std::vector<std::string>{std::string(kLauncher)});
  EXPECT_TRUE(sleeper.waits().empty());
}

TEST_F(Heartbeat, StopAfterThreeStepsSendsPlayingThenLauncher) {
  put_discord("d-tok");
  std::atomic<bool> stop{false};
  StoppingSleeper sleeper(stop, 3);
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  run_presence_heartbeat(inputs(server.base_url()), stop);
  // Stopping on the third sleep leaves room for one playing heartbeat only, followed by the
  // launcher one.
  EXPECT_EQ(bodies(), (std::vector<std::string>{std::string(kPlaying), std::string(kLauncher)}));
  EXPECT_EQ(sleeper.waits().size(), 3u);
  // Every request, the launcher one included, carries the stored Discord session as a bearer
  // token.
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("authorization"), "Bearer d-tok");
}

TEST_F(Heartbeat, FailingHeartbeatsKeepTheCadence) {
  put_discord("d-tok");
  server.on("POST", "/v1/social/presence/heartbeat", testing::ScriptedResponse{.status = 503});
  std::atomic<bool> stop{false};
  // With kHeartbeatSteps at 25 this stops on sleep 55, so playing heartbeats go out at steps 0, 25
  // and 50.
  StoppingSleeper sleeper(stop, 2 * kHeartbeatSteps + 5);
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  run_presence_heartbeat(inputs(server.base_url()), stop);
  // Three "playing" heartbeats (at 0, 25 and 50 steps), then the one "launcher" heartbeat.
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent.back(), kLauncher);
  auto waits = sleeper.waits();
  ASSERT_EQ(waits.size(), 55u);
  // Every wait stays one second even though each heartbeat got 503, so failures neither shorten
  // nor lengthen the step.
  for (auto wait : waits) EXPECT_EQ(wait, std::chrono::seconds(1));
}

TEST_F(Heartbeat, UnreachableBackendKeepsTrying) {
  std::string unreachable;
  {
    // The server closes when this block ends, so its base URL points at a port with nothing
    // listening.
    testing::FakeHttpServer closed;
    unreachable = closed.base_url();
  }
  put_discord("d-tok");
  std::atomic<bool> stop{false};
  StoppingSleeper sleeper(stop, 2 * kHeartbeatSteps);
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  run_presence_heartbeat(inputs(unreachable), stop);
  auto waits = sleeper.waits();
  // All 50 sleeps happen, so failed connections never end the loop before the stop flag does.
  EXPECT_EQ(waits.size(), 50u);
}

TEST_F(Heartbeat, FailuresWriteNothing) {
  testing::TempClientHome home;
  // A Microsoft player whose session cannot be created, and a back-end that refuses every heartbeat.
  server.on("POST", "/v1/auth/microsoft/session", testing::ScriptedResponse{.status = 503});
  server.on("POST", "/v1/social/presence/heartbeat", testing::ScriptedResponse{.status = 500});
  std::atomic<bool> stop{false};
  // Stopping after kHeartbeatSteps + 1 sleeps lets the loop reach a second playing step after the
  // first failures.
  StoppingSleeper sleeper(stop, kHeartbeatSteps + 1);
  runtime::ScopedContext context(runtime::Context{{}, &sleeper});
  HeartbeatInputs microsoft = inputs(server.base_url());
  microsoft.provider = "microsoft";
  run_presence_heartbeat(microsoft, stop);
  // At least one session creation was tried, so the checks below cover a real failure path.
  EXPECT_GE(server.hit_count("POST", "/v1/auth/microsoft/session"), 1u);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    // Failures must leave no regular file anywhere under the temporary client home.
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

TEST_F(Heartbeat, StartedTaskRunsDetached) {
  put_discord("d-tok");
  auto stop = std::make_shared<std::atomic<bool>>(true);
  // The flag starts set, so the detached task sends only the launcher heartbeat and ends.
  EXPECT_TRUE(start_presence_heartbeat(server.base_url(), "discord", "client", "u-1", "Survival", stop));
  // wait_until polls because the task runs on its own and the test cannot join it.
  ASSERT_TRUE(testing::wait_until([&] { return bodies().size() == 1; }));
  EXPECT_EQ(bodies()[0], kLauncher);
}

TEST(HeartbeatStart, BlankBackendStartsNothing) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(start_presence_heartbeat("  ", "discord", "c", "u", "n", stop));
  // A use_count of 1 shows the refused start kept no copy of the stop pointer.
  EXPECT_EQ(stop.use_count(), 1);
}

}  // namespace
}  // namespace quillon::social
