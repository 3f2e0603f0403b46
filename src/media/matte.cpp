/*
 * Cleans the alpha that colour keying leaves on an RGBA frame and shrinks frames that are too
 * large. refine_matte works in place: a flood fill from the border splits the pixels into
 * background and subject, dilate widens both masks, and only pixels outside the other side's
 * widened mask are changed. cap_frame_size hands larger frames to resize_lanczos3, which gets its
 * weights for each axis from make_taps. Nothing is kept between calls, but the whole frame's alpha
 * must be set before refine_matte runs.
 */
#include "media/matte.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tovalin {

namespace {

constexpr int kRadius = 3;

// Binary dilation with a (2r+1)^2 square window: a horizontal then a vertical running count.
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, std::uint32_t w, std::uint32_t h) {
    // The mask must hold 0 or 1, because the running count adds the bytes themselves. The
    // horizontal result is again 0 or 1, so the vertical pass can sum it the same way.
    std::vector<std::uint8_t> horizontal(mask.size()), out(mask.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask.data() + std::size_t(y) * w;
        std::uint8_t* dst = horizontal.data() + std::size_t(y) * w;
        int count = 0;
        // Primes the count with columns 0 to 2. Each step then adds the column three to the right
        // and drops the one four to the left, so at x = 5 the count covers columns 2 to 8.
        for (int x = 0; x < std::min<int>(kRadius, int(w)); ++x) count += row[x];
        for (int x = 0; x < int(w); ++x) {
            if (x + kRadius < int(w)) count += row[x + kRadius];
            if (x - kRadius - 1 >= 0) count -= row[x - kRadius - 1];
            dst[x] = count > 0;
        }
    }
    for (std::uint32_t x = 0; x < w; ++x) {
        int count = 0;
        for (int y = 0; y < std::min<int>(kRadius, int(h)); ++y) count += horizontal[std::size_t(y) * w + x];
        for (int y = 0; y < int(h); ++y) {
            if (y + kRadius < int(h)) count += horizontal[std::size_t(y + kRadius) * w + x];
            if (y - kRadius - 1 >= 0) count -= horizontal[std::size_t(y - kRadius - 1) * w + x];
            out[std::size_t(y) * w + x] = count > 0;
        }
    }
    return out;
}

double lanczos3(double x) {
    x = std::abs(x);
    // The formula below would be 0/0 at zero, where its limit is 1.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights form one flat array with a stride of max: position i uses count[i] entries from i *
// max, and entry k applies to input first[i] + k.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // kMax per output position
    std::uint32_t max = 0;
};

// The normalised filter taps of each output position along one axis.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    double scale = double(in) / out;
    // When shrinking, the kernel is stretched by the scale so that no input pixel is skipped; when
    // enlarging it keeps its radius of 3. For 1024 to 512 the scale is 2, the support 6 and max
    // 14.
    double support = 3.0 * std::max(1.0, scale);
    double filter_scale = std::max(1.0, scale);
    t.max = static_cast<std::uint32_t>(std::ceil(support) * 2 + 2);
    t.first.resize(out);
    t.count.resize(out);
    t.weights.assign(std::size_t(out) * t.max, 0.0f);
    for (std::uint32_t i = 0; i < out; ++i) {
        // Pixel centres sit at half positions. With scale 2, position 10 is centred at 21 and
        // reads inputs 15 to 26.
        double centre = (i + 0.5) * scale;
        auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, in);
        std::vector<double> w;
        double sum = 0;
        for (std::int64_t j = lo; j < hi; ++j) {
            double v = lanczos3((j + 0.5 - centre) / filter_scale);
            w.push_back(v);
            sum += v;
        }
        // Trim zero taps at both ends so each position stays within max taps.
        std::size_t a = 0, b = w.size();
        while (a < b && w[a] == 0.0) ++a;
        while (b > a && w[b - 1] == 0.0) --b;
        if (a == b || sum == 0.0) {  // cannot happen for in >= 1, kept for safety
            auto nearest = std::min<std::int64_t>(static_cast<std::int64_t>(centre), in - 1);
            t.first[i] = static_cast<std::uint32_t>(nearest);
            t.count[i] = 1;
            t.weights[std::size_t(i) * t.max] = 1.0f;
            continue;
        }
        std::size_t n = std::min<std::size_t>(b - a, t.max);
        t.first[i] = static_cast<std::uint32_t>(lo + std::int64_t(a));
        t.count[i] = static_cast<std::uint32_t>(n);
        // Dividing by the sum makes the weights add up to 1 even where the range was cut at an
        // edge, so flat areas keep their brightness.
        for (std::size_t k = 0; k < n; ++k) t.weights[std::size_t(i) * t.max + k] = float(w[a + k] / sum);
    }
    return t;
}

std::uint8_t to_byte(float v) {
    // Lanczos has negative lobes, so sums can leave 0 to 255 and must be clamped before narrowing.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
}

}  // namespace

void refine_matte(std::span<std::uint8_t> px, std::uint32_t width, std::uint32_t height, ChromaScreen screen) {
    if (width == 0 || height == 0) return;
    const std::size_t n = std::size_t(width) * height;
    if (px.size() < n * 4) return;
    // Background candidates (alpha < 128) reached four-way from the border, breadth first.
    std::vector<std::uint8_t> background(n, 0);
    // One slot per pixel is enough: seed marks a pixel as it queues it, so even a corner seeded
    // from two borders enters once.
    std::vector<std::uint32_t> queue(n);
    std::size_t tail = 0;
    const std::uint8_t* alpha = px.data() + 3;
    auto seed = [&](std::size_t p) {
        if (!background[p] && alpha[p * 4] < 128) {
            background[p] = 1;
            queue[tail++] = static_cast<std::uint32_t>(p);
        }
    };
    for (std::uint32_t x = 0; x < width; ++x) {
        seed(x);
        seed(std::size_t(height - 1) * width + x);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        seed(std::size_t(y) * width);
        seed(std::size_t(y) * width + width - 1);
    }
    for (std::size_t head = 0; head < tail; ++head) {
        const std::size_t p = queue[head];
        const std::uint32_t y = static_cast<std::uint32_t>(p / width);
        const std::uint32_t x = static_cast<std::uint32_t>(p - std::size_t(y) * width);
        if (x > 0) seed(p - 1);
        if (x + 1 < width) seed(p + 1);
        if (y > 0) seed(p - width);
        if (y + 1 < height) seed(p + width);
    }
    queue = {};

    std::vector<std::uint8_t> subject(n);
    // Whatever the fill did not reach counts as subject, including transparent holes enclosed by
    // it.
    for (std::size_t p = 0; p < n; ++p) subject[p] = !background[p];
    auto near_background = dilate(background, width, height);
    auto near_subject = dilate(subject, width, height);
    subject = {};

    const int key = screen == ChromaScreen::Green ? 1 : 2;
    const int other = screen == ChromaScreen::Green ? 2 : 1;
    for (std::size_t p = 0; p < n; ++p) {
        std::uint8_t* c = px.data() + p * 4;
        if (background[p]) {
            if (!near_subject[p]) c[0] = c[1] = c[2] = c[3] = 0;
        } else if (!near_background[p]) {
            std::uint8_t brightest = std::max({c[0], c[1], c[2]});
            // Faint dark pixels stay as keyed: alpha 40 with a brightest channel of 90 becomes
            // opaque, but with a brightest channel of 50 it stays 40.
            if (c[3] >= 24 && (brightest >= 70 || c[3] >= 128)) {
                c[3] = 255;
                std::uint8_t m = std::max(c[0], c[other]);
                // Only a small lead of the screen channel is treated as spill. On a green screen
                // (100, 140, 90) becomes (100, 100, 90), while (100, 170, 90) leads by 70 and is
                // left alone.
                if (c[key] > m && c[key] - m < 60) c[key] = m;
            }
        }
    }
}

RgbaFrame resize_lanczos3(const RgbaFrame& src, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t in_w = src.width, in_h = src.height;
    // Filtered premultiplied, so cleared pixels lend no colour to the edges around them.
    std::vector<float> premultiplied_row(std::size_t(in_w) * 4);
    auto vt = make_taps(in_h, height);
    std::vector<float> mid(std::size_t(in_w) * height * 4, 0.0f);
    auto premultiply = [&](std::uint32_t y, float* out) {
        const std::uint8_t* c = src.pixels.data() + std::size_t(y) * in_w * 4;
        for (std::uint32_t x = 0; x < in_w; ++x, c += 4, out += 4) {
            float a = c[3] * (1.0f / 255.0f);
            out[0] = c[0] * a;
            out[1] = c[1] * a;
            out[2] = c[2] * a;
            out[3] = c[3];
        }
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        float* dst = mid.data() + std::size_t(y) * in_w * 4;
        for (std::uint32_t k = 0; k < vt.count[y]; ++k) {
            float wgt = vt.weights[std::size_t(y) * vt.max + k];
            premultiply(vt.first[y] + k, premultiplied_row.data());
            const float* row = premultiplied_row.data();
            for (std::size_t i = 0, m = std::size_t(in_w) * 4; i < m; ++i) dst[i] += wgt * row[i];
        }
    }
    auto ht = make_taps(in_w, width);
    RgbaFrame out(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* row = mid.data() + std::size_t(y) * in_w * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = 0; k < ht.count[x]; ++k) {
                float wgt = ht.weights[std::size_t(x) * ht.max + k];
                const float* s = row + std::size_t(ht.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += wgt * s[c];
            }
            std::uint8_t* d = out.at(x, y);
            std::uint8_t a = to_byte(acc[3]);
            if (a == 0) continue;  // fully transparent: all bytes 0
            // Undoes the premultiplication. Alpha that overshoots 255 counts as 255, so the factor
            // never falls below 1 and does not darken the colour.
            float inv = 255.0f / std::clamp(acc[3], 1e-3f, 255.0f);
            for (int c = 0; c < 3; ++c) d[c] = to_byte(acc[c] * inv);
            d[3] = a;
        }
    }
    return out;
}

RgbaFrame cap_frame_size(RgbaFrame frame) {
    std::uint32_t longer = std::max(frame.width, frame.height);
    if (longer <= kMaxFrameSide) return frame;
    float s = float(kMaxFrameSide) / float(longer);
    // The minimum of 1 matters because make_taps divides by the output size: a 2000 x 1 frame
    // scales by 0.256, and its height would round to 0.
    auto side = [s](std::uint32_t v) { return static_cast<std::uint32_t>(std::max(1l, std::lround(s * float(v)))); };
    return resize_lanczos3(frame, side(frame.width), side(frame.height));
}

}  // namespace tovalin
