#pragma once
// Owners for GLib and GTK objects: each drops its reference (or frees its memory) once,
// on every path out.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>

#include <memory>
#include <vector>

namespace nerolan::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Owns a reference the caller already holds (a constructor's "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a reference of its own, sinking a floating one (a new widget not yet in a container).
template <class T>
GObjectPtr<T> ref_sink(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

// Text GLib allocated.
using GText = std::unique_ptr<char, GFree>;

// A picture from PNG bytes, or null when they are not a PNG picture.
inline GObjectPtr<GdkPixbuf> pixbuf_from_png(const std::vector<unsigned char>& png) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf != nullptr ? GObjectPtr<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
}

}  // namespace nerolan::shell::gtk
