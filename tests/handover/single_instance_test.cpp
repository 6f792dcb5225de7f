/*
 * Tests the single-instance lock and the hand-over. acquire_instance on a private folder makes
 * this process either primary or secondary. A primary serves incoming HandoverMessages through a
 * callback. A secondary passes its arguments and working directory with hand_over. Received
 * collects what the callback delivers, so the test thread can wait for it with a time bound. The
 * cases cover a second start, a slow peer on the socket, the lock being freed on scope exit or
 * after a kill, a hand-over with nobody listening, and the checks on the folder.
 */
#include "handover/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <thread>
#include <fstream>
#include <mutex>

#include "fakes/temp_dir.h"

namespace quillon::handover::single_instance_test {
namespace {

using quillon::testing::TempDir;

// Collects hand-overs from the listening thread.
struct Received {
  std::mutex mutex;
  std::condition_variable arrived;
  // Filled by the serving callback under mutex, and read by the test once wait_for has returned
  // true.
  std::vector<HandoverMessage> messages;

  void add(HandoverMessage message) {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(message));
    arrived.notify_all();
  }
  // Returns false if fewer than count messages arrive within five seconds, so a lost hand-over
  // fails an assertion instead of hanging.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= count; });
  }
};

// The first start in `dir`, handing what it receives to `received`.
AcquireResult serving_first(const std::filesystem::path& dir, Received& received) {
  AcquireResult first = acquire_instance(dir);
  // serve is only started on a primary result. A secondary or failed result comes back untouched,
  // and the caller's assertion prints first.error.
  if (first.primary) first.primary->serve([&received](HandoverMessage message) { received.add(std::move(message)); });
  return first;
}

TEST(SingleInstance, SecondStartHandsItsCommandLineToTheFirst) {
  TempDir temp;
  const auto dir = temp / "instance";
  Received received;
  AcquireResult first = serving_first(dir, received);
  ASSERT_TRUE(first.primary) << first.error;

  const AcquireResult second = acquire_instance(dir);
  EXPECT_FALSE(second.primary);
  EXPECT_TRUE(second.secondary);
  EXPECT_EQ(second.error, "");

  // Arguments with spaces and a non-ASCII sequence check that they arrive unsplit and byte for
  // byte.
  const HandoverMessage message{{"quillon-launcher", "/home/jugador/mundo con espacios", "--x=é"}, "/tmp/trabajo"};
  EXPECT_EQ(hand_over(dir, message), std::nullopt);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.messages[0].args, message.args);
  EXPECT_EQ(received.messages[0].cwd, message.cwd);

  // An empty argument list, sent after the first message, shows that the primary keeps answering
  // later starts.
  EXPECT_EQ(hand_over(dir, {{}, "/"}), std::nullopt);  // every later start is answered too
  ASSERT_TRUE(received.wait_for(2));
}

TEST(SingleInstance, APeerThatTricklesBytesDoesNotHoldOffTheSecondStart) {
  TempDir temp;
  const auto dir = temp / "instance";
  Received received;
  AcquireResult first = serving_first(dir, received);
  ASSERT_TRUE(first.primary) << first.error;

  // Another local program connects first and sends one byte every 500 ms, never a line break.
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "instance.sock").string();
  // path.size() + 1 copies the terminating NUL along with the socket path.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::mutex mutex;
  std::condition_variable stop;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock lock(mutex);
    // wait_for returns true once done is set, which ends the loop. Otherwise it times out every
    // 500 ms and one more byte goes out. MSG_NOSIGNAL turns a closed peer into a failed send,
    // which also ends the loop.
    while (!stop.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; })) {
      if (::send(slow, "x", 1, MSG_NOSIGNAL) != 1) break;
    }
  });

  // The hand-over runs while the trickling connection is still open. Its success is what the test
  // asserts.
  const auto error = hand_over(dir, {{"second"}, "/"});
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  stop.notify_all();
  trickle.join();
  ::close(slow);
  EXPECT_EQ(error, std::nullopt);
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.messages[0].args, std::vector<std::string>{"second"});
}

TEST(SingleInstance, LockIsFreedWhenTheFirstEnds) {
  TempDir temp;
  const auto dir = temp / "instance";
  {
    AcquireResult first = acquire_instance(dir);
    ASSERT_TRUE(first.primary);
    // first goes out of scope at the brace, and the next acquire_instance must then become
    // primary.
    first.primary->serve([](HandoverMessage) {});
  }
  AcquireResult again = acquire_instance(dir);
  EXPECT_TRUE(again.primary) << again.error;
}

TEST(SingleInstance, AKilledFirstStartLeavesNothingThatBlocksTheNext) {
  TempDir temp;
  const auto dir = temp / "instance";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child takes the lock and then pauses until killed. SIGKILL ends it without running any
  // destructor.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AcquireResult first = acquire_instance(dir);
    const char ok = first.primary ? 'y' : 'n';
    // One byte tells the parent whether the child became primary.
    [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  // While the child lives, a start in the same folder must see it as the running instance.
  EXPECT_TRUE(acquire_instance(dir).secondary);
  kill(child, SIGKILL);
  // The child is reaped before retrying, so its process is surely gone.
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);

  // The socket file of the killed process is still there; the next start replaces it.
  ASSERT_TRUE(std::filesystem::exists(dir / "instance.sock"));
  AcquireResult next = acquire_instance(dir);
  ASSERT_TRUE(next.primary) << next.error;
  Received received;
  next.primary->serve([&](HandoverMessage message) { received.add(std::move(message)); });
  EXPECT_EQ(hand_over(dir, {{"b"}, "/"}), std::nullopt);
  EXPECT_TRUE(received.wait_for(1));
}

TEST(SingleInstance, HandOverWithoutARunningLauncherFailsAfterItsPatience) {
  TempDir temp;
  const auto dir = temp / "instance";
  ASSERT_EQ(prepare_private_dir(dir), std::nullopt);
  // A 200 ms patience keeps the failure quick. Only the folder was prepared, so nothing listens.
  const auto error = hand_over(dir, {{"a"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("cannot reach the running launcher"), std::string::npos) << *error;
}

TEST(SingleInstance, RefusesAFolderOthersCanEnterOrThatIsNotAFolder) {
  TempDir temp;
  const auto open_dir = temp / "open";
  std::filesystem::create_directory(open_dir);
  // Mode 0755 lets others enter, so the result is neither primary nor secondary and carries an
  // error.
  chmod(open_dir.c_str(), 0755);
  AcquireResult result = acquire_instance(open_dir);
  EXPECT_FALSE(result.primary);
  EXPECT_FALSE(result.secondary);
  EXPECT_NE(result.error.find("open to other users"), std::string::npos) << result.error;

  const auto link = temp / "link";
  // The link is created before its target. By the time of the call the target is a 0700 folder, so
  // the refusal comes from the path being a link.
  std::filesystem::create_directory_symlink(temp / "elsewhere", link);
  std::filesystem::create_directory(temp / "elsewhere");
  chmod((temp / "elsewhere").c_str(), 0700);
  result = acquire_instance(link);
  EXPECT_FALSE(result.primary);
  EXPECT_NE(result.error.find("is not a directory"), std::string::npos) << result.error;

  const auto file = temp / "file";
  std::ofstream(file) << "x";
  // A regular file in place of the folder is refused as well.
  EXPECT_TRUE(prepare_private_dir(file).has_value());
}

TEST(SingleInstance, CreatesItsFolderPrivate) {
  TempDir temp;
  const auto dir = temp / "fresh";
  AcquireResult result = acquire_instance(dir);
  ASSERT_TRUE(result.primary) << result.error;
  struct stat info {};
  ASSERT_EQ(stat(dir.c_str(), &info), 0);
  // Only the permission bits are compared: owner read, write and execute, and nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace quillon::handover::single_instance_test
