/*
 * Builds the application context on a dedicated pthread with a larger stack while the caller
 * blocks in join. Any failure to start that thread or to build the context goes through one
 * routine that prints a line and exits with the start-up failure code. The window and presence
 * helpers only forward to what they are given.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace quillon::app {

namespace {

// The caller and the worker share this job. It lives on the caller's stack, which stays valid
// because the caller joins the thread before returning.
struct ContextJob {
  const resources::EmbeddedResources* resources;
  std::optional<resources::AppContext> context;
  std::string error;
};

void* context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  // Every exception is caught here because one leaving a thread start routine ends the process.
  // Its text is kept for the caller's failure line instead.
  try {
    job->context = resources::build_app_context(*job->resources);
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // std::_Exit runs no destructors or atexit handlers and need not flush streams, so the line is
  // flushed explicitly first.
  std::_Exit(kStartupFailureExitCode);
}

}  // namespace

resources::AppContext build_context_on_thread(const resources::EmbeddedResources& resources) {
  ContextJob job{&resources, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) + " (os error " +
         std::to_string(error) + ")");
  }
  pthread_setname_np(thread, "gen-app-context");
  pthread_join(thread, nullptr);
  if (!job.context) fail("failed to create the application context: " + job.error);
  return std::move(*job.context);
}

void focus_existing_window(core::AppHandle& app, const std::vector<std::string>&, const std::string&) {
  // Each request is made even if the one before it fails; the shell ignores them when there is no window.
  app.unminimize_window();
  app.show_window();
  app.focus_window();
}

void setup_hook(const PresenceStarter& start_presence_update) {
  // An empty std::function is skipped rather than called, since calling it would throw
  // std::bad_function_call.
  if (start_presence_update) start_presence_update();
}

}  // namespace quillon::app
