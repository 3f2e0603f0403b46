#include "platform/gtk/sprite_layer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/gtk/shell_impl.hpp"
#include "platform/shell.hpp"

namespace tovalin::platform {

namespace {

constexpr std::string_view kAssetOrigin = "asset://localhost/";
// Coordinates beyond this are no window's.
constexpr double kMaxCoordinate = 100000;

bool coordinate(const Json& v, double& out, bool size) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return std::isfinite(out) && std::abs(out) < kMaxCoordinate && (!size || out >= 0);
}

}  // namespace

std::optional<std::string> sprite_frame_path(std::string_view url) {
    if (!url.starts_with(kAssetOrigin)) return std::nullopt;
    url.remove_prefix(kAssetOrigin.size() - 1);  // keeps the path's leading "/"
    url = url.substr(0, url.find_first_of("?#"));
    if (url.size() <= 1) return std::nullopt;
    return std::string(url);
}

cairo_surface_t* premultiplied_surface(const RgbaImage& image) {
    const std::size_t stride_in = std::size_t(image.width) * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != stride_in * image.height) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    auto* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.pixels.data() + y * stride_in;
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
            auto pre = [a = std::uint32_t(p[3])](std::uint8_t c) { return (std::uint32_t(c) * a + 127) / 255; };
            row[x] = std::uint32_t(p[3]) << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

SpriteLayer::SpriteLayer(Invalidate invalidate, ImageSource source)
    : m_invalidate(std::move(invalidate)), m_source(std::move(source)) {}

void SpriteLayer::take(std::string_view message) {
    if (!check_command_message(message)) return;
    Json m = Json::parse(message, nullptr, false);
    if (!m.is_object() || !m.contains("frame")) return;
    const Json& f = m["frame"];
    Rect rect;
    if (f.is_string()) {
        const Json& r = m.contains("rect") ? m["rect"] : Json();
        if (!r.is_array() || r.size() != 4 || !coordinate(r[0], rect.x, false) || !coordinate(r[1], rect.y, false) ||
            !coordinate(r[2], rect.width, true) || !coordinate(r[3], rect.height, true))
            return;
    } else if (!f.is_null()) {
        return;
    }
    std::optional<std::set<std::string>> keep;
    if (m.contains("keep") && m["keep"].is_array()) {
        keep.emplace();
        for (const auto& u : m["keep"])
            if (u.is_string())
                if (auto key = sprite_frame_path(u.get<std::string>())) keep->insert(*key);
    }

    std::string url;
    cairo_surface_t* shown = nullptr;
    if (f.is_string()) {
        if (auto key = sprite_frame_path(f.get<std::string>())) {
            url = *key;
            shown = frame(url);
        }
    }
    const bool moved =
        rect.x != m_rect.x || rect.y != m_rect.y || rect.width != m_rect.width || rect.height != m_rect.height;
    if (shown != m_shown || moved) {
        // the next frame of a clip in the same place: that place is drawn again, once
        if (m_shown && (moved || !shown)) invalidate(m_rect);
        m_shown = shown;
        m_shown_url = std::move(url);
        m_rect = rect;
        if (m_shown) invalidate(m_rect);
    }
    if (keep) trim(*keep);
    if (m_bytes > kSpriteLayerMaxBytes) trim({});
}

cairo_surface_t* SpriteLayer::frame(const std::string& url) {
    if (auto it = m_frames.find(url); it != m_frames.end()) return it->second.get();
    Surface surface;
    auto image = m_source ? m_source(url) : Result<RgbaImage>(fail("no frames"));
    if (image) surface.reset(premultiplied_surface(*image));
    if (!surface)
        DebugLog::native.write(fmt::format("[sprite-layer] frame not drawn: {} ({})", log_preview(url),
                                           image ? "not an image" : image.error()));
    else
        m_bytes +=
            std::size_t(cairo_image_surface_get_stride(surface.get())) * cairo_image_surface_get_height(surface.get());
    return m_frames.emplace(url, std::move(surface)).first->second.get();
}

void SpriteLayer::trim(const std::set<std::string>& keep) {
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (it->first == m_shown_url || keep.contains(it->first)) {
            ++it;
            continue;
        }
        if (auto* s = it->second.get())
            m_bytes -= std::size_t(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s);
        it = m_frames.erase(it);
    }
}

void SpriteLayer::clear() {
    if (m_shown) invalidate(m_rect);
    m_shown = nullptr;
    m_shown_url.clear();
    m_rect = {};
    m_frames.clear();
    m_bytes = 0;
}

void SpriteLayer::invalidate(const Rect& r) const {
    // whole pixels around the rectangle: its soft edges reach into them
    int x = int(std::floor(r.x)) - 1, y = int(std::floor(r.y)) - 1;
    int right = int(std::ceil(r.x + r.width)) + 1, bottom = int(std::ceil(r.y + r.height)) + 1;
    if (m_invalidate) m_invalidate(x, y, right - x, bottom - y);
}

void SpriteLayer::draw(cairo_t* cr) const {
    cairo_save(cr);
    // The window's buffer starts each draw cleared; the view is drawn over this afterwards.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    const int width = m_shown ? cairo_image_surface_get_width(m_shown) : 0;
    const int height = m_shown ? cairo_image_surface_get_height(m_shown) : 0;
    if (width > 0 && height > 0 && m_rect.width > 0 && m_rect.height > 0) {
        cairo_rectangle(cr, m_rect.x, m_rect.y, m_rect.width, m_rect.height);
        cairo_clip(cr);
        cairo_translate(cr, m_rect.x, m_rect.y);
        cairo_scale(cr, m_rect.width / width, m_rect.height / height);
        cairo_set_source_surface(cr, m_shown, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

namespace {

struct LayerOf {
    GtkShell::Impl* impl;
    std::string label;
    SpriteLayer* layer() const {
        auto* w = impl->find(label);
        return w ? w->sprites.get() : nullptr;
    }
};

void connect_to_layer(gpointer instance, const char* signal, GCallback callback, GtkShell::Impl* impl,
                      const std::string& label) {
    g_signal_connect_data(
        instance, signal, callback, new LayerOf{impl, label},
        +[](gpointer data, GClosure*) { delete static_cast<LayerOf*>(data); }, GConnectFlags(0));
}

}  // namespace

void GtkShell::Impl::add_sprite_layer(NativeWindow& win) {
    GtkWidget* window = GTK_WIDGET(win.window);
    win.sprites = std::make_unique<SpriteLayer>(
        [window](int x, int y, int width, int height) { gtk_widget_queue_draw_area(window, x, y, width, height); },
        config.local_image);
    // Connected before the window's own handler, which draws the view over the layer.
    connect_to_layer(win.window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         if (auto* layer = static_cast<LayerOf*>(data)->layer()) layer->draw(cr);
                         return FALSE;
                     }),
                     this, win.label);
    // A new document, or the web process gone: what the old page showed goes with it.
    connect_to_layer(win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* layer = static_cast<LayerOf*>(data)->layer();
                         if (layer && event == WEBKIT_LOAD_COMMITTED) layer->clear();
                     }),
                     this, win.label);
    connect_to_layer(win.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         if (auto* layer = static_cast<LayerOf*>(data)->layer()) layer->clear();
                     }),
                     this, win.label);
}

}  // namespace tovalin::platform
