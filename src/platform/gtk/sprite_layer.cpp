/*
 * Turns a page's JSON messages into cairo surfaces and paints them beneath the web view. take()
 * checks a message into locals, loads its frame through a cache keyed by URL path, swaps the state
 * and asks for the changed area to be redrawn; draw() later reads that state without changing it.
 * The surface pointers on show are borrowed from m_frames and m_images, so entries must outlive
 * their use there. add_sprite_layer() ties a layer to its window's signals and empties it when a
 * new document commits or the web process ends.
 */
#include "platform/gtk/sprite_layer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/gtk/shell_impl.hpp"
#include "platform/shell.hpp"

namespace tovalin::platform {

namespace {

constexpr std::string_view kAssetOrigin = "asset://localhost/";
// Coordinates beyond this are no window's.
constexpr double kMaxCoordinate = 100000;

// The limits are exclusive, so 100000 itself is refused, while a size of 0 passes. The bound also
// keeps the int casts in invalidate() in range, since x + width stays below 200000. A refused
// number may already be in `out`.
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
    // cairo reports failure through an error surface, not a null pointer, and that surface must be
    // released too.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Writing to the pixels directly needs this flush before and cairo_surface_mark_dirty() after,
    // or cairo may work from stale contents.
    cairo_surface_flush(surface);
    auto* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* p = image.pixels.data() + y * stride_in;
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        for (std::uint32_t x = 0; x < image.width; ++x, p += 4) {
            // Adding 127 rounds to the nearest value: colour 100 at alpha 130 gives 13127 / 255 =
            // 51, where plain division would give 50. A colour of 255 yields exactly the alpha, so
            // no channel exceeds it, as premultiplied data requires.
            auto pre = [a = std::uint32_t(p[3])](std::uint8_t c) { return (std::uint32_t(c) * a + 127) / 255; };
            // ARGB32 is a native-endian 32-bit value with alpha in the top byte, hence shifts and
            // not byte writes.
            row[x] = std::uint32_t(p[3]) << 24 | pre(p[0]) << 16 | pre(p[1]) << 8 | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Either function may be empty: frames then fail to load, or no redraw is asked for.
SpriteLayer::SpriteLayer(Invalidate invalidate, ImageSource source)
    : m_invalidate(std::move(invalidate)), m_source(std::move(source)) {}

namespace {

// Stops at the first bad entry and may leave the outputs half written, so callers drop them on
// false.
bool read_rect(const Json& r, double& x, double& y, double& width, double& height) {
    return r.is_array() && r.size() == 4 && coordinate(r[0], x, false) && coordinate(r[1], y, false) &&
           coordinate(r[2], width, true) && coordinate(r[3], height, true);
}

constexpr std::size_t kMaxImageIdBytes = 64;

// A PNG's size from its header (the signature, then the IHDR chunk); none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    // 24 bytes cover the signature (8), the chunk's length (4) and type (4), then width (4) and
    // height (4), which start at offsets 16 and 20.
    if (png.size() < 24 || !png.starts_with(kSignature) || png.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // The cast stops a byte above 127 from being sign-extended over the bytes already read. 00
        // 00 02 00 becomes 512.
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(png[at + i]);
        return v;
    };
    return std::pair{be32(16), be32(20)};
}

// The PNG read by cairo (premultiplied, as it draws); null when it cannot be read.
cairo_surface_t* read_png(std::string_view png) {
    struct Cursor {
        std::string_view rest;
    } cursor{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        +[](void* closure, unsigned char* data, unsigned int length) {
            auto* c = static_cast<Cursor*>(closure);
            // A truncated PNG ends as a read error, never as a partial copy that would leave cairo
            // with unset bytes.
            if (c->rest.size() < length) return CAIRO_STATUS_READ_ERROR;
            std::copy_n(c->rest.data(), length, data);
            c->rest.remove_prefix(length);
            return CAIRO_STATUS_SUCCESS;
        },
        &cursor);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_destroy(surface);
    return nullptr;
}

}  // namespace

// One of the page's images: a PNG data URL of at most kSpriteImageMaxPixels pixels; null when it
// cannot be read.
cairo_surface_t* SpriteLayer::page_image(std::string_view id, std::string_view data_url) const {
    std::string why;
    cairo_surface_t* surface = nullptr;
    auto url = decode_base64_data_url(data_url);
    // The size comes from the header so that the limit can be applied before decoding. Its product
    // is taken in 64 bits, because 65536x65536 would wrap to 0 in 32.
    auto size = url ? png_size(url->bytes) : std::nullopt;
    if (!url || url->media_type != "image/png" || !size) {
        why = "not a PNG data URL";
    } else if (size->first == 0 || size->second == 0 ||
               std::uint64_t(size->first) * size->second > kSpriteImageMaxPixels) {
        // refused from the header: nothing of a large image is decoded
        why = fmt::format("{}x{} pixels", size->first, size->second);
    } else {
        surface = read_png(url->bytes);
        if (!surface) why = "not a readable PNG";
    }
    if (!surface) DebugLog::native.write(fmt::format("[sprite-layer] image not drawn: {} ({})", log_preview(id), why));
    return surface;
}

void SpriteLayer::take(std::string_view message) {
    if (!check_command_message(message)) return;
    // With exceptions off, bad JSON yields a discarded value, which the object test below turns
    // away.
    Json m = Json::parse(message, nullptr, false);
    if (!m.is_object() || !m.contains("frame")) return;
    const Json& f = m["frame"];
    Rect rect;
    // A string needs a valid rectangle. With null any "rect" is ignored and the rectangle stays
    // zero; a message without "frame" was already refused.
    if (f.is_string()) {
        if (!m.contains("rect") || !read_rect(m["rect"], rect.x, rect.y, rect.width, rect.height)) return;
    } else if (!f.is_null()) {
        return;
    }
    // The whole message is read before anything changes.
    std::map<std::string, Surface, std::less<>> images;
    if (m.contains("images")) {
        const Json& in = m["images"];
        if (!in.is_object() || in.size() > kSpriteImagesMax) return;
        // All entries are checked before the first is decoded, so a bad one costs no decoding. An
        // image that fails to decode is still stored as null and replaces an older one under its
        // id.
        for (const auto& [id, url] : in.items())
            if (!url.is_string() || id.empty() || id.size() > kMaxImageIdBytes) return;
        for (const auto& [id, url] : in.items())
            images.emplace(id, Surface(page_image(id, url.get_ref<const std::string&>())));
    }
    std::vector<Sprite> sprites;
    if (m.contains("sprites")) {
        const Json& in = m["sprites"];
        if (!in.is_array() || in.size() > kSpritesMax) return;
        for (const auto& s : in) {
            Sprite sprite;
            if (!s.is_object() || !s.contains("image") || !s["image"].is_string() || !s.contains("rect") ||
                !read_rect(s["rect"], sprite.rect.x, sprite.rect.y, sprite.rect.width, sprite.rect.height))
                return;
            if (s.contains("opacity")) {
                const Json& o = s["opacity"];
                if (!o.is_number()) return;
                sprite.opacity = o.get<double>();
                // Written as a negated range so that NaN is refused as well. Without "opacity" the
                // sprite stays at 1.
                if (!(sprite.opacity >= 0 && sprite.opacity <= 1)) return;
            }
            sprite.image = s["image"].get<std::string>();
            sprites.push_back(std::move(sprite));
        }
    }
    // Absent and empty differ: without a "keep" array the cache is left alone, while [] drops all
    // frames but the one on show.
    std::optional<std::set<std::string>> keep;
    if (m.contains("keep") && m["keep"].is_array()) {
        keep.emplace();
        for (const auto& u : m["keep"])
            if (u.is_string())
                if (auto key = sprite_frame_path(u.get<std::string>())) keep->insert(*key);
    }

    // A replacement was allocated while the old surface still lived, so its pointer differs and
    // the comparison with m_sprites below notices it even if id, rectangle and opacity are
    // unchanged. Until m_sprites is replaced, its old pointers may only be compared.
    for (auto& [id, surface] : images) m_images.insert_or_assign(id, std::move(surface));
    // Holding 16 and receiving 3 makes 19, so whatever this message's sprites don't name goes, new
    // images included. This must precede the pointer lookup below.
    if (m_images.size() > kSpriteImagesMax)
        std::erase_if(m_images, [&](const auto& image) {
            return std::ranges::none_of(sprites, [&](const Sprite& s) { return s.image == image.first; });
        });
    // an image not handed over (yet) shows nothing
    for (auto& sprite : sprites)
        if (auto it = m_images.find(sprite.image); it != m_images.end()) sprite.surface = it->second.get();

    std::string url;
    cairo_surface_t* shown = nullptr;
    // A string that is not an asset URL shows nothing, just like null.
    if (f.is_string()) {
        if (auto key = sprite_frame_path(f.get<std::string>())) {
            url = *key;
            shown = frame(url);
        }
    }
    // What changes is drawn again once: the old places and the new ones together.
    std::optional<Rect> damage;
    auto add = [&damage](const Rect& r) { unite(damage, r); };
    if (shown != m_shown || rect != m_rect) {
        if (m_shown) add(m_rect);
        if (shown) add(rect);
        m_shown = shown;
        m_shown_url = std::move(url);
        m_rect = rect;
    }
    // Compares order, id, surface, rectangle and opacity; one difference redraws the places of all
    // old and new sprites.
    if (sprites != m_sprites) {
        for (const auto& s : m_sprites) add(s.rect);
        for (const auto& s : sprites) add(s.rect);
        m_sprites = std::move(sprites);
    }
    invalidate(damage);
    // Trimming waits until m_shown_url names the new frame, because trim() spares the frame on
    // show by that name.
    if (keep) trim(*keep);
    // Over the limit even frames in "keep" go. A 1920x1080 frame counts 7680 * 1080 = 8294400
    // bytes, so 32 fit and the 33rd triggers this.
    if (m_bytes > kSpriteLayerMaxBytes) trim({});
}

// A failed load is cached as null, so a bad path is tried and logged once until it is trimmed or
// cleared. The returned pointer stays valid while its map entry exists, whatever else is added.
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
        // Subtracts what frame() added; null entries were never counted.
        if (auto* s = it->second.get())
            m_bytes -= std::size_t(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s);
        it = m_frames.erase(it);
    }
}

void SpriteLayer::clear() {
    // The area is gathered before the reset, which erases the record of what was on screen.
    std::optional<Rect> damage;
    if (m_shown) damage = m_rect;
    for (const auto& s : m_sprites) unite(damage, s.rect);
    invalidate(damage);
    m_shown = nullptr;
    m_shown_url.clear();
    m_rect = {};
    m_frames.clear();
    m_bytes = 0;
    m_sprites.clear();
    m_images.clear();
}

// Joining (0, 0, 10, 10) with (20, 0, 10, 10) gives (0, 0, 30, 10), gap included. Both far edges
// are computed before x and y are overwritten.
void SpriteLayer::unite(std::optional<Rect>& into, const Rect& r) {
    if (!into) {
        into = r;
        return;
    }
    const double right = std::max(into->x + into->width, r.x + r.width);
    const double bottom = std::max(into->y + into->height, r.y + r.height);
    into->x = std::min(into->x, r.x);
    into->y = std::min(into->y, r.y);
    into->width = right - into->x;
    into->height = bottom - into->y;
}

void SpriteLayer::invalidate(const std::optional<Rect>& r) const {
    if (!r) return;
    // whole pixels around the rectangle: its soft edges reach into them
    int x = int(std::floor(r->x)) - 1, y = int(std::floor(r->y)) - 1;
    // For x = 10.4 and width 20.2 the left edge is 9 and the right 32, so 23 pixels are redrawn.
    int right = int(std::ceil(r->x + r->width)) + 1, bottom = int(std::ceil(r->y + r->height)) + 1;
    if (m_invalidate) m_invalidate(x, y, right - x, bottom - y);
}

void SpriteLayer::draw(cairo_t* cr) const {
    cairo_save(cr);
    // The window's buffer starts each draw cleared; the view is drawn over this afterwards.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    auto paint = [cr](cairo_surface_t* image, const Rect& at, double opacity) {
        const int width = image ? cairo_image_surface_get_width(image) : 0;
        const int height = image ? cairo_image_surface_get_height(image) : 0;
        // Covers null images too, whose size reads as 0, and keeps the scale below from dividing
        // by zero.
        if (width <= 0 || height <= 0 || at.width <= 0 || at.height <= 0 || opacity <= 0) return;
        cairo_save(cr);
        cairo_rectangle(cr, at.x, at.y, at.width, at.height);
        // The clip is set in window coordinates, before the translation. It is also what confines
        // the paint, since the padded pattern below has no end of its own.
        cairo_clip(cr);
        cairo_translate(cr, at.x, at.y);
        cairo_scale(cr, at.width / width, at.height / height);
        cairo_set_source_surface(cr, image, 0, 0);
        // Repeats the border pixels, so filtering at the edges doesn't mix in transparency.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, opacity);
        cairo_restore(cr);
    };
    paint(m_shown, m_rect, 1);
    // Sprites blend from here on; under SOURCE their transparent pixels would cut holes in the
    // frame.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const auto& s : m_sprites) paint(s.surface, s.rect, s.opacity);
    cairo_restore(cr);
}

namespace {

// Finds the layer by label at each signal, so a window record that is gone gives null instead of a
// dangling pointer. The Impl must outlive the connection.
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
    // The closure owns the LayerOf and deletes it when the handler is disconnected or the instance
    // goes.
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
                         // FALSE lets the emission continue to the window's own handler; TRUE
                         // would leave the view undrawn.
                         return FALSE;
                     }),
                     this, win.label);
    // A new document, or the web process gone: what the old page showed goes with it.
    connect_to_layer(win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* layer = static_cast<LayerOf*>(data)->layer();
                         // Until the commit the old page is still the current one, so its frame
                         // stays during the earlier load stages.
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
