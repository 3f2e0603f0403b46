// tovalin-sample-library OUT_DIR: draws the stand-in's sample pets and writes the library the
// stand-in serves: free.json, premium.json and private.json ("{cdn}" stands for the content
// network's origin) and media/ with a PNG avatar per pet and a playable clip ZIP per action.
// Each ZIP holds stored "<clipKey>/manifest.json" and lossless transparent WebP frames
// (256 px, 8 fps) of a small figure that breathes, blinks and moves its tail.
#include <png.h>
#include <webp/encode.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "media/manifest.hpp"

namespace {

constexpr int kSize = 256;
constexpr int kFps = 8;
// At 8 fps this is a two-second clip. draw_frame divides one full turn by this count, so a frame
// 16 would equal frame 0 and the clip can repeat without a jump.
constexpr int kFrames = 16;
constexpr double kPi = 3.14159265358979323846;

struct Rgb {
    std::uint8_t r, g, b;
};

// An RGBA image that starts fully transparent, with colour not multiplied by alpha and no padding
// between rows. Both image writers are given a stride of kSize * 4 and depend on this layout.
class Canvas {
public:
    Canvas() : m_px(kSize * kSize * 4, 0) {}
    const std::uint8_t* data() const { return m_px.data(); }

    // Ellipse with a one-pixel soft edge.
    void ellipse(double cx, double cy, double rx, double ry, Rgb c, double alpha = 1.0) {
        // The box leaves two pixels for the soft edge and is clamped to the canvas. A shape wholly
        // outside gives an empty range and draws nothing.
        int x0 = std::max(0, int(cx - rx - 2)), x1 = std::min(kSize - 1, int(cx + rx + 2));
        int y0 = std::max(0, int(cy - ry - 2)), y1 = std::min(kSize - 1, int(cy + ry + 2));
        // One pixel along the shorter radius, in units where the outline lies at distance 1. With
        // radii 40 and 36 it is 1/36: on the short axis, half a pixel inside gives cover 1, the
        // outline 0.5 and half a pixel outside 0.
        double edge = 1.0 / std::min(rx, ry);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
                double d = std::sqrt(dx * dx + dy * dy);
                double cover = std::clamp((1.0 - d) / edge + 0.5, 0.0, 1.0);
                if (cover > 0) blend(x, y, c, cover * alpha);
            }
    }

    // Fills with a hard edge, testing each pixel centre against the three sides.
    void triangle(double ax, double ay, double bx, double by, double qx, double qy, Rgb c) {
        int x0 = std::max(0, int(std::min({ax, bx, qx}))), x1 = std::min(kSize - 1, int(std::max({ax, bx, qx})) + 1);
        int y0 = std::max(0, int(std::min({ay, by, qy}))), y1 = std::min(kSize - 1, int(std::max({ay, by, qy})) + 1);
        // A cross product whose sign tells on which side of the line from u to v the point p lies;
        // zero is on the line.
        auto side = [](double px, double py, double ux, double uy, double vx, double vy) {
            return (vx - ux) * (py - uy) - (vy - uy) * (px - ux);
        };
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5, py = y + 0.5;
                double s1 = side(px, py, ax, ay, bx, by), s2 = side(px, py, bx, by, qx, qy),
                       s3 = side(px, py, qx, qy, ax, ay);
                // Just mixed signs put a point outside, so corners may run either way round. The
                // mirrored cat ears need this, as their corners run in opposite directions.
                bool neg = s1 < 0 || s2 < 0 || s3<0, pos = s1> 0 || s2 > 0 || s3 > 0;
                if (!(neg && pos)) blend(x, y, c, 1.0);
            }
    }

private:
    // Lays colour c over the pixel, weighting both colours by their alpha and dividing by the
    // combined alpha. Half-covered 200 over opaque 100 gives 150; over a transparent pixel the
    // colour stays 200 and alpha becomes 128. The caller must keep x and y on the canvas.
    void blend(int x, int y, Rgb c, double a) {
        std::uint8_t* p = &m_px[(y * kSize + x) * 4];
        double da = p[3] / 255.0;
        double out_a = a + da * (1 - a);
        auto mix = [&](std::uint8_t src, std::uint8_t dst) {
            // The lower bound keeps the division defined when both alphas are zero.
            return std::uint8_t(std::lround((src * a + dst * da * (1 - a)) / std::max(out_a, 1e-9)));
        };
        p[0] = mix(c.r, p[0]);
        p[1] = mix(c.g, p[1]);
        p[2] = mix(c.b, p[2]);
        p[3] = std::uint8_t(std::lround(out_a * 255));
    }
    std::vector<std::uint8_t> m_px;
};

struct Pet {
    std::string id;
    std::string slug;
    std::string name;
    std::string species;
    std::string breed;
    std::string sex;
    Rgb fur, belly;
};

// Scales each channel and drops the fraction: {231, 146, 71} becomes {127, 80, 39}. f must stay
// within 0 to 1 for the result to fit a byte.
Rgb darker(Rgb c, double f = 0.55) {
    return {std::uint8_t(c.r * f), std::uint8_t(c.g * f), std::uint8_t(c.b * f)};
}

// One frame of a clip: breathing body, blinking eyes, swinging tail; the action adds its move.
Canvas draw_frame(const Pet& pet, const std::string& clip, int frame) {
    // Later shapes cover earlier ones, so the order of drawing is the order of depth: tail, body,
    // paws, head, face.
    Canvas cv;
    double p = 2 * kPi * frame / kFrames;
    double breath = std::sin(p);
    // Two frames at 8 fps shut the eyes for a quarter of a second.
    bool blink = frame == 10 || frame == 11;
    Rgb line = darker(pet.fur), eye{40, 34, 30}, pink{232, 140, 150};

    // Tail: a chain of discs from the hip, its sweep swinging with the phase.
    double swing = (clip == "look_around" ? 0.35 : 0.6) * std::sin(p * (clip == "sit_idle" ? 1 : 2));
    // The whole chain is drawn in the outline colour before any fur. Outlining disc by disc would
    // draw dark rings across the fur of the discs before.
    for (bool outline : {true, false}) {
        for (int i = 0; i <= 24; ++i) {
            double t = i / 24.0;
            // y grows downwards, so negative angles point up. Swing is scaled by t, which holds
            // the root still while the tip moves most. At rest the tip lies near (185, 130).
            double angle = -0.4 - 1.1 * t + swing * t;
            double len = 70 * t;
            double x = 168 + len * std::cos(angle) + 12 * t;
            double y = 200 + len * std::sin(angle);
            double r = (pet.species == "cat" ? 8.5 : 10.0) * (1 - 0.35 * t) + (outline ? 1.5 : 0.0);
            cv.ellipse(x, y, r, r, outline ? line : pet.fur);
        }
    }
    // Body and belly, breathing.
    double brx = 56 * (1 + 0.03 * breath), bry = 46 * (1 + 0.05 * breath);
    cv.ellipse(128, 186, brx + 2, bry + 2, line);
    cv.ellipse(128, 186, brx, bry, pet.fur);
    cv.ellipse(128, 196, brx * 0.55, bry * 0.6, pet.belly);
    // Front paws.
    double lift = clip == "lick_paw" ? std::max(0.0, std::sin(p)) : 0.0;
    cv.ellipse(108, 226, 15, 9, line);
    cv.ellipse(108, 226, 13, 7.5, pet.belly);
    cv.ellipse(148, 226 - 70 * lift, 15, 9, line);
    cv.ellipse(148, 226 - 70 * lift, 13, 7.5, pet.belly);

    // Head, rising a little with each breath.
    double hy = 110 - 2.5 * breath;
    double tilt = clip == "look_around" ? 10 * std::sin(p) : 0.0;
    double hx = 128 + tilt;
    // Cat ears go under the head, which hides their lower ends; the dog's go on afterwards and
    // hang over its sides.
    if (pet.species == "cat") {
        cv.triangle(hx - 38, hy - 12, hx - 30, hy - 58, hx - 6, hy - 32, line);
        cv.triangle(hx + 38, hy - 12, hx + 30, hy - 58, hx + 6, hy - 32, line);
        cv.triangle(hx - 33, hy - 16, hx - 29, hy - 50, hx - 11, hy - 32, pink);
        cv.triangle(hx + 33, hy - 16, hx + 29, hy - 50, hx + 11, hy - 32, pink);
    }
    cv.ellipse(hx, hy, 42, 38, line);
    cv.ellipse(hx, hy, 40, 36, pet.fur);
    if (pet.species == "dog") {
        cv.ellipse(hx - 38, hy + 2, 12, 26, line);
        cv.ellipse(hx + 38, hy + 2, 12, 26, line);
    }
    cv.ellipse(hx, hy + 16, 18, 13, pet.belly);
    // Eyes: pupils look around; a blink shuts them to a line.
    double look = clip == "look_around" ? 5 * std::sin(p) : 0.0;
    for (double ex : {hx - 15, hx + 15}) {
        if (blink) {
            cv.ellipse(ex, hy - 4, 7, 1.4, eye);
        } else {
            cv.ellipse(ex, hy - 4, 7, 8, {250, 248, 240});
            cv.ellipse(ex + look, hy - 3, 4.5, 6, eye);
            cv.ellipse(ex + look + 1.5, hy - 6, 1.4, 1.4, {255, 255, 255});
        }
    }
    cv.ellipse(hx, hy + 10, 5, 3.5, pet.species == "cat" ? pink : eye);
    // Licking: the tongue shows while the paw is up.
    if (lift > 0.6) cv.ellipse(hx, hy + 22, 5, 6, {220, 90, 110});
    return cv;
}

std::string webp_lossless(const Canvas& cv) {
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeLosslessRGBA(cv.data(), kSize, kSize, kSize * 4, &out);
    // The encoder allocates out and returns size 0 on failure. The bytes are copied and the buffer
    // freed before the check, so the throw does not leave it allocated.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    return bytes;
}

void write_png(const std::filesystem::path& file, const Canvas& cv) {
    // libpng's simplified API needs the struct zeroed and its version set before the call, and
    // leaves the reason for a failure in message.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSize;
    image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&image, file.c_str(), 0, cv.data(), kSize * 4, nullptr))
        throw std::runtime_error("PNG writing failed: " + std::string(image.message));
}

void write_clip_zip(const std::filesystem::path& file, const Pet& pet, const std::string& clip) {
    // Owns the bytes of every entry. libzip is given pointers into these strings and reads them in
    // zip_close, so they must stay unchanged until then.
    std::vector<std::string> buffers;
    tovalin::Manifest manifest;
    manifest.clip_key = clip;
    manifest.fps = kFps;
    manifest.width = kSize;
    manifest.height = kSize;
    for (int f = 0; f < kFrames; ++f) {
        manifest.frames.push_back(tovalin::frame_file_name(f));
        buffers.push_back(webp_lossless(draw_frame(pet, clip, f)));
    }
    // Goes in after the frames, so buffers[f] still belongs to manifest.frames[f] and back() is
    // the manifest.
    buffers.push_back(tovalin::manifest_text(manifest));

    int err = 0;
    // ZIP_EXCL refuses an existing file, so an archive from an earlier run has to go first.
    std::filesystem::remove(file);
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    if (!zip) throw std::runtime_error("cannot create " + file.string());
    auto add = [&](const std::string& name, const std::string& bytes) {
        // The last argument, 0, leaves ownership of the bytes with buffers.
        zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        zip_int64_t index = src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        // Entries are stored as they are; the WebP frames are already compressed and would hardly
        // shrink.
        if (index < 0 || zip_set_file_compression(zip, index, ZIP_CM_STORE, 0) != 0)
            throw std::runtime_error("cannot add " + name);
    };
    add(clip + "/" + tovalin::kManifestFileName, buffers.back());
    for (int f = 0; f < kFrames; ++f) add(clip + "/" + manifest.frames[f], buffers[f]);
    // The archive is written here, so errors such as a full disk can first appear at this call.
    if (zip_close(zip) != 0) throw std::runtime_error("cannot write " + file.string());
}

// The addresses must match the file names main writes: for "miso" and "lick_paw" that is
// miso-lick_paw.zip. serve_library replaces "{cdn}" when it serves the list.
tovalin::Json list_item(const Pet& pet, const std::vector<std::string>& clips, std::int64_t created) {
    tovalin::Json item = tovalin::Json::object();
    item["id"] = pet.id;
    item["displayName"] = pet.name;
    item["species"] = pet.species;
    item["breed"] = pet.breed;
    item["sex"] = pet.sex;
    item["avatarUrl"] = "{cdn}/media/" + pet.slug + ".png";
    item["createdAtMs"] = created;
    item["screenColor"] = "green";
    item["actions"] = tovalin::Json::array();
    for (const auto& clip : clips) {
        tovalin::Json action = tovalin::Json::object();
        action["actionKey"] = clip;
        action["rawVideoUrl"] = "";
        action["playableZipUrl"] = "{cdn}/media/" + pet.slug + "-" + clip + ".zip";
        item["actions"].push_back(action);
    }
    item["poses"] = tovalin::Json::array();
    return item;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tovalin-sample-library OUT_DIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    // draw_frame compares against these names; an unknown one would give the plain figure with the
    // faster tail.
    const std::vector<std::string> clips = {"sit_idle", "lick_paw", "look_around"};
    const Pet free_cat{"6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a01",
                       "miso",
                       "Miso",
                       "cat",
                       "tabby",
                       "female",
                       {231, 146, 71},
                       {250, 226, 196}};
    const Pet free_dog{"6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a02",
                       "biscuit",
                       "Biscuit",
                       "dog",
                       "beagle",
                       "male",
                       {176, 118, 72},
                       {246, 236, 220}};
    const Pet premium_cat{"6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a03",
                          "saffron",
                          "Saffron",
                          "cat",
                          "siamese",
                          "female",
                          {226, 214, 190},
                          {252, 248, 238}};
    const Pet private_dog{"6f1c2b9e-0d3a-4e5f-8a71-2c4d5e6f7a04",
                          "nimbus",
                          "Nimbus",
                          "dog",
                          "samoyed",
                          "male",
                          {150, 160, 176},
                          {240, 244, 250}};
    try {
        std::filesystem::create_directories(out / "media");
        auto list = [&](std::initializer_list<const Pet*> pets, const char* file) {
            tovalin::Json root = tovalin::Json::object();
            root["pets"] = tovalin::Json::array();
            // A fixed start, not the clock, gives the same values on each run. It begins anew for
            // each list and grows with each pet in it.
            std::int64_t created = 1767225600000;
            for (const Pet* pet : pets) {
                root["pets"].push_back(list_item(*pet, clips, created));
                created += 86400000;
                // At frame 0 of sit_idle each sine is zero and the eyes are open, so the avatar
                // shows the figure at rest.
                write_png(out / "media" / (pet->slug + ".png"), draw_frame(*pet, "sit_idle", 0));
                for (const auto& clip : clips)
                    write_clip_zip(out / "media" / (pet->slug + "-" + clip + ".zip"), *pet, clip);
            }
            // Written after the media it names, so a failure while drawing skips this list. The
            // temporary stream closes the file at the end of the statement.
            std::ofstream(out / file, std::ios::binary) << root.dump(2);
        };
        list({&free_cat, &free_dog}, "free.json");
        list({&premium_cat}, "premium.json");
        list({&private_dog}, "private.json");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sample library: %s\n", e.what());
        return 1;
    }
    return 0;
}
