#include "core/dispatcher.h"

#include <algorithm>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "core/worker_pool.h"

namespace quillon::core {

struct Dispatcher::State {
  std::shared_ptr<AppHandle> app;
  DispatcherOptions options;
};

namespace {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<AppHandle> app, DispatcherOptions options)
    : state_(std::make_shared<State>()) {
  state_->app = std::move(app);
  if (!options.tasks) {
    options.tasks = std::make_shared<WorkerPool>(std::max(4u, std::thread::hardware_concurrency()));
  }
  state_->options = std::move(options);
}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::is_command(std::string_view name) { return find_command(name) != nullptr; }

void Dispatcher::invoke_handler(std::string_view name, std::string_view /*args_json*/, Reply reply) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    reply(false, json_string(fmt::format("Command {} not found", name)));
    return;
  }
  reply(false, json_string(fmt::format("comando no disponible todavía: {}", spec->name)));
}

void Dispatcher::invoke_handler_bytes(std::string_view name, std::vector<std::uint8_t> /*bytes*/, Reply reply) {
  invoke_handler(name, {}, std::move(reply));
}

}  // namespace quillon::core
