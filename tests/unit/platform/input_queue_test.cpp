/*
 * Pushes key, button, pointer and text events into an InputQueue and checks what each pass then
 * finds in ImGuiIO. One apply() hands over the events that a single pass can tell apart, and its
 * result says whether more are waiting. The table test reads the io directly through seen(), the
 * field test runs whole ImGui frames after each apply(), and the last test takes the keyboard away
 * with events still queued.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/input_queue.hpp"
#include "unit/platform/imgui_frames.hpp"

namespace {

using platform::InputEvent;
using platform::InputQueue;
using platform::Modifiers;

constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};

// What one pass sees of the keys, buttons, pointer and text the rows use.
std::string seen(ImGuiIO& io) {
  // The parts come in a fixed order and the pointer's x is there even when nothing is held: V with
  // Ctrl at the corner reads "V ctrl @0".
  std::string text;
  if (io.KeysDown[ImGuiKey_V]) text += "V ";
  if (io.KeysDown[ImGuiKey_Backspace]) text += "BS ";
  if (io.KeyCtrl) text += "ctrl ";
  if (io.MouseDown[0]) text += "button ";
  text += "@" + std::to_string(static_cast<int>(io.MousePos.x));
  for (ImWchar c : io.InputQueueCharacters) text += " '" + std::string(1, static_cast<char>(c)) + "'";
  io.InputQueueCharacters.resize(0);  // a frame would have used them
  return text;
}

TEST(InputQueueTest, EachPassSeesEveryChangeOnceAndInOrder) {
  struct Row {
    const char* name;
    std::vector<InputEvent> events;
    std::vector<std::string> passes;
  };
  // A new pass begins where a change would hide an earlier one. Typed a and b share a pass, but
  // the BackSpace after them waits for the next, the c after that key for a third, and the key's
  // release for a fourth.
  const std::vector<Row> rows{
      {"a press and its release before one pass: two passes",
       {InputEvent::key(ImGuiKey_V, true, none), InputEvent::key(ImGuiKey_V, false, none)},
       {"V @0", "@0"}},
      {"two quick presses of one key stay two",
       {InputEvent::key(ImGuiKey_Backspace, true, none),
        InputEvent::key(ImGuiKey_Backspace, false, none),
        InputEvent::key(ImGuiKey_Backspace, true, none),
        InputEvent::key(ImGuiKey_Backspace, false, none)},
       {"BS @0", "@0", "BS @0", "@0"}},
      {"Ctrl let go before V: V is seen with Ctrl",
       {InputEvent::modifier_keys(ctrl), InputEvent::key(ImGuiKey_V, true, ctrl),
        InputEvent::modifier_keys(none), InputEvent::key(ImGuiKey_V, false, none)},
       {"V ctrl @0", "@0"}},
      {"a key held by the system's repeat is one press",
       {InputEvent::key(ImGuiKey_V, true, none), InputEvent::key(ImGuiKey_V, true, none),
        InputEvent::key(ImGuiKey_V, false, none)},
       {"V @0", "@0"}},
      {"text and keys keep their order",
       {InputEvent::typed("a"), InputEvent::typed("b"),
        InputEvent::key(ImGuiKey_Backspace, true, none), InputEvent::typed("c"),
        InputEvent::key(ImGuiKey_Backspace, false, none)},
       {"@0 'a' 'b'", "BS @0", "BS @0 'c'", "@0"}},
      {"a click is seen where it happened",
       {InputEvent::pointer({10.0f, 10.0f}), InputEvent::button(0, true, none),
        InputEvent::pointer({50.0f, 50.0f}), InputEvent::button(0, false, none)},
       {"button @10", "@50"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform_test::ImGuiFrames frames;
    ImGuiIO& io = ImGui::GetIO();
    InputQueue queue;
    for (const InputEvent& event : row.events) queue.push(event);
    std::vector<std::string> passes;
    bool more = true;
    // The cap ends the loop if apply() keeps reporting more; the longest rows need 4 passes.
    while (more && passes.size() < 10) {
      more = queue.apply(io);
      passes.push_back(seen(io));
    }
    EXPECT_EQ(passes, row.passes);
  }
}

// A text field fed ten BackSpaces at once, as a burst of key events between
// two passes would feed it, loses ten characters; the text after them comes last.
TEST(InputQueueTest, TenQuickBackSpacesDeleteTenCharactersInAField) {
  platform_test::ImGuiFrames frames;
  ImGuiIO& io = ImGui::GetIO();
  InputQueue queue;
  char text[64] = "abcdefghijkl";
  bool first = true;
  const auto field = [&] {
    // Asked for once only, so that later passes leave the cursor where the keys put it.
    if (first) ImGui::SetKeyboardFocusHere();
    first = false;
    ImGui::InputText("##field", text, sizeof text);
  };
  // ImGui may grant the requested focus only on the following frame, so two passes run before a
  // key is queued.
  frames.pass(field);
  frames.pass(field);
  // Focused, the field's text is selected: End puts the cursor after it.
  queue.push(InputEvent::key(ImGuiKey_End, true, none));
  queue.push(InputEvent::key(ImGuiKey_End, false, none));
  for (int i = 0; i < 10; ++i) {
    queue.push(InputEvent::key(ImGuiKey_Backspace, true, none));
    queue.push(InputEvent::key(ImGuiKey_Backspace, false, none));
  }
  queue.push(InputEvent::typed("z"));
  // The queue holds 2 + 20 + 1 = 23 events, so 30 passes are enough even at one event each, and a
  // stuck queue still ends the loop.
  for (int i = 0; i < 30 && !queue.empty(); ++i) {
    queue.apply(io);
    frames.pass(field);
  }
  frames.pass(field);
  EXPECT_TRUE(queue.empty());
  // Twelve letters less ten leave "ab", and the z goes after them.
  EXPECT_STREQ(text, "abz");
}

TEST(InputQueueTest, LostKeyboardReleasesKeysAndKeepsTheButtons) {
  platform_test::ImGuiFrames frames;
  ImGuiIO& io = ImGui::GetIO();
  InputQueue queue;
  queue.push(InputEvent::modifier_keys(ctrl));
  queue.push(InputEvent::key(ImGuiKey_V, true, ctrl));
  queue.push(InputEvent::button(0, true, ctrl));
  queue.apply(io);
  queue.push(InputEvent::typed("x"));
  queue.push(InputEvent::key(ImGuiKey_Backspace, true, none));
  queue.push(InputEvent::button(0, false, none));
  queue.release_keys(io);
  // release_keys() changes the io at once, without an apply(): V and Ctrl are up, while the button
  // stays down because its release is still in the queue.
  EXPECT_EQ(seen(io), "button @0");
  // The button's release still comes; the keys and text queued before the loss do not.
  EXPECT_FALSE(queue.apply(io));
  EXPECT_EQ(seen(io), "@0");
  // A key that went up with the loss is pressed anew.
  queue.push(InputEvent::key(ImGuiKey_V, true, none));
  queue.apply(io);
  EXPECT_EQ(seen(io), "V @0");
}

}  // namespace
