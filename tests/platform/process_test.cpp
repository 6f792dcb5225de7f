/*
 * Tests the child-process layer. spawn_child starts a ChildCommand and returns a ChildProcess to
 * wait on, try_wait or kill. run_captured runs a command to its end, collecting both outputs under
 * an optional time limit. Most tests start the helper program, whose mode argument selects what it
 * reports. They check its descriptors, input, working folder, environment, large output on both
 * pipes, killing on timeout, on drop and on cancel, exit statuses, spawn errors and the exit-code
 * text.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>

#include "fakes/client_home.h"
#include "fakes/temp_dir.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"

namespace quillon::platform::process_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The helper program of tests/platform/helper/child_helper.cpp.
ChildCommand helper(std::vector<std::string> arguments) {
  ChildCommand command;
  command.program = QUILLON_CHILD_HELPER;
  command.arguments = std::move(arguments);
  return command;
}

// A spawn error records a test failure and returns an empty CapturedRun, so later expectations
// fail instead of the test crashing.
CapturedRun run_ok(ChildCommand command, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  auto run = run_captured(std::move(command), limit);
  if (!run.ok()) ADD_FAILURE() << "spawn failed: " << run.error();
  return run.ok() ? std::move(run).value() : CapturedRun{};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// True when `pid` is no child of this process any more (reaped, so neither running nor a zombie of ours).
bool no_child(pid_t pid) {
  int status = 0;
  // With WNOHANG a running child gives 0 and an unreaped zombie gives its pid. Only a pid that is
  // no child of ours gives -1 with ECHILD.
  return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ProcessTest, ChildSeesOnlyItsThreeStandardDescriptors) {
  testing::TempDir dir;
  const auto marker = dir / "marker-file";
  // Without O_CLOEXEC this descriptor would survive exec unless spawning closes it, so the child
  // must still list only 0, 1 and 2.
  const int inherited = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);  // deliberately without O_CLOEXEC
  ASSERT_GE(inherited, 3);

  const CapturedRun run = run_ok(helper({"fds"}));
  ::close(inherited);

  EXPECT_TRUE(run.status.success()) << run.err;
  std::set<int> fds;
  for (const std::string& line : lines(run.out)) fds.insert(std::stoi(line));
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << run.out;
  EXPECT_THAT(run.out, Not(HasSubstr("marker-file")));
  // Standard input is /dev/null, which is why the next test reads 0 bytes.
  EXPECT_THAT(run.out, HasSubstr("0 /dev/null"));
}

TEST(ProcessTest, StandardInputIsAtItsEnd) {
  const CapturedRun run = run_ok(helper({"stdin"}));
  EXPECT_EQ(run.out, "eof after 0 bytes\n");
}

TEST(ProcessTest, ChildRunsInItsWorkingFolderWithTheClientEnvironment) {
  testing::TempClientHome home;
  home.set_env("QUILLON_TEST_KEPT", "kept");
  home.set_env("QUILLON_TEST_REMOVED", "secret");
  home.set_env("TEMP", "/somewhere/else");
  testing::TempDir work;

  ChildCommand cwd = helper({"cwd"});
  cwd.working_dir = work.path();
  // canonical() resolves symlinks in the temporary path, matching what getcwd reports.
  EXPECT_EQ(run_ok(cwd).out, std::filesystem::canonical(work.path()).string() + "\n");

  // The child gets the client environment: APPDATA is the data folder and LOCALAPPDATA the cache
  // folder. TEMP, TMP and TMPDIR all point to the client tmp folder, overriding the TEMP set
  // above. Names in remove_env arrive unset.
  ChildCommand env = helper({"env", "APPDATA", "LOCALAPPDATA", "TEMP", "TMP", "TMPDIR", "QUILLON_TEST_KEPT",
                             "QUILLON_TEST_REMOVED"});
  env.remove_env = {"QUILLON_TEST_REMOVED"};
  const std::string tmp = home.tmp_dir().string();
  EXPECT_EQ(lines(run_ok(env).out),
            (std::vector<std::string>{"APPDATA=" + home.data_dir().string(),
                                      "LOCALAPPDATA=" + home.cache_dir().string(), "TEMP=" + tmp, "TMP=" + tmp,
                                      "TMPDIR=" + tmp, "QUILLON_TEST_KEPT=kept", "QUILLON_TEST_REMOVED unset"}));
}

TEST(ProcessTest, TenMegabytesOnBothPipesAreReadWithoutDeadlock) {
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  // The helper alternates 64 KiB writes on both streams. A parent that drained one pipe to its end
  // before the other would block while the child waits on the full one.
  const CapturedRun run = run_ok(helper({"flood", std::to_string(kSize)}));
  EXPECT_TRUE(run.status.success());
  EXPECT_FALSE(run.timed_out);
  ASSERT_EQ(run.out.size(), kSize);
  ASSERT_EQ(run.err.size(), kSize);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), 'o'), static_cast<std::ptrdiff_t>(kSize));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), 'e'), static_cast<std::ptrdiff_t>(kSize));
}

TEST(ProcessTest, TimeLimitKillsTheChild) {
  ChildCommand sleep;
  sleep.program = "/bin/sleep";
  sleep.arguments = {"60"};
  const auto started = std::chrono::steady_clock::now();
  const CapturedRun run = run_ok(sleep, 200ms);
  EXPECT_TRUE(run.timed_out);
  // A kill by SIGKILL reports code 128 + 9 = 137, with the signal recorded as well.
  EXPECT_EQ(run.status, (ExitStatus{128 + SIGKILL, SIGKILL}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // far below the 60 s of the sleep
}

TEST(ProcessTest, DroppedRunningChildIsKilledWithWhatItStartedAndReaped) {
  // As a subreaper, this process inherits the orphaned grandchild and can wait for it below.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphaned grandchildren come back to this process
  ChildCommand command = helper({"grandchild"});
  command.out = ChildOutput::capture();
  pid_t child_pid = -1;
  pid_t grandchild = -1;
  {
    auto started = spawn_child(command);
    ASSERT_TRUE(started.ok()) << started.error();
    ChildProcess child = std::move(started).value();
    child_pid = child.pid();
    const int fd = child.take_stdout();
    // Clearing all file status flags drops O_NONBLOCK, so fscanf waits for the pid line.
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);  // a blocking read: wait until the grandchild exists
    FILE* out = ::fdopen(fd, "r");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fscanf(out, "%d", &grandchild), 1);
    std::fclose(out);
    // The child is still running when it goes out of scope at the end of the block.
    EXPECT_FALSE(child.try_wait().has_value());
  }
  // Dropping the ChildProcess both killed and reaped the child.
  EXPECT_TRUE(no_child(child_pid));
  // The grandchild ran "sleep 60"; it must have been killed, not have ended on its own.
  int status = 0;
  ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
  // The grandchild ended by SIGKILL, so the kill reached the processes the child started too.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST(ProcessTest, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto started = std::chrono::steady_clock::now();
  const CapturedRun run = run_ok(helper({"leave-grandchild"}));
  // The helper exits at once while the grandchild keeps both pipes open for 60 s; the run must
  // still finish well before that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // it does not wait for the grandchild's 60 s
  EXPECT_TRUE(run.status.success());
  const pid_t grandchild = std::stoi(run.out);
  ::kill(grandchild, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(grandchild, &status, 0), grandchild);
}

TEST(ProcessTest, StoppedRunKillsItsChild) {
  // An installer whose preparation is dropped: the run ends at its wait and the child is killed.
  runtime::ThreadPool pool("process-test", 0);
  std::promise<pid_t> pid_seen;
  auto task = runtime::spawn(pool, [&] {
    ChildCommand sleep;
    sleep.program = "/bin/sleep";
    sleep.arguments = {"60"};
    auto started = spawn_child(sleep);
    if (!started.ok()) throw std::runtime_error(started.error());
    ChildProcess child = std::move(started).value();
    // The pid is published before the blocking wait, so the cancel below only happens once a child
    // exists.
    pid_seen.set_value(child.pid());
    child.wait();
  });
  const pid_t pid = pid_seen.get_future().get();
  task.cancel();
  // Cancelling ends the blocked wait with OperationDiscarded, and the child is reaped rather than
  // left running.
  EXPECT_THROW(task.get(), runtime::OperationDiscarded);
  EXPECT_TRUE(no_child(pid));
}

TEST(ProcessTest, TryWaitKillAndWait) {
  ChildCommand sleep;
  sleep.program = "/bin/sleep";
  sleep.arguments = {"60"};
  auto started = spawn_child(sleep);
  ASSERT_TRUE(started.ok()) << started.error();
  ChildProcess child = std::move(started).value();
  EXPECT_FALSE(child.try_wait().has_value());
  child.kill();
  const ExitStatus killed{128 + SIGKILL, SIGKILL};
  EXPECT_EQ(child.wait(), killed);
  EXPECT_TRUE(child.reaped());
  // After reaping, try_wait and wait keep returning the same status.
  EXPECT_EQ(child.try_wait(), killed);
  EXPECT_EQ(child.wait(), killed);
}

struct EndCase {
  std::string name;
  std::vector<std::string> arguments;
  ExitStatus status;
};

class ProcessEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProcessEndTest, ExitStatusOfTheChild) {
  const CapturedRun run = run_ok(helper(GetParam().arguments));
  EXPECT_EQ(run.status, GetParam().status);
  // success() holds only for code 0 with no signal.
  EXPECT_EQ(run.status.success(), GetParam().status.code == 0 && !GetParam().status.signal);
}

// Signals map to 128 + signal number: 15 gives 143 and 6 gives 134.
INSTANTIATE_TEST_SUITE_P(Ends, ProcessEndTest,
                         ::testing::Values(EndCase{"Success", {"exit", "0"}, {0, std::nullopt}},
                                           EndCase{"ExitCode", {"exit", "3"}, {3, std::nullopt}},
                                           EndCase{"Terminated", {"signal", "15"}, {143, SIGTERM}},
                                           EndCase{"Aborted", {"signal", "6"}, {134, SIGABRT}}),
                         [](const auto& info) { return info.param.name; });

TEST(ProcessTest, SpawnFailuresCarryTheSystemText) {
  testing::TempDir dir;
  const auto plain = dir / "not-executable";
  { std::ofstream(plain) << "#!/bin/sh\n"; }

  ChildCommand missing;
  missing.program = dir / "missing";
  auto a = spawn_child(missing);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error_number(), ENOENT);
  // The error text is the system message followed by "(os error N)".
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  ChildCommand not_executable;
  not_executable.program = plain;
  auto b = run_captured(not_executable);
  ASSERT_FALSE(b.ok());
  // A file without execute permission fails with EACCES through run_captured as well.
  EXPECT_EQ(b.error_number(), EACCES);

  ChildCommand bad_folder = helper({"cwd"});
  bad_folder.working_dir = dir / "no-such-folder";
  auto c = spawn_child(bad_folder);
  ASSERT_FALSE(c.ok());
  // A missing working folder is reported as a spawn failure with ENOENT.
  EXPECT_EQ(c.error_number(), ENOENT);
}

TEST(ProcessTest, OutputToADescriptorOrDiscarded) {
  testing::TempDir dir;
  const auto log = dir / "log.txt";
  // O_CLOEXEC covers only this process's copy; spawning still gives it to the child as standard
  // output, so closing it right after spawning is fine.
  const int fd = ::open(log.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ChildCommand command = helper({"flood", "1000"});
  command.out = ChildOutput::to_descriptor(fd);
  command.err = ChildOutput::discard();
  auto started = spawn_child(command);
  ::close(fd);
  ASSERT_TRUE(started.ok()) << started.error();
  ChildProcess child = std::move(started).value();
  // Output that is not captured leaves no parent-side descriptor, shown as -1.
  EXPECT_EQ(child.stdout_fd(), -1);
  EXPECT_TRUE(child.wait().success());
  // All 1000 'o' bytes reach the file, while standard error is discarded.
  EXPECT_EQ(std::filesystem::file_size(log), 1000u);
}

struct TextCase {
  std::string name;
  std::int32_t code;
  std::string text;
};

class ExitTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ExitTextTest, Formats) { EXPECT_EQ(exit_status_text(GetParam().code), GetParam().text); }

// Non-negative codes print in decimal, and negative ones as the 32-bit pattern in hex. For
// example, -1 gives 0xffffffff, and -1073741819 gives 2^32 − 1073741819 = 0xc0000005.
INSTANTIATE_TEST_SUITE_P(Codes, ExitTextTest,
                         ::testing::Values(TextCase{"Zero", 0, "exit code: 0"}, TextCase{"One", 1, "exit code: 1"},
                                           TextCase{"Killed", 137, "exit code: 137"},
                                           TextCase{"LargestPositive", 2147483647, "exit code: 2147483647"},
                                           TextCase{"TopBitSet", -1073741819, "exit code: 0xc0000005"},
                                           TextCase{"AllBits", -1, "exit code: 0xffffffff"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillon::platform::process_test
