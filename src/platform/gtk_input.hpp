#pragma once
// Dear ImGui input from a GTK window: keys, text through the input method,
// mouse, scroll, clipboard, focus and the mouse cursor. One per window and
// ImGui context; it lives on the main thread.

#include <array>
#include <string>

#include <gtk/gtk.h>

#include "platform/glib_owner.hpp"

namespace platform {

class GtkInput {
 public:
  GtkInput() = default;
  GtkInput(const GtkInput&) = delete;
  GtkInput& operator=(const GtkInput&) = delete;
  ~GtkInput() { detach(); }

  // Connects to the window's and the drawing area's events and installs the
  // key map and clipboard on the current ImGui context. `on_input` asks for a pass.
  void attach(GtkWidget* window, GtkWidget* area, void (*on_input)(void*), void* data);
  // Disconnects everything; call it before the widgets are destroyed.
  void detach();
  // Before ImGui::NewFrame: size, time step, modifiers.
  void new_frame();
  // After the pass: cursor shape, the input method's place and the releases
  // held back for this pass.
  void end_frame();

 private:
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer self);
  static void on_commit(GtkIMContext*, gchar* text, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static const char* get_clipboard(void* self);
  static void set_clipboard(void* self, const char* text);

  void key(GdkEventKey* event);
  void button(int index, bool press);
  void input();

  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  ObjectOwner<GtkIMContext> im_;
  void (*on_input_)(void*) = nullptr;
  void* on_input_data_ = nullptr;
  gint64 last_frame_us_ = 0;
  int cursor_ = -2;  // the ImGui cursor shown, -2 before the first frame
  std::string clipboard_;
  // ImGui reads the buttons' state once per pass: a press and its release
  // before the next pass would never be seen, so such a release waits for
  // the end of the pass that saw the press.
  std::array<bool, 3> press_unseen_{};
  std::array<bool, 3> release_held_{};
};

}  // namespace platform
