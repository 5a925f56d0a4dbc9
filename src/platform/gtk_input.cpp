/*
 * Turns GTK events into ImGui input, one pass at a time. The signal handlers convert keys and
 * pointer positions into InputEvents, queue them and ask for a pass through the callback given to
 * attach; new_frame then applies what the pass can take. Wheel and focus changes go to ImGuiIO
 * directly and only ask for the pass. Typed text takes a longer way: while a field is edited, key
 * offers the event to the input method, whose commit signal queues the resulting text. GTK works
 * in logical pixels and ImGui in points, so sizes and positions are divided by points_ on the way
 * in and multiplied by it on the way out.
 */
#include "platform/gtk_input.hpp"

#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/keyboard_nav.hpp"

namespace platform {

namespace {

// Main and keypad variants share one key, except Enter, which ImGui tells apart. Letters are
// listed only for shortcuts, as text arrives through the input method. Callers test for a result
// of at least 0, so "no such key" has to stay negative.
int imgui_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab: return ImGuiKey_Tab;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: return ImGuiKey_LeftArrow;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: return ImGuiKey_RightArrow;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: return ImGuiKey_UpArrow;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: return ImGuiKey_DownArrow;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return ImGuiKey_PageUp;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return ImGuiKey_PageDown;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: return ImGuiKey_Home;
    case GDK_KEY_End: case GDK_KEY_KP_End: return ImGuiKey_End;
    case GDK_KEY_Insert: case GDK_KEY_KP_Insert: return ImGuiKey_Insert;
    case GDK_KEY_Delete: case GDK_KEY_KP_Delete: return ImGuiKey_Delete;
    case GDK_KEY_BackSpace: return ImGuiKey_Backspace;
    case GDK_KEY_space: return ImGuiKey_Space;
    case GDK_KEY_Return: return ImGuiKey_Enter;
    case GDK_KEY_Escape: return ImGuiKey_Escape;
    case GDK_KEY_KP_Enter: return ImGuiKey_KeyPadEnter;
    case GDK_KEY_a: case GDK_KEY_A: return ImGuiKey_A;
    case GDK_KEY_c: case GDK_KEY_C: return ImGuiKey_C;
    case GDK_KEY_v: case GDK_KEY_V: return ImGuiKey_V;
    case GDK_KEY_x: case GDK_KEY_X: return ImGuiKey_X;
    case GDK_KEY_y: case GDK_KEY_Y: return ImGuiKey_Y;
    case GDK_KEY_z: case GDK_KEY_Z: return ImGuiKey_Z;
    default: return -1;
  }
}

// Whether a text field is edited, as the last pass left it. ImGui's own
// flag (io.WantTextInput) says so only from the pass after the one in which
// the field began to be edited: a field that takes the focus as it appears
// would lose the keys typed before that pass.
bool editing_text() { return GImGui->WantTextInputNextFrame == 1; }

// The ImGui key of the event's physical key in any keyboard layout, so
// that shortcuts such as Ctrl+V follow the key whatever layout is active
// (in a Cyrillic layout the key sends Cyrillic_em): the first group whose
// symbol for the key's hardware code is one ImGui knows, -1 when none is.
int key_in_any_layout(GdkEventKey* event) {
  const int index = imgui_key(event->keyval);
  if (index >= 0) return index;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals,
                                          &count)) {
    return -1;
  }
  int found = -1;
  for (gint i = 0; i < count && found < 0; ++i) {
    // Level 0 is the symbol without Shift. The higher levels of the same key are skipped, so that
    // a shifted symbol cannot decide which key this is.
    if (keys[i].level == 0) found = imgui_key(keyvals[i]);
  }
  // GDK allocates both arrays when the lookup succeeds, and the caller frees them.
  g_free(keys);
  g_free(keyvals);
  return found;
}

// The values are positional: Control, Shift, Mod1 (usually Alt), Super. Their order has to stay
// that of the fields of Modifiers.
Modifiers modifiers_of(guint state) {
  return {(state & GDK_CONTROL_MASK) != 0, (state & GDK_SHIFT_MASK) != 0,
          (state & GDK_MOD1_MASK) != 0, (state & GDK_SUPER_MASK) != 0};
}

// The event's state is the one before the event: a modifier key changes its own bit.
guint state_after(GdkEventKey* event) {
  guint mask = 0;
  switch (event->keyval) {
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: mask = GDK_CONTROL_MASK; break;
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: mask = GDK_SHIFT_MASK; break;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: mask = GDK_MOD1_MASK; break;
    case GDK_KEY_Super_L: case GDK_KEY_Super_R: mask = GDK_SUPER_MASK; break;
    default: return event->state;
  }
  // Pressing Control alone arrives with its bit clear and leaves with it set; releasing it arrives
  // with the bit set and leaves with it clear.
  return event->type == GDK_KEY_PRESS ? (event->state | mask) : (event->state & ~mask);
}

const char* cursor_name(int cursor) {
  switch (cursor) {
    case ImGuiMouseCursor_TextInput: return "text";
    case ImGuiMouseCursor_ResizeAll: return "move";
    case ImGuiMouseCursor_ResizeNS: return "ns-resize";
    case ImGuiMouseCursor_ResizeEW: return "ew-resize";
    case ImGuiMouseCursor_ResizeNESW: return "nesw-resize";
    case ImGuiMouseCursor_ResizeNWSE: return "nwse-resize";
    case ImGuiMouseCursor_Hand: return "pointer";
    case ImGuiMouseCursor_NotAllowed: return "not-allowed";
    case ImGuiMouseCursor_None: return "none";
    default: return "default";
  }
}

}  // namespace

// The handlers carry a bare pointer to this object, so they are disconnected while the input
// method and the widgets are still there. Clearing the pointers makes a second call harmless: the
// destructor calls this again after an explicit detach.
void GtkInput::detach() {
  if (im_) {
    g_signal_handlers_disconnect_by_data(im_.get(), this);
    gtk_im_context_set_client_window(im_.get(), nullptr);
  }
  if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
  if (area_ != nullptr) g_signal_handlers_disconnect_by_data(area_, this);
  im_.reset();
  window_ = nullptr;
  area_ = nullptr;
}

// Needs a current ImGui context, as the key map, flags and clipboard functions are written into
// its io.
void GtkInput::attach(GtkWidget* window, GtkWidget* area, float points, void (*on_input)(void*),
                      void* data) {
  window_ = window;
  area_ = area;
  points_ = points;
  on_input_ = on_input;
  on_input_data_ = data;

  ImGuiIO& io = ImGui::GetIO();
  // An identity map: the key indices ImGui looks up are then the ImGuiKey values that imgui_key
  // returns, with no second numbering.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  io.BackendPlatformName = "tarvik_gtk3";
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  enable_keyboard_navigation();
  io.ClipboardUserData = this;
  io.GetClipboardTextFn = get_clipboard;
  io.SetClipboardTextFn = set_clipboard;

  im_.reset(gtk_im_multicontext_new());
  g_signal_connect(im_.get(), "commit", G_CALLBACK(on_commit), this);

  // GDK delivers only the event kinds in the widget's mask, so a handler for a new kind of event
  // needs its bit here.
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_leave), this);
  g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), this);
  g_signal_connect(area, "realize", G_CALLBACK(on_realize), this);
  // A widget that is already realized will not send the signal now, so the input method gets its
  // window directly.
  if (gtk_widget_get_realized(area)) on_realize(area, this);
}

void GtkInput::new_frame() {
  ImGuiIO& io = ImGui::GetIO();
  const auto device = static_cast<float>(gtk_widget_get_scale_factor(area_));
  // With 1200 logical pixels, 1.5 pixels per point and a device factor of 2, the display is 800
  // points wide and the framebuffer scale is 3, which gives 2400 device pixels.
  io.DisplaySize = points_of(gtk_widget_get_allocated_width(area_),
                             gtk_widget_get_allocated_height(area_));
  io.DisplayFramebufferScale = ImVec2(points_ * device, points_ * device);
  const gint64 now = g_get_monotonic_time();
  // ImGui needs a time step above zero, so the first pass, or one within the same microsecond as
  // the last, counts as a sixtieth of a second.
  io.DeltaTime = last_frame_us_ == 0 || now <= last_frame_us_
                     ? 1.0f / 60.0f
                     : static_cast<float>(now - last_frame_us_) / 1'000'000.0f;
  last_frame_us_ = now;
  // Read before apply, which takes events out of the queue.
  had_input_ = !queue_.empty();
  if (queue_.apply(io)) input();  // the rest waits for the next pass
}

void GtkInput::end_frame() {
  ImGuiIO& io = ImGui::GetIO();
  const int cursor = io.MouseDrawCursor ? ImGuiMouseCursor_None : ImGui::GetMouseCursor();
  GdkWindow* surface = gtk_widget_get_window(area_);
  // The start value -2 matches no ImGui cursor, so the first frame sets one. Without a GdkWindow
  // cursor_ stays as it was and a later frame tries again.
  if (cursor != cursor_ && surface != nullptr) {
    g_autoptr(GdkCursor) shape = gdk_cursor_new_from_name(gdk_window_get_display(surface), cursor_name(cursor));
    // A name the cursor theme lacks gives a null shape, and GDK then shows the parent window's
    // cursor.
    gdk_window_set_cursor(surface, shape);
    cursor_ = cursor;
  }
  const ImVec2 ime = GImGui->PlatformImePos;
  // FLT_MAX marks a position that ImGui has not set yet. The rectangle, 1 pixel wide and 16 points
  // high, tells the input method where the caret is, so that it can place its own window there.
  if (io.WantTextInput && ime.x != FLT_MAX) {
    GdkRectangle place{static_cast<int>(ime.x * points_), static_cast<int>(ime.y * points_), 1,
                       static_cast<int>(16.0f * points_)};
    gtk_im_context_set_cursor_location(im_.get(), &place);
  }
}

ImVec2 GtkInput::points_of(double x, double y) const {
  return {static_cast<float>(x) / points_, static_cast<float>(y) / points_};
}

// The event is queued before the pass is asked for, so the pass finds it there.
void GtkInput::push(InputEvent event) {
  queue_.push(std::move(event));
  input();
}

void GtkInput::input() {
  if (on_input_ != nullptr) on_input_(on_input_data_);
}

void GtkInput::key(GdkEventKey* event) {
  const bool press = event->type == GDK_KEY_PRESS;
  const Modifiers modifiers = modifiers_of(state_after(event));
  // While a text field is edited, text comes through the input method (its
  // commit queues it) and a key it takes is not a key for ImGui; otherwise
  // every key is one (Space presses the item with the keyboard focus).
  const bool taken =
      editing_text() && gtk_im_context_filter_keypress(im_.get(), event);
  // Only a press ends here. A release goes on even when the input method took it, so a key pressed
  // before the field was edited does not stay down in ImGui.
  if (press && taken) return;
  const int index = key_in_any_layout(event);
  if (index >= 0) {
    push(InputEvent::key(index, press, modifiers));
  } else {
    // Modifier keys themselves come this way: Control_L has no ImGui key here, yet its new state
    // must reach ImGui.
    push(InputEvent::modifier_keys(modifiers));
  }
}

gboolean GtkInput::on_key(GtkWidget* window, GdkEventKey* event, gpointer self) {
  auto* input = static_cast<GtkInput*>(self);
  // A child page with the keyboard focus takes its keys through GTK itself.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus != nullptr && focus != input->area_) return FALSE;
  input->key(event);
  // TRUE stops GTK's own handling, such as Tab moving the focus between widgets.
  return TRUE;
}

gboolean GtkInput::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GDK sends its double and triple click events in addition to the plain presses; counting them
  // too would press the button twice.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  int button = -1;
  switch (event->button) {
    // GDK numbers the buttons left, middle, right from 1, while ImGui has left 0, right 1 and
    // middle 2. Other buttons only move the pointer.
    case 1: button = 0; break;
    case 3: button = 1; break;
    case 2: button = 2; break;
    default: break;
  }
  auto* input = static_cast<GtkInput*>(self);
  // The position goes first, so that the click lands where it happened and not at the last motion
  // event.
  input->push(InputEvent::pointer(input->points_of(event->x, event->y)));
  if (button >= 0) {
    input->push(InputEvent::button(button, event->type == GDK_BUTTON_PRESS,
                                   modifiers_of(event->state)));
  }
  return TRUE;
}

gboolean GtkInput::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* input = static_cast<GtkInput*>(self);
  input->push(InputEvent::pointer(input->points_of(event->x, event->y)));
  return TRUE;
}

gboolean GtkInput::on_leave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  // ImGui takes -FLT_MAX as "no mouse", so nothing stays hovered once the pointer has left.
  static_cast<GtkInput*>(self)->push(InputEvent::pointer(ImVec2(-FLT_MAX, -FLT_MAX)));
  return TRUE;
}

gboolean GtkInput::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
  ImGuiIO& io = ImGui::GetIO();
  switch (event->direction) {
    case GDK_SCROLL_UP: io.MouseWheel += 1.0f; break;
    case GDK_SCROLL_DOWN: io.MouseWheel -= 1.0f; break;
    case GDK_SCROLL_LEFT: io.MouseWheelH += 1.0f; break;
    case GDK_SCROLL_RIGHT: io.MouseWheelH -= 1.0f; break;
    case GDK_SCROLL_SMOOTH:
      // GDK's deltas grow downwards and to the right, ImGui's wheel upwards and to the left, hence
      // the subtraction: a delta_y of 0.5 moves the wheel by -0.5. Several events before a pass
      // add up.
      io.MouseWheel -= static_cast<float>(event->delta_y);
      io.MouseWheelH -= static_cast<float>(event->delta_x);
      break;
  }
  static_cast<GtkInput*>(self)->input();
  return TRUE;
}

gboolean GtkInput::on_focus(GtkWidget*, GdkEventFocus* event, gpointer self) {
  auto* input = static_cast<GtkInput*>(self);
  ImGuiIO& io = ImGui::GetIO();
  io.AddFocusEvent(event->in != 0);
  if (event->in != 0) {
    gtk_im_context_focus_in(input->im_.get());
  } else {
    gtk_im_context_focus_out(input->im_.get());
    // The release of a key still held now goes to another window, so without this the key would
    // stay down.
    input->queue_.release_keys(io);
  }
  input->input();
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

void GtkInput::on_commit(GtkIMContext*, gchar* text, gpointer self) {
  static_cast<GtkInput*>(self)->push(InputEvent::typed(text));
}

void GtkInput::on_realize(GtkWidget* area, gpointer self) {
  // The GdkWindow exists only once the area is realized; the caret rectangle from end_frame is
  // relative to it.
  gtk_im_context_set_client_window(static_cast<GtkInput*>(self)->im_.get(),
                                   gtk_widget_get_window(area));
}

const char* GtkInput::get_clipboard(void* self) {
  auto* input = static_cast<GtkInput*>(self);
  GtkClipboard* clipboard = gtk_widget_get_clipboard(input->window_, GDK_SELECTION_CLIPBOARD);
  // GTK runs the main loop while it waits, so other handlers may run and queue events in the
  // middle of a pass. The result is null when the clipboard holds no text.
  g_autofree gchar* text = gtk_clipboard_wait_for_text(clipboard);
  input->clipboard_ = text != nullptr ? text : "";
  // ImGui gets a bare pointer, so the text is kept in a member; it is valid until the next call.
  return input->clipboard_.c_str();
}

void GtkInput::set_clipboard(void* self, const char* text) {
  auto* input = static_cast<GtkInput*>(self);
  GtkClipboard* clipboard = gtk_widget_get_clipboard(input->window_, GDK_SELECTION_CLIPBOARD);
  // The length -1 means the text ends at its null character; GTK makes its own copy.
  gtk_clipboard_set_text(clipboard, text, -1);
}

}  // namespace platform
