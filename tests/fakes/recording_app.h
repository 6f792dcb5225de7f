#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"

namespace quillon::testing {

// A window that records what the core asked of it, in order and from any thread: "emit <event> <payload>",
// "hide", "show", "unminimize", "focus".
class RecordingApp final : public core::AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload) override { add("emit " + event + " " + payload); }
  void hide_window() override { add("hide"); }
  void show_window() override { add("show"); }
  void unminimize_window() override { add("unminimize"); }
  void focus_window() override { add("focus"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace quillon::testing
