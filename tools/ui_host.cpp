// Browser-test host: serves the embedded interface exactly as the window shell does and carries the page's
// requests to the real dispatcher over loopback HTTP. Commands arrive by POST, the core's events leave as
// server-sent events, and the window operations the page asks for are recorded instead of carried out.
//
//   quillon-ui-host [--port N] [--dev-policy] [--test-routes]
// Prints "listening http://127.0.0.1:PORT/?quillon-http-bridge=TOKEN" once it accepts connections; TOKEN
// is random for each run. Routes:
//   GET  /__bridge/events?token=T    server-sent events, one "data:" line {"event","payload"} per event
//   POST /__bridge/invoke/<command>  JSON arguments -> 200 reply JSON, or 500 with the failure text
//   POST /__bridge/shell/<operation> the shell's page operations, checked like the window's (403 when refused)
//   POST /__test/emit/<event>        emits the body (a JSON value) as a core event      (--test-routes only)
//   GET  /__test/log                 {"window":[operations...],"opened":[urls...]}    (--test-routes only)
//   GET  anything else               the embedded interface
// The host carries out commands of the real dispatcher (files, settings, links), so no other page may reach
// it: every request must name this host's own address in Host (and in Origin when one is sent), and
// every bridge and test request must carry the token (header X-Quillon-Token, or "token" in the query of
// the event stream, which cannot send headers); POST bodies are application/json only, which a page of
// another site cannot send without a preflight that this host never answers.
#include <httplib.h>

#include <sys/random.h>

#include <atomic>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "core/process_services.h"
#include "core/system_commands.h"
#include "resources/app_config.h"
#include "resources/embedded.h"
#include "resources/serve.h"
#include "runtime/shutdown.h"

namespace {

using nlohmann::json;
using namespace quillon;

struct Subscriber {
  std::deque<std::string> queue;
};

class HttpAppHandle final : public core::AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload_json) override {
    std::string line = "{\"event\":" + json(event).dump() + ",\"payload\":" + payload_json + "}";
    // One event is one "data:" line; line breaks can only be white space between JSON tokens.
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::lock_guard lock(mutex);
    for (auto& subscriber : subscribers) subscriber->queue.push_back(line);
    wake.notify_all();
  }
  void hide_window() override { record("hide"); }
  void show_window() override { record("show"); }
  void unminimize_window() override { record("unminimize"); }
  void focus_window() override { record("focus"); }

  void record(const std::string& operation) {
    std::lock_guard lock(mutex);
    window_log.push_back(operation);
  }

  std::mutex mutex;
  std::condition_variable wake;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::vector<std::string> window_log;
  std::vector<std::string> opened;
  std::atomic<bool> stopping{false};
};

// SIGTERM and SIGINT are taken by a thread of their own (blocked everywhere else): it ends the event streams
// (within half a second), stops the commands in flight at their next wait, then the server.
void block_end_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::thread watch_end_signals(HttpAppHandle& app, httplib::Server& server) {
  return std::thread([&app, &server] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    {
      std::lock_guard lock(app.mutex);
      app.stopping = true;
      app.wake.notify_all();
    }
    runtime::background_work().request_stop();
    server.stop();
  });
}

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) {
      std::fprintf(stderr, "quillon-ui-host: no random bytes\n");
      std::exit(1);
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Compares without leaking the position of the first difference through timing.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why, "text/plain; charset=utf-8");
}

}  // namespace

int main(int argc, char** argv) {
  block_end_signals();  // before any thread starts, so that every thread inherits the mask
  int port = 0;
  bool dev_policy = false;
  bool test_routes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--dev-policy") == 0) dev_policy = true;
    else if (std::strcmp(argv[i], "--test-routes") == 0) test_routes = true;
  }

  const resources::EmbeddedResources& embedded = resources::interface_resources();
  const resources::AppContext context = resources::build_app_context(embedded);
  const resources::ContentSecurityPolicy policy =
      dev_policy ? context.config.security.dev_csp : context.config.security.csp;
  core::connect_process_services();
  auto app = std::make_shared<HttpAppHandle>();
  core::Dispatcher dispatcher(app);

  httplib::Server server;
  // No SO_REUSEPORT: a second host must not share the port silently.
  server.set_socket_options([](socket_t s) {
    int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  const std::string token = random_token();
  std::string own_host;  // "127.0.0.1:PORT", known once bound
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Host") != own_host) {
      refuse(res, 403, "foreign Host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + own_host) {
      refuse(res, 403, "foreign Origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool bridge = req.path.rfind("/__bridge/", 0) == 0;
    const bool test = req.path.rfind("/__test/", 0) == 0;
    if (test && !test_routes) {
      refuse(res, 404, "not found");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (bridge || test) {
      const std::string given =
          req.has_header("X-Quillon-Token") ? req.get_header_value("X-Quillon-Token") : req.get_param_value("token");
      if (!same_secret(given, token)) {
        refuse(res, 403, "missing or wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST") {
      const std::string type = req.get_header_value("Content-Type");
      if (type != "application/json" && type.rfind("application/json;", 0) != 0) {
        refuse(res, 415, "only application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method != "GET" && req.method != "POST") {
      refuse(res, 405, "method not allowed");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/__bridge/events", [app](const httplib::Request&, httplib::Response& res) {
    auto subscriber = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(app->mutex);
      app->subscribers.push_back(subscriber);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [app, subscriber, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            first = false;
            const std::string hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::unique_lock lock(app->mutex);
          app->wake.wait_for(lock, std::chrono::milliseconds(500),
                             [&] { return app->stopping || !subscriber->queue.empty(); });
          if (app->stopping) return false;
          while (!subscriber->queue.empty()) {
            const std::string frame = "data: " + subscriber->queue.front() + "\n\n";
            subscriber->queue.pop_front();
            if (!sink.write(frame.data(), frame.size())) return false;
          }
          return sink.is_writable();
        },
        [app, subscriber](bool) {
          std::lock_guard lock(app->mutex);
          app->subscribers.remove(subscriber);
        });
  });

  server.Post(R"(/__bridge/invoke/([^/]+))", [&dispatcher](const httplib::Request& req, httplib::Response& res) {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = answer->get_future();
    dispatcher.invoke_handler(req.matches[1].str(), req.body.empty() ? "{}" : req.body,
                              [answer](bool ok, std::string text) { answer->set_value({ok, std::move(text)}); });
    // A command stopped by the end of the host answers at its next wait; one that does not is given up
    // after the end's budget, so that the server can finish.
    std::optional<std::chrono::steady_clock::time_point> ending_since;
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (!runtime::background_work().stop_requested()) continue;
      if (!ending_since) ending_since = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - *ending_since >= runtime::kShutdownBudget) {
        refuse(res, 503, "the host is ending");
        return;
      }
    }
    const auto [ok, text] = future.get();
    if (ok) {
      res.set_content(text, "application/json");
      return;
    }
    const json failure = json::parse(text, nullptr, false);
    res.status = 500;
    res.set_content(failure.is_string() ? failure.get<std::string>() : text, "text/plain; charset=utf-8");
  });

  server.Post(R"(/__bridge/shell/([^/]+))", [&context, app](const httplib::Request& req, httplib::Response& res) {
    const std::string operation = req.matches[1].str();
    const json args = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    const std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                                ? args["url"].get<std::string>()
                                : std::string();
    resources::PageRequest check{operation, "main", true, url};
    if (resources::check_page_operation(context.permissions, check) != resources::PageAccess::Allowed) {
      res.status = 403;
      res.set_content("not allowed: " + operation, "text/plain; charset=utf-8");
      return;
    }
    std::string reply = "null";
    if (operation == "app:version") {
      reply = json(context.config.version).dump();
    } else if (operation == "window:is_maximized") {
      reply = "false";
    } else if (operation == "opener:open_url") {
      // As the window does: web links through the open_external_url command's rules, recorded instead of
      // opened.
      auto record = [&](const std::string& target) -> std::optional<std::string> {
        std::lock_guard lock(app->mutex);
        app->opened.push_back(target);
        return std::nullopt;
      };
      if (url.rfind("mailto:", 0) == 0 || url.rfind("tel:", 0) == 0) {
        record(url);
      } else if (const core::BodyResult opened = core::open_external_url(url, record); !opened.ok) {
        refuse(res, 500, opened.text);
        return;
      }
    } else {
      app->record(operation);
    }
    res.set_content(reply, "application/json");
  });

  server.Post(R"(/__test/emit/([^/]+))", [app](const httplib::Request& req, httplib::Response& res) {
    const json payload = json::parse(req.body, nullptr, false);
    if (payload.is_discarded()) {
      res.status = 400;
      return;
    }
    app->emit(req.matches[1].str(), req.body);  // as written: the payload's key order is the core's
    res.set_content("null", "application/json");
  });

  server.Get("/__test/log", [app](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(app->mutex);
    res.set_content(json{{"window", app->window_log}, {"opened", app->opened}}.dump(), "application/json");
  });

  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    resources::ServeOptions options;
    options.policy = &policy;
    options.unmodified_directives = context.config.security.dangerous_disable_asset_csp_modification;
    const resources::ServeResult result = resources::serve_interface_request(embedded, req.target, options);
    if (!result.response) {
      res.status = 404;
      res.set_content(result.error, "text/plain; charset=utf-8");
      return;
    }
    if (result.response->content_security_policy) {
      res.set_header("Content-Security-Policy", *result.response->content_security_policy);
    }
    res.set_content(result.response->body, result.response->content_type);
  });

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::fprintf(stderr, "quillon-ui-host: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::thread end_signals = watch_end_signals(*app, server);
  own_host = "127.0.0.1:" + std::to_string(bound);
  std::printf("listening http://127.0.0.1:%d/?quillon-http-bridge=%s\n", bound, token.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  bool signalled = false;
  {
    std::lock_guard lock(app->mutex);
    signalled = app->stopping;
  }
  if (!signalled) pthread_kill(end_signals.native_handle(), SIGTERM);  // the server ended on its own
  end_signals.join();
  return runtime::finish_program(0);
}
