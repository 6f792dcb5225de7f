#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/types.h>

namespace quillon::runtime {

// Waits until `fd` is readable, `timeout` elapses (false) or the calling operation is stopped
// (`OperationDiscarded`). A wait point.
bool wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Waits until at least one of `fds` is ready (readable, at its end or in error: its `revents` say which;
// negative descriptors are ignored), `timeout` elapses (0) or the calling operation is stopped
// (`OperationDiscarded`). Returns the number of ready descriptors, or -1 when poll fails. A wait point.
int wait_any(std::span<pollfd> fds, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Waits for the child process `pid` to end and reaps it; returns its wait status (as waitpid gives it).
// A wait point: when the operation is stopped the child is left unreaped for the caller's guard (which
// kills it) and `OperationDiscarded` is thrown. Returns -1 when the pid is not a child of this process.
int wait_process(pid_t pid);

}  // namespace quillon::runtime
