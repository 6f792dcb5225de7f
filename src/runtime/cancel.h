#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

// Cancellation of running operations. An operation runs under a context that carries a stop token; every
// wait point (transfers, sleeps, process waits, waits on blocking jobs) checks it and throws
// `OperationDiscarded` once stop was requested, so the operation unwinds through its RAII guards at its
// next wait. Code between two wait points always runs to its end.
namespace quillon::runtime {

class Sleeper;

// Thrown at a wait point of an operation whose context was asked to stop.
class OperationDiscarded : public std::exception {
 public:
  const char* what() const noexcept override { return "operation discarded"; }
};

// What a running operation inherits: its stop token and the sleeper its waits use.
struct Context {
  std::stop_token stop;
  Sleeper* sleeper = nullptr;  // null: the real sleeper
};

// The context of the calling thread (an empty token when none was installed).
const Context& current_context();

// Installs a context on the calling thread for the scope's lifetime, restoring the previous one after.
class ScopedContext {
 public:
  explicit ScopedContext(Context context);
  ~ScopedContext();
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  Context previous_;
};

// A stop source whose stop follows the stop of a parent token as well as its own request. Used for
// children of an operation (stream workers) that can be stopped on their own or with their parent.
class LinkedStopSource {
 public:
  explicit LinkedStopSource(std::stop_token parent);
  ~LinkedStopSource();
  LinkedStopSource(const LinkedStopSource&) = delete;
  LinkedStopSource& operator=(const LinkedStopSource&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  void request_stop() { source_.request_stop(); }
  bool stop_requested() const { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source* target;
    void operator()() const noexcept { target->request_stop(); }
  };
  std::stop_source source_;
  std::unique_ptr<std::stop_callback<Forward>> link_;
};

// True when the calling thread's operation was asked to stop.
bool discard_requested();

// Throws `OperationDiscarded` when the calling thread's operation was asked to stop.
void throw_if_discarded();

}  // namespace quillon::runtime
