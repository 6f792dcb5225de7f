/*
 * Checks that the dispatcher routes check_launcher_update and install_launcher_update to the
 * self-update, taking backendUrl from each command's JSON arguments. RecordingApp stands in for
 * the window and records every emitted event. HeldTasks keeps the dispatcher's work queued until
 * run_all, so the reply callback is checked only after that call. Each case expects exactly one
 * failing reply whose text parses as a JSON string, and no event.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "fakes/held_tasks.h"

namespace quillon::updater::command_test {
namespace {

using quillon::testing::HeldTasks;

// The window operations do nothing. emit joins the event name and payload, so any emission shows
// up in events.
class RecordingApp final : public core::AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload) override { events.push_back(event + payload); }
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}
  std::vector<std::string> events;
};

// Both commands reach the self-update through the dispatcher with their `backendUrl` argument; the refusals
// below happen before any request is made.
TEST(UpdateCommands, DispatcherRunsTheSelfUpdateBodies) {
  // The install case has a trailing slash yet gives the same endpoint text as the check case, so
  // both commands trim the base URL alike. " localhost " trims to a URL with no scheme, which
  // fails to parse.
  struct Case {
    const char* command;
    const char* args;
    const char* text;
  } cases[] = {
      {"check_launcher_update", R"({"backendUrl":"http://127.0.0.1:9"})",
       "No se pudo configurar la actualizacion: la direccion de actualizaciones no usa https. (the endpoint "
       "`http://127.0.0.1:9/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}` does not use https)"},
      {"install_launcher_update", R"({"backendUrl":"http://127.0.0.1:9/"})",
       "No se pudo configurar la actualizacion: la direccion de actualizaciones no usa https. (the endpoint "
       "`http://127.0.0.1:9/v1/launcher-updates/{{target}}/{{arch}}/{{current_version}}` does not use https)"},
      {"check_launcher_update", R"({"backendUrl":" localhost "})",
       "Direccion de actualizaciones invalida: relative URL without a base"},
  };
  for (const Case& c : cases) {
    // A fresh app, task queue and dispatcher in each case keep events and callbacks from carrying
    // over between cases.
    auto app = std::make_shared<RecordingApp>();
    auto tasks = std::make_shared<HeldTasks>();
    core::DispatcherOptions options;
    options.tasks = tasks;
    core::Dispatcher dispatcher(app, options);
    int calls = 0;
    bool ok = true;
    std::string json;
    // Here invoke_handler only queues the work. The callback runs during run_all below.
    dispatcher.invoke_handler(c.command, c.args, [&](bool success, std::string text) {
      ++calls;
      ok = success;
      json = std::move(text);
    });
    tasks->run_all();
    ASSERT_EQ(calls, 1) << c.command;
    EXPECT_FALSE(ok) << c.command;
    // The reply text is JSON-encoded, so it parses to a string that must equal the plain message.
    EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), c.text) << c.command;
    // A refusal before any request emits no progress event.
    EXPECT_TRUE(app->events.empty()) << c.command;
  }
}

}  // namespace
}  // namespace quillon::updater::command_test
