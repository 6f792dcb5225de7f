#pragma once

#include <functional>
#include <string>

namespace quillon::core {

// What the command bodies may ask of the window. The dispatcher and every body see the window only through
// this interface, so they run headless: tests use a recording fake, the browser-test host an HTTP one, the
// launcher the GTK one. Every member may be called from any thread; implementations marshal to their UI
// thread themselves.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends one of the core's events to every page; `payload_json` is a JSON value as text.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  virtual void hide_window() = 0;
  virtual void show_window() = 0;
  virtual void unminimize_window() = 0;
  virtual void focus_window() = 0;
};

// The answer to one command: called exactly once, from any thread. On success `json_text` is the reply value
// as compact JSON; on failure it is the failure text as a JSON string.
using Reply = std::function<void(bool ok, std::string json_text)>;

}  // namespace quillon::core
