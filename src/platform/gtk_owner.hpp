#pragma once
// The owner of a GTK widget that is not only held by its parent.

#include <gtk/gtk.h>

#include "platform/glib_owner.hpp"

namespace platform {

// Destroys the widget, which takes it out of its parent and makes the others
// drop their references, then drops the owner's own.
inline void destroy_widget(GtkWidget* widget) {
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}
using WidgetOwner = GOwner<GtkWidget, destroy_widget>;

// Owns a new widget by sinking its floating reference; nothing stays nothing.
inline WidgetOwner own_widget(GtkWidget* widget) {
  if (widget != nullptr) g_object_ref_sink(widget);
  return WidgetOwner(widget);
}

}  // namespace platform
