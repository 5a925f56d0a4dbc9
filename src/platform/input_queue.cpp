/*
 * Turns window events into changes of ImGuiIO fields, one pass at a time. Pushed events are
 * compared with the state the whole queue leads to, which can be ahead of what ImGuiIO shows, and
 * no-change events are dropped. Applying builds a fresh Pass, which checks the front event against
 * what it has already taken, then writes it to ImGuiIO. Losing the keyboard resets both the
 * queue's state and ImGuiIO, so that the two agree again.
 */
#include "platform/input_queue.hpp"

namespace platform {

namespace {

Modifiers modifiers_of(const ImGuiIO& io) {
  return {io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
}

void set_modifiers(ImGuiIO& io, Modifiers modifiers) {
  io.KeyCtrl = modifiers.ctrl;
  io.KeyShift = modifiers.shift;
  io.KeyAlt = modifiers.alt;
  io.KeySuper = modifiers.super;
}

bool in_range(int index, std::size_t count) {
  return index >= 0 && static_cast<std::size_t>(index) < count;
}

// What one pass has taken so far, and whether the next event still fits.
class Pass {
 public:
  explicit Pass(ImGuiIO& io) : io_(io) {}

  bool fits(const InputEvent& event) const {
    using Kind = InputEvent::Kind;
    // Text and pointer events carry default modifiers; comparing those would look like a release
    // of every modifier.
    const bool new_modifiers = event.kind != Kind::text && event.kind != Kind::pointer &&
                               event.modifiers != modifiers_of(io_);
    if (new_modifiers && modifiers_changed_) return false;
    switch (event.kind) {
      case Kind::key:
        return !typed_ && !keys_.test(static_cast<std::size_t>(event.index));
      case Kind::button:
        return !typed_ && !buttons_.test(static_cast<std::size_t>(event.index));
      // Typed text waits behind a key or button change, and the reverse holds above: a key press
      // followed by its character takes two passes. Several texts in a row fit in one.
      case Kind::text:
        return !pressed_;
      case Kind::pointer:
        // Moves before a button change all fit, and the last position wins.
        return buttons_.none();
      case Kind::modifiers:
        return true;
    }
    return true;
  }

  void take(const InputEvent& event) {
    using Kind = InputEvent::Kind;
    if (event.kind != Kind::text && event.kind != Kind::pointer &&
        event.modifiers != modifiers_of(io_)) {
      modifiers_changed_ = true;
      set_modifiers(io_, event.modifiers);
    }
    const auto index = static_cast<std::size_t>(event.index);
    switch (event.kind) {
      case Kind::key:
        keys_.set(index);
        pressed_ = true;
        io_.KeysDown[index] = event.down;
        break;
      case Kind::button:
        buttons_.set(index);
        pressed_ = true;
        io_.MouseDown[index] = event.down;
        break;
      case Kind::text:
        typed_ = true;
        io_.AddInputCharactersUTF8(event.text.c_str());
        break;
      case Kind::pointer:
        io_.MousePos = event.position;
        break;
      case Kind::modifiers:
        break;
    }
  }

 private:
  ImGuiIO& io_;
  std::bitset<InputQueue::key_count> keys_;
  std::bitset<InputQueue::button_count> buttons_;
  bool modifiers_changed_ = false;
  bool pressed_ = false;  // a key or button changed
  bool typed_ = false;
};

}  // namespace

InputEvent InputEvent::key(int index, bool down, Modifiers modifiers) {
  InputEvent event;
  event.kind = Kind::key;
  event.index = index;
  event.down = down;
  event.modifiers = modifiers;
  return event;
}

InputEvent InputEvent::modifier_keys(Modifiers modifiers) {
  InputEvent event;
  event.modifiers = modifiers;
  return event;
}

InputEvent InputEvent::button(int index, bool down, Modifiers modifiers) {
  InputEvent event = key(index, down, modifiers);
  event.kind = Kind::button;
  return event;
}

InputEvent InputEvent::typed(std::string text) {
  InputEvent event;
  event.kind = Kind::text;
  event.text = std::move(text);
  return event;
}

InputEvent InputEvent::pointer(ImVec2 position) {
  InputEvent event;
  event.kind = Kind::pointer;
  event.position = position;
  return event;
}

void InputQueue::push(InputEvent event) {
  using Kind = InputEvent::Kind;
  // Compared before modifiers_ is updated below, or no change would ever be found.
  const bool new_modifiers =
      event.kind != Kind::text && event.kind != Kind::pointer && event.modifiers != modifiers_;
  if (event.kind != Kind::text && event.kind != Kind::pointer) modifiers_ = event.modifiers;
  switch (event.kind) {
    case Kind::key: {
      if (!in_range(event.index, key_count)) return;
      const auto index = static_cast<std::size_t>(event.index);
      // A repeated press still goes in when the modifiers differ, since it carries their new state
      // to ImGuiIO.
      if (keys_.test(index) == event.down && !new_modifiers) return;
      keys_.set(index, event.down);
      break;
    }
    case Kind::button: {
      if (!in_range(event.index, button_count)) return;
      const auto index = static_cast<std::size_t>(event.index);
      if (buttons_.test(index) == event.down && !new_modifiers) return;
      buttons_.set(index, event.down);
      break;
    }
    case Kind::modifiers:
      if (!new_modifiers) return;
      break;
    case Kind::text:
      if (event.text.empty()) return;
      break;
    case Kind::pointer:
      break;
  }
  events_.push_back(std::move(event));
}

// Stops at the first event that does not fit instead of skipping it, so order is kept. A fresh
// Pass accepts any first event, so each call on a filled queue makes progress: a queued press and
// release of one button take two calls, returning true, then false.
bool InputQueue::apply(ImGuiIO& io) {
  Pass pass(io);
  while (!events_.empty() && pass.fits(events_.front())) {
    pass.take(events_.front());
    events_.pop_front();
  }
  return !events_.empty();
}

void InputQueue::release_keys(ImGuiIO& io) {
  using Kind = InputEvent::Kind;
  std::erase_if(events_, [](const InputEvent& event) {
    return event.kind == Kind::key || event.kind == Kind::modifiers || event.kind == Kind::text;
  });
  // The button events left would otherwise bring the old modifiers back when they are taken.
  for (InputEvent& event : events_) event.modifiers = {};
  // With its bit still set, the next press of a key held at this moment would be dropped as a
  // repeat.
  keys_.reset();
  modifiers_ = {};
  for (bool& down : io.KeysDown) down = false;
  set_modifiers(io, {});
}

}  // namespace platform
