/*
 * Puts an RGBA image on the desktop clipboard and asks for it to be kept when the program quits.
 * set_image wraps the pixels in a pixbuf, hands it to GTK and marks the clipboard as owned. The
 * first successful copy also connects the handlers that use this mark: one clears it on an owner
 * change, the other reads it at application shutdown.
 */
#include <gtk/gtk.h>

#include "platform/clipboard.hpp"

namespace tovalin::platform {

namespace {

class GtkImageClipboard : public Clipboard {
public:
    Status set_image(const RgbaImage& image) override {
        if (image.width == 0 || image.height == 0) return fail("cannot copy an empty image");
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return fail("no clipboard");
        // g_bytes_new copies the pixels, so the caller's image need not outlive this call.
        GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
        // Eight bits per channel with alpha, and rows packed without padding: a row of 100 pixels
        // takes 400 bytes.
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                      static_cast<int>(image.height), static_cast<int>(image.width * 4));
        g_bytes_unref(bytes);
        if (!pixbuf) return fail("cannot copy a {}x{} image", image.width, image.height);
        gtk_clipboard_set_image(clipboard, pixbuf);
        // The clipboard holds a reference of its own, so ours is dropped here.
        g_object_unref(pixbuf);
        m_owned = true;
        watch(clipboard);
        return {};
    }

private:
    // Another client's copy ends our ownership; at quit the image still owned is handed to the
    // clipboard manager, so it outlives the process.
    void watch(GtkClipboard* clipboard) {
        // Without this guard each further copy would connect the handlers once more.
        if (m_watching) return;
        m_watching = true;
        g_signal_connect(clipboard, "owner-change",
                         G_CALLBACK(+[](GtkClipboard*, GdkEventOwnerChange* event, gpointer data) {
                             auto* self = static_cast<GtkImageClipboard*>(data);
                             GdkWindow* ours = event->owner;
                             if (!ours) self->m_owned = false;
                         }),
                         this);
        if (GApplication* app = g_application_get_default())
            g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                                 auto* self = static_cast<GtkImageClipboard*>(data);
                                 if (self->m_owned) gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                             }),
                             this);
    }

    bool m_owned = false;
    bool m_watching = false;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() {
    return std::make_unique<GtkImageClipboard>();
}

}  // namespace tovalin::platform
