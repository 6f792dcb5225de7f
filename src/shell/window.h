#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "resources/app_config.h"

// The window shell: one GTK window with a WebKit web view showing the embedded interface from the
// application's own origin, the page's bridge to the commands and events, and the window operations the
// page may ask for. GTK is used from the main thread only; everything posted from other threads is
// marshalled onto the main loop.
namespace quillon::shell {

// Receives every command the page sends: name, argument value as JSON text, and the reply to call once.
using CommandHandler = std::function<void(std::string_view name, std::string_view args_json, core::Reply reply)>;

// Runs `fn` on the GTK main loop, from any thread.
void post_to_main(std::function<void()> fn);

struct ShellState;

// The window as the command bodies see it. Safe to call from any thread; before the window exists and after
// it is gone the requests do nothing.
class GtkAppHandle final : public core::AppHandle {
 public:
  GtkAppHandle();
  ~GtkAppHandle() override;

  void emit(const std::string& event, const std::string& payload_json) override;
  void hide_window() override;
  void show_window() override;
  void unminimize_window() override;
  void focus_window() override;

  std::shared_ptr<ShellState> state() const { return state_; }

 private:
  std::shared_ptr<ShellState> state_;
};

struct ShellOptions {
  // Runs once on the main loop after the window and its web view exist.
  std::function<void()> setup_hook;
  // Diagnostics for tests and measurements: when set, the shell appends "ready ..." to this file when the
  // page first reaches the shell, "request <name>" for every request of the page, and "handover" after each
  // second start brought the window back.
  std::string probe_file;
  // Hides the window once the page is ready (tests of the second start use it).
  bool hide_when_ready = false;
  // Once the page is ready, sends it a "probe-event" through the same path as the core's events and writes
  // "event <the record the page's listener received>" to the probe file.
  bool probe_event = false;
  // "<command> <arguments as JSON>": once the page is ready, the page sends this command through its bridge
  // and "command <reply>" (or "command failed: <text>") is written to the probe file.
  std::string probe_command;
  // Copies the page's console to standard output.
  bool page_console = false;
  // When set, once the page is ready the shell rewrites this file (whole, by rename) about four times a
  // second with what a test needs to act on the page as a player would: every change of each status line
  // since the page was ready ("status\t<scope>\t<text>", in order), then the buttons and selects a click can
  // reach now ("button\t<x>\t<y>\t<enabled|disabled>\t<scope>\t<label>", the centre in window coordinates;
  // "select\t..." the same, labelled by the select's accessible name or label). The scope is
  // "<instance>/<edition>" of the nearest element that names an instance, else "-".
  std::string probe_layout_file;
};

// Opens the window "main" from the configuration and runs the main loop until the window closes. Throws
// std::runtime_error when the window system cannot be initialised.
void run_window(const resources::AppContext& context, const std::shared_ptr<GtkAppHandle>& app,
                CommandHandler commands, const ShellOptions& options);

// Appends a line to the probe file of this process, if any (see ShellOptions::probe_file).
void probe(const std::string& line);

}  // namespace quillon::shell
