#pragma once
// The native sprite layer of a window whose page hands its frames to native code: the frame on
// show, drawn with cairo SOURCE under the (transparent) view, each frame decoded once from the
// asset files its page may load, and over it the few sprites that follow the frame (images the
// page drew once, such as a letter), each with its rectangle and opacity. The page decides what
// is shown and where; this layer only draws it. Its messages never get a reply.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/screen_capture.hpp"

namespace tovalin::platform {

// Decoded frames above this many bytes make the layer drop all but the one on show.
inline constexpr std::size_t kSpriteLayerMaxBytes = 256u * 1024 * 1024;
// The page's own images: how many one message may hand over, and the largest (a larger one
// shows nothing). The layer holds more only while the sprites on show name them.
inline constexpr std::size_t kSpriteImagesMax = 16;
inline constexpr std::uint64_t kSpriteImageMaxPixels = 512 * 512;
// Sprites over the frame in one message.
inline constexpr std::size_t kSpritesMax = 32;

class SpriteLayer {
public:
    // A frame by the path part of its asset URL, decoded (with the asset files' scope checks).
    using ImageSource = std::function<Result<RgbaImage>(std::string_view url_path)>;
    // Asks for this area of the window (whole pixels) to be drawn again.
    using Invalidate = std::function<void(int x, int y, int width, int height)>;

    SpriteLayer(Invalidate invalidate, ImageSource source);
    SpriteLayer(const SpriteLayer&) = delete;
    SpriteLayer& operator=(const SpriteLayer&) = delete;

    // One message of the page (JSON text): {"frame": asset URL or null, "rect": [x, y, w, h] in
    // window pixels, "keep": [asset URLs], "sprites": [{"image": id, "rect": [x, y, w, h],
    // "opacity": 0..1}], "images": {id: PNG data URL}}. "keep", when given, names every frame
    // still in use; "sprites" are drawn over the frame in their order (none when left out);
    // "images" are new or replaced images, kept for the messages after. A malformed message
    // changes nothing; a frame or image that cannot be read shows nothing.
    void take(std::string_view message);
    // The page went (reloaded, crashed): nothing shows and no frame is kept.
    void clear();
    // Paints the frame on show and the sprites over it (the window's draw, before its children).
    void draw(cairo_t* cr) const;

    // What is on show and kept (for tests).
    bool showing() const { return m_shown != nullptr; }
    std::size_t frames_kept() const { return m_frames.size(); }
    std::size_t sprites_shown() const { return m_sprites.size(); }
    std::size_t images_kept() const { return m_images.size(); }

private:
    struct SurfaceUnref {
        void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    };
    using Surface = std::unique_ptr<cairo_surface_t, SurfaceUnref>;
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Sprite {
        std::string image;
        cairo_surface_t* surface = nullptr;  // null: an image that could not be read
        Rect rect;
        double opacity = 1;
        bool operator==(const Sprite&) const = default;
    };

    cairo_surface_t* frame(const std::string& url);
    cairo_surface_t* page_image(std::string_view id, std::string_view data_url) const;
    // The smallest rectangle holding both (`into` empty: `r`).
    static void unite(std::optional<Rect>& into, const Rect& r);
    void invalidate(const std::optional<Rect>& r) const;
    void trim(const std::set<std::string>& keep);

    Invalidate m_invalidate;
    ImageSource m_source;
    // Frames by URL (the query left off); null where the frame could not be read.
    std::map<std::string, Surface, std::less<>> m_frames;
    std::size_t m_bytes = 0;
    std::string m_shown_url;
    cairo_surface_t* m_shown = nullptr;
    Rect m_rect;
    // The page's images by its ids (null where the image could not be read), and the sprites on show.
    std::map<std::string, Surface, std::less<>> m_images;
    std::vector<Sprite> m_sprites;
};

// The key of an asset URL's frame ("asset://localhost/<path>", its query and fragment left
// off) and the path part the asset files are looked up by; nullopt for any other URL.
std::optional<std::string> sprite_frame_path(std::string_view url);

// A cairo image of the RGBA pixels (premultiplied, as cairo draws), owned by the caller; null
// for an empty or malformed image.
cairo_surface_t* premultiplied_surface(const RgbaImage& image);

}  // namespace tovalin::platform
