#pragma once
// What the GTK units share: owning handles for GObject and GLib values (so an early return
// never leaks one) and handing a function to the main loop.
#include <glib-object.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tovalin::platform::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
// Owns one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Adopts a reference the caller already holds (a `_new` result).
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}
// Takes a reference of its own.
template <class T>
GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes) g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// The GError out-parameter of a GLib call, freed with the slot.
class GErrorSlot {
public:
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    ~GErrorSlot() {
        if (m_error) g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // The error's message, or `fallback` when the call set none.
    std::string message(std::string_view fallback) const {
        return m_error && m_error->message ? std::string(m_error->message) : std::string(fallback);
    }

private:
    GError* m_error = nullptr;
};

// Runs `fn` once on the main loop (default priority).
void idle_call(std::function<void()> fn);

}  // namespace tovalin::platform::gtk
