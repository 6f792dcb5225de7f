// quillon-invoke: runs one command through the launcher's dispatcher, headless.
//
//   quillon-invoke <command> [<arguments as a JSON object>]
//
// Prints the reply as compact JSON on standard output and exits 0, or prints the failure text and exits 1,
// whatever the command left running (a launched game's watcher and heartbeat are stopped, the game runs on).
// Every event the command emits is written to standard error as one line "event <name> <payload>", and
// every window request as "window <action>". The client home and the outside services are those of the
// launcher (QUILLON_CLIENT_HOME, QUILLON_ENDPOINT_*).
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/dispatcher.h"
#include "core/process_services.h"
#include "runtime/shutdown.h"

namespace {

class StderrAppHandle final : public quillon::core::AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload_json) override {
    line("event " + event + " " + payload_json);
  }
  void hide_window() override { line("window hide"); }
  void show_window() override { line("window show"); }
  void unminimize_window() override { line("window unminimize"); }
  void focus_window() override { line("window focus"); }

 private:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  std::mutex mutex_;
};

// The failure text carried by a failure reply (a JSON string); the reply itself when it is not one.
std::string failure_text(const std::string& json_text) {
  const auto value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_string()) return value.get<std::string>();
  return json_text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <command> [<arguments as a JSON object>]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const std::string args = argc == 3 ? argv[2] : "{}";

  // Process-wide set-up on the main thread, as in the launcher: the HTTP layer and the launcher session.
  quillon::core::connect_process_services();

  std::promise<std::pair<bool, std::string>> answered;
  auto reply_future = answered.get_future();
  auto once = std::make_shared<std::once_flag>();
  {
    quillon::core::Dispatcher dispatcher(std::make_shared<StderrAppHandle>());
    dispatcher.invoke_handler(name, args, [&answered, once](bool ok, std::string json_text) {
      std::call_once(*once, [&] { answered.set_value({ok, std::move(json_text)}); });
    });
    reply_future.wait();
  }
  const auto [ok, text] = reply_future.get();
  std::printf("%s\n", ok ? text.c_str() : failure_text(text).c_str());
  std::fflush(stdout);
  return quillon::runtime::finish_program(ok ? 0 : 1);
}
