#pragma once
// Owners of the GLib and GObject references the platform's objects hold: a
// unique_ptr that drops its reference with the function GLib names for it.

#include <glib-object.h>

#include <memory>

namespace platform {

// Drops a reference that is not null with `Release`.
template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* pointer) const {
    Release(pointer);
  }
};

// One reference of a GLib value that `Release` drops.
template <class T, auto Release>
using GOwner = std::unique_ptr<T, Releaser<Release>>;

// One reference of a GObject.
template <class T>
using ObjectOwner = GOwner<T, g_object_unref>;

// An attached source: taken off its context first, so that it never runs
// again, then its reference dropped.
inline void destroy_source(GSource* source) {
  g_source_destroy(source);
  g_source_unref(source);
}
using SourceOwner = GOwner<GSource, destroy_source>;

}  // namespace platform
