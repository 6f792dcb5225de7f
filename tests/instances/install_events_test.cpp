/*
 * Checks how install events reach the local database and the client logs. record_install_event
 * writes one entry's status, clamped progress, message and timestamp, then adds a log line.
 * InstallProgressRecorder sits in front of it: it writes status changes at once and holds progress
 * updates for each installation until its interval has passed, until flush is called, or until it
 * is destroyed. Each test builds a temporary client home for the logs, a temporary data folder for
 * the database and a fake clock, so time moves only through clock.advance. Results are read back
 * through LocalDb::load or straight from the file, and log lines are counted by their instance=
 * field.
 */
#include "instances/install_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/atomic_file.h"
#include "common/client_home.h"
#include "common/time.h"
#include "fakes/client_home.h"
#include "fakes/fake_clock.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon::instances {
namespace {

// Joins the text of every file in the client logs folder so a test can search for a line without
// knowing which file holds it. It gives an empty string when the logs folder cannot be resolved.
std::string logs_text() {
  const auto logs = client_logs_dir();
  if (!logs.ok()) return "";
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(*logs.path)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// Linear search by instance id. The pointer points into db.install_states and stays valid only
// while that database object lives and its vector is unchanged. Gives nullptr when no entry
// matches.
const InstanceInstallState* state_of(const LocalBackendDb& db, std::string_view id) {
  for (const auto& state : db.install_states) {
    if (state.instance_uuid == id) return &state;
  }
  return nullptr;
}

TEST(InstallEvents, AnEventSetsTheInstallStateAndWritesTheProgressLine) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);

  // 250 is out of range, and the stored progress comes back as 100, so the value is clamped before
  // both the database write and the log line.
  ASSERT_EQ(record_install_event(db, "quillon-rpg-light", InstallStatus::Downloading, 250, "Descargando  mods\n", clock),
            std::nullopt);
  auto loaded = db.load();
  ASSERT_TRUE(loaded.ok()) << loaded.error;
  const InstanceInstallState* state = state_of(*loaded.db, "quillon-rpg-light");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->status, InstallStatus::Downloading);
  EXPECT_EQ(state->progress, 100);  // limited
  // The stored message keeps the raw text, with its double space and trailing newline.
  EXPECT_EQ(state->message, "Descargando  mods\n");
  EXPECT_EQ(state->updated_at, format_rfc3339_utc(clock.now()));
  // In the log line the same message has its whitespace collapsed, so the double space becomes one
  // and the line ends at a single newline.
  EXPECT_NE(logs_text().find(
                "[INFO] [installer] event=progress instance=quillon-rpg-light status=downloading progress=100 "
                "message=Descargando mods\n"),
            std::string::npos)
      << logs_text();
}

TEST(InstallEvents, ALaterEventKeepsTheFieldsItDoesNotCarry) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);
  // Seeds an entry with fields an event has no parameter for (downloaded and the release fields).
  // This shows that the event merges into the existing entry.
  ASSERT_EQ(db.update([](LocalBackendDb& loaded) -> std::optional<std::string> {
    InstanceInstallState state;
    state.instance_uuid = "abc";
    state.downloaded = true;
    state.release_id = "r-7";
    state.release_version = 7;
    loaded.install_states.push_back(state);
    return std::nullopt;
  }),
            std::nullopt);

  // Moving the clock forward means the updated_at check below can only pass if the event rewrote
  // the timestamp.
  clock.advance(std::chrono::minutes(3));
  ASSERT_EQ(record_install_event(db, "abc", InstallStatus::Ready, 100, "Listo", clock), std::nullopt);
  auto loaded = db.load();
  ASSERT_TRUE(loaded.ok());
  // A single entry shows the event updated the existing "abc" entry rather than appending a second
  // one.
  ASSERT_EQ(loaded.db->install_states.size(), 1u);
  const InstanceInstallState& state = loaded.db->install_states[0];
  EXPECT_EQ(state.status, InstallStatus::Ready);
  EXPECT_EQ(state.downloaded, std::optional<bool>(true));
  EXPECT_EQ(state.release_id, std::optional<std::string>("r-7"));
  EXPECT_EQ(state.release_version, std::optional<std::uint32_t>(7));
  EXPECT_EQ(state.updated_at, format_rfc3339_utc(clock.now()));
}

TEST(InstallEvents, AnUnreadableDatabaseIsReportedAndNothingIsLogged) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  std::filesystem::create_directory(data.path() / "local_backend.json");  // a folder where the file should be
  LocalDb db(data.path(), clock);

  // The failure comes back as error text in the optional. No log line names the instance, so the
  // log line is written only after a successful database write.
  const auto failure = record_install_event(db, "abc", InstallStatus::Error, 5, "fallo", clock);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(logs_text().find("instance=abc"), std::string::npos);
}

// The install state of `id` as the file holds it now (read without the save a load would make).
std::optional<InstanceInstallState> stored_state(const testing::TempDir& data, std::string_view id) {
  // Parses the raw file text. A parse failure and a missing entry both give nullopt, and the entry
  // is copied out so it outlives the parsed database.
  auto read = read_local_db_text(testing::read_file(data / std::string(kLocalDbFileName)));
  if (!read.ok()) return std::nullopt;
  const InstanceInstallState* state = state_of(read.value(), id);
  if (state == nullptr) return std::nullopt;
  return *state;
}

// Counts occurrences of "instance=<id> ". The trailing space keeps an id from also matching a
// longer id that starts with it, and each search resumes one character after the previous hit.
std::size_t log_lines_of(std::string_view id) {
  const std::string text = logs_text();
  const std::string needle = "instance=" + std::string(id) + " ";
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST(InstallProgressRecorder, StatusChangesAreWrittenAtOnceAndProgressAtMostEveryInterval) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);
  InstallProgressRecorder recorder(db, clock, std::chrono::milliseconds(250));
  // Reads the progress from the file itself, so a held update shows as the older value. Gives
  // nullopt when no entry exists yet.
  const auto progress = [&] {
    auto state = stored_state(data, "abc");
    return state ? std::optional<int>(state->progress) : std::nullopt;
  };

  // The first record for an id is a status change from nothing, so it is written at once.
  ASSERT_EQ(recorder.record("abc", InstallStatus::Checking, 1, "Buscando"), std::nullopt);
  EXPECT_EQ(stored_state(data, "abc")->status, InstallStatus::Checking);
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 10, "a"), std::nullopt);
  EXPECT_EQ(stored_state(data, "abc")->status, InstallStatus::Downloading);  // a new status: at once
  EXPECT_EQ(progress(), 10);

  // 100 ms after the write of 10, the status is the same, so the update is held and not written.
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 20, "b"), std::nullopt);
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 30, "c"), std::nullopt);
  EXPECT_EQ(progress(), 10);  // held
  // This makes 250 ms since the write of 10. Reaching the interval exactly is enough, and the
  // newest values (40, "d") are written while the held 20 and 30 are dropped.
  clock.advance(std::chrono::milliseconds(50));
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 40, "d"), std::nullopt);
  EXPECT_EQ(progress(), 40);  // 250 ms after the last write
  EXPECT_EQ(stored_state(data, "abc")->message, "d");
  EXPECT_EQ(stored_state(data, "abc")->updated_at, format_rfc3339_utc(clock.now()));

  // Only 10 ms after the write of 40, so 50 is held. The Ready change right after is written at
  // once and replaces it, so 50 never reaches the file or the log.
  clock.advance(std::chrono::milliseconds(10));
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 50, "e"), std::nullopt);
  ASSERT_EQ(recorder.record("abc", InstallStatus::Ready, 100, "Listo"), std::nullopt);
  EXPECT_EQ(stored_state(data, "abc")->status, InstallStatus::Ready);
  EXPECT_EQ(progress(), 100);

  // One log line per write: Checking, Downloading 10 and 40, Ready; nothing for the held steps.
  EXPECT_EQ(log_lines_of("abc"), 4u) << logs_text();
  // The trailing space keeps this from matching any longer number that begins with 20.
  EXPECT_EQ(logs_text().find("progress=20 "), std::string::npos);
  ASSERT_EQ(recorder.flush(), std::nullopt);  // nothing was pending after the status change
  EXPECT_EQ(log_lines_of("abc"), 4u);
}

TEST(InstallProgressRecorder, TheLastProgressIsWrittenByFlushOrWhenTheRecorderIsDropped) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);
  {
    // Uses the default interval. All records below happen at the same clock instant, so only the
    // first one per id is a write.
    InstallProgressRecorder recorder(db, clock);
    ASSERT_EQ(recorder.record("one", InstallStatus::Downloading, 5, "5"), std::nullopt);
    ASSERT_EQ(recorder.record("two", InstallStatus::Downloading, 6, "6"), std::nullopt);
    ASSERT_EQ(recorder.record("one", InstallStatus::Downloading, 7, "7"), std::nullopt);
    ASSERT_EQ(recorder.record("two", InstallStatus::Downloading, 8, "8"), std::nullopt);
    EXPECT_EQ(stored_state(data, "one")->progress, 5);
    // "two" got its own first write even though "one" had just written, so the interval is tracked
    // per installation.
    EXPECT_EQ(stored_state(data, "two")->progress, 6);  // each installation has its own interval

    // Flush writes every pending value whatever the interval, once per id.
    ASSERT_EQ(recorder.flush(), std::nullopt);
    EXPECT_EQ(stored_state(data, "one")->progress, 7);
    EXPECT_EQ(stored_state(data, "two")->progress, 8);
    EXPECT_EQ(log_lines_of("one"), 2u);

    // Held because no time has passed since flush wrote "one", so a flush counts as a write for
    // the interval.
    ASSERT_EQ(recorder.record("one", InstallStatus::Downloading, 9, "9"), std::nullopt);
    EXPECT_EQ(stored_state(data, "one")->progress, 7);
  }
  // Destroying the recorder wrote the pending 9. "two" had nothing pending, so it gets no third
  // log line.
  EXPECT_EQ(stored_state(data, "one")->progress, 9);
  EXPECT_EQ(stored_state(data, "one")->message, "9");
  EXPECT_EQ(log_lines_of("one"), 3u);
  EXPECT_EQ(log_lines_of("two"), 2u);
}

TEST(InstallProgressRecorder, OnlyStatusChangesAreFlushedToDisk) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  LocalDb db(data.path(), clock);
  InstallProgressRecorder recorder(db, clock);

  // Snapshot of the counter of durable file replacements, so each step below is measured as a
  // difference.
  std::uint64_t durable = durable_replacements();
  ASSERT_EQ(recorder.record("abc", InstallStatus::Checking, 1, "1"), std::nullopt);
  EXPECT_EQ(durable_replacements(), durable + 1);  // one write per step, flushed
  durable = durable_replacements();
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 2, "2"), std::nullopt);
  EXPECT_EQ(durable_replacements(), durable + 1);

  durable = durable_replacements();
  // Steps 300 ms apart are longer than the default interval, so each progress value is written.
  // Being progress-only, these writes do not add to the durable count.
  for (unsigned step = 3; step < 8; ++step) {
    clock.advance(std::chrono::milliseconds(300));
    ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, step, std::to_string(step)), std::nullopt);
    EXPECT_EQ(stored_state(data, "abc")->progress, step);  // written, but not flushed
  }
  // No time has passed, so 8 is held. Flush then writes it, also without a durable replacement.
  ASSERT_EQ(recorder.record("abc", InstallStatus::Downloading, 8, "8"), std::nullopt);
  ASSERT_EQ(recorder.flush(), std::nullopt);
  EXPECT_EQ(stored_state(data, "abc")->progress, 8);
  EXPECT_EQ(durable_replacements(), durable);

  // Error is a new status, so it is written at once and durably.
  ASSERT_EQ(recorder.record("abc", InstallStatus::Error, 0, "fallo"), std::nullopt);
  EXPECT_EQ(durable_replacements(), durable + 1);
}

TEST(InstallProgressRecorder, AFailedWriteIsReportedAndTheStatusIsTriedAgain) {
  testing::TempClientHome home;
  testing::TempDir data;
  testing::FakeClock clock;
  std::filesystem::create_directory(data.path() / "local_backend.json");  // a folder where the file should be
  LocalDb db(data.path(), clock);
  InstallProgressRecorder recorder(db, clock);
  // Fails because the database path is a folder. Since nothing was stored, the recorder does not
  // keep Checking as the last written status.
  EXPECT_TRUE(recorder.record("abc", InstallStatus::Checking, 1, "1").has_value());
  std::filesystem::remove(data.path() / "local_backend.json");
  // Nothing was written, so the same status is still a change and is written at once.
  ASSERT_EQ(recorder.record("abc", InstallStatus::Checking, 2, "2"), std::nullopt);
  EXPECT_EQ(stored_state(data, "abc")->progress, 2);
}

}  // namespace
}  // namespace quillon::instances
