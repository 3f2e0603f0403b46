/*
 * Turns one action's source media into an installed clip. A fetch makes a private work directory
 * in the pet's directory, fills it from the source cache or by download, and hands it to the clip
 * pipeline on the blocking pool. A download is checked before it enters the cache, and it enters
 * only while the runtime still runs the attempt. Beside each stored source lies a JSON descriptor,
 * which a later lookup reads to choose the check for the cached file. The work directory is
 * removed on the way out, and the answer is read back from the installed manifest.
 */
#include "local_clips/sources.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/app.hpp"
#include "core/digest.hpp"
#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "core/ids.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/sqlite.hpp"
#include "local_clips/download.hpp"
#include "local_clips/pipeline.hpp"
#include "local_clips/runtime_port.hpp"
#include "local_clips/stage_reports.hpp"
#include "media/strip.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

// Tested on a downloaded strip while it is still in memory, before anything is written; the full
// decode follows on the written file.
inline constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The URL itself and, when its path ends in ".webm" (any case), the same URL with ".mp4" there.
std::vector<std::string> video_candidates(const std::string& url) {
    std::vector<std::string> out{url};
    if (!parse_url(url)) return out;
    auto scheme_end = url.find("://");
    // Starts behind the scheme and host, so a host name ending in ".webm" is not taken for a file
    // ending. A URL without a slash after the host has no path and stays the sole candidate.
    std::size_t path_start = scheme_end == std::string::npos ? 0 : url.find('/', scheme_end + 3);
    if (path_start == std::string::npos) return out;
    std::size_t path_end = url.find_first_of("?#", path_start);
    if (path_end == std::string::npos) path_end = url.size();
    // The length test keeps the five-character look back inside the path. For a path and query of
    // "/clip.WEBM?v=2" the path ends at the "?", and the second candidate ends in "/clip.mp4?v=2".
    if (path_end - path_start >= 5 && ascii_iequals(std::string_view(url).substr(path_end - 5, 5), ".webm"))
        out.push_back(url.substr(0, path_end - 5) + ".mp4" + url.substr(path_end));
    return out;
}

Status copy_source(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("{}", ec.message());
    return {};
}

// Directories that exist already count as success.
Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("{}", ec.message());
    return {};
}

// Every failure before the pipeline takes the work entry with it.
struct WorkEntry {
    fs::path path;
    bool keep = false;
    // An empty path disarms the guard, which is how the fetch hands the removal over to a second
    // guard. A failed removal is ignored because a destructor has no way to report it.
    ~WorkEntry() {
        if (keep || path.empty()) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The descriptor's colour wins when it reads as green or blue; otherwise the pet's row is asked. A
// failed database read gives no hint and does not fail the fetch.
ScreenColorHint screen_color_hint_for(App& app, const SourceCacheDescriptor& descriptor, std::string_view pet_id) {
    if (auto hint = parse_screen_color_hint(descriptor.screen_color); hint != ScreenColorHint::None) return hint;
    auto stored = database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return select_pet_screen_color(conn, pet_id); });
    return stored ? parse_screen_color_hint(*stored) : ScreenColorHint::None;
}

// The media job goes with the pipeline: released when it returns, whether or not a task still
// waits for it. Not a coroutine: the job and the guard reach the blocking job through a shared
// cell, never a closure moved inside a co_await expression.
asio::awaitable<Status> run_pipeline_on_blocking_pool(App& app, ClipPipelineJob job, MediaJobGuard media_job) {
    struct Run {
        ClipPipelineJob job;
        std::optional<MediaJobGuard> media_job;
    };
    auto run = std::make_shared<Run>(Run{std::move(job), std::move(media_job)});
    return app.runtime().blocking([run] {
        // The local guard outlives the pipeline call below and is released as the closure returns.
        // Moving from the optional leaves it holding a moved-from guard, so the reset empties it
        // and the shared cell carries none afterwards.
        auto released_on_return = std::move(run->media_job);
        run->media_job.reset();
        return run_clip_pipeline(std::move(run->job));
    });
}

}  // namespace

Status check_clip_key_path_component(std::string_view clip_key) {
    if (clip_key.empty() || clip_key == "." || clip_key == ".." || clip_key.find('/') != std::string_view::npos ||
        clip_key.find('\0') != std::string_view::npos)
        return fail("Invalid action key: {}", clip_key);
    return {};
}

Status remove_action_sources(const std::filesystem::path& pet_dir, std::string_view clip_key) {
    // Checked before the join because the result is deleted with its contents: an empty key or "."
    // would name `.sources` itself, with the sources of the pet's other clips, and ".." would name
    // the pet directory.
    TRY(check_clip_key_path_component(clip_key));
    auto dir = pet_dir / ".sources" / std::filesystem::path(std::string(clip_key));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return fail("{}", ec.message());
    return {};
}

// The id or URL is hashed, so its slashes and its length do not reach the file name. The prefix
// keeps a task id and a URL with the same text apart, and a task id wins when both are given.
std::optional<std::filesystem::path> source_cache_path(const std::filesystem::path& pet_dir, std::string_view clip_key,
                                                       const std::optional<std::string>& task_id,
                                                       const std::optional<std::string>& url, bool strip) {
    if (!check_clip_key_path_component(clip_key)) return std::nullopt;
    const char* prefix = task_id ? "task" : "url";
    const std::string* named = task_id ? &*task_id : url ? &*url : nullptr;
    if (!named) return std::nullopt;
    auto name = fmt::format("{}-{}.{}", prefix, hex_lower_sha256(*named), strip ? "png" : "mp4");
    return pet_dir / ".sources" / std::filesystem::path(std::string(clip_key)) / name;
}

std::optional<std::filesystem::path> find_cached_action_source(const std::filesystem::path& pet_dir,
                                                               std::string_view clip_key,
                                                               const std::optional<std::string>& task_id,
                                                               const std::optional<std::string>& url) {
    // Checked here as well, because source_cache_path gives the same empty answer for a refused
    // key as for a missing id and URL. Without this line a refused key would fall through to the
    // raw video path below.
    if (!check_clip_key_path_component(clip_key)) return std::nullopt;
    std::filesystem::path path;
    if (auto cached = source_cache_path(pet_dir, clip_key, task_id, url, false))
        path = std::move(*cached);
    else
        path = pet_dir / (std::string(clip_key) + ".mp4");
    if (!sniff_video_container(path)) return std::nullopt;
    return path;
}

// The two checks differ in depth: a video is judged by its first 12 bytes alone, while a strip is
// read whole and decoded. A missing file fails either one.
bool is_usable_source_file(const fs::path& path, bool strip) {
    if (!strip) return sniff_video_container(path);
    auto bytes = read_file(path);
    return bytes && decode_strip_png(*bytes).has_value();
}

// "url-ab.mp4" becomes "url-ab.meta.json". The extension is replaced, so a video and a strip
// cached under the same id share one descriptor path.
fs::path source_descriptor_path(const fs::path& cache_path) {
    fs::path out = cache_path;
    out.replace_extension("meta.json");
    return out;
}

std::string source_descriptor_text(const SourceCacheDescriptor& d) {
    Json out = Json::object();
    out["mediaKind"] = d.media_kind == MediaKind::Strip ? "strip" : "video";
    if (d.frame_layout)
        out["frameLayout"] = Json{{"columns", d.frame_layout->columns},
                                  {"rows", d.frame_layout->rows},
                                  {"frameCount", d.frame_layout->frame_count},
                                  {"fps", d.frame_layout->fps}};
    out["fps"] = d.fps;
    if (d.screen_color) out["screenColor"] = *d.screen_color;
    return out.dump(2);
}

Result<SourceCacheDescriptor> parse_source_descriptor(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return fail("{}", parsed.error().message);
    if (!parsed->is_object()) return fail("descriptor is not an object");
    const Json& o = *parsed;
    if (!o.contains("mediaKind") || !o.contains("fps")) return fail("descriptor lacks mediaKind or fps");
    SourceCacheDescriptor d;
    auto kind = TRY(to_result(json_read_string(o["mediaKind"])));
    // "image" is read as a second name for a strip; source_descriptor_text writes "strip", so the
    // word does not survive a rewrite.
    if (kind == "video")
        d.media_kind = MediaKind::Video;
    else if (kind == "strip" || kind == "image")
        d.media_kind = MediaKind::Strip;
    else
        return fail("unknown media kind {}", kind);
    d.fps = TRY(to_result(json_read_u32(o["fps"])));
    // The layout may be absent, but when present it needs all four numbers. The loop fills a local
    // through the field pointers, and the descriptor gets it once the last number has been read.
    if (o.contains("frameLayout")) {
        const Json& l = o["frameLayout"];
        if (!l.is_object()) return fail("frameLayout is not an object");
        FrameLayout layout;
        for (auto [name, field] : {std::pair{"columns", &layout.columns}, std::pair{"rows", &layout.rows},
                                   std::pair{"frameCount", &layout.frame_count}, std::pair{"fps", &layout.fps}}) {
            if (!l.contains(name)) return fail("frameLayout lacks {}", name);
            *field = TRY(to_result(json_read_u32(l[name])));
        }
        d.frame_layout = layout;
    }
    // Any string is accepted here; parse_screen_color_hint later treats a colour it does not know
    // as no hint.
    if (o.contains("screenColor")) d.screen_color = TRY(to_result(json_read_string(o["screenColor"])));
    return d;
}

// The work source is gone from its old place after a success, so a caller that still needs it must
// copy it back. The media is moved in before the descriptor is written, so a failed descriptor
// write returns an error with the media already in the cache.
Status store_cached_source(const fs::path& cache_path, const fs::path& work_source,
                           const SourceCacheDescriptor& descriptor) {
    if (!cache_path.has_parent_path()) return fail("Invalid source directory");
    TRY(create_dirs(cache_path.parent_path()));
    std::error_code ec;
    fs::rename(work_source, cache_path, ec);
    if (ec) return fail("{}", ec.message());
    return write_file_atomic(source_descriptor_path(cache_path), source_descriptor_text(descriptor));
}

ScreenColorHint parse_screen_color_hint(const std::optional<std::string>& text) {
    if (!text) return ScreenColorHint::None;
    auto trimmed = trim_unicode_whitespace(*text);
    if (ascii_iequals(trimmed, "green")) return ScreenColorHint::Green;
    if (ascii_iequals(trimmed, "blue")) return ScreenColorHint::Blue;
    return ScreenColorHint::None;
}

// A missing row and a NULL colour both give an empty optional; an error means the statement could
// not be prepared or stepped.
Result<std::optional<std::string>> select_pet_screen_color(sqlite::Connection& conn, std::string_view pet_id) {
    auto stmt = TRY(conn.prepare("SELECT screen_color FROM pet WHERE id = ?1"));
    stmt.bind(1, pet_id);
    if (!TRY(stmt.step())) return std::optional<std::string>{};
    return stmt.opt_text(0);
}

asio::awaitable<Result<LocalActionClip>> fetch_action_source(App& app, ActionSourceRequest request,
                                                             MediaJobGuard media_job) {
    // A request without a descriptor is treated as a video at 8 frames a second with no layout and
    // no colour. The same default is stored beside the source if it is downloaded.
    const SourceCacheDescriptor descriptor =
        request.descriptor.value_or(SourceCacheDescriptor{MediaKind::Video, std::nullopt, 8, std::nullopt});
    const bool strip = descriptor.media_kind == MediaKind::Strip;
    // These refer to the request held by value in the coroutine, so they stay valid across the
    // awaits below.
    const std::string& pet_id = request.pet_id;
    const std::string& key = request.clip_key;
    const std::string& attempt = request.attempt_id;

    CO_TRY(canonical_pet_id(pet_id));
    const fs::path pet_directory = CO_TRY(pet_dir(app, pet_id));
    CO_TRY(create_dirs(pet_directory));
    // The guard exists before the directory does, so a creation that fails halfway is cleaned up
    // too. The fresh id keeps two attempts for one clip out of each other's files.
    WorkEntry work{pet_directory / (".webp-" + new_uuid_v4())};
    CO_TRY(create_dirs(work.path));
    const fs::path work_source = work.path / (strip ? "source.png" : "source.mp4");
    const fs::path frames_dir = work.path / "frames";

    // Cache lookup: the descriptor beside a cached file decides only how that file is checked.
    std::optional<fs::path> cached;
    auto cache_path = source_cache_path(pet_directory, key, request.task_id, request.url, strip);
    if (cache_path) {
        bool check_strip = strip;
        if (auto text = read_file(source_descriptor_path(*cache_path)))
            if (auto stored = parse_source_descriptor(*text)) check_strip = stored->media_kind == MediaKind::Strip;
        if (is_usable_source_file(*cache_path, check_strip)) cached = *cache_path;
    }
    // For a request with neither task id nor URL this finds the clip's raw video. With one of them
    // it looks at the same cache path again, now checked as a video whatever the stored descriptor
    // says.
    if (!cached && !strip) cached = find_cached_action_source(pet_directory, key, request.task_id, request.url);

    if (cached) {
        (void)report_pipeline_step(app, pet_id, key, attempt, PipelineStepId::Download, PipelineStepStatus::Skipped,
                                   strip ? "cached_strip" : "cached_video");
        // The pipeline is given this copy and not the cached file, so the cache entry stays in
        // place for later attempts.
        CO_TRY(copy_source(*cached, work_source));
    } else {
        // A missing URL matters only from here on; a cached source was used without one.
        auto url = request.url ? non_blank_trimmed(*request.url) : std::nullopt;
        if (!url)
            co_return fail(strip ? "No action strip is available. Generate this action first."
                                 : "No original MP4 is available. Generate this action first.");
        report_clip_progress(app, attempt, pet_id, key, "downloading", 0, std::nullopt, true);
        MediaDownloadContext context{&app, attempt, pet_id, key};
        std::string bytes;
        if (strip) {
            auto downloaded = co_await download_media_bytes(
                context, *url, "PNG download exceeds the supported size limit.", kStripDownloadLimit);
            if (!downloaded) co_return fail(downloaded.error());
            bytes = std::move(*downloaded);
            if (!std::string_view(bytes).starts_with(kPngSignature)) co_return fail("Downloaded file is not a PNG.");
        } else {
            // Each candidate's error is kept, so when none succeeds the message names every URL
            // tried with its own reason, joined by "; ".
            std::vector<std::string> failures;
            bool got = false;
            for (const auto& candidate : video_candidates(*url)) {
                auto downloaded = co_await download_media_bytes(
                    context, candidate, "Downloaded video is empty or too large.", kVideoDownloadLimit);
                context.reports = false;  // reports only for the first candidate
                if (downloaded) {
                    bytes = std::move(*downloaded);
                    got = true;
                    break;
                }
                failures.push_back(fmt::format("{}: {}", candidate, downloaded.error()));
            }
            if (!got) co_return fail("Video download failed ({}).", fmt::join(failures, "; "));
        }
        const auto size = static_cast<std::uint64_t>(bytes.size());
        report_clip_progress(app, attempt, pet_id, key, "downloading", size, size, true);
        CO_TRY(write_file_atomic(work_source, bytes));
        // Lets go of the download buffer, which can reach 200 MiB for a video (209715200 bytes),
        // before the pipeline starts.
        bytes = std::string();
        if (!is_usable_source_file(work_source, strip))
            co_return fail(strip ? "Downloaded strip is not a readable PNG."
                                 : "Downloaded source is not a readable video container.");
        // `url` is set by now, so a missing path here means the clip key was refused.
        auto store_at = source_cache_path(pet_directory, key, request.task_id, url, strip);
        if (!store_at) co_return fail("Invalid source directory");
        // Stored only for the attempt the runtime still runs: a superseded one never
        // overwrites the cache.
        CO_TRY(clip_runtime_port(app).while_attempt_runs(pet_id, key, attempt, [&](const std::function<bool()>&) {
            // Runs before the port's call returns, so capturing locals by reference is sound. If
            // the port refuses the attempt, the fetch ends there and the work guard deletes the
            // download.
            return store_cached_source(*store_at, work_source, descriptor);
        }));
        // Storing moved the file out of the work directory, so it is copied back to where the
        // pipeline job expects it.
        CO_TRY(copy_source(*store_at, work_source));
    }
    report_clip_progress(app, attempt, pet_id, key, "downloaded", std::nullopt, std::nullopt, true);

    ClipPipelineJob job;
    job.app = &app;
    job.pet_id = pet_id;
    job.clip_key = key;
    job.attempt_id = attempt;
    job.media_kind = descriptor.media_kind;
    job.source_path = work_source;
    job.frame_layout = descriptor.frame_layout;
    job.screen_color_hint = screen_color_hint_for(app, descriptor, pet_id);
    job.work_dir = frames_dir;
    job.pet_dir = pet_directory;
    // The manifest takes the descriptor's own rate; the rate inside the frame layout travels
    // separately with the layout.
    job.manifest_fps = descriptor.fps;
    job.task_id = request.task_id;
    job.raw_url = request.url;
    // A strip goes to the pipeline as bytes in memory as well as by path; a video goes by path
    // alone.
    if (strip) {
        auto png = read_file(work_source);
        if (!png) {
            work.keep = true;  // left for the start-up clean-up
            co_return fail(png.error());
        }
        job.strip_png = std::move(*png);
    }

    // Once the pipeline has returned, the block below moves the path into a short-lived guard,
    // which removes the work directory at once, on success and failure alike. The exchange leaves
    // `work` with an empty path, so its own destructor then does nothing.
    auto ran = co_await run_pipeline_on_blocking_pool(app, std::move(job), std::move(media_job));
    { WorkEntry done{std::exchange(work.path, {})}; }
    if (!ran) co_return fail(ran.error());
    // The pipeline returns only a status, so the clip's details come from the manifest in its
    // installed directory.
    co_return read_clip_manifest(pet_directory, pet_directory / key, key);
}

bool sniff_video_container(const std::filesystem::path& path) {
    // The stream read retries interrupted reads.
    auto head = read_file_prefix(path, 12);
    // Fewer than 12 bytes, or a failed read, count as no video, which also keeps the slices below
    // within the data.
    if (!head || head->size() < 12) return false;
    static constexpr std::string_view kEbml("\x1A\x45\xDF\xA3", 4);
    // An MP4 file opens with a four-byte box size, so its "ftyp" type name starts at byte 4; the
    // EBML magic has nothing before it and starts at byte 0.
    return std::string_view(*head).substr(4, 4) == "ftyp" || std::string_view(*head).substr(0, 4) == kEbml;
}

}  // namespace tovalin
