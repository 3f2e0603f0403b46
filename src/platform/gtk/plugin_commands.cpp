/*
 * Starts a pointer-driven window move: the lookups run from display to seat to pointer, and a
 * failed one returns an error status before GTK is asked to move anything.
 */
#include "platform/gtk/plugin_commands.hpp"

namespace tovalin::platform {

Status start_window_drag(GtkWindow* window) {
    if (!window || !gtk_widget_get_realized(GTK_WIDGET(window))) return fail("window is not realized");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    // The drag must begin at the pointer's root-window coordinates.
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
}

}  // namespace tovalin::platform
