/*
 * Boxes a function on the heap so a GLib idle source can run it later.
 */
#include "platform/gtk/utils.hpp"

namespace tovalin::platform::gtk {

void idle_call(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            // Ends the source after one run, which also deletes the box.
            return G_SOURCE_REMOVE;
        },
        boxed, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

}  // namespace tovalin::platform::gtk
