#include "core/dispatcher.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "core/arguments.h"
#include "core/command_bodies.h"
#include "core/event_names.h"
#include "core/json_text.h"
#include "core/memory_advice.h"
#include "platform/opener.h"
#include "social/social.h"
#include "runtime/cancel.h"
#include "runtime/pool.h"
#include "runtime/shutdown.h"

namespace quillon::core {

struct Dispatcher::State {
  std::shared_ptr<const CommandServices> services;
  std::shared_ptr<TaskRunner> tasks;
};

namespace {

// Command tasks go to the runtime's task pool, where any number of them may run at once, as tracked work:
// the end of the program stops them at their next wait and waits for them.
class RuntimeTasks final : public TaskRunner {
 public:
  void post(std::function<void()> task) override {
    auto held = std::make_shared<std::function<void()>>(std::move(task));
    runtime::WorkTracker& work = runtime::background_work();
    if (work.post(runtime::task_pool(), [held] { (*held)(); })) return;
    // The program is ending: the command runs here under the stopped context, so that it unwinds at its
    // first wait and still answers.
    runtime::ScopedContext stopped(runtime::Context{work.stop_token(), runtime::current_context().sleeper});
    (*held)();
  }
};

void answer(const Reply& reply, BodyResult result) {
  if (result.ok) {
    reply(true, std::move(result.text));
  } else {
    reply(false, json_quote(result.text));
  }
}

// Decodes and runs one command on the calling thread, answering exactly once.
void decode_and_run(const CommandServices& services, const CommandSpec& spec, Payload& payload,
                    const Reply& reply) {
  BodyResult result;
  try {
    auto decoded = decode_arguments(spec, payload);
    if (auto* failure = std::get_if<std::string>(&decoded)) {
      result = BodyResult::failure(std::move(*failure));
    } else {
      result = run_command_body(services, spec.id, std::get<Arguments>(decoded));
    }
  } catch (const std::exception& error) {
    result = BodyResult::failure(error.what());
  } catch (...) {
    result = BodyResult::failure("error interno del launcher");
  }
  answer(reply, std::move(result));
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, DispatcherOptions options)
    : state_(std::make_shared<State>()) {
  auto services = std::make_shared<CommandServices>();
  services->app = checked_app_handle(std::move(app));
  services->system = options.system ? std::move(options.system) : std::make_shared<LinuxSystemQueries>();
  services->open = options.open ? std::move(options.open) : Opener(platform::open_with_system_handler);
  services->clock = options.clock ? std::move(options.clock)
                                  : std::shared_ptr<const Clock>(&system_clock(), [](const Clock*) {});
  state_->services = std::move(services);
  state_->tasks = options.tasks ? std::move(options.tasks) : std::make_shared<RuntimeTasks>();
  social::install_chat_session_starter();
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::is_command(std::string_view name) { return find_command(name) != nullptr; }

void Dispatcher::invoke_handler(std::string_view name, std::string_view args_json, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    answer(reply, BodyResult::failure(fmt::format("Command {} not found", name)));
    return;
  }
  if (spec->runs_inline) {
    Payload payload = parse_payload(args_json);
    decode_and_run(*state_->services, *spec, payload, reply);
    return;
  }
  // The request moves into the task undecoded; the task reads and decodes it.
  state_->tasks->post([services = state_->services, spec, args = std::string(args_json),
                       reply = std::move(reply)]() mutable {
    Payload payload = parse_payload(args);
    decode_and_run(*services, *spec, payload, reply);
  });
}

void Dispatcher::invoke_handler_bytes(std::string_view name, std::vector<std::uint8_t> /*bytes*/, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    answer(reply, BodyResult::failure(fmt::format("Command {} not found", name)));
    return;
  }
  Payload payload;
  payload.is_bytes = true;
  if (spec->runs_inline) {
    decode_and_run(*state_->services, *spec, payload, reply);
    return;
  }
  state_->tasks->post([services = state_->services, spec, payload = std::move(payload),
                       reply = std::move(reply)]() mutable { decode_and_run(*services, *spec, payload, reply); });
}

}  // namespace quillon::core
