/*
 * Drives another program's window from outside, as a test's eyes and hands, over one shared X
 * connection. A process id leads through the window tree to a WindowInfo snapshot, and its id is
 * what the pixel and close calls take. Keys go through the XTest extension instead, so they reach
 * whichever window has the focus. Unlike window_of, the pixel, close and key calls need a display
 * that opened. State changes show up late, so callers poll with eventually and ask for a new
 * snapshot each time.
 */
#include "e2e/x11_window.hpp"

#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace e2e {

namespace {

// Windows of other processes come and go while the tree is read; a request
// about one that is gone only fails.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The handler is process-wide, not tied to this display. Xlib's default one would end the whole
// test process on the first BadWindow.
X11::X11() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_error); }

X11::~X11() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::optional<WindowInfo> X11::describe(::Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  // GTK's client leader is a hidden window of the same process that names itself as leader.
  if (window_property(window, "WM_CLIENT_LEADER", XA_WINDOW) == window) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  // Without a declared minimum size both fields become 0, so leftover hint values never reach the
  // result.
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0 || !(hints.flags & PMinSize)) {
    hints.min_width = hints.min_height = 0;
  }
  WindowInfo info;
  info.id = window;
  // IsViewable also needs every ancestor mapped; a hidden window is still described, with viewable
  // false.
  info.viewable = attributes.map_state == IsViewable;
  info.width = attributes.width;
  info.height = attributes.height;
  info.min_width = hints.min_width;
  info.min_height = hints.min_height;
  char* name = nullptr;
  if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
    info.title = name;
    XFree(name);
  }
  return info;
}

std::optional<unsigned long> X11::window_property(::Window window, const char* name, Atom kind) {
  // True means look up only: if the atom doesn't exist, no window can carry the property.
  const Atom atom = XInternAtom(display_, name, True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  // Length 1 asks for a single 32-bit unit. A property of another type still returns Success but
  // with no items, which the count check below turns into an empty result.
  if (XGetWindowProperty(display_, window, atom, 0, 1, False, kind, &type, &format, &items, &left,
                         &data) != Success || data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  // Xlib delivers format 32 items as longs, 8 bytes each on 64-bit Linux, hence the cast to
  // unsigned long.
  if (items == 1 && format == 32) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

// Depth first, because a window manager may put the program's window inside its own frame. A
// matching window that describe rejects doesn't end the search: its children and then its siblings
// are still tried.
std::optional<WindowInfo> X11::search(::Window parent, pid_t pid) {
  ::Window root = 0;
  ::Window up = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, parent, &root, &up, &children, &count) == 0) return std::nullopt;
  std::optional<WindowInfo> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (window_property(children[i], "_NET_WM_PID", XA_CARDINAL) ==
        static_cast<unsigned long>(pid)) {
      found = describe(children[i]);
    }
    if (!found) found = search(children[i], pid);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<WindowInfo> X11::window_of(pid_t pid) {
  if (display_ == nullptr) return std::nullopt;
  XSync(display_, False);
  return search(DefaultRootWindow(display_), pid);
}

// Gives nothing for a point outside the window or a window that isn't viewable: the X error is
// ignored and the image is null. The mask keeps the low 24 bits, so 0xFFF2F7FC reads as 0xF2F7FC.
std::optional<std::uint32_t> X11::pixel(unsigned long window, int x, int y) {
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  const unsigned long value = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<std::uint32_t>(value & 0xFFFFFF);
}

// Asks rather than forces: the program receives WM_DELETE_WINDOW and may end or just hide. Without
// the flush the message could sit in Xlib's buffer while the caller waits.
void X11::request_close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// Prefers a key that gives the keysym unshifted, else binds it to the first spare key. A capital
// "A" sits on the Shift level of its key, so it gets a spare one and needs no Shift.
std::optional<unsigned char> X11::keycode_of(unsigned long keysym) {
  int first = 0;
  int last = 0;
  XDisplayKeycodes(display_, &first, &last);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &per_code);
  if (map == nullptr) return std::nullopt;
  std::optional<unsigned char> found;
  std::optional<unsigned char> free;
  for (int code = first; code <= last && !found; ++code) {
    const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - first) * per_code;
    // On the first level: typed without a modifier.
    if (syms[0] == keysym) found = static_cast<unsigned char>(code);
    bool empty = true;
    for (int i = 0; i < per_code; ++i) empty = empty && syms[i] == NoSymbol;
    if (empty && !free && code != first) free = static_cast<unsigned char>(code);
  }
  XFree(map);
  if (found || !free) return found ? found : free;
  // Both levels get the keysym, so Shift doesn't change it. The binding stays in the server, where
  // the next call for this keysym finds it.
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(display_, *free, 2, both, 1);
  XSync(display_, False);
  return free;
}

bool X11::type_text(const std::string& text, std::chrono::milliseconds between,
                    std::chrono::milliseconds hold) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
  for (std::size_t i = 0; i < text.size();) {
    // One UTF-8 sequence; keysyms of Latin-1 are the code point, others 0x1000000 + it.
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // For "П", bytes D0 9F: length 2, D0 & 1F = 10, then (10 << 6) | 1F = 41F, so the keysym is
    // 0x100041F.
    unsigned long point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    const unsigned long keysym = point < 0x100 ? point : 0x1000000 | point;
    const auto code = keycode_of(keysym);
    if (!code) return false;
    XTestFakeKeyEvent(display_, *code, True, CurrentTime);
    if (hold.count() > 0) {
      // Without this sync the press could wait in the buffer and arrive together with its release.
      XSync(display_, False);
      std::this_thread::sleep_for(hold);
    }
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(between);
  }
  return true;
}

// Presses the keys as one chord, in order, and releases them in reverse, so a leading Shift_L
// covers the letter after it. All names are resolved first: an unknown one returns false with no
// key left down.
bool X11::press_keys(const std::vector<std::string>& keysyms, std::chrono::milliseconds hold) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) return false;
  std::vector<unsigned char> codes;
  for (const std::string& name : keysyms) {
    const KeySym keysym = XStringToKeysym(name.c_str());
    // NoSymbol must not reach keycode_of, where it would match a key with an empty first level.
    const auto code = keysym == NoSymbol ? std::nullopt : keycode_of(keysym);
    if (!code) return false;
    codes.push_back(*code);
  }
  for (unsigned char code : codes) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(hold);
  for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
    XTestFakeKeyEvent(display_, *code, False, CurrentTime);
  }
  XSync(display_, False);
  return true;
}

// The condition runs at least once, even with a zero limit, and isn't called again after it holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace e2e
