/*
 * Starts child programs with posix_spawn and tracks them until they are reaped. `spawn_child`
 * creates optional capture pipes, queues the file actions and signal attributes, and builds argv
 * and the environment. It then hands the pid, a pidfd and the pipes' reading ends to a
 * ChildProcess. A ChildProcess treats a set `status_` as "reaped", and from then on never signals
 * or waits on that pid again. `run_captured` polls both pipes and the exit descriptor until the
 * child ends or its time limit passes.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/client_home.h"
#include "common/os_error.h"
#include "runtime/wait.h"

// POSIX leaves the declaration of `environ` to the program; it is walked to copy the launcher's
// environment.
extern char** environ;

namespace quillon::platform {

namespace {

// Resetting to -1 makes a second call a no-op, so a descriptor is never closed twice.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A descriptor closed at scope end unless released.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  explicit OwnedFd(int value) : fd(value) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { close_fd(fd); }
  // Hands the descriptor out and leaves -1, so the destructor no longer closes it.
  int release() { return std::exchange(fd, -1); }
};

// The child's environment: the launcher's, with the client folders applied and the named variables gone.
std::vector<std::string> child_environment(const std::vector<std::string>& remove) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  apply_client_env(env);
  // Removal runs after apply_client_env, so a listed name is dropped even if the client folders
  // set it.
  std::erase_if(env, [&](const std::string& entry) {
    // The name is the text before the first '='; an entry with no '=' is compared whole, since
    // substr(0, npos) takes everything.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    return std::find(remove.begin(), remove.end(), name) != remove.end();
  });
  return env;
}

// The pointers refer into `texts`, which must stay alive and unchanged until posix_spawn returns;
// the trailing null ends the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's file actions and attributes, destroyed at scope end.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;
  // The flags ensure that only objects whose init succeeded are destroyed when setup stops
  // halfway.
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

// Adds the file action that gives the child's stream `target` (1 or 2) its destination. `pipe_write` is
// the writing end of the stream's pipe when it is captured.
int route_output(posix_spawn_file_actions_t& actions, const ChildOutput& output, int target, int pipe_write) {
  switch (output.kind()) {
    case ChildOutput::Kind::capture:
      // dup2 clears close-on-exec on the new descriptor, so the child keeps its stream while the
      // pipe's own ends close at exec.
      return posix_spawn_file_actions_adddup2(&actions, pipe_write, target);
    case ChildOutput::Kind::descriptor:
      return posix_spawn_file_actions_adddup2(&actions, output.fd(), target);
    case ChildOutput::Kind::discard:
      break;
  }
  return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
}

// A pipe whose reading end does not block; both ends are close-on-exec.
int open_capture_pipe(OwnedFd& read_end, OwnedFd& write_end) {
  int fds[2];
  // Returns the error number, or 0 on success. Ends already opened stay in the OwnedFds and are
  // closed if a later step fails.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  const int flags = ::fcntl(read_end.fd, F_GETFL);
  // Only the reading end becomes non-blocking; the child writes to a blocking pipe.
  if (flags < 0 || ::fcntl(read_end.fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

SpawnFailure failure(int error_number) { return SpawnFailure{error_number, os_error_text(error_number)}; }

// Reads what one pipe holds now into `sink`; closes the descriptor at its end or on an error. True when
// something was read.
bool read_available(int& fd, std::string& sink) {
  char buffer[65536];
  // One read of at most 64 KiB. A return of 0 (end of file) or a hard error closes the descriptor,
  // while EAGAIN or EINTR just means nothing now.
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  close_fd(fd);
  return false;
}

// Stops once the pipe is empty or closed, so a grandchild that keeps the write end open cannot
// stall it.
void drain(int& fd, std::string& sink) {
  while (fd >= 0 && read_available(fd, sink)) {
  }
}

}  // namespace

ExitStatus exit_status_from_wait(int wait_status) {
  // Example: a child killed by SIGKILL (9) gives code 137 with signal 9. A status that is neither
  // a signal nor an exit gives -1.
  if (WIFSIGNALED(wait_status)) return ExitStatus{128 + WTERMSIG(wait_status), WTERMSIG(wait_status)};
  if (WIFEXITED(wait_status)) return ExitStatus{WEXITSTATUS(wait_status), std::nullopt};
  return ExitStatus{-1, std::nullopt};
}

std::string exit_status_text(std::int32_t code) {
  // Example: code -1 prints as "exit code: 0xffffffff".
  if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(code));
  return fmt::format("exit code: {}", code);
}

// The source is left with pid -1 and no descriptors, so its destructor leaves the child alone.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // Kills and reaps the child this object held before taking over the other one.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // Only a child not yet reaped is killed and then reaped with a blocking waitpid, retried on
  // EINTR.
  if (pid_ > 0 && !status_) {
    kill();
    int wait_status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &wait_status, 0);
    } while (r < 0 && errno == EINTR);
  }
  pid_ = -1;
  status_.reset();
  close_fd(pidfd_);
  close_fd(out_);
  close_fd(err_);
}

int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int wait_status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // 0 means the child still runs. An error or another pid is recorded as the lost status -1.
  if (r == 0) return std::nullopt;
  status_ = r == pid_ ? exit_status_from_wait(wait_status) : ExitStatus{-1, std::nullopt};
  close_fd(pidfd_);
  return status_;
}

ExitStatus ChildProcess::wait() {
  // A moved-from or let-go object has pid -1 and reports the lost status.
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{-1, std::nullopt});
  const int wait_status = runtime::wait_process(pid_);
  // A result of -1 from the wait is recorded as the lost status.
  status_ = wait_status == -1 ? ExitStatus{-1, std::nullopt} : exit_status_from_wait(wait_status);
  close_fd(pidfd_);
  return *status_;
}

void ChildProcess::kill() {
  if (pid_ <= 0 || status_) return;
  // The child leads its own process group (its own session), so this also ends what it started.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

void ChildProcess::let_go() {
  // Clearing the pid first makes `release` skip the kill and wait, and only close the descriptors.
  pid_ = -1;
  release();
}

ChildCommand hidden_command(const std::filesystem::path& program) {
  ChildCommand command;
  command.program = program;
  return command;
}

SpawnOutcome<ChildProcess> spawn_child(const ChildCommand& command) {
  OwnedFd out_read, out_write, err_read, err_write;
  if (command.out.kind() == ChildOutput::Kind::capture) {
    // Each failure returns the error number with its text, and whatever is already open is closed
    // as the OwnedFds and SpawnSetup unwind.
    if (int e = open_capture_pipe(out_read, out_write)) return failure(e);
  }
  if (command.err.kind() == ChildOutput::Kind::capture) {
    if (int e = open_capture_pipe(err_read, err_write)) return failure(e);
  }

  SpawnSetup setup;
  if (int e = posix_spawn_file_actions_init(&setup.actions)) return failure(e);
  setup.actions_ready = true;
  if (int e = posix_spawnattr_init(&setup.attributes)) return failure(e);
  setup.attributes_ready = true;

  posix_spawn_file_actions_t& actions = setup.actions;
  // The pipe's write end is used only for a captured stream; otherwise it is -1 and ignored.
  if (int e = route_output(actions, command.out, STDOUT_FILENO, out_write.fd)) return failure(e);
  if (int e = route_output(actions, command.err, STDERR_FILENO, err_write.fd)) return failure(e);
  if (int e = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return failure(e);
  }
  if (command.working_dir) {
    if (int e = posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str())) return failure(e);
  }
  // File actions run in order, so the duplications onto 0–2 happen before everything from 3 up is
  // closed, including descriptors passed through `to_descriptor`.
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3)) return failure(e);

  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t every_signal;
  sigfillset(&every_signal);
  // SIGKILL and SIGSTOP are taken out because their dispositions cannot be changed.
  sigdelset(&every_signal, SIGKILL);
  sigdelset(&every_signal, SIGSTOP);
  posix_spawnattr_t& attributes = setup.attributes;
  if (int e = posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                        POSIX_SPAWN_SETSIGDEF))) {
    return failure(e);
  }
  if (int e = posix_spawnattr_setsigmask(&attributes, &no_signals)) return failure(e);
  if (int e = posix_spawnattr_setsigdefault(&attributes, &every_signal)) return failure(e);

  // The program path is fixed before the child changes its working folder.
  std::error_code absolute_error;
  // An empty program stays empty and the spawn then fails. Otherwise the path is made absolute
  // against the launcher's folder before `addchdir` moves the child.
  std::filesystem::path program = command.program.empty()
                                      ? command.program
                                      : std::filesystem::absolute(command.program, absolute_error);
  if (absolute_error) return failure(absolute_error.value());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(command.arguments.size() + 1);
  // argv[0] is the program as given, not the absolute path.
  argv_texts.push_back(command.program.string());
  argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> env_texts = child_environment(command.remove_env);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno.
  if (int e = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())) {
    return failure(e);
  }

  ChildProcess child;
  child.pid_ = pid;
  // Gives -1 where the kernel has no pidfd_open, and run_captured then falls back to polling.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The write ends stay in their OwnedFds and close on return, so once the child's side closes,
  // the parent's reading ends see end of file.
  child.out_ = out_read.release();
  child.err_ = err_read.release();
  return child;
}

SpawnOutcome<CapturedRun> run_captured(ChildCommand command, std::optional<std::chrono::milliseconds> limit) {
  command.out = ChildOutput::capture();
  command.err = ChildOutput::capture();
  auto started = spawn_child(command);
  if (!started.ok()) return SpawnFailure{started.error_number(), started.error()};
  ChildProcess child = std::move(started).value();

  using Clock = std::chrono::steady_clock;
  const bool limited = limit.has_value();
  // The deadline is only used when `limited` is true.
  const auto deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
  // Taken into OwnedFds so they close on every exit, including the throw below. A descriptor that
  // read_available sets to -1 is ignored by poll.
  OwnedFd out(child.take_stdout());
  OwnedFd err(child.take_stderr());
  CapturedRun run;
  bool ended = false;
  while (!ended) {
    std::optional<std::chrono::milliseconds> left;
    if (limited) {
      // Clamped at zero, so once the deadline has passed the poll returns at once.
      left = std::max(std::chrono::milliseconds(0),
                      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    // Without an exit descriptor, look at the child at least every 50 ms.
    if (child.exit_fd() < 0 && (!left || *left > std::chrono::milliseconds(50))) left = std::chrono::milliseconds(50);
    pollfd fds[3] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}, {child.exit_fd(), POLLIN, 0}};
    // A poll error ends the run with an exception; the child is then killed and reaped by its
    // destructor.
    if (runtime::wait_any(fds, left) < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (fds[0].revents != 0) read_available(out.fd, run.out);
    if (fds[1].revents != 0) read_available(err.fd, run.err);
    // With no pidfd, try_wait both detects the end and reaps the child.
    ended = fds[2].revents != 0 || (child.exit_fd() < 0 && child.try_wait());
    if (!ended && limited && Clock::now() >= deadline) {
      run.timed_out = true;
      // On timeout the process group is killed and the pipes are not drained.
      child.kill();
      break;
    }
  }
  if (ended) {
    drain(out.fd, run.out);
    drain(err.fd, run.err);
  }
  // Reaps the child; after a timeout kill this yields code 137 with signal 9.
  run.status = child.wait();
  return run;
}

}  // namespace quillon::platform
