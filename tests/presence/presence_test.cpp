/*
 * Tests the presence helpers and the background worker. The pure functions normalize instance
 * names and build activity JSON against fixed test endpoints. The worker tests start
 * spawn_presence_update on detached threads against FakeDiscordIpc and wait until
 * running_presence_workers reaches zero before checking frames. The process-wide
 * connection-attempt counter is read as a difference from SetUp. The shared presence slot is reset
 * before and after each test so state held in it does not carry into the next one. The client id
 * comes from QUILLON_DISCORD_CLIENT_ID through a scoped environment.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/endpoints.h"
#include "fakes/discord_ipc_fake.h"
#include "fakes/table_env.h"
#include "fakes/temp_dir.h"
#include "fakes/wait.h"
#include "presence/presence.h"

namespace quillon::presence::presence_test {
namespace {

using testing::DiscordFrame;
using testing::DiscordMode;
using testing::FakeDiscordIpc;

// Concatenates `piece` `times` times; zero or a negative count gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

Endpoints test_endpoints() {
  Endpoints endpoints = current_endpoints();
  // Activity images are built from this base as helm/<escaped name>/128.png, so the expected URLs
  // below are fixed strings.
  endpoints.helm = "https://heads.test";
  endpoints.avatar = "https://avatars.test";  // never the presence's image: its service has no "/helm/" form
  return endpoints;
}

// ---- names and activities -------------------------------------------------------------------------------

struct NameRow {
  const char* name;
  std::string input;
  std::string expected;
};

// Each row is one normalize_presence_name call compared with its expected string.
class NormalizeName : public ::testing::TestWithParam<NameRow> {};

TEST_P(NormalizeName, CollapsesFallsBackAndCuts) {
  EXPECT_EQ(normalize_presence_name(GetParam().input), GetParam().expected);
}

// White space, including the ideographic space, no-break space and line separator, collapses to
// one space and is trimmed at both ends. The zero-width space is not white space and stays. Empty
// or blank input becomes "instancia". The cut counts characters: 100 é (200 bytes) keep 96 é (192
// bytes). Trimming happens before the cut, so 95 a plus " bcd" keeps its trailing space.
INSTANTIATE_TEST_SUITE_P(
    Presence, NormalizeName,
    ::testing::Values(
        NameRow{"blanks_and_tabs", "  Cobble \t Quillon \t", "Cobble Quillon"},
        NameRow{"unicode_white_space", "Cobble\u3000\u00A0Quillon\u2028", "Cobble Quillon"},
        NameRow{"zero_width_space_is_kept", "Cobble\u200BQuillon", "Cobble\u200BQuillon"},
        NameRow{"only_white_space", " \t\r\n\u3000", "instancia"},
        NameRow{"empty", "", "instancia"},
        NameRow{"hundred_ascii_cut_to_96", repeat("a", 100), repeat("a", 96)},
        NameRow{"two_byte_letters_cut_by_character", repeat("\u00E9", 100), repeat("\u00E9", 96)},
        NameRow{"no_trim_after_cut", repeat("a", 95) + " bcd", repeat("a", 95) + " "}),
    [](const auto& info) { return std::string(info.param.name); });

struct ActivityRow {
  const char* name;
  // An empty text selects the launcher activity, which has neither details nor assets.
  std::optional<std::string> text;
  std::optional<std::string> profile;
  std::string expected;
};

class ActivityJson : public ::testing::TestWithParam<ActivityRow> {};

TEST_P(ActivityJson, HasExactlyTheMembersItShould) {
  ScopedEndpoints endpoints(test_endpoints());
  // The dump is compared as an exact string; nlohmann sorts object keys, so assets comes before
  // details, name and type.
  EXPECT_EQ(presence_activity(GetParam().text, GetParam().profile).dump(), GetParam().expected);
}

// The profile is normalized like a name, then percent-encoded in the URL path: the space becomes
// %20, and each UTF-8 byte of Ñ and ú is escaped. small_text keeps the normalized name unescaped.
// A blank profile leaves out assets, and with no text the profile is ignored.
INSTANTIATE_TEST_SUITE_P(
    Presence, ActivityJson,
    ::testing::Values(
        ActivityRow{"playing_no_profile", "Jugando " + normalize_presence_name("  Cobble \t Quillon "), std::nullopt,
                    R"({"details":"Jugando Cobble Quillon","name":"Quillon Launcher","type":0})"},
        ActivityRow{"two_word_profile", "Descargando x", " Steve \t Alex ",
                    R"({"assets":{"small_image":"https://heads.test/helm/Steve%20Alex/128.png","small_text":"Steve Alex"},)"
                    R"("details":"Descargando x","name":"Quillon Launcher","type":0})"},
        ActivityRow{"non_ascii_profile", "Jugando x", "\u00D1and\u00FA",
                    R"({"assets":{"small_image":"https://heads.test/helm/%C3%91and%C3%BA/128.png","small_text":"Ñandú"},)"
                    R"("details":"Jugando x","name":"Quillon Launcher","type":0})"},
        ActivityRow{"blank_profile", "Jugando x", " \t ", R"({"details":"Jugando x","name":"Quillon Launcher","type":0})"},
        ActivityRow{"launcher_ignores_profile", std::nullopt, "Steve", R"({"name":"Quillon Launcher","type":0})"},
        ActivityRow{"launcher", std::nullopt, std::nullopt, R"({"name":"Quillon Launcher","type":0})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the worker against the fake Discord -------------------------------------------------------------------

class PresenceWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_presence_slot_for_tests();
    // The counter is never reset, so its value here is the baseline that attempts() subtracts.
    attempts_before_ = presence_connection_attempts();
  }
  void TearDown() override {
    // Waiting first keeps a still-running worker from using the slot while it is reset.
    EXPECT_TRUE(wait_workers());
    reset_presence_slot_for_tests();
  }

  // The result is asserted by callers, so a worker that never ends fails the test instead of
  // leaking into the next.
  static bool wait_workers() { return testing::wait_until([] { return running_presence_workers() == 0; }); }

  // Runs one update through the detached-thread entry and waits for it to finish.
  void update(std::optional<std::string> text, std::optional<std::string> profile = std::nullopt,
              std::optional<std::string> profile_id = std::nullopt) {
    // Waiting after each spawn makes consecutive updates run one after another.
    spawn_presence_update(std::move(text), std::move(profile), std::move(profile_id));
    ASSERT_TRUE(wait_workers());
  }

  void use_env(const std::filesystem::path& dir, std::optional<std::string> client_id) {
    std::map<std::string, std::string> values{{"XDG_RUNTIME_DIR", dir.string()}};
    if (client_id) values["QUILLON_DISCORD_CLIENT_ID"] = *client_id;
    // emplace destroys any earlier ScopedClientEnv before installing the new one, so a test can
    // switch ids.
    env_.emplace(testing::table_env(values));
  }

  // Attempts made since SetUp only.
  long attempts() const { return presence_connection_attempts() - attempts_before_; }

  static std::vector<DiscordFrame> activities(const FakeDiscordIpc& discord) {
    std::vector<DiscordFrame> out;
    for (auto& frame : discord.frames()) {
      // Opcode 1 frames are commands; the opcode 0 handshakes are skipped.
      if (frame.opcode == 1) out.push_back(frame);
    }
    return out;
  }
  static std::string activity_of(const DiscordFrame& frame) {
    // Only the activity object is compared, dumped with sorted keys to match the expected strings.
    return nlohmann::json::parse(frame.payload)["args"]["activity"].dump();
  }

  ScopedEndpoints endpoints_{test_endpoints()};
  // Empty until use_env is called.
  std::optional<ScopedClientEnv> env_;
  long attempts_before_ = 0;
};

TEST_F(PresenceWorker, UnsetOrBlankClientIdMakesNoConnection) {
  FakeDiscordIpc discord({DiscordMode::accept});
  for (std::optional<std::string> id : {std::optional<std::string>(), std::optional<std::string>(""),
                                        std::optional<std::string>(" \t\u3000")}) {
    use_env(discord.dir(), id);
    update("Jugando x");
  }
  // None of them made an attempt or reached the fake.
  EXPECT_EQ(attempts(), 0);
  EXPECT_EQ(discord.connections(), 0);
}

TEST_F(PresenceWorker, SendsTheExactActivityWithTheUntrimmedId) {
  FakeDiscordIpc discord({DiscordMode::accept});
  use_env(discord.dir(), " 1234 ");
  update("Jugando " + normalize_presence_name("  Cobble \t Quillon "), "Steve Alex", "profile-id");
  auto frames = discord.frames();
  ASSERT_EQ(frames.size(), 2u);
  // The blank check does not trim the id that is sent: the handshake carries " 1234 " as given.
  EXPECT_EQ(frames[0].payload, R"({"client_id":" 1234 ","v":1})");
  // profile_id does not appear in the activity; only the profile name drives the image.
  EXPECT_EQ(activity_of(frames[1]),
            R"({"assets":{"small_image":"https://heads.test/helm/Steve%20Alex/128.png","small_text":"Steve Alex"},)"
            R"("details":"Jugando Cobble Quillon","name":"Quillon Launcher","type":0})");
}

TEST_F(PresenceWorker, TwoUpdatesShareOneHandshakeAndLauncherFollowsPlaying) {
  FakeDiscordIpc discord({DiscordMode::accept});
  use_env(discord.dir(), "1");
  update("Jugando x", "Steve");
  // This call also starts a worker, hence the second wait.
  reset_presence_to_launcher();
  ASSERT_TRUE(wait_workers());
  EXPECT_EQ(discord.connections(), 1);
  auto sent = activities(discord);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(activity_of(sent[1]), R"({"name":"Quillon Launcher","type":0})");
  // One connection and one attempt across both updates, so the second update reused the client
  // from the first.
  EXPECT_EQ(attempts(), 1);
}

struct FailureRow {
  const char* name;
  DiscordMode first;
  // How many activity frames the first connection records before failing.
  std::size_t activities_on_first;
};

class PresenceResend : public PresenceWorker, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(PresenceResend, FailedSendReconnectsOnceAndResends) {
  // The fake uses one mode per connection in order: the failing mode first, then accept.
  FakeDiscordIpc discord({GetParam().first, DiscordMode::accept});
  use_env(discord.dir(), "1");
  update("Descargando x");
  EXPECT_EQ(discord.connections(), 2);
  // One failed send and one reconnect.
  EXPECT_EQ(attempts(), 2);
  auto sent = activities(discord);
  ASSERT_EQ(sent.size(), GetParam().activities_on_first + 1);
  // Connection index 1 is the second connection, which received the resent activity.
  EXPECT_EQ(sent.back().connection, 1);
  EXPECT_EQ(activity_of(sent.back()), R"({"details":"Descargando x","name":"Quillon Launcher","type":0})");
  // The new client stays for the next update.
  update("Jugando x");
  // No third connection: the reconnected client was kept in the slot.
  EXPECT_EQ(discord.connections(), 2);
  EXPECT_EQ(activities(discord).size(), sent.size() + 1);
}

// The first connection fails in one of three ways: it closes after the handshake with no activity
// recorded, closes on the activity, or answers with an error.
INSTANTIATE_TEST_SUITE_P(Presence, PresenceResend,
                         ::testing::Values(FailureRow{"close_after_handshake", DiscordMode::close_after_handshake, 0},
                                           FailureRow{"close_on_activity", DiscordMode::close_on_activity, 1},
                                           FailureRow{"error_reply", DiscordMode::reject_activity, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresenceWorker, NoDiscordMeansExactlyTwoConnectionAttempts) {
  testing::TempDir empty;
  use_env(empty.path(), "1");
  update("Jugando x");
  // With no socket, each update tries twice and then gives up.
  EXPECT_EQ(attempts(), 2);
  update(std::nullopt);  // the next update tries again
  // A failed update does not stop the next one from trying again, for 2 + 2 = 4 attempts.
  EXPECT_EQ(attempts(), 4);
}

TEST_F(PresenceWorker, SilentDiscordFreesTheSlotAfterTheLimit) {
  ScopedIpcLimit limit(std::chrono::milliseconds(100));
  FakeDiscordIpc discord({DiscordMode::silent});
  use_env(discord.dir(), "1");
  spawn_presence_update("Jugando x", std::nullopt, std::nullopt);
  // Spawned without waiting between them, so the second worker must get the slot after the first
  // gives up.
  spawn_presence_update("Jugando y", std::nullopt, std::nullopt);
  ASSERT_TRUE(wait_workers());
  // Each worker makes two attempts that time out at 100 ms, and each attempt sends a handshake: 4
  // frames, none of them an activity.
  EXPECT_EQ(attempts(), 4);
  ASSERT_TRUE(discord.wait_for_frames(4));
  EXPECT_TRUE(activities(discord).empty());
}

TEST_F(PresenceWorker, PoisonedSlotIsReportedAndNothingIsSent) {
  FakeDiscordIpc discord({DiscordMode::accept});
  use_env(discord.dir(), "1");
  // The slot is poisoned before the worker runs.
  poison_presence_slot_for_tests();
  // The worker is called directly on this thread to see its return value, the locked-slot text.
  EXPECT_EQ(discord_presence_worker("Jugando x", std::nullopt, std::nullopt), std::string(kPresenceLocked));
  // A locked slot is reported before any connection attempt.
  EXPECT_EQ(attempts(), 0);
}

}  // namespace
}  // namespace quillon::presence::presence_test
