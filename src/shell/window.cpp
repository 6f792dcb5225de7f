#include "shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/arguments.h"
#include "core/system_commands.h"
#include "platform/opener.h"
#include "resources/embedded.h"
#include "resources/origins.h"
#include "resources/serve.h"
#include "shell/page_scripts.h"

namespace quillon::shell {

struct ShellState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  const resources::AppContext* context = nullptr;
  CommandHandler commands;
  ShellOptions options;
  bool page_reached = false;
};

namespace {

std::mutex probe_mutex;
std::string probe_path;

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page-side bridge object with the start-up configuration the page reads from it.
std::string page_script(const resources::AppConfiguration& config) {
  std::string script = kPageScript;
  if (!config.backend_url.empty()) {
    script.replace(script.find(kPageConfigSlot), kPageConfigSlot.size(),
                   "backendUrl: " + json_text(config.backend_url) + ",");
  }
  return script;
}

// The page's surface, text and highlight greys for the lists GTK opens for the page's selects.
constexpr const char* kNativeControlsCss = R"CSS(
treeview.view { background-color: #0f0f0f; color: #f2f2f2; }
treeview.view:hover, treeview.view:selected, treeview.view:selected:focus {
  background-color: #2f2f2f;
  color: #ffffff;
}
)CSS";

long long now_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

const long long process_start_ms = now_ms(CLOCK_MONOTONIC);

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const std::string prefix = std::string(resources::origins::kAppOrigin) + "/";
  return std::string_view(uri).substr(0, prefix.size()) == prefix;
}

// ---- the custom scheme --------------------------------------------------------------------------------

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  const resources::AppContext& context = *state->context;
  resources::ServeOptions options;
  options.origin = resources::origins::kAppOrigin;
  options.policy = &context.config.security.csp;
  options.unmodified_directives = context.config.security.dangerous_disable_asset_csp_modification;
  resources::ServeResult result =
      resources::serve_interface_request(*context.resources, webkit_uri_scheme_request_get_uri(request), options);
  if (!result.response) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, result.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  resources::InterfaceResponse& response = *result.response;
  // The stream owns the decompressed file and frees it once the web view has read it: no copy, no cache.
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- shell operations the page may ask for --------------------------------------------------------------

void start_window_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
}

// Carries out a granted operation; answers (ok, reply JSON or failure text).
std::pair<bool, std::string> shell_operation(ShellState& state, const std::string& operation,
                                             const nlohmann::json& args) {
  GtkWindow* window = state.window;
  if (operation == "app:version") return {true, json_text(state.context->config.version)};
  if (operation == "window:is_maximized") return {true, gtk_window_is_maximized(window) ? "true" : "false"};
  if (operation == "window:minimize") {
    gtk_window_iconify(window);
  } else if (operation == "window:toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
  } else if (operation == "window:close") {
    gtk_window_close(window);
  } else if (operation == "window:start_dragging") {
    start_window_drag(window);
  } else if (operation == "opener:open_url") {
    // Web links take the open_external_url command's rules and opener; mail and telephone links were
    // checked bare by check_page_operation and go to the same opener.
    const nlohmann::json value = args.is_object() ? args.value("url", nlohmann::json()) : nlohmann::json();
    const std::string url = value.is_string() ? value.get<std::string>() : std::string();
    if (url.rfind("mailto:", 0) == 0 || url.rfind("tel:", 0) == 0) {
      if (!resources::is_plain_page_link(url)) return {false, "not allowed: " + operation};
      if (auto failure = platform::open_with_system_handler(url)) return {false, *failure};
    } else {
      const core::BodyResult opened = core::open_external_url(url, platform::open_with_system_handler);
      if (!opened.ok) return {false, opened.text};
    }
  } else {
    return {false, "not supported: " + operation};
  }
  return {true, "null"};
}

// One page request waiting for its answer: the reply and the script context its value is made in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Answers as text: "1" and the reply's JSON, or "0" and the failure text. Main thread only.
// The script that hands one event to the relay in the shell's script world.
std::string event_script(const std::string& event, const std::string& payload_json) {
  return "window.__quillonDeliver(" + json_text(event) + "," + json_text(payload_json) + ");";
}

// Main thread only.
void deliver_event(ShellState& state, const std::string& script) {
  if (state.view == nullptr) return;
  webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

// Runs an async function body in the page and writes "<label> <its result as text>" to the probe file.
void probe_script_result(ShellState* state, const char* label, const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      state->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        const std::string label = static_cast<const char*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value == nullptr) {
          probe(label + " failed: " + (error != nullptr ? error->message : "?"));
          if (error != nullptr) g_error_free(error);
          return;
        }
        char* text = jsc_value_to_string(value);
        probe(label + " " + (text != nullptr ? text : ""));
        g_free(text);
        g_object_unref(value);
      },
      const_cast<char*>(label));
}

// Listens in the page for "probe-event", then emits it the way the core does; the record the listener
// received is written to the probe file, and so is what the web view offers the page that the launcher's
// settings decide: Web Audio (the chat tone) and WebGL (the skin preview).
void probe_event_path(ShellState* state) {
  probe_script_result(state, "event", R"JS(
    return await new Promise((resolve) => {
      const stop = window.__QUILLON_SHELL__.listen('probe-event', (event) => { stop(); resolve(JSON.stringify(event)); });
      setTimeout(() => resolve('timeout'), 10000);
    });)JS");
  probe_script_result(state, "features", R"JS(
    const canvas = document.createElement('canvas');
    const webgl = Boolean(canvas.getContext('webgl2') || canvas.getContext('webgl'));
    return JSON.stringify({ audio: typeof AudioContext, webgl });)JS");
  const std::string script = event_script("probe-event", R"({"z":1,"a":{"y":"línea\n\"dos\"","b":[3,2]}})");
  post_to_main([state, script] { deliver_event(*state, script); });
}

// The page sends the probe's command through its bridge, as a button of the page would; the reply is written
// as "command <reply JSON>", a failure as "command failed: <text>".
void probe_command_path(ShellState* state) {
  const std::string& line = state->options.probe_command;
  const auto space = line.find(' ');
  const std::string name = line.substr(0, space);
  const nlohmann::json args = space == std::string::npos
                                  ? nlohmann::json::object()
                                  : nlohmann::json::parse(line.substr(space + 1), nullptr, false);
  probe_script_result(state, "command",
                      "return JSON.stringify(await window.__QUILLON_SHELL__.invoke(" + json_text(name) + ", " +
                          args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "));");
}

// Installs the page-side recorder of the layout probe: status lines are recorded at each change (a mutation
// observer sees every one), buttons and selects are read when asked.
constexpr const char* kLayoutRecorder = R"JS((() => {
  if (window.__quillonProbeLayout) return;
  const seen = [];
  const last = new Map();
  const scopeOf = (element) => {
    const owner = element.closest('[data-instance]');
    return owner ? `${owner.getAttribute('data-instance')}/${owner.getAttribute('data-edition') || '-'}` : '-';
  };
  const textOf = (element) => (element.getAttribute('aria-label') || element.textContent || '').replace(/\s+/g, ' ').trim();
  const record = () => {
    document.querySelectorAll('[role="status"]').forEach((element, index) => {
      const scope = scopeOf(element);
      const text = textOf(element);
      const key = `${scope}#${index}`;
      if (last.get(key) === text) return;
      last.set(key, text);
      seen.push(['status', scope, text].join('\t'));
    });
  };
  new MutationObserver(record).observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
  record();
  // A select or a text field is named by its accessible name or its label, not by the text of its options.
  const nameOf = (control) => control.tagName === 'SELECT' || control.tagName === 'INPUT'
    ? (control.getAttribute('aria-label') || control.labels?.[0]?.textContent || '').replace(/\s+/g, ' ').trim()
    : textOf(control);
  window.__quillonProbeLayout = () => {
    const lines = [...seen];
    for (const control of document.querySelectorAll('button, select, input[type="text"]')) {
      const box = control.getBoundingClientRect();
      const x = Math.round(box.left + box.width / 2);
      const y = Math.round(box.top + box.height / 2);
      if (box.width === 0 || box.height === 0 || x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) continue;
      const top = document.elementFromPoint(x, y);
      if (!top || !control.contains(top)) continue;
      const kind = control.tagName === 'SELECT' ? 'select' : control.tagName === 'INPUT' ? 'field' : 'button';
      lines.push([kind, x, y, control.disabled ? 'disabled' : 'enabled', scopeOf(control), nameOf(control)].join('\t'));
    }
    return lines.join('\n');
  };
})();)JS";

// Writes the layout the page reports to the layout probe file, replacing it whole.
void write_layout(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) return;
  }
  std::rename(partial.c_str(), path.c_str());
}

// Starts the layout probe: the recorder now, then a read of the layout every 250 ms (one at a time).
void start_layout_probe(ShellState* state) {
  webkit_web_view_evaluate_javascript(state->view, kLayoutRecorder, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  static bool reading = false;
  g_timeout_add(250, [](gpointer data) -> gboolean {
    auto* state = static_cast<ShellState*>(data);
    if (reading || state->view == nullptr) return G_SOURCE_CONTINUE;
    reading = true;
    webkit_web_view_call_async_javascript_function(
        state->view, "return window.__quillonProbeLayout ? window.__quillonProbeLayout() : '';", -1, nullptr, nullptr,
        nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          reading = false;
          auto* state = static_cast<ShellState*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value == nullptr) return;
          char* text = jsc_value_to_string(value);
          write_layout(state->options.probe_layout_file, text != nullptr ? text : "");
          g_free(text);
          g_object_unref(value);
        },
        state);
    return G_SOURCE_CONTINUE;
  }, state);
}

void finish_reply(PendingReply pending, bool ok, const std::string& text) {
  const std::string framed = (ok ? "1" : "0") + text;
  JSCValue* value = jsc_value_new_string(pending.js, framed.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  g_object_unref(pending.js);
  webkit_script_message_reply_unref(pending.reply);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  webkit_script_message_reply_ref(reply);
  const PendingReply pending{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};

  nlohmann::json request = nullptr;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    const std::string_view request_text = text != nullptr ? text : "";
    // The arguments sit one level inside the request. Deeper text is never parsed, copied or written out
    // here (each of those recurses on the main thread).
    if (core::nests_deeper_than(request_text, core::kArgumentNestingLimit + 1)) {
      g_free(text);
      finish_reply(pending, false,
                   "the argument text nests deeper than " + std::to_string(core::kArgumentNestingLimit) + " levels");
      return TRUE;
    }
    request = nlohmann::json::parse(request_text, nullptr, false);
    g_free(text);
  }
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    finish_reply(pending, false, "malformed request");
    return TRUE;
  }
  const std::string name = request["cmd"].get<std::string>();
  const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();

  if (!state->page_reached) {
    state->page_reached = true;
    probe("ready main_ms=" + std::to_string(now_ms(CLOCK_MONOTONIC) - process_start_ms) +
          " realtime_ms=" + std::to_string(now_ms(CLOCK_REALTIME)));
    if (state->options.hide_when_ready) gtk_widget_hide(GTK_WIDGET(state->window));
    if (state->options.probe_event) probe_event_path(state);
    if (!state->options.probe_command.empty()) probe_command_path(state);
    if (!state->options.probe_layout_file.empty()) start_layout_probe(state);
  }
  probe("request " + name);

  resources::PageRequest check;
  check.operation = name;
  check.window_label = state->context->config.windows.front().label;
  check.local_origin = is_own_page(state->view);
  const std::string url = args.is_object() && args.contains("url") && args["url"].is_string()
                              ? args["url"].get<std::string>()
                              : std::string();
  check.url = url;
  switch (resources::check_page_operation(state->context->permissions, check)) {
    case resources::PageAccess::Refused:
      finish_reply(pending, false, "not allowed: " + name);
      return TRUE;
    case resources::PageAccess::Allowed: {
      const auto [ok, text] = shell_operation(*state, name, args);
      finish_reply(pending, ok, text);
      return TRUE;
    }
    case resources::PageAccess::Command:
      break;
  }
  const std::string args_text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  state->commands(name, args_text, [pending](bool ok, std::string text) {
    post_to_main([pending, ok, text = std::move(text)] {
      std::string body = text;
      if (!ok) {
        // Failures travel as a JSON string; the page receives the plain text.
        const nlohmann::json failure = nlohmann::json::parse(text, nullptr, false);
        if (failure.is_string()) body = failure.get<std::string>();
      }
      finish_reply(pending, ok, body);
    });
  });
  return TRUE;
}

// ---- navigation: the view stays on the application's own origin ------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string prefix = std::string(resources::origins::kAppOrigin) + "/";
  if (uri != nullptr && std::string_view(uri).substr(0, prefix.size()) == prefix) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_terminate(gpointer data) {
  auto* state = static_cast<ShellState*>(data);
  if (state->window != nullptr) gtk_window_close(state->window);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void probe(const std::string& line) {
  std::lock_guard lock(probe_mutex);
  if (probe_path.empty()) return;  // the common case: no probe, nothing written
  std::ofstream(probe_path, std::ios::app) << line << "\n";
}

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkAppHandle::GtkAppHandle() : state_(std::make_shared<ShellState>()) {}
GtkAppHandle::~GtkAppHandle() = default;

void GtkAppHandle::emit(const std::string& event, const std::string& payload_json) {
  post_to_main([state = state_, script = event_script(event, payload_json)] { deliver_event(*state, script); });
}

void GtkAppHandle::hide_window() {
  post_to_main([state = state_] {
    if (state->window != nullptr) gtk_widget_hide(GTK_WIDGET(state->window));
  });
}

void GtkAppHandle::show_window() {
  post_to_main([state = state_] {
    if (state->window != nullptr) gtk_widget_show(GTK_WIDGET(state->window));
  });
}

void GtkAppHandle::unminimize_window() {
  post_to_main([state = state_] {
    if (state->window != nullptr) gtk_window_deiconify(state->window);
  });
}

void GtkAppHandle::focus_window() {
  post_to_main([state = state_] {
    if (state->window != nullptr) gtk_window_present_with_time(state->window, GDK_CURRENT_TIME);
  });
}

void run_window(const resources::AppContext& context, const std::shared_ptr<GtkAppHandle>& app,
                CommandHandler commands, const ShellOptions& options) {
  {
    std::lock_guard lock(probe_mutex);
    probe_path = options.probe_file;
  }
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  if (context.config.windows.empty()) return;
  const resources::WindowSettings& settings = context.config.windows.front();

  ShellState* state = app->state().get();
  state->context = &context;
  state->commands = std::move(commands);
  state->options = options;

  // The page's storage and caches live in the launcher's own folders.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/quillon-launcher/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/quillon-launcher/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // One local page that never navigates: the smallest memory caches are enough, and nothing is prefetched.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(resources::origins::kAppScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), serve_scheme_request, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
      nullptr, nullptr);
  const std::string page_source = page_script(state->context->config);
  WebKitUserScript* page = webkit_user_script_new(page_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, relay);
  webkit_user_content_manager_add_script(content, page);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page);

  // The window "main": frameless, transparent, 1280 x 720 wherever the system puts it, at least 980 x 620.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, settings.title.c_str());
  gtk_window_set_default_size(state->window, settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(state->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(state->window, settings.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(state->window, settings.resizable ? TRUE : FALSE);
  gtk_window_set_deletable(state->window, settings.closable ? TRUE : FALSE);
  gtk_window_set_accept_focus(state->window, TRUE);
  // The page is dark. What the web view draws with GTK itself, such as the open list of a select, takes
  // GTK's dark variant, so it does not open white over the page, and keeps the page's grey palette.
  g_object_set(gtk_widget_get_settings(window), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkCssProvider* native_css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(native_css, kNativeControlsCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(native_css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(native_css);
  gtk_window_set_focus_on_map(state->window, settings.focus ? TRUE : FALSE);
  if (settings.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  const auto& icon = context.default_icon_rgba;
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr,
                                                 nullptr);
    gtk_window_set_icon(state->window, pixbuf);
    g_object_unref(pixbuf);
  }

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                            nullptr));
  g_object_unref(content);
  state->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* web_settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(web_settings, options.page_console ? TRUE : FALSE);
  // The page is drawn in software: no GL context (and no shader compiler) in the launcher or the web process
  // until a page asks for one. WebGL keeps working, so the skin preview still draws.
  webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // No back and forward cache (the page never leaves), no audio or video elements, streams or encrypted
  // media (the interface has none). Web Audio stays: the chat's notice tone is drawn with it, and its sound
  // output starts only when the first tone plays.
  webkit_settings_set_enable_page_cache(web_settings, FALSE);
  webkit_settings_set_enable_media(web_settings, FALSE);
  webkit_settings_set_enable_webaudio(web_settings, TRUE);
  webkit_settings_set_enable_media_stream(web_settings, FALSE);
  webkit_settings_set_enable_mediasource(web_settings, FALSE);
  webkit_settings_set_enable_encrypted_media(web_settings, FALSE);
  if (settings.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(state->view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<ShellState*>(data);
                     s->window = nullptr;
                     s->view = nullptr;
                     gtk_main_quit();
                   }),
                   state);
  const guint term = g_unix_signal_add(SIGTERM, on_terminate, state);
  const guint interrupt = g_unix_signal_add(SIGINT, on_terminate, state);

  const std::string address = std::string(resources::origins::kAppOrigin) + "/" + settings.url;
  webkit_web_view_load_uri(state->view, address.c_str());
  if (settings.visible) gtk_widget_show_all(window);

  if (options.setup_hook) options.setup_hook();
  gtk_main();

  g_source_remove(term);
  g_source_remove(interrupt);
  g_object_unref(web);
}

}  // namespace quillon::shell
