#pragma once
// The App headless with pointer and key input for the settings tab and the
// setup wizard: clicks in the middle of a widget drawn last pass, typed text
// into the field that has the keyboard focus.

#include "app_fixture.hpp"

namespace desktop_test {

class ScreenTest : public AppTest {
 protected:
  // Tall enough for the longest form without scrolling.
  ScreenTest() { ImGui::GetIO().DisplaySize = {710.0f, 1400.0f}; }

  // The last widget drawn with `text` (a field's input comes after its label).
  const desktop::DrawnWidget* drawn_last(std::string_view text) const {
    const desktop::DrawnWidget* found = nullptr;
    for (const auto& widget : drawn_) {
      if (widget.text == text) found = &widget;
    }
    return found;
  }

  // A press and release in the middle of the last widget drawn with `text`.
  void click(std::string_view text) {
    const desktop::DrawnWidget* widget = drawn_last(text);
    ASSERT_TRUE(widget) << text;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {(widget->min.x + widget->max.x) / 2, (widget->min.y + widget->max.y) / 2};
    pass();
    io.MouseDown[0] = true;
    pass();
    io.MouseDown[0] = false;
    pass();
    pass();  // what the click opened or moved settles
  }

  // Characters typed into the focused field, then a pass.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    pass();
  }

  // Clicks `text` when it is drawn; true when it was drawn enabled.
  bool press(std::string_view text) {
    const desktop::DrawnWidget* widget = drawn_last(text);
    if (widget == nullptr) return false;
    const bool enabled = widget->enabled;
    click(text);
    return enabled;
  }

  // Four commands already wait in the queue.
  void fill_queue() {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(app_->send_command(worker::command::RetrySession{}));
  }

  static exchange::Destinations two_of_each() {
    return {{{"ООО Север", 5}, {"ООО Юг", 15}}, {{"Главный", 6}, {"Второй", 16}}, false};
  }
};

}  // namespace desktop_test
