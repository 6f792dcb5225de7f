/*
 * Tests write_file_atomically, which writes a temporary beside the target, flushes it, renames it
 * over the target and, for durable writes, flushes the folder too. A test-only observer receives
 * each replace step with the temporary path, so tests can record the order or hold a write in the
 * middle from another thread. Other tests cover the temporary name format, error texts when the
 * folder, temporary or rename fails, the sweep of leftover temporaries by
 * remove_leftover_temporaries, and writers racing a sweep. TempDir gives each test its own folder.
 */
#include "common/atomic_file.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/random.h"
#include "fakes/files.h"
#include "fakes/temp_dir.h"

namespace quillon::atomic_file_test {
namespace {

using quillon::testing::read_file;
using detail::ReplaceStep;

// Installs an observer of replace_file's steps for one test.
class ScopedReplaceObserver {
 public:
  // Only one observer is active at a time, and the destructor clears it so a failing test does not
  // leak it into the next one.
  explicit ScopedReplaceObserver(detail::ReplaceObserver observer) {
    detail::set_replace_observer_for_test(std::move(observer));
  }
  ~ScopedReplaceObserver() { detail::set_replace_observer_for_test({}); }
  ScopedReplaceObserver(const ScopedReplaceObserver&) = delete;
  ScopedReplaceObserver& operator=(const ScopedReplaceObserver&) = delete;
};

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Counts every entry, so a stray temporary shows up as an extra one.
std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// True when `path` is `prefix` followed by a lower-case UUID.
bool is_temp_name(const std::string& path, const std::string& prefix) {
  if (!path.starts_with(prefix)) return false;
  std::string rest = path.substr(prefix.size());
  // Upper-case hex is refused even though is_uuid_text may accept it.
  for (char c : rest)
    if (c >= 'A' && c <= 'F') return false;
  // Index 14 is the version digit of the 8-4-4-4-12 layout, so only version 4 UUIDs pass.
  return rest.size() == 36 && is_uuid_text(rest) && rest[14] == '4';
}

TEST(AtomicFile, TemporaryNameReplacesTheExtension) {
  struct Case {
    const char* target;
    const char* prefix;
  };
  // The last extension is swapped for ".tmp-"; a name with no extension, or one that only starts
  // with a dot, keeps its whole name.
  const std::vector<Case> cases = {
      {"/d/local_backend.json", "/d/local_backend.tmp-"},
      {"/d/a.b.c", "/d/a.b.tmp-"},
      {"/d/noext", "/d/noext.tmp-"},
      {"/d/.hidden", "/d/.hidden.tmp-"},
      {"rel.json", "rel.tmp-"},
  };
  for (const auto& c : cases) {
    std::string got = atomic_temp_path(c.target).string();
    EXPECT_TRUE(is_temp_name(got, c.prefix)) << c.target << " -> " << got;
  }
  // Each call draws a new UUID, so two writes of one target never share a temporary.
  EXPECT_NE(atomic_temp_path("/d/x.json"), atomic_temp_path("/d/x.json"));
}

TEST(AtomicFile, CreatesReplacesAndLeavesNothingBeside) {
  quillon::testing::TempDir dir;
  const auto target = dir / "a" / "b" / "state.json";
  // The missing parent folders are created; an empty content and a 1 MiB one are written in turn,
  // leaving only the target and permissions 0600.
  ASSERT_FALSE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_FALSE(write_file_atomically(target, ""));
  EXPECT_EQ(read_file(target), "");
  ASSERT_FALSE(write_file_atomically(target, std::string(1 << 20, 'x')));
  EXPECT_EQ(read_file(target).size(), 1u << 20);
  EXPECT_EQ(entries(dir / "a" / "b"), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  quillon::testing::TempDir dir;
  const auto target = dir / "busy";
  // A directory at the target makes the rename fail, while its contents show the old target was
  // not touched.
  std::filesystem::create_directory(target);
  { std::ofstream(target / "keep") << "old"; }
  auto err = write_file_atomically(target, "new");
  ASSERT_TRUE(err);
  const std::string head = "no se pudo mover archivo temporal ";
  const std::string tail = " a " + target.string() + ": Is a directory";
  ASSERT_TRUE(err->starts_with(head) && err->ends_with(tail)) << *err;
  // The error names the temporary it tried to move, and one entry left in the folder proves that
  // temporary was removed.
  EXPECT_TRUE(is_temp_name(err->substr(head.size(), err->size() - head.size() - tail.size()),
                           dir.path().string() + "/busy.tmp-"))
      << *err;
  EXPECT_EQ(read_file(target / "keep"), "old");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, ParentThatIsAFileIsRefused) {
  quillon::testing::TempDir dir;
  { std::ofstream(dir / "plain") << "x"; }
  const auto target = dir / "plain" / "state.json";
  auto err = write_file_atomically(target, "y");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("no se pudo crear carpeta para " + target.string() + ": ")) << *err;
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST(AtomicFile, TemporaryFileThatCannotBeCreated) {
  // Files cannot be created in /proc/self, so the failure comes when the temporary is written.
  auto err = write_file_atomically("/proc/self/quillon-state.json", "y");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->starts_with("no se pudo escribir archivo temporal /proc/self/quillon-state.tmp-")) << *err;
}

// Whatever the write records, its temporary reaches the disk before the rename; only the folder flush after it
// is left out of a progress write.
TEST(AtomicFile, EveryWriteFlushesItsTemporaryBeforeTheRename) {
  quillon::testing::TempDir dir;
  const auto target = dir / "local_backend.json";
  std::mutex mutex;
  std::vector<ReplaceStep> steps;
  std::string flushed_text;
  ScopedReplaceObserver observer([&](ReplaceStep step, const std::filesystem::path& temporary) {
    std::lock_guard lock(mutex);
    steps.push_back(step);
    if (step == ReplaceStep::flushed) flushed_text = read_file(temporary);
  });
  struct Case {
    bool durable;
    std::vector<ReplaceStep> expected;
  };
  // A durable write adds the folder flush after the rename; a progress-only write stops at the
  // rename.
  const std::vector<Case> cases = {
      {true, {ReplaceStep::created, ReplaceStep::flushed, ReplaceStep::renamed, ReplaceStep::folder_flushed}},
      {false, {ReplaceStep::created, ReplaceStep::flushed, ReplaceStep::renamed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.durable ? "durable" : "progress only");
    {
      std::lock_guard lock(mutex);
      steps.clear();
    }
    const std::uint64_t flushed = flushed_temporaries();
    const std::uint64_t durable = durable_replacements();
    const std::string text = c.durable ? "{\"durable\":true}" : "{\"progress\":42}";
    ASSERT_FALSE(write_file_atomically(target, text, c.durable));
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, c.expected);
    // Read at the flushed step, the temporary already holds the whole text.
    EXPECT_EQ(flushed_text, text);  // the whole content was in the temporary when it was flushed
    EXPECT_EQ(flushed_temporaries(), flushed + 1);
    // The flushed counter grows on every write, the durable counter only when durable is true.
    EXPECT_EQ(durable_replacements(), durable + (c.durable ? 1 : 0));
    EXPECT_EQ(read_file(target), text);
  }
}

// A write stopped before its rename leaves its temporary; the next write of the same target removes it, but
// never the temporary of a write still running (here one held in the middle, as another process's would be).
TEST(AtomicFile, LeftoverTemporariesAreRemovedButNotOneARunningWriteHolds) {
  quillon::testing::TempDir dir;
  const auto target = dir / "local_backend.json";
  ASSERT_FALSE(write_file_atomically(target, "old"));

  std::atomic<bool> armed{true};
  std::promise<std::filesystem::path> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScopedReplaceObserver observer([&](ReplaceStep step, const std::filesystem::path& temporary) {
    // exchange(false) holds only the first write that reaches its flush; later writes pass
    // straight through.
    if (step != ReplaceStep::flushed || !armed.exchange(false)) return;
    held.set_value(temporary);
    released.wait();
  });
  // Starts as a non-empty value so that nullopt afterwards proves the held write finished without
  // error.
  std::optional<std::string> running_result = std::string("not finished");
  std::thread running([&] { running_result = write_file_atomically(target, "new", false); });
  auto held_future = held.get_future();
  // If the write never arrives, the release is sent first so the thread can finish and be joined
  // before the test fails.
  if (held_future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    release.set_value();
    running.join();
    FAIL() << "the running write never reached its flush";
  }
  const std::filesystem::path in_flight = held_future.get();

  // Temporary names of the same target, a non-empty one and an empty one, are the only two the
  // sweep may remove.
  const auto leftover_a = atomic_temp_path(target);
  const auto leftover_b = atomic_temp_path(target);
  { std::ofstream(leftover_a) << "{\"cut"; }
  { std::ofstream empty(leftover_b); }
  // Names that only look alike, and anything that is not a regular file, stay.
  quillon::testing::TempDir outside;
  { std::ofstream(outside / "victim") << "outside"; }
  // A symlink and a directory under valid temporary names, a name without a UUID and another
  // target's temporary all stay.
  const auto link = atomic_temp_path(target);
  std::filesystem::create_symlink(outside / "victim", link);
  const auto folder = atomic_temp_path(target);
  std::filesystem::create_directory(folder);
  { std::ofstream(dir / "local_backend.tmp-not-a-uuid") << "x"; }
  const auto other = atomic_temp_path(dir / "settings.json");
  { std::ofstream(other) << "x"; }

  // Exactly two removals, and the held write's temporary still holds its content.
  EXPECT_EQ(remove_leftover_temporaries(target), 2u);
  EXPECT_FALSE(std::filesystem::exists(leftover_a));
  EXPECT_FALSE(std::filesystem::exists(leftover_b));
  EXPECT_EQ(read_file(in_flight), "new");
  release.set_value();
  running.join();
  EXPECT_EQ(running_result, std::nullopt);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"local_backend.json", link.filename().string(), folder.filename().string(),
                                   "local_backend.tmp-not-a-uuid", other.filename().string()}));
  // The file the symlink pointed to is unchanged, so the sweep did not follow it.
  EXPECT_EQ(read_file(outside / "victim"), "outside");

  // Every write of the target sweeps before it starts: a new leftover is gone after the next one.
  const auto leftover_c = atomic_temp_path(target);
  { std::ofstream(leftover_c) << "x"; }
  // The write sweeps its own target's leftovers, so the stale temporary disappears.
  ASSERT_FALSE(write_file_atomically(target, "newer"));
  EXPECT_FALSE(std::filesystem::exists(leftover_c));
}

// Writers and a sweep racing on one target: no write loses its temporary to the sweep, and nothing is left.
TEST(AtomicFile, SweepsRacingWithWritesNeverTakeARunningWritesTemporary) {
  quillon::testing::TempDir dir;
  const auto target = dir / "state.json";
  constexpr int kWriters = 4;
  constexpr int kWrites = 60;
  std::atomic<bool> writing{true};
  // Sweeps without pause until every writer has finished, to race the creation and rename of each
  // temporary.
  std::thread sweeper([&] {
    while (writing.load()) remove_leftover_temporaries(target);
  });
  std::vector<std::thread> writers;
  std::vector<std::vector<std::string>> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kWrites; ++i) {
        // Progress-only writes, each with a text that names its writer and round, so the final
        // content can be checked.
        if (auto failure = write_file_atomically(target, std::to_string(w) + ":" + std::to_string(i), false)) {
          failures[w].push_back(*failure);
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  writing.store(false);
  sweeper.join();
  // The message stream is only built when the check fails, so front() is called only on a
  // non-empty list.
  for (const auto& failed : failures) EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
  // Whichever writer finished last, its content ends with the last round number.
  EXPECT_TRUE(read_file(target).ends_with(":" + std::to_string(kWrites - 1))) << read_file(target);
}

}  // namespace
}  // namespace quillon::atomic_file_test
