/*
 * Finds screen colours by sampling the edges of a frame and testing each sample's channels. Whole
 * frames go through the shared edge sampler, which feeds both the colour ranking and the blue and
 * green vote. Thumbnails have a fixed size and use their own 3-pixel border with a stricter test,
 * giving a mean colour per frame. Settling ties the two together: the vote on the last thumbnail
 * picks the screen, that thumbnail's edge colour becomes the reference, and early frames are
 * measured against it.
 */
#include "media/chroma.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace tovalin {

namespace {

// Thumbnails are square, so a usable one has at least 64 x 64 x 3 = 12288 bytes.
constexpr std::uint32_t kThumbSide = 64;

// Sums are kept beside the count so that a bucket yields the mean of its real pixels rather than
// the centre of its 12-level cell.
struct Bucket {
    std::uint64_t count = 0, r = 0, g = 0, b = 0;
};

}  // namespace

bool is_screen_pixel(ChromaScreen screen, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    double key = screen == ChromaScreen::Blue ? b : g;
    double x = r, y = screen == ChromaScreen::Blue ? g : b;
    // The tighter channel decides: blue 100 with red 80 and green 92 passes, as 1.08 x 92 is
    // 99.36, but green 93 needs 100.44 and fails.
    return key >= 65 && key >= 1.08 * x && key >= 1.08 * y;
}

std::vector<ScreenColour> ranked_screen_colours(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                                                int channels, ChromaScreen screen, std::size_t limit) {
    std::vector<ScreenColour> out;
    // The samples below are read without further bounds checks, so a buffer shorter than the
    // stated size must be turned away here.
    if (w == 0 || h == 0 || px.size() < std::size_t(w) * h * channels) return out;
    std::map<std::tuple<int, int, int>, Bucket> buckets;
    for_each_edge_sample(w, h, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* c = px.data() + (std::size_t(y) * w + x) * channels;
        if (!is_screen_pixel(screen, c[0], c[1], c[2])) return;
        // Adding 6 before dividing rounds to the nearest multiple of 12: channel values 126 to 137
        // share key 11, and 138 starts key 12.
        auto& bucket = buckets[{(c[0] + 6) / 12, (c[1] + 6) / 12, (c[2] + 6) / 12}];
        bucket.count += 1;
        bucket.r += c[0];
        bucket.g += c[1];
        bucket.b += c[2];
    });
    // The map walks keys in ascending order; a stable sort by count keeps that among equals.
    std::vector<std::pair<std::tuple<int, int, int>, Bucket>> ranked(buckets.begin(), buckets.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    for (std::size_t i = 0; i < ranked.size() && i < limit; ++i) {
        const auto& bk = ranked[i].second;
        // A bucket exists only once a pixel has fallen into it, so the count is at least 1 and the
        // division is defined. Fractions are cut off.
        out.push_back({int(bk.r / bk.count), int(bk.g / bk.count), int(bk.b / bk.count)});
    }
    return out;
}

ScreenVotes count_screen_votes(std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h, int channels) {
    ScreenVotes votes;
    if (px.size() < std::size_t(w) * h * channels) return votes;
    for_each_edge_sample(w, h, [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* c = px.data() + (std::size_t(y) * w + x) * channels;
        // No pixel can pass both tests, since each asks its own channel to exceed the other by 8
        // percent; the order of the tests does not affect the counts.
        if (is_screen_pixel(ChromaScreen::Blue, c[0], c[1], c[2]))
            ++votes.blue;
        else if (is_screen_pixel(ChromaScreen::Green, c[0], c[1], c[2]))
            ++votes.green;
    });
    return votes;
}

std::vector<ScreenColour> detect_chroma_screen(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                               ChromaScreen screen) {
    return ranked_screen_colours(rgb, w, h, 3, screen);
}

std::optional<ChromaScreen> vote_chroma_screen(std::span<const std::uint8_t> rgb, std::uint32_t w, std::uint32_t h,
                                               ScreenColorHint hint) {
    if (hint != ScreenColorHint::None) {
        auto preferred = hint == ScreenColorHint::Green ? ChromaScreen::Green : ChromaScreen::Blue;
        // A single matching edge sample is enough for the hinted screen to win. Without one, the
        // hint is dropped and the plain vote decides.
        if (!ranked_screen_colours(rgb, w, h, 3, preferred, 1).empty()) return preferred;
    }
    if (w == 0 || h == 0) return std::nullopt;
    auto votes = count_screen_votes(rgb, w, h, 3);
    // Blue wins ties. 60 blue and 55 green give blue, 50 blue and 60 green give green, and 40 blue
    // with 45 green give no screen.
    if (votes.blue >= 50 && votes.blue >= votes.green) return ChromaScreen::Blue;
    if (votes.green >= 50) return ChromaScreen::Green;
    return std::nullopt;
}

std::optional<EdgeColour> thumbnail_edge_colour(std::span<const std::uint8_t> thumb, ChromaScreen screen) {
    if (thumb.size() < std::size_t(kThumbSide) * kThumbSide * 3) return std::nullopt;
    std::uint64_t count = 0;
    double sr = 0, sg = 0, sb = 0;
    for (std::uint32_t y = 0; y < kThumbSide; ++y) {
        bool whole_row = y < 3 || y >= kThumbSide - 3;
        for (std::uint32_t x = 0; x < kThumbSide; ++x) {
            if (!whole_row && x >= 3 && x < kThumbSide - 3) continue;
            const std::uint8_t* c = thumb.data() + (std::size_t(y) * kThumbSide + x) * 3;
            int key = screen == ChromaScreen::Blue ? c[2] : c[1];
            int other = screen == ChromaScreen::Blue ? c[1] : c[2];
            // The lead is an absolute difference here: blue 200 over green 170 leads by only 30
            // and is left out, though it passes the ratio test of is_screen_pixel.
            if (key - c[0] < 40 || key - other < 40) continue;
            ++count;
            sr += c[0];
            sg += c[1];
            sb += c[2];
        }
    }
    // The border has 64 x 64 - 58 x 58 = 732 pixels, so about 7 percent of it must show the screen
    // before a mean is given.
    if (count < 50) return std::nullopt;
    return EdgeColour{sr / count, sg / count, sb / count};
}

ChromaScreen thumbnail_screen(const std::vector<std::vector<std::uint8_t>>& thumbnails, ScreenColorHint hint) {
    // The last thumbnail is used because a screen that fades in is most complete there. With no
    // vote, the result is blue unless the hint is green.
    if (!thumbnails.empty())
        if (auto voted = vote_chroma_screen(thumbnails.back(), kThumbSide, kThumbSide, hint)) return *voted;
    return hint == ScreenColorHint::Green ? ChromaScreen::Green : ChromaScreen::Blue;
}

std::size_t settle_screen_frame(const std::vector<std::vector<std::uint8_t>>& thumbnails, ScreenColorHint hint,
                                double frame_rate) {
    const std::size_t n = thumbnails.size();
    // This return also keeps the unsigned n - 2 below from wrapping around.
    if (n < 3) return 0;
    auto screen = thumbnail_screen(thumbnails, hint);
    auto reference = thumbnail_edge_colour(thumbnails.back(), screen);
    if (!reference) return 0;
    double rate = std::round(frame_rate);
    // Clamping the rate to n before the cast keeps a huge or infinite rate within range; a zero,
    // negative or NaN rate gives 0.
    std::size_t by_rate = rate > 0 ? static_cast<std::size_t>(std::min(rate, double(n))) : 0;
    // The search covers at most the first quarter of the clip and about one second. With 40
    // thumbnails at 24 frames per second the limit is min(38, 10, 24) = 10.
    std::size_t limit = std::min({n - 2, static_cast<std::size_t>(std::floor(double(n) * 0.25)), by_rate});

    // One entry past the limit is needed because each candidate is compared together with its
    // successor. As limit is at most n - 2, that successor exists.
    std::vector<std::optional<double>> distance(limit + 2);
    for (std::size_t i = 0; i < limit + 2 && i < n; ++i) {
        if (auto e = thumbnail_edge_colour(thumbnails[i], screen))
            distance[i] = std::sqrt((e->r - reference->r) * (e->r - reference->r) +
                                    (e->g - reference->g) * (e->g - reference->g) +
                                    (e->b - reference->b) * (e->b - reference->b));
    }
    // Two neighbouring frames must both be within distance 4 of the reference, so one chance match
    // during the fade does not count as settled.
    for (std::size_t i = 0; i <= limit; ++i)
        if (distance[i] && distance[i + 1] && *distance[i] <= 4 && *distance[i + 1] <= 4) return i;
    // When no such pair exists, the closest measured frame is taken. The strict comparison keeps
    // the earliest among equals, and with nothing measured the result is frame 0.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i <= limit; ++i) {
        if (!distance[i] || !std::isfinite(*distance[i])) continue;
        if (!best || *distance[i] < *distance[*best]) best = i;
    }
    return best.value_or(0);
}

std::vector<ScreenColour> merge_screen_palette(const std::vector<ScreenColour>& colours) {
    std::vector<ScreenColour> kept;
    for (const auto& c : colours) {
        if (kept.size() >= 16) break;
        // Squared distances avoid the root. Differences of 6, 7, 0 sum to 85 and drop the colour,
        // while 6, 8, 0 reach exactly 100 and keep it. Earlier colours win, so the input order
        // decides which ones survive.
        bool near = std::any_of(kept.begin(), kept.end(), [&](const ScreenColour& k) {
            int dr = c.r - k.r, dg = c.g - k.g, db = c.b - k.b;
            return dr * dr + dg * dg + db * db < 100;
        });
        if (!near) kept.push_back(c);
    }
    return kept;
}

}  // namespace tovalin
