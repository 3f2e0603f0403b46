/*
 * Turns keyed frames into numbered WebP files of one common size and reads them back as a check.
 * finish_keyed_frames loads and refines a whole clip into memory, then hands it to
 * write_webp_frames, which ends by calling verify_webp_frames. The other route finishes frames
 * singly with write_keyed_frame and afterwards joins their results in check_written_frames. The
 * batch loops share one scheme: worker threads fill a window of slots, then a single ordered pass
 * does the checks, reports and error returns, so the first failure by frame number is the one
 * returned.
 */
#include "media/finish.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "core/fs.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/manifest.hpp"
#include "media/matte.hpp"
#include "media/parallel.hpp"
#include "media/png.hpp"
#include "media/webp.hpp"

namespace tovalin {

namespace {

constexpr std::size_t kIoBuffer = 8192;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An empty callback is allowed and simply mutes the reports.
void report(const MediaProgress& progress, std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (progress) progress(stage, done, total, false);
}

// The error is only the system's text; callers put the frame name in front of it.
Result<std::string> read_buffered(const std::filesystem::path& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) return fail("{}", std::strerror(errno));
    std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
    std::string bytes;
    char chunk[kIoBuffer];
    for (;;) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
        bytes.append(chunk, got);
        // A short read means either the end of the file or an error, and only ferror tells them
        // apart. An empty file yields an empty string, which is left to the decoder to judge.
        if (got < sizeof chunk) {
            if (std::ferror(f.get())) return fail("{}", std::strerror(errno));
            break;
        }
    }
    return bytes;
}

// Decodes by the file's extension: PNG (the keyed frames) or WebP.
Result<RgbaFrame> decode_image_file(const std::filesystem::path& path) {
    auto bytes = TRY(read_buffered(path));
    auto ext = ascii_lower(path.extension().string());
    if (ext == ".png") {
        auto frame = decode_png_rgba(bytes);
        if (!frame) return fail(png_error_text(frame.error()));
        return std::move(*frame);
    }
    if (ext == ".webp") return decode_webp_rgba(bytes);
    return fail("unsupported image format");
}

// Writes one encoded frame as `name` in `dir`; the text write_webp_frames fails with.
Status store_frame_file(const std::filesystem::path& dir, const std::string& name, const Result<std::string>& bytes) {
    File f(std::fopen((dir / name).c_str(), "wb"));
    if (!f) return fail("{}", std::strerror(errno));
    std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
    // The file is opened before the encoding result is looked at, so an open failure is reported
    // ahead of an encoding failure.
    Status written = bytes ? Status{} : Status(std::unexpected(bytes.error()));
    // Flushing here brings out write errors, such as a full disk, that buffering would otherwise
    // hold back past the fwrite check.
    if (written &&
        (std::fwrite(bytes->data(), 1, bytes->size(), f.get()) != bytes->size() || std::fflush(f.get()) != 0))
        written = fail("{}", std::strerror(errno));
    // release() gives up ownership so that the file is closed once, here, where the result can be
    // checked. On the failure paths before this, the File destructor closes it.
    if (written && std::fclose(f.release()) != 0) written = fail("{}", std::strerror(errno));
    if (!written) return fail("Cannot encode {}: {}", name, written.error());
    return {};
}

bool valid_frame_size(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && std::max(width, height) <= kMaxFrameSide;
}

}  // namespace

std::uint64_t progress_units(double value) {
    double r = std::round(value);  // halves away from zero
    // Written as a negation so that NaN also ends up as 0; a plain r <= 0 would let it through to
    // the cast.
    if (!(r > 0)) return 0;
    // The literal is 2 to the power 64, one above the largest value. Converting a double that
    // large to the integer type would be undefined.
    if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

Result<ConvertedFrames> write_webp_frames(const std::vector<RgbaFrame>& frames, const std::filesystem::path& output_dir,
                                          const MediaProgress& progress) {
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return fail("{}", ec.message());
    const std::size_t n = frames.size();
    // The window limits how many encoded frames are held at once, whatever the length of the clip.
    const std::size_t window = frame_workers() * 2;
    ConvertedFrames result;
    report(progress, "framing", 0, n);
    // Frames are capped and encoded in memory a window at a time on several threads; checks,
    // files and reports then follow in frame order, exactly as one frame after another would.
    struct Encoded {
        std::uint32_t width = 0, height = 0;
        Result<std::string> bytes;
    };
    std::vector<Encoded> encoded(window);
    for (std::size_t begin = 0; begin < n; begin += window) {
        const std::size_t end = std::min(n, begin + window);
        for_each_parallel(begin, end, [&](std::size_t k) {
            RgbaFrame capped = cap_frame_size(frames[k]);
            // Each frame has its own slot, so the workers need no lock. With a window of 8, frame
            // 10 falls in the batch starting at 8 and uses slot 2.
            auto& slot = encoded[k - begin];
            slot.width = capped.width;
            slot.height = capped.height;
            // A frame of invalid size skips the encoder and gets an empty placeholder. The ordered
            // pass rejects that size before the placeholder could be written.
            slot.bytes = valid_frame_size(capped.width, capped.height)
                             ? encode_webp_lossless(capped.pixels.data(), capped.width, capped.height)
                             : Result<std::string>(std::string());
        });
        for (std::size_t k = begin; k < end; ++k) {
            auto& slot = encoded[k - begin];
            if (!valid_frame_size(slot.width, slot.height)) return fail("Converted frame has invalid dimensions");
            // The first frame sets the size that the rest of the clip must match.
            if (k == 0) {
                result.width = slot.width;
                result.height = slot.height;
            } else if (slot.width != result.width || slot.height != result.height) {
                return fail("Converted frames have inconsistent dimensions");
            }
            auto name = frame_file_name(k);
            // A failure returns at once and leaves the files of earlier frames in the output
            // directory.
            TRY(store_frame_file(output_dir, name, slot.bytes));
            slot.bytes = std::string();
            result.frames.push_back(std::move(name));
            report(progress, "framing", k + 1, n);
        }
    }
    // Destroying the slots releases the encoded bytes they still hold before verification starts
    // to decode frames.
    encoded = {};

    // The result is returned only after the files on disk have been read back, so a frame that was
    // written but cannot be decoded fails the whole call.
    TRY(verify_webp_frames(output_dir, result, progress));
    return result;
}

// The expected size comes from the caller's record, not from the first file. An empty list
// succeeds after a single report of 0 of 0.
Status verify_webp_frames(const std::filesystem::path& dir, const ConvertedFrames& frames,
                          const MediaProgress& progress) {
    const std::size_t n = frames.frames.size();
    const std::size_t window = frame_workers() * 2;
    report(progress, "verifying", 0, n);
    std::vector<Result<RgbaFrame>> decoded(window);
    for (std::size_t begin = 0; begin < n; begin += window) {
        const std::size_t end = std::min(n, begin + window);
        for_each_parallel(begin, end,
                          [&](std::size_t i) { decoded[i - begin] = decode_image_file(dir / frames.frames[i]); });
        for (std::size_t i = begin; i < end; ++i) {
            auto& frame = decoded[i - begin];
            if (!frame) return fail("Invalid {}: {}", frames.frames[i], frame.error());
            if (frame->width != frames.width || frame->height != frames.height)
                return fail("Converted frames changed size");
            // The decoded pixels are dropped as soon as the frame is checked, instead of staying
            // until the slot is used again.
            frame = RgbaFrame();
            report(progress, "verifying", i + 1, n);
        }
    }
    return {};
}

// Failures are stored in the returned record instead of ending anything, which lets frames be
// finished independently and judged together later.
WrittenFrame write_keyed_frame(RgbaFrame frame, ChromaScreen screen, const std::filesystem::path& dir,
                               std::size_t index) {
    // The matte is refined before capping, so it works on the frame's full resolution rather than
    // on scaled edges.
    refine_matte(frame.pixels, frame.width, frame.height, screen);
    RgbaFrame capped = cap_frame_size(std::move(frame));
    WrittenFrame out{capped.width, capped.height, {}};
    if (!valid_frame_size(capped.width, capped.height)) {
        out.written = fail("Converted frame has invalid dimensions");
        return out;
    }
    out.written = store_frame_file(dir, frame_file_name(index),
                                   encode_webp_lossless(capped.pixels.data(), capped.width, capped.height));
    return out;
}

// Position k must hold the result of the call made with index k, because file names are rebuilt
// from the position. The earliest bad frame decides the error, and an empty list gives size 0 x 0
// with no frames.
Result<ConvertedFrames> check_written_frames(const std::vector<WrittenFrame>& written) {
    ConvertedFrames result;
    for (std::size_t k = 0; k < written.size(); ++k) {
        const auto& w = written[k];
        if (!w.written) return fail(w.written.error());
        if (k == 0) {
            result.width = w.width;
            result.height = w.height;
        } else if (w.width != result.width || w.height != result.height) {
            return fail("Converted frames have inconsistent dimensions");
        }
        result.frames.push_back(frame_file_name(k));
    }
    return result;
}

MediaProgress keyed_finishing_progress(const StageWeights& w, const MediaProgress& progress) {
    const double before_framing = w.sampling + w.encoding;
    // The floor of 1 keeps the total from being 0 when the weights are all zero.
    const std::uint64_t total =
        std::max<std::uint64_t>(1, progress_units(1000 * (before_framing + w.framing + w.verifying)));
    // The weights and the callback are captured by value because the returned function outlives
    // this call's parameters.
    return [=](std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> of, bool) {
        double k = double(done.value_or(0));
        double count = double(of.value_or(0));
        // A missing or zero count is taken as a complete stage, so a clip without frames still
        // reaches the end of each share.
        double share = count > 0 ? std::min(1.0, k / count) : 1.0;
        if (stage == "framing") {
            report(progress, "framing", progress_units(1000 * (before_framing + w.framing * share)), total);
        } else {
            report(progress, "verifying", progress_units(1000 * (before_framing + w.framing + w.verifying * share)),
                   total);
        }
    };
}

Result<ConvertedFrames> finish_keyed_frames(const std::vector<std::string>& frame_names,
                                            const std::filesystem::path& input_dir,
                                            const std::filesystem::path& output_dir, ChromaScreen screen,
                                            const StageWeights& w, const MediaProgress& progress) {
    const double before_framing = w.sampling + w.encoding;
    // Computed as in keyed_finishing_progress, so the reports made while loading and those made
    // while writing share one total.
    const std::uint64_t total =
        std::max<std::uint64_t>(1, progress_units(1000 * (before_framing + w.framing + w.verifying)));
    const double n = double(frame_names.size());
    auto framing_at = [&](double k) {
        return progress_units(1000 * (before_framing + w.framing * std::min(1.0, n > 0 ? k / n : 1.0)));
    };
    report(progress, "framing", progress_units(1000 * before_framing), total);

    // Frames are decoded and matted a window at a time on several threads; deletion, reports
    // and the first failure then follow in frame order.
    std::vector<RgbaFrame> frames;
    // The refined frames of the whole clip stay in memory until they are written, so memory use
    // grows with clip length; the window bounds only the loading slots.
    frames.reserve(frame_names.size());
    const std::size_t window = frame_workers() * 2;
    std::vector<Result<RgbaFrame>> loaded(window);
    for (std::size_t begin = 0; begin < frame_names.size(); begin += window) {
        const std::size_t end = std::min(frame_names.size(), begin + window);
        for_each_parallel(begin, end, [&](std::size_t i) {
            auto& slot = loaded[i - begin];
            slot = decode_image_file(input_dir / frame_names[i]);
            // A frame that failed to decode is left as an error for the ordered pass below.
            if (slot) refine_matte(slot->pixels, slot->width, slot->height, screen);
        });
        for (std::size_t i = begin; i < end; ++i) {
            auto& slot = loaded[i - begin];
            // Files of earlier frames have been removed by this point, so after a failure the
            // input directory may no longer hold the full set.
            if (!slot) return fail("Cannot read {}: {}", frame_names[i], slot.error());
            frames.push_back(std::move(*slot));
            std::error_code ignored;
            // Removal is best effort: a file that cannot be deleted does not fail the clip.
            std::filesystem::remove(input_dir / frame_names[i], ignored);
            report(progress, "framing", framing_at(double(i + 1)), total);
        }
    }
    loaded = {};

    // write_webp_frames counts plain frames from 0 to n, so its reports pass through this mapping
    // to stay on the weighted scale.
    MediaProgress mapped = keyed_finishing_progress(w, progress);
    return write_webp_frames(frames, output_dir, mapped);
}

}  // namespace tovalin
