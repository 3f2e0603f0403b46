/*
 * Registers desktop-wide keyboard shortcuts by grabbing key combinations on the X root window, and
 * calls a handler when one is pressed or released. register_shortcut turns the accelerator into a
 * keycode and a modifier mask, grabs it in four lock-key variants and stores it in a table. A GDK
 * event filter on the root window, installed with the first success, looks key events up in that
 * table. It compares without the lock bits, so one entry serves all four variants.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#undef None
#undef Bool

#include <map>
#include <string_view>
#include <vector>

#include "platform/global_shortcut.hpp"

namespace tovalin::platform {

namespace {

KeySym keysym_of(const std::string& key) {
    // Letters map to the lower-case keysym, "C" to XK_c: Shift is a modifier and not part of the
    // key.
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
    // "F5" gives XK_F1 + 4. A lone "F" was taken as a letter above; the text after the F has to
    // start with a number, or std::stoi throws.
    if (key.size() >= 2 && key[0] == 'F') return XK_F1 + (std::stoi(key.substr(1)) - 1);
    static const std::map<std::string_view, KeySym> kNamed = {
        {"Space", XK_space},
        {"Enter", XK_Return},
        {"Tab", XK_Tab},
        {"Escape", XK_Escape},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
        {"Insert", XK_Insert},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Backquote", XK_grave},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"PrintScreen", XK_Print},
        {"Pause", XK_Pause},
        {"ScrollLock", XK_Scroll_Lock},
        {"CapsLock", XK_Caps_Lock},
        {"NumLock", XK_Num_Lock},
        {"ContextMenu", XK_Menu},
        {"IntlBackslash", XK_less},
    };
    auto it = kNamed.find(key);
    return it == kNamed.end() ? NoSymbol : it->second;
}

// Alt and Super are taken to be Mod1 and Mod4, and the event filter keeps the same four bits.
// Control with Shift gives 4 | 1 = 5.
unsigned x_modifiers(std::uint8_t m) {
    unsigned out = 0;
    if (m & kShift) out |= ShiftMask;
    if (m & kControl) out |= ControlMask;
    if (m & kAlt) out |= Mod1Mask;
    if (m & kSuper) out |= Mod4Mask;
    return out;
}

// The modifier bit that Num Lock sets on this keyboard (Mod2 on most).
unsigned num_lock_mask(Display* d) {
    unsigned mask = 0;
    KeyCode num_lock = XKeysymToKeycode(d, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return Mod2Mask;
    // The map has eight rows of max_keypermod keycodes, one row per modifier bit. With two per
    // row, Num Lock in slot 8 or 9 is in row 4, which gives 1 << 4, Mod2. Without a Num Lock key
    // the search is skipped and Mod2 is assumed.
    for (int m = 0; m < 8 && num_lock; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

// The modifiers leave out the lock bits; the handler gets true for a press and false for a
// release.
struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    std::function<void(bool)> handler;
};

class X11GlobalShortcuts : public GlobalShortcuts {
public:
    ~X11GlobalShortcuts() override {
        // The filter was given this object's address, so it has to go before the object does.
        if (m_filter_root) gdk_window_remove_filter(m_filter_root, filter, this);
    }

    Status register_shortcut(const Accelerator& accelerator, std::function<void(bool)> handler) override {
        GdkDisplay* gdk = gdk_display_get_default();
        if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return fail("global shortcuts need an X11 display");
        Display* d = GDK_DISPLAY_XDISPLAY(gdk);
        KeySym sym = keysym_of(accelerator.key);
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (!code) return fail("the key {} is not on this keyboard", accelerator.key);
        unsigned mods = x_modifiers(accelerator.modifiers);
        auto text = accelerator_text(accelerator);
        if (m_grabs.contains(text)) return fail("{} is already registered", text);

        // A refused grab comes back as an asynchronous X error. XSync waits until the server has
        // handled all the grabs, so that the error arrives inside the trap and not later, outside
        // it.
        gdk_x11_display_error_trap_push(gdk);
        for (unsigned extra : lock_variants(d))
            XGrabKey(d, code, mods | extra, root(d), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        if (gdk_x11_display_error_trap_pop(gdk) != 0) {
            // Some of the four variants may have been granted before one was refused, so all are
            // released.
            ungrab(d, code, mods);
            return fail("{} is already taken by another application", text);
        }
        install_filter();
        m_grabs[text] = Grab{code, mods, std::move(handler)};
        return {};
    }

    Status unregister_shortcut(const Accelerator& accelerator) override {
        auto it = m_grabs.find(accelerator_text(accelerator));
        if (it == m_grabs.end()) return fail("{} is not registered", accelerator_text(accelerator));
        GdkDisplay* gdk = gdk_display_get_default();
        if (gdk && GDK_IS_X11_DISPLAY(gdk)) ungrab(GDK_DISPLAY_XDISPLAY(gdk), it->second.keycode, it->second.modifiers);
        m_grabs.erase(it);
        return {};
    }

private:
    static Window root(Display* d) { return DefaultRootWindow(d); }

    // The combination also with Caps Lock and Num Lock on, which X counts as modifiers.
    std::vector<unsigned> lock_variants(Display* d) {
        unsigned num = num_lock_mask(d);
        m_ignored = LockMask | num;
        // With Num Lock on Mod2, Control+C is grabbed as 4, 6, 20 and 22.
        return {0u, LockMask, num, LockMask | num};
    }

    void ungrab(Display* d, KeyCode code, unsigned mods) {
        GdkDisplay* gdk = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk);
        for (unsigned extra : lock_variants(d)) XUngrabKey(d, code, mods | extra, root(d));
        XSync(d, False);
        gdk_x11_display_error_trap_pop_ignored(gdk);
    }

    void install_filter() {
        if (m_filter_root) return;
        m_filter_root = gdk_get_default_root_window();
        gdk_window_add_filter(m_filter_root, filter, this);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11GlobalShortcuts*>(data);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Control+C with both locks on arrives as 22 and is compared as 4.
        unsigned state = event->xkey.state & ~self->m_ignored & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        for (auto& [text, grab] : self->m_grabs) {
            if (grab.keycode != event->xkey.keycode || grab.modifiers != state) continue;
            auto handler = grab.handler;  // the handler may change the table
            handler(event->type == KeyPress);
            // Returning right after the call keeps the loop off an iterator that the handler may
            // have made invalid.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }

    std::map<std::string, Grab> m_grabs;
    unsigned m_ignored = LockMask | Mod2Mask;
    GdkWindow* m_filter_root = nullptr;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_global_shortcuts() {
    return std::make_unique<X11GlobalShortcuts>();
}

}  // namespace tovalin::platform
