/*
 * Tests the event-name check and the wrapper that applies it. RecordingWindow logs every AppHandle
 * call as one string, so a single vector shows which calls reached the inner handle and in what
 * order.
 */
#include "core/event_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillon::core {
namespace {

// Event and payload are joined by one space, so an expected emit is one literal.
class RecordingWindow final : public AppHandle {
 public:
  void emit(const std::string& event, const std::string& payload) override { calls.push_back(event + " " + payload); }
  void hide_window() override { calls.push_back("hide"); }
  void show_window() override { calls.push_back("show"); }
  void unminimize_window() override { calls.push_back("unminimize"); }
  void focus_window() override { calls.push_back("focus"); }
  std::vector<std::string> calls;
};

TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
  for (std::string_view name : {kEventLauncherUpdateProgress, kEventModpackProgress, kEventPackwizProgress,
                                kEventMinecraftExited, std::string_view("a/b:c_d-9")}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // An empty name, a space, a dot, a non-ASCII letter, a control character and two other marks all
  // fail.
  for (const char* name : {"", "modpack progress", "modpack.progress", "evento-ñ", "x\n", "a*b", "a?b"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
}

TEST(EventNames, TheCheckedWindowDropsInvalidNamesAndPassesEverythingElse) {
  auto window = std::make_shared<RecordingWindow>();
  auto checked = checked_app_handle(window);
  checked->emit("minecraft-exited", R"({"code":0})");
  // The space makes this name invalid, so it is missing from the expected calls, while the window
  // calls still pass through.
  checked->emit("minecraft exited", "{}");
  checked->hide_window();
  checked->show_window();
  checked->unminimize_window();
  checked->focus_window();
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{R"(minecraft-exited {"code":0})", "hide", "show", "unminimize", "focus"}));
  // A null inner handle gives a null wrapper.
  EXPECT_EQ(checked_app_handle(nullptr), nullptr);
}

}  // namespace
}  // namespace quillon::core
