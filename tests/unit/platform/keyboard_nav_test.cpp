/*
 * Drives keyboard navigation over a small screen drawn by hand-run ImGui passes: Tab and Shift+Tab
 * move the focus, Space presses, Enter ends an edit. Each pass runs navigate_every_item right
 * after NewFrame and then draws the items, which record the focus and the presses in the fixture's
 * strings. Tests first run pass(true) and a plain pass so that the login field has the focus
 * before a key goes down.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <string>
#include <vector>

#include "platform/keyboard_nav.hpp"
#include "unit/platform/imgui_frames.hpp"

namespace {

// A screen like the window's: a button of the outer window, then a
// flattened child with two fields, buttons, a check box and a disabled button.
class KeyboardNavigationTest : public ::testing::Test {
 protected:
  // The setting needs a current ImGui context; frames_ is a member, so it has created one before
  // this body runs.
  KeyboardNavigationTest() { platform::enable_keyboard_navigation(); }

  void pass(bool first = false) {
    // Presses are kept for one pass only, while focused_ keeps its last name if no item has the
    // focus.
    pressed_.clear();
    frames_.pass(
        [&] {
          item("Обмен", ImGui::Button("Обмен"));
          ImGui::BeginChild("content", {0.0f, 0.0f}, false, ImGuiWindowFlags_NavFlattened);
          if (first) ImGui::SetKeyboardFocusHere();
          ImGui::InputText("##Логин", login_, sizeof login_);
          item("Логин", false);
          // The deactivation shows for a single pass, so the result is latched for the test to
          // read after tap().
          entered_ = entered_ || (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGuiKey_Enter));
          ImGui::InputText("##Пароль", password_, sizeof password_);
          item("Пароль", false);
          item("Показать", ImGui::Button("Показать"));
          item("Запомнить", ImGui::Checkbox("Запомнить", &remember_));
          ImGui::BeginDisabled();
          item("Нельзя", ImGui::Button("Нельзя"));
          ImGui::EndDisabled();
          item("Войти", ImGui::Button("Войти"));
          ImGui::EndChild();
        },
        platform::navigate_every_item);
  }

  // A key pressed for one pass and let go in the next.
  void tap(int key, bool shift = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeysDown[key] = true;
    pass();
    io.KeysDown[key] = false;
    pass();
    io.KeyShift = false;
  }

  // Must follow its widget directly, because IsItemFocused() asks about the last item submitted. A
  // widget in the argument list is submitted before this body runs.
  void item(const char* name, bool pressed) {
    if (ImGui::IsItemFocused()) focused_ = name;
    if (pressed) pressed_ += name;
  }

  platform_test::ImGuiFrames frames_;
  char login_[32] = "seller";
  char password_[32] = "";
  bool remember_ = false;
  bool entered_ = false;
  std::string focused_;
  std::string pressed_;
};

TEST_F(KeyboardNavigationTest, TabReachesEveryEnabledItemInOrderAndWrapsAround) {
  pass(true);
  pass();
  ASSERT_EQ(focused_, "Логин");
  std::vector<std::string> order;
  for (int i = 0; i < 6; ++i) {
    tap(ImGuiKey_Tab);
    order.push_back(focused_);
  }
  // The disabled button is passed over, and after the last item the focus wraps to the outer
  // window's button.
  EXPECT_EQ(order, (std::vector<std::string>{"Пароль", "Показать", "Запомнить", "Войти", "Обмен",
                                             "Логин"}));
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Tab);
  tap(ImGuiKey_Tab, true);
  EXPECT_EQ(focused_, "Пароль") << "Shift+Tab goes back";
  EXPECT_EQ(pressed_, "");
  EXPECT_FALSE(remember_) << "reaching an item does not press it";
}

TEST_F(KeyboardNavigationTest, SpacePressesTheButtonOrCheckBoxWithTheFocus) {
  pass(true);
  pass();
  struct Row {
    int tabs;
    const char* focused;
  };
  // The tabs count from the previous row's item, so the rows depend on their order.
  for (const Row row : {Row{2, "Показать"}, Row{1, "Запомнить"}, Row{1, "Войти"}}) {
    SCOPED_TRACE(row.focused);
    for (int i = 0; i < row.tabs; ++i) tap(ImGuiKey_Tab);
    ASSERT_EQ(focused_, row.focused);
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[ImGuiKey_Space] = true;
    pass();
    // Copied before the next pass clears it. An item may react to the press or to the release;
    // joined, the two passes must give its name exactly once.
    const std::string on_press = pressed_;
    io.KeysDown[ImGuiKey_Space] = false;
    pass();
    EXPECT_EQ(on_press + pressed_, row.focused);
  }
  EXPECT_TRUE(remember_);
  // The spaces must not end up in the field that had the focus first.
  EXPECT_STREQ(login_, "seller");
}

TEST_F(KeyboardNavigationTest, EnterInAFieldEndsItsEditAndPressesNothing) {
  pass(true);
  pass();
  tap(ImGuiKey_Enter);
  EXPECT_TRUE(entered_);
  EXPECT_EQ(pressed_, "");
  EXPECT_EQ(GImGui->ActiveId, 0u) << "the field is no longer edited";
}

}  // namespace
