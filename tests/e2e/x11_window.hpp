#pragma once
// The program's window as the X server sees it, found by the program's process ID.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace e2e {

struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  bool viewable = false;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

class X11 {
 public:
  X11();  // the display of DISPLAY
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;
  ~X11();

  [[nodiscard]] bool connected() const { return display_ != nullptr; }
  // The top-level window with _NET_WM_PID = `pid` (not GTK's client leader).
  std::optional<WindowInfo> window_of(pid_t pid);
  // 0xRRGGBB of one pixel of the window.
  std::optional<std::uint32_t> pixel(unsigned long window, int x, int y);
  // What the window manager's close button sends.
  void request_close(unsigned long window);
  // Types the UTF-8 `text` into the window that has the keyboard focus with
  // real key events. Each character gets a keycode of its own that stays
  // bound, so that a window reading its events late still sees the
  // character (a binding changed back after the key, as xdotool does for
  // characters off the keyboard map, loses them). False when the server has
  // no XTest or no free keycode is left. Each key is held for `hold`.
  bool type_text(const std::string& text, std::chrono::milliseconds between,
                 std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  // Presses the keys of the keysyms (X names such as "Control_L" or
  // "Cyrillic_em", looked up in the active layout) in order, holds them for
  // `hold` and lets them go in reverse order, with real key events.
  bool press_keys(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold);

 private:
  std::optional<WindowInfo> describe(::Window window);
  std::optional<unsigned long> window_property(::Window window, const char* name, Atom kind);
  std::optional<WindowInfo> search(::Window parent, pid_t pid);

  std::optional<unsigned char> keycode_of(unsigned long keysym);

  Display* display_ = nullptr;
};

// Polls `condition` every 20 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace e2e
