#pragma once
// Dear ImGui input from a GTK window: keys, text through the input method,
// mouse, scroll, clipboard, focus and the mouse cursor. One per window and
// ImGui context; it lives on the main thread.

#include <string>

#include <gtk/gtk.h>

#include "platform/glib_owner.hpp"
#include "platform/input_queue.hpp"

namespace platform {

class GtkInput {
 public:
  GtkInput() = default;
  GtkInput(const GtkInput&) = delete;
  GtkInput& operator=(const GtkInput&) = delete;
  ~GtkInput() { detach(); }

  // Connects to the window's and the drawing area's events and installs the
  // key map, keyboard navigation and clipboard on the current ImGui context.
  // `on_input` asks for a pass; `points` is the logical pixels per point.
  void attach(GtkWidget* window, GtkWidget* area, float points, void (*on_input)(void*),
              void* data);
  // Disconnects everything; call it before the widgets are destroyed.
  void detach();
  // Before ImGui::NewFrame: size and scale, time step, and the queued input
  // this pass can see (a later pass is asked for the rest).
  void new_frame();
  // After the pass: cursor shape and the input method's place.
  void end_frame();
  // Whether the last new_frame gave the pass any input.
  [[nodiscard]] bool had_input() const { return had_input_; }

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
  void push(InputEvent event);
  void input();
  [[nodiscard]] ImVec2 points_of(double x, double y) const;

  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  ObjectOwner<GtkIMContext> im_;
  void (*on_input_)(void*) = nullptr;
  void* on_input_data_ = nullptr;
  float points_ = 1.0f;  // logical pixels per point
  gint64 last_frame_us_ = 0;
  int cursor_ = -2;  // the ImGui cursor shown, -2 before the first frame
  std::string clipboard_;
  InputQueue queue_;
  bool had_input_ = false;
};

}  // namespace platform
