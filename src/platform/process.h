#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

// Child processes: the one way the launcher starts another program (Java probes, loader installers, the
// game).
//
// A child is started with posix_spawn from an argument vector, never through a shell, so no argument is
// ever interpreted. It gets standard input from /dev/null, a session of its own (a Ctrl-C on the
// launcher's terminal does not reach it, and it leads its own process group), only the descriptors 0, 1
// and 2 (everything else is closed in the child, whatever its close-on-exec flag), the default signal
// dispositions with nothing blocked, the working folder asked for, and the launcher's environment with
// the client folders applied (`apply_client_env`) and the listed variables removed.
//
// A `ChildProcess` owns its child until it has been reaped: dropping one whose child still runs kills the
// child's process group and reaps it, so no child outlives an abandoned operation and no zombie is left.
// Waiting is a wait point of the calling operation (a stop request ends it with `OperationDiscarded`, and
// the child is then killed when its owner unwinds). `run_captured` reads both output pipes together with
// poll, so a child that fills one pipe while the launcher reads the other cannot deadlock, and kills the
// child when its time limit passes.
namespace quillon::platform {

// Where one output stream of a child goes.
class ChildOutput {
 public:
  enum class Kind : std::uint8_t { discard, capture, descriptor };

  static ChildOutput discard() { return ChildOutput(Kind::discard, -1); }  // to /dev/null
  static ChildOutput capture() { return ChildOutput(Kind::capture, -1); }  // a pipe the launcher reads
  // Duplicated onto the child's stream; the caller keeps (and closes) its own descriptor, which should be
  // above 2 and may be close-on-exec.
  static ChildOutput to_descriptor(int fd) { return ChildOutput(Kind::descriptor, fd); }

  Kind kind() const { return kind_; }
  int fd() const { return fd_; }

 private:
  ChildOutput(Kind kind, int fd) : kind_(kind), fd_(fd) {}
  Kind kind_;
  int fd_;
};

struct ChildCommand {
  // The program's path, never searched in PATH. A relative path is taken from the launcher's working
  // folder, not the child's.
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after the program name, which the child sees as argv[0]
  std::optional<std::filesystem::path> working_dir;  // nothing: the launcher's own
  std::vector<std::string> remove_env;  // variable names taken out of the child's environment
  ChildOutput out = ChildOutput::discard();
  ChildOutput err = ChildOutput::discard();
};

// How a child ended. A child ended by a signal reports 128 + the signal number, as a shell does.
struct ExitStatus {
  int code = 0;
  std::optional<int> signal;  // the signal that ended it

  bool success() const { return code == 0 && !signal; }
  bool operator==(const ExitStatus&) const = default;
};

// The wait status that waitpid gives, decoded.
ExitStatus exit_status_from_wait(int wait_status);

// "exit code: N" with N in decimal, or "exit code: 0x" and lower-case hexadecimal digits when the top bit
// of the 32-bit code is set.
std::string exit_status_text(std::int32_t code);
inline std::string exit_status_text(const ExitStatus& status) { return exit_status_text(status.code); }

// Why a child could not be started: the error number and the system's text for it.
struct SpawnFailure {
  int error_number = 0;
  std::string text;
};

template <class T>
class [[nodiscard]] SpawnOutcome : public Expected<T, SpawnFailure> {
 public:
  using Expected<T, SpawnFailure>::Expected;

  // The system's text ("" on success).
  const std::string& error() const {
    static const std::string none;
    return this->ok() ? none : this->failure().text;
  }
  int error_number() const { return this->ok() ? 0 : this->failure().error_number; }
};

// A started child. Used by one thread at a time; it can be moved to another owner (the game's exit
// watcher takes it from the launch).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child that still runs

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }

  // The reading ends of captured streams (-1 when the stream is not captured or was taken), non-blocking
  // and close-on-exec. Owned by the ChildProcess until taken; a taken descriptor is the caller's to close.
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdout();
  int take_stderr();

  // A descriptor that becomes readable when the child ends (-1 when the kernel offers none). Owned by the
  // ChildProcess.
  int exit_fd() const { return pidfd_; }

  // The status when the child has ended (reaping it), otherwise nothing. Never blocks.
  std::optional<ExitStatus> try_wait();
  // Waits for the child's end and reaps it. A wait point: on a stop request the child is left running for
  // the owner's destructor, and `OperationDiscarded` is thrown. Code -1 without a signal means the status
  // was lost (the child was reaped elsewhere).
  ExitStatus wait();
  // Sends SIGKILL to the child's process group (nothing once it has been reaped). The status is then had
  // from wait.
  void kill();
  // Gives up the child without killing it: its descriptors are closed and it runs on, unwatched (the
  // launcher ends while its game runs). Nothing once it has been reaped.
  void let_go();

 private:
  friend SpawnOutcome<ChildProcess> spawn_child(const ChildCommand& command);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<ExitStatus> status_;
};

// The command for one child of the game launch and its helpers, not started yet: the program with no
// arguments, under the rules above (no shell, no console of its own, the client environment, only the
// standard descriptors). The caller adds arguments, working folder and outputs.
ChildCommand hidden_command(const std::filesystem::path& program);

// Starts the command. Fails with the system's error when the program cannot be run (missing, not
// executable, a working folder that cannot be entered, ...).
SpawnOutcome<ChildProcess> spawn_child(const ChildCommand& command);

// What a captured run gave.
struct CapturedRun {
  ExitStatus status;
  std::string out;  // standard output, raw bytes
  std::string err;  // standard error, raw bytes
  bool timed_out = false;  // the time limit passed and the child was killed
};

// Runs the command with both output streams captured (whatever `out` and `err` say) and waits for its end,
// at most `limit` when given. A wait point. Output is read until the child has ended and its pipes hold
// nothing more (a grandchild that keeps a pipe open does not hold the run). When the limit passes the
// child's process group is killed and the run ends with what was read so far and `timed_out`.
SpawnOutcome<CapturedRun> run_captured(ChildCommand command,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace quillon::platform
