#pragma once
// The window's input as Dear ImGui's passes see it. ImGui reads the state of
// keys and buttons once per pass, so a press and its release between two
// passes would never be seen, and two presses of one key would merge. The
// events wait here in arrival order, and each pass takes the longest run of
// them that it can see apart: every key and button changes at most once, the
// modifiers at most once, text and key changes are not mixed, and the
// pointer does not move after a button changed (a press is seen where it
// happened). What is left waits for the next pass.

#include <bitset>
#include <deque>
#include <string>

#include <imgui.h>

namespace platform {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  bool operator==(const Modifiers&) const = default;
};

struct InputEvent {
  enum class Kind { key, modifiers, button, text, pointer };
  Kind kind = Kind::modifiers;
  int index = 0;      // the ImGui key (io.KeyMap is the identity) or mouse button
  bool down = false;  // key and button
  Modifiers modifiers;  // key, modifiers and button: the state after the event
  std::string text;     // text: UTF-8
  ImVec2 position;      // pointer: in the window's points

  static InputEvent key(int index, bool down, Modifiers modifiers);
  static InputEvent modifier_keys(Modifiers modifiers);
  static InputEvent button(int index, bool down, Modifiers modifiers);
  static InputEvent typed(std::string text);
  static InputEvent pointer(ImVec2 position);
};

class InputQueue {
 public:
  static constexpr std::size_t key_count = sizeof(ImGuiIO::KeysDown) / sizeof(bool);
  static constexpr std::size_t button_count = sizeof(ImGuiIO::MouseDown) / sizeof(bool);

  // Queues the event; a key or button event that changes nothing (a
  // repeated press, a release of a key that is up) is dropped.
  void push(InputEvent event);
  // Applies to `io` the run of events the next pass can see apart; true when
  // events are left for a later pass.
  bool apply(ImGuiIO& io);
  // Releases every key and modifier at once and forgets the key and text
  // events still queued (the window lost the keyboard). Buttons stay as
  // they are: a release that never comes would otherwise click.
  void release_keys(ImGuiIO& io);
  [[nodiscard]] bool empty() const { return events_.empty(); }

 private:
  // The state after every queued event, to drop events that change nothing.
  std::bitset<key_count> keys_;
  std::bitset<button_count> buttons_;
  Modifiers modifiers_;
  std::deque<InputEvent> events_;
};

}  // namespace platform
