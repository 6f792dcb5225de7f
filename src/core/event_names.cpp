/*
 * Wraps a window handle so that `emit` forwards only events whose name passes
 * `is_valid_event_name`; the four window calls go straight through.
 */
#include "core/event_names.h"

namespace quillon::core {

namespace {

class CheckedAppHandle final : public AppHandle {
 public:
  explicit CheckedAppHandle(std::shared_ptr<AppHandle> window) : window_(std::move(window)) {}

  void emit(const std::string& event, const std::string& payload_json) override {
    // An event with a bad name is dropped without any sign to the caller.
    if (is_valid_event_name(event)) window_->emit(event, payload_json);
  }
  void hide_window() override { window_->hide_window(); }
  void show_window() override { window_->show_window(); }
  void unminimize_window() override { window_->unminimize_window(); }
  void focus_window() override { window_->focus_window(); }

 private:
  std::shared_ptr<AppHandle> window_;
};

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Any byte outside these ASCII ranges, including every byte of a non-ASCII character, fails
    // the check.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::shared_ptr<AppHandle> checked_app_handle(std::shared_ptr<AppHandle> window) {
  // A null window stays null rather than being wrapped, so callers that test the handle still see
  // that there is no window.
  if (!window) return nullptr;
  return std::make_shared<CheckedAppHandle>(std::move(window));
}

}  // namespace quillon::core
