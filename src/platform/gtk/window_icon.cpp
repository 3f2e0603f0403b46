/*
 * Turns tightly packed RGBA pixels into a GdkPixbuf and gives it to GTK as the default window
 * icon.
 */
#include "platform/gtk/window_icon.hpp"

#include <gtk/gtk.h>

namespace tovalin::platform {

void set_default_window_icon(const RgbaImage& icon) {
    const std::size_t stride = std::size_t(icon.width) * 4;
    // Rows carry no padding: a 2 by 3 icon needs exactly 8 * 3 = 24 bytes.
    if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != stride * icon.height) return;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(stride));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace tovalin::platform
