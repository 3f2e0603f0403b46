#pragma once
// The shell's own window commands that need more than the window system: moving a window with
// the pointer for the pages' drag regions ("plugin:window|start_dragging").
#include <gtk/gtk.h>

#include "core/result.hpp"

namespace tovalin::platform {

// Called while the primary button is down on the page: the window follows the pointer until the
// button is released (through the window manager when it offers that, else by GTK itself).
Status start_window_drag(GtkWindow* window);

}  // namespace tovalin::platform
