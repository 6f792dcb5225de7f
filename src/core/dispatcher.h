#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/command_context.h"

namespace quillon::core {

// Carries each named command of the page to the body that answers it. The four inline commands are decoded and
// answered before `invoke_handler` returns; the other forty run as tasks and answer from a worker thread. Every
// request is answered exactly once through its `Reply`: success with the reply value as compact JSON, failure
// with the failure text as a JSON string. The dispatcher keeps no state between requests and takes no lock.
class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<AppHandle> app, DispatcherOptions options = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // `args_json` is the request's argument value as JSON text (normally an object of camelCase keys). A name
  // that is not one of the 44 commands is answered with the failure "Command {name} not found".
  void invoke_handler(std::string_view name, std::string_view args_json, Reply reply);

  // The same for a request that carries raw bytes instead of a JSON value: every command that reads an
  // argument refuses it.
  void invoke_handler_bytes(std::string_view name, std::vector<std::uint8_t> bytes, Reply reply);

  // Whether `name` is one of the 44 commands (exact, byte for byte).
  static bool is_command(std::string_view name);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillon::core
