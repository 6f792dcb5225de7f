#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "fakes/temp_dir.h"
#include "files/checksum.h"
#include "files/verification_index.h"
#include "files/verify_workers.h"
#include "runtime/cancel.h"
#include "test_support.h"

namespace quillon::files::verify_workers_test {
namespace {

using quillon::testing::TempDir;
using test::write_file;
using namespace std::chrono_literals;

// A place where the workers of a pass and the test meet. Every wait has a generous bound, so a pass that
// never brings about what a test waits for fails that test instead of hanging it.
class Board {
 public:
  template <class F>
  void update(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    cv_.notify_all();
  }
  template <class P>
  bool wait(P ready) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 60s, ready);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Counts the worker threads every pass starts and the ones that ended, for the scope of a test.
struct WorkerCount {
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> ended{0};
  std::function<void(std::size_t)> refuse;  // optional: runs before a start, may throw

  WorkerCount() {
    detail::set_worker_hooks({[this](std::size_t w) {
                                if (refuse) refuse(w);
                                ++started;
                              },
                              [this](std::size_t) { ++ended; }});
  }
  ~WorkerCount() { detail::set_worker_hooks({}); }
};

std::vector<int> numbers(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  return v;
}

// ---- Threads of a pass

struct ThreadRow {
  const char* name;
  int items;
  std::size_t threads;
};
void PrintTo(const ThreadRow& row, std::ostream* out) { *out << row.name; }

class PassThreads : public ::testing::TestWithParam<ThreadRow> {};

// Every job waits until the expected number of distinct threads are inside jobs at once: the pass must run
// that many workers side by side, and the hooks show that it started no more.
TEST_P(PassThreads, StartsOneWorkerPerItemUpToEight) {
  const ThreadRow& row = GetParam();
  WorkerCount count;
  Board board;
  std::set<std::thread::id> ids;
  std::atomic<int> timed_out{0};
  const auto items = numbers(row.items);
  auto results = verify_files_parallel(items, [&](const int& item) {
    board.update([&] { ids.insert(std::this_thread::get_id()); });
    if (!board.wait([&] { return ids.size() >= row.threads; })) ++timed_out;
    return item * 10;
  });

  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], static_cast<int>(i) * 10);
  EXPECT_EQ(timed_out.load(), 0) << "fewer threads than expected ran side by side";
  EXPECT_EQ(ids.size(), row.threads);
  EXPECT_EQ(count.started.load(), row.threads);
  EXPECT_EQ(count.ended.load(), row.threads);
}

INSTANTIATE_TEST_SUITE_P(Items, PassThreads,
                         ::testing::Values(ThreadRow{"none", 0, 0}, ThreadRow{"three", 3, 3},
                                           ThreadRow{"eight", 8, 8}, ThreadRow{"hundred", 100, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerificationPass, ResultsInItemOrderWhenLaterItemsFinishFirst) {
  Board board;
  std::vector<int> finished;
  bool first_waited = false;
  const auto items = numbers(20);
  auto results = verify_files_parallel(items, [&](const int& item) {
    // The first item ends only after every other item has ended.
    if (item == 0) first_waited = board.wait([&] { return finished.size() == items.size() - 1; });
    board.update([&] { finished.push_back(item); });
    return std::to_string(item);
  });

  EXPECT_TRUE(first_waited);
  ASSERT_EQ(finished.size(), items.size());
  EXPECT_EQ(finished.back(), 0);
  ASSERT_EQ(results.size(), items.size());
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i));
}

// ---- Passes that end abnormally: every started thread has ended when the pass gives up

TEST(VerificationPass, AJobThatThrowsFailsThePassAfterEveryJoin) {
  WorkerCount count;
  std::atomic<int> ran{0};
  const auto items = numbers(200);
  try {
    (void)verify_files_parallel(items, [&](const int& item) {
      ++ran;
      if (item == 4) throw std::logic_error("internal fault");
      return item;
    });
    FAIL() << "the pass returned";
  } catch (const VerificationPassFailed& failure) {
    EXPECT_EQ(std::string(failure.what()), kWorkerPanicked);
  }
  EXPECT_EQ(count.started.load(), kMaxVerifyWorkers);
  EXPECT_EQ(count.ended.load(), kMaxVerifyWorkers);
  EXPECT_GE(ran.load(), 5);
}

TEST(VerificationPass, ARefusedThreadFailsThePassAfterJoiningTheStartedOnes) {
  WorkerCount count;
  Board board;
  int inside = 0;
  bool refused = false;
  // The third thread is refused once a started worker is inside a job, and that job goes on until then.
  count.refuse = [&](std::size_t w) {
    if (w < 2) return;
    ASSERT_TRUE(board.wait([&] { return inside > 0; }));
    board.update([&] { refused = true; });
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  std::atomic<int> saw_refusal{0};
  const auto items = numbers(10);
  EXPECT_THROW((void)verify_files_parallel(items,
                                           [&](const int& item) {
                                             board.update([&] { ++inside; });
                                             if (board.wait([&] { return refused; })) ++saw_refusal;
                                             return item;
                                           }),
               VerificationPassFailed);
  EXPECT_EQ(count.started.load(), 2u);
  EXPECT_EQ(count.ended.load(), 2u);
  EXPECT_GE(saw_refusal.load(), 1);
}

TEST(VerificationPass, AStopMidPassEndsItDiscardedWithFewerItemsRun) {
  WorkerCount count;
  std::stop_source stop;
  runtime::ScopedContext context(runtime::Context{stop.get_token(), nullptr});
  std::atomic<int> ran{0};
  std::atomic<bool> worker_saw_stop{false};
  const auto items = numbers(500);
  EXPECT_THROW((void)verify_files_parallel(items,
                                           [&](const int& item) {
                                             if (++ran == 5) {
                                               stop.request_stop();
                                               // The workers run under the caller's context.
                                               worker_saw_stop = runtime::discard_requested();
                                             }
                                             return item;
                                           }),
               runtime::OperationDiscarded);
  // Each worker finishes the item it holds, and one that had looked at the token just before the stop may
  // claim one more; nothing beyond that runs.
  EXPECT_LE(ran.load(), 5 + 2 * static_cast<int>(kMaxVerifyWorkers));
  EXPECT_TRUE(worker_saw_stop.load());
  EXPECT_EQ(count.ended.load(), count.started.load());
}

TEST(VerificationPass, StoppedBeforeItStartsRunsNoItem) {
  std::stop_source stop;
  stop.request_stop();
  runtime::ScopedContext context(runtime::Context{stop.get_token(), nullptr});
  std::atomic<int> ran{0};
  const auto items = numbers(50);
  EXPECT_THROW((void)verify_files_parallel(items, [&](const int& item) { return ++ran, item; }),
               runtime::OperationDiscarded);
  EXPECT_EQ(ran.load(), 0);
}

TEST(VerificationPass, ADiscardedJobDiscardsThePassInsteadOfFailingIt) {
  WorkerCount count;
  const auto items = numbers(30);
  EXPECT_THROW((void)verify_files_parallel(items,
                                           [&](const int& item) {
                                             if (item == 3) throw runtime::OperationDiscarded();
                                             return item;
                                           }),
               runtime::OperationDiscarded);
  EXPECT_EQ(count.ended.load(), count.started.load());
}

TEST(VerificationPass, AStopAfterTheLastClaimKeepsTheResults) {
  std::stop_source stop;
  runtime::ScopedContext context(runtime::Context{stop.get_token(), nullptr});
  const auto items = numbers(1);
  auto results = verify_files_parallel(items, [&](const int& item) {
    stop.request_stop();
    return item + 1;
  });
  EXPECT_EQ(results, std::vector<int>{1});
}

// ---- The store-object job

std::string sha512_hex_of(std::string_view bytes) {
  std::string out;
  return hex_lower(sha512_bytes(bytes), out);
}

TEST(StoreObjectJob, VerifiedMismatchedMissingAndForeignNames) {
  TempDir root;
  const std::filesystem::path store = root / "objects";
  std::filesystem::create_directory(store);
  const std::string content = "object content";
  const std::string name = sha512_hex_of(content);
  write_file(store / name, content);
  const std::string other_name = sha512_hex_of("other content!");
  write_file(store / other_name, content);  // the right size, another digest
  write_file(root / "outside", content);

  VerificationIndex index;
  // An entry from an earlier pass, for the file as it was then.
  index.entries().lock()->insert_or_assign(index_key(store / other_name),
                                           Record{object_identity(other_name, content.size()), content.size(), 1});

  const std::vector<StoreObject> objects = {
      {name, content.size()},
      {other_name, content.size()},
      {sha512_hex_of("never stored"), 3},
      {"../outside", content.size()},
  };
  const std::uint64_t before = bytes_hashed();
  auto results = verify_files_parallel(
      objects, [&](const StoreObject& object) { return check_store_object(index, store, object); });
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*results[0], name);
  EXPECT_EQ(*results[1], std::nullopt);
  EXPECT_EQ(*results[2], std::nullopt);
  EXPECT_EQ(*results[3], std::nullopt);
  // The two stored objects of the right size were read; a name that is no SHA-512 touches no file.
  EXPECT_EQ(bytes_hashed() - before, 2 * content.size());

  auto entries = index.snapshot();
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->contains(index_key(store / name)));
  EXPECT_FALSE(entries->contains(index_key(store / other_name)));
  EXPECT_EQ(entries->size(), 1u);
}

}  // namespace
}  // namespace quillon::files::verify_workers_test
