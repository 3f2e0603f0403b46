// A taught action ends in a clip on each road, through the real dispatcher, runtime, database,
// the stand-in over HTTPS with the test CA, and ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/jobs/processing.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "core/child_process.hpp"
#include "core/digest.hpp"
#include "core/fs.hpp"
#include "local_clips/clip_zip.hpp"
#include "local_clips/media_jobs.hpp"
#include "local_clips/playable_zip.hpp"
#include "local_clips/processing.hpp"
#include "local_clips/sources.hpp"
#include "media/manifest.hpp"
#include "media/png.hpp"
#include "media/tools.hpp"
#include "media/webp.hpp"
#include "standin/clip_media.hpp"
#include "support/db_test_env.hpp"
#include "support/media_fixtures.hpp"
#include "support/net_env.hpp"
#include "support/teach_rig.hpp"
#include "support/temp_home.hpp"
#include "support/update_feed.hpp"
#include "updates/state.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TeachRig;

// An upper bound for waits on real downloads and ffmpeg runs. A wait returns as soon as its
// condition holds, so passing tests do not spend this time.
constexpr auto kRoadTimeout = std::chrono::seconds(180);
// One clip upload makes two requests to this path, prepare and finalize. The tests count uploads
// on that basis.
constexpr const char* kActionZip = "/api/desktop/action-zip";

// Serves media over HTTPS with the certificate of the shared test CA. A test that creates one gets
// its own request record, starting at zero.
struct MediaServer {
    MediaServer()
        : server(standin::TlsFiles{test::shared_test_ca().server_cert.string(),
                                   test::shared_test_ca().server_key.string()}) {
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(server.start());
    }
    // Puts the bytes under the path and returns the full URL, which contains the port and so is
    // known only at run time.
    std::string serve(const std::string& path, std::string bytes, std::string type) {
        standin::serve_media(server, path, std::move(bytes), std::move(type));
        return server.url(path);
    }
    std::size_t requests() const { return server.requests().size(); }
    // Counts requests for exactly this path. Tests use it when the same server also answers for
    // other files and the total would say too little.
    std::size_t requests(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    }
    standin::StandIn server;
};

// The clip is made on the first call and kept for the life of the process, so later tests reuse
// the same bytes and can compare cached files with them.
const std::string& small_clip() {
    static const std::string clip = standin::small_blue_screen_mp4().value();
    return clip;
}

// The "local-clip-progress" stages of one clip, repeats folded.
std::vector<std::string> heard_stages(TeachRig& rig, const std::string& key) {
    // Only neighbouring repeats are folded: downloading, downloading, sampling becomes
    // downloading, sampling. A stage that came back later would be listed again, and the exact
    // comparison in the road test would notice.
    std::vector<std::string> out;
    for (const auto& e : rig.harness.shell.events()) {
        if (e.name != "local-clip-progress" || e.payload.value("clipKey", "") != key) continue;
        auto stage = e.payload.value("stage", "");
        if (out.empty() || out.back() != stage) out.push_back(stage);
    }
    return out;
}

// "step:status[:detail]" of every pipeline step the pages heard, in order, repeats folded.
std::vector<std::string> heard_steps(TeachRig& rig, const std::string& key) {
    // An event carries the whole pipeline, not just the step that changed. `last` keeps the latest
    // text of each step, so that a step is listed only when its own text differs from before.
    std::vector<std::string> out;
    std::map<std::string, std::string> last;
    for (const auto& e : rig.harness.shell.events()) {
        if (e.name != "action-state-changed" || e.payload.value("actionKey", "") != key) continue;
        if (!e.payload.contains("pipeline") || !e.payload["pipeline"].is_array()) continue;
        for (const auto& step : e.payload["pipeline"]) {
            std::string id = step.value("id", "");
            std::string text = id + ":" + step.value("status", "");
            if (step.contains("detail") && step["detail"].is_string()) text += ":" + step["detail"].get<std::string>();
            // On the first visit last[id] is an empty string. The text contains at least a colon,
            // so a new step is not mistaken for a repeat.
            if (last[id] == text) continue;
            // Pending is remembered though it is not listed. A step that goes running, pending,
            // running is therefore listed twice.
            last[id] = text;
            if (step.value("status", "") != "pending") out.push_back(text);
        }
    }
    return out;
}

// Tests for a subsequence: other items may stand between the wanted ones. For a, x, b and wanted
// a, b the index goes 1, 1, 2 and the answer is true; for wanted b, a it ends at 1 and the answer
// is false. An empty wanted list matches.
bool contains_in_order(const std::vector<std::string>& all, const std::vector<std::string>& wanted) {
    std::size_t at = 0;
    for (const auto& item : all)
        if (at < wanted.size() && item == wanted[at]) ++at;
    return at == wanted.size();
}

// Makes one line of the list for failure messages.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + " ";
    return out;
}

// The installed clip's frames: each at most 512 px, clear at the corners, opaque in the centre,
// one VP8L chunk by webpinfo.
void expect_playable_frames(const fs::path& clip_dir) {
    // Counts the frames seen, so that a directory without any fails at the end instead of passing
    // with nothing checked.
    std::size_t frames = 0;
    for (const auto& entry : fs::directory_iterator(clip_dir)) {
        if (entry.path().extension() != ".webp") continue;
        ++frames;
        auto bytes = read_file(entry.path());
        // A fatal assertion leaves only this helper. The calling test goes on with its next line.
        ASSERT_TRUE(bytes);
        auto frame = decode_webp_rgba(*bytes);
        ASSERT_TRUE(frame) << entry.path();
        EXPECT_LE(std::max(frame->width, frame->height), 512u);
        // Index 3 is the alpha byte of an RGBA pixel. The corners must be 0, fully clear, which
        // shows that the background was keyed out.
        for (auto [x, y] : {std::pair{0u, 0u}, std::pair{frame->width - 1, 0u}, std::pair{0u, frame->height - 1},
                            std::pair{frame->width - 1, frame->height - 1}})
            EXPECT_EQ(frame->at(x, y)[3], 0) << entry.path() << " corner " << x << "," << y;
        // Counts in the order of the directory iterator, which is unspecified. The centre check
        // and the webpinfo run are made on that one frame, which saves a child process for each of
        // the others.
        if (frames == 1) {
            // The subject is in the middle of the first frame.
            EXPECT_EQ(frame->at(frame->width / 2, frame->height / 2)[3], 255) << entry.path();
            auto info = run_captured({"webpinfo", entry.path().string()});
            ASSERT_TRUE(info);
            std::size_t chunks = 0;
            // find() leaves `at` on a hit, and ++at steps past it so the next search cannot find
            // the same hit again. The loop ends when find() returns npos.
            for (std::size_t at = 0; (at = info->out.find("Chunk VP8L", at)) != std::string::npos; ++at) ++chunks;
            EXPECT_EQ(chunks, 1u) << info->out;
            // The space after VP8 matters: it matches the lossy chunk's name and not "VP8L" or
            // "VP8X".
            EXPECT_EQ(info->out.find("Chunk VP8 "), std::string::npos);
        }
    }
    EXPECT_GT(frames, 0u);
}

// Work entries are recognised by the start of their names. One left behind means that a step did
// not clean up after itself.
void expect_no_work_left(const fs::path& pet_dir) {
    for (const char* prefix : {".zip-", ".extract-", ".webp-", ".previous-"})
        EXPECT_TRUE(testing::names_starting_with(pet_dir, prefix).empty()) << prefix;
}

// write_clip returns the path of the manifest, so its parent is the clip directory that gets
// packed. The result is the archive's bytes, ready to be served.
std::string zip_of_clip(const fs::path& work, const std::string& key) {
    auto clip = test::write_clip(work, key, 3).parent_path();
    auto out = work / (key + ".zip");
    EXPECT_TRUE(build_action_upload_zip(out, key, clip));
    return read_file(out).value();
}

// One way for an action to get its clip, with what must be seen afterwards. The steps are compared
// as a subsequence, the stages exactly. `key` stands last with a default, so most cases can leave
// it out.
struct RoadCase {
    const char* name;
    std::function<void(TeachRig&, MediaServer&)> prepare;
    std::vector<std::string> steps;   // pipeline steps in order, among what the pages heard
    std::vector<std::string> stages;  // "local-clip-progress" stages, repeats folded
    const char* raw_url;              // the row's raw_url afterwards ("NULL" when none)
    bool sources_kept;                // `.sources/<key>` after the install
    std::size_t uploads;              // prepare requests of the clip upload
    std::string key = "tease";
};

TEST(LocalProcessing, EachRoadEndsReadyWithItsStepsAndStages) {
    // Inserts the action's row with a single source column filled, and that column decides which
    // road the dispatcher takes. The strings are spliced into the SQL as they are, which works for
    // the quote-free values used here.
    auto seed = [](TeachRig& rig, const std::string& column, const std::string& value,
                   const std::string& key = "tease") {
        ASSERT_TRUE(rig.sql("INSERT INTO pet_action (pet_id, action_key, " + column +
                            ", created_at_ms, updated_at_ms) VALUES ('" + rig.pet + "', '" + key + "', '" + value +
                            "', 1, 1)"));
    };
    std::vector<RoadCase> cases = {
        {"playable ZIP",
         [&](TeachRig& rig, MediaServer& media) {
             // The archive is built under the rig's home directory, outside the check for
             // leftovers, which looks only at the pet's directory.
             seed(rig, "playable_zip_url",
                  media.serve("/media/clips/tease.zip", zip_of_clip(rig.harness.home.root(), "tease"),
                              "application/zip"));
             // A cached source stays: the archive road does not drop it.
             fs::create_directories(rig.pet_directory() / ".sources" / "tease");
             std::ofstream(rig.pet_directory() / ".sources" / "tease" / "url-x.mp4") << "kept";
         },
         {"download:completed:playable_zip_package", "process:running:validating_playable_zip", "process:completed",
          "install:running:installing_playable_zip", "install:completed"},
         {"downloading", "ready"},
         "NULL",
         true,
         0},
        {"raw-URL video",
         [&](TeachRig& rig, MediaServer& media) {
             // The row holds the URL before the action is taught, and it must still be there
             // afterwards, as the "<url>" mark of this case says.
             seed(rig, "raw_url", media.serve("/media/clips/tease.mp4", small_clip(), "video/mp4"));
         },
         {"process:running:sampling", "process:completed", "install:running", "install:completed"},
         {"downloading", "downloaded", "sampling", "encoding", "framing", "verifying", "ready"},
         "<url>",
         false,
         1},
        {"raw-URL video of a catalog action: no upload",
         [&](TeachRig& rig, MediaServer& media) {
             // Same clip and same expectations as the case before, except for the key and the
             // upload count, so the key alone makes the difference.
             seed(rig, "raw_url", media.serve("/media/clips/wave_hello.mp4", small_clip(), "video/mp4"),
                  "wave_hello");
         },
         {"process:running:sampling", "process:completed", "install:running", "install:completed"},
         {"downloading", "downloaded", "sampling", "encoding", "framing", "verifying", "ready"},
         "<url>",
         false,
         0,
         "wave_hello"},
        {"the pet's own <key>.mp4",
         [&](TeachRig& rig, MediaServer&) {
             // No row is seeded and no URL exists: the file in the pet's directory is the source.
             // Hence there is no "downloading" stage, and the download step is reported as
             // skipped.
             fs::create_directories(rig.pet_directory());
             ASSERT_TRUE(write_file_atomic(rig.pet_directory() / "tease.mp4", small_clip()));
         },
         {"download:skipped:cached_video", "process:running:sampling", "process:completed", "install:running",
          "install:completed"},
         {"downloaded", "sampling", "encoding", "framing", "verifying", "ready"},
         "NULL",
         false,
         1},
        {"PNG strip from a cloud task",
         [&](TeachRig& rig, MediaServer& media) {
             // A strip already consists of still frames, so its expected stages go from sampling
             // to framing with no encoding between them.
             auto strip = encode_png_rgba(testing::three_by_three_sheet(64).image);
             rig.actions.set_media(media.server, *strip, "");
             rig.actions.script_next_task({{"completed"}, standin::TaskScript::Media::strip});
             // Cloud tasks finish only when the poller asks for them. The roads that start from a
             // row or a file do without it.
             rig.start_poller();
         },
         {"process:running:sampling", "process:completed", "install:running", "install:completed"},
         {"downloading", "downloaded", "sampling", "framing", "verifying", "ready"},
         "NULL",
         false,
         1},
        {"cloud video",
         [&](TeachRig& rig, MediaServer& media) {
             // The same task script as for the strip but with a video as its result. The stages
             // then include encoding, and the row ends with a raw URL.
             rig.actions.set_media(media.server, "", small_clip());
             rig.actions.script_next_task({{"completed"}, standin::TaskScript::Media::video});
             rig.start_poller();
         },
         {"process:running:sampling", "process:completed", "install:running", "install:completed"},
         {"downloading", "downloaded", "sampling", "encoding", "framing", "verifying", "ready"},
         "<url>",
         false,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& key = c.key;
        // Each case gets its own rig and server, so events, rows and request counts cannot carry
        // over from one road to the next.
        TeachRig rig(std::string("user"), 20ms);
        MediaServer media;
        // The source must be in place before teach(), which chooses the road from what it finds.
        c.prepare(rig, media);
        ASSERT_TRUE(rig.teach(key).ok);
        // Ready is stored before its last events go out: wait for those too.
        ASSERT_TRUE(rig.wait_for(
            [&] {
                // A failed action ends the wait at once. The phase check below then reports its
                // error text, where a time-out would say nothing.
                auto phase = rig.record(key).phase;
                if (phase == ActionPhase::Failed) return true;
                auto stages = heard_stages(rig, key);
                auto steps = heard_steps(rig, key);
                return phase == ActionPhase::Ready && !stages.empty() && stages.back() == "ready" &&
                       std::find(steps.begin(), steps.end(), "install:completed") != steps.end();
            },
            kRoadTimeout));
        auto record = rig.record(key);
        ASSERT_EQ(record.phase, ActionPhase::Ready) << record.error.value_or("");
        EXPECT_TRUE(contains_in_order(heard_steps(rig, key), c.steps)) << joined(heard_steps(rig, key));
        // An exact comparison: a missing, extra or misplaced stage fails.
        EXPECT_EQ(heard_stages(rig, key), c.stages);

        // The row as the file holds it: the clip recorded, the task id cleared.
        const fs::path pet_dir = rig.pet_directory();
        const std::string manifest = (pet_dir / key / "manifest.json").string();
        std::string row = rig.row(key);
        // For a cloud video the URL is not known to the case beforehand, so it is taken from the
        // record. The comparison then shows that the stored row and the runtime's record agree.
        std::string raw = c.raw_url;
        if (raw == "<url>") raw = *record.raw_url;
        // The fields are the task id, the raw URL and the playable path. For the archive road that
        // gives "NULL|NULL|" followed by the path of manifest.json.
        EXPECT_EQ(row, "NULL|" + raw + "|" + manifest);
        EXPECT_EQ(record.playable_path, manifest);
        expect_no_work_left(pet_dir);
        EXPECT_EQ(fs::exists(pet_dir / ".sources" / key), c.sources_kept);
        // The pet's own video, where there was one, is used up by the install.
        EXPECT_FALSE(fs::exists(pet_dir / (key + ".mp4")));
        // Keyed frames; the archive's own frames are installed as they came.
        if (!c.sources_kept) expect_playable_frames(pet_dir / key);
        // The upload runs detached after Ready; wait for its prepare when one is expected.
        if (c.uploads) {
            // Waits for the second request too, so that the division below does not see a
            // half-finished upload.
            EXPECT_TRUE(rig.wait_for([&] { return rig.requests(kActionZip) >= 2; }, kRoadTimeout));
        }
        // Two requests make one upload, so a count of 2 gives 1.
        EXPECT_EQ(rig.requests(kActionZip) ? rig.requests(kActionZip) / 2 : 0u, c.uploads);
    }
}

// Local processing called as the processing task calls it, for an attempt staged and begun in
// the real runtime; the answer once it came.
struct DirectRoad {
    DirectRoad() : rig(std::string("user"), 20ms) {}
    LocalProcessingJob begin(const std::string& attempt) { return begin(attempt, key); }
    // Takes an attempt through staging and beginning, in that order, and returns a job with only
    // the identifiers filled in. The caller then sets the source, URL, task id or descriptor. The
    // URL in the staging event is not the one fetched; the run reads the job's input_url.
    LocalProcessingJob begin(const std::string& attempt, const std::string& clip_key) {
        EXPECT_TRUE(apply_lifecycle_event(rig.harness.app, rig.pet, clip_key,
                                          ev::StageForProcessing{attempt, GenerationMode::Real, ActionSource::Cloud,
                                                                 std::string("https://unused.example/x")}));
        EXPECT_TRUE(apply_lifecycle_event(rig.harness.app, rig.pet, clip_key, ev::BeginProcessing{attempt}));
        LocalProcessingJob job;
        job.pet_id = rig.pet;
        job.clip_key = clip_key;
        job.attempt_id = attempt;
        return job;
    }
    // Runs the coroutine on the runtime's own io context and returns at once with a future, so a
    // test can act while the run is under way.
    std::future<Result<std::string>> start(LocalProcessingJob job) {
        return asio::co_spawn(rig.harness.runtime.io(), process_local_action(rig.harness.app, std::move(job)),
                              asio::use_future);
    }
    Result<std::string> run(LocalProcessingJob job) { return answer_of(start(std::move(job))); }
    // Polls the future with a zero wait inside the rig's bounded wait. If the coroutine threw,
    // get() throws the same exception here.
    Result<std::string> answer_of(std::future<Result<std::string>> answer) {
        EXPECT_TRUE(rig.wait_for([&] { return answer.wait_for(0s) == std::future_status::ready; }, kRoadTimeout));
        return answer.get();
    }
    // The earlier clip's files by sha256, and its row.
    std::string earlier() {
        // A fingerprint for comparing before and after: each file as name=sha256, then a bar and
        // the database row. A change to a file, a file name or the row alters the string.
        std::string out;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(rig.pet_directory() / key)) files.push_back(e.path());
        // Directory order is unspecified. Without the sort, two calls on the same files could give
        // different strings.
        std::sort(files.begin(), files.end());
        for (const auto& f : files) out += f.filename().string() + "=" + hex_lower_sha256(read_file(f).value()) + " ";
        return out + "| " + rig.row(key);
    }
    // Puts a finished clip on disk and a row that points to its manifest, the state an action is
    // in when it is taught a second time.
    void install_earlier_clip() {
        auto manifest = test::write_clip(rig.pet_directory(), key, 2);
        ASSERT_TRUE(
            rig.sql("INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms) "
                    "VALUES ('" +
                    rig.pet + "', '" + key + "', '" + manifest.string() + "', 1, 1)"));
    }
    std::string key = "tease";
    TeachRig rig;
    MediaServer media;
};

TEST(LocalProcessing, FailuresAnswerTheirTextAndLeaveTheEarlierClipAsItWas) {
    // media_requests shows how far a run got: 0 means it was refused before any download, 1 or
    // more that the answer came after asking the server.
    struct Case {
        const char* name;
        std::function<void(DirectRoad&, LocalProcessingJob&)> prepare;
        std::string error;  // "<webm>"/"<mp4>" stand for the two candidate URLs
        std::size_t media_requests;
    };
    // Asks for 31 frames per second and leaves the other optional fields empty. The clip itself is
    // good, so the run gets through download and keying and is stopped by the manifest check.
    const SourceCacheDescriptor fps31{MediaKind::Video, std::nullopt, 31, std::nullopt};
    std::vector<Case> cases = {
        {"a playable ZIP without URL",
         [](DirectRoad&, LocalProcessingJob& job) { job.source = LocalSourceKind::PlayableZip; },
         "Missing playable ZIP URL.", 0},
        {"a task id that is no UUID",
         [](DirectRoad& d, LocalProcessingJob& job) {
             // The URL is set as well, so the zero request count shows that the id is checked
             // before anything is fetched.
             job.task_id = "not-a-task";
             job.input_url = d.media.server.url("/media/clips/tease.mp4");
         },
         "Invalid task id", 0},
        {".WEBM answering 404, and its .mp4 too",
         [](DirectRoad& d, LocalProcessingJob& job) {
             // Nothing is served at either address. The run first asks for the given URL, then for
             // the same one with .mp4 in place of .WEBM and the query kept, which makes two
             // requests and an error naming both.
             job.source = LocalSourceKind::RawUrl;
             job.input_url = d.media.server.url("/media/clips/gone.WEBM?v=1");
         },
         "Video download failed (<webm>: Download failed (HTTP 404).; <mp4>: Download failed (HTTP 404).).", 2},
        {"a web page as video",
         [](DirectRoad& d, LocalProcessingJob& job) {
             // The path ends in .mp4 but the bytes are a web page. The name does not get it
             // through.
             job.source = LocalSourceKind::RawUrl;
             job.input_url = d.media.serve("/media/clips/page.mp4", standin::kHtmlInPlaceOfVideo, "text/html");
         },
         "Downloaded source is not a readable video container.", 1},
        {"a strip that is no PNG",
         [](DirectRoad& d, LocalProcessingJob& job) {
             // Path and content type both say PNG, while the bytes begin like a GIF. The
             // descriptor says strip, so the file is held to the PNG check.
             job.input_url = d.media.serve("/media/tasks/x.png", "GIF89a not a png", "image/png");
             job.descriptor = SourceCacheDescriptor{MediaKind::Strip, FrameLayout{3, 3, 9, 8}, 8, std::nullopt};
         },
         "Downloaded file is not a PNG.", 1},
        {"a hostile archive",
         [](DirectRoad& d, LocalProcessingJob& job) {
             // 64 letters x contain no ZIP structure, so the archive is refused before anything is
             // installed.
             job.source = LocalSourceKind::PlayableZip;
             job.input_url = d.media.serve("/media/clips/bad.zip", std::string(64, 'x'), "application/zip");
         },
         std::string(kZipInvalidText), 1},
        {"descriptor fps 31",
         [fps31](DirectRoad& d, LocalProcessingJob& job) {
             job.source = LocalSourceKind::RawUrl;
             job.input_url = d.media.serve("/media/clips/tease.mp4", small_clip(), "video/mp4");
             job.descriptor = fps31;
         },
         "Invalid WebP manifest", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DirectRoad d;
        d.install_earlier_clip();
        // Taken before the attempt begins, so the comparison at the end covers the whole attempt
        // and not just the processing call.
        const std::string before = d.earlier();
        auto job = d.begin("a1");
        c.prepare(d, job);
        auto answer = d.run(job);
        ASSERT_FALSE(answer);
        // The server's port changes from run to run, so the URLs are filled in here. 6 and 5 are
        // the lengths of the two marks being replaced.
        std::string error = c.error;
        if (auto at = error.find("<webm>"); at != std::string::npos)
            error.replace(at, 6, d.media.server.url("/media/clips/gone.WEBM?v=1"));
        if (auto at = error.find("<mp4>"); at != std::string::npos)
            error.replace(at, 5, d.media.server.url("/media/clips/gone.mp4?v=1"));
        EXPECT_EQ(answer.error(), error);
        // After the manifest check refused the frames, the downloaded source stays cached.
        if (job.descriptor == fps31) {
            // The job has no task id, so the cache path is derived with nullopt in its place, from
            // the pet's directory, the key and the URL.
            EXPECT_TRUE(
                fs::exists(*source_cache_path(d.rig.pet_directory(), d.key, std::nullopt, job.input_url, false)));
        }
        EXPECT_EQ(d.media.requests(), c.media_requests);
        EXPECT_EQ(d.earlier(), before);
        EXPECT_TRUE(testing::names_starting_with(d.rig.pet_directory(), ".webp-").empty());
    }
}

TEST(LocalProcessing, TheCacheServesTheNextAttemptOfTheTask) {
    DirectRoad d;
    const std::string task = "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f";
    const std::string url = d.media.serve("/media/tasks/clip.mp4", small_clip(), "video/mp4");
    // The path depends on the pet's directory, the key, the task and the URL, not on the attempt.
    // That is how a later attempt of the same task finds the file.
    const fs::path cached = *source_cache_path(d.rig.pet_directory(), d.key, task, url, false);

    // A keying that fails once (an ffmpeg that always fails) leaves the source and its descriptor.
    const fs::path tools = d.rig.harness.home.root() / "failing-tools";
    fs::create_directories(tools);
    // A script in place of ffmpeg that writes a line to stderr and exits with 1. Mode 0755 lets it
    // be started as a program.
    ASSERT_TRUE(write_file_atomic(tools / "ffmpeg", "#!/bin/sh\necho broken >&2\nexit 1\n", 0755));
    set_media_tool_dirs_for_testing({tools});
    auto job = d.begin("a1");
    job.task_id = task;
    job.input_url = url;
    EXPECT_FALSE(d.run(job));
    // An empty list ends the override. The next attempts need the real ffmpeg.
    set_media_tool_dirs_for_testing({});
    EXPECT_EQ(d.media.requests(), 1u);
    EXPECT_EQ(read_file(cached).value(), small_clip());
    // The job named no descriptor, yet one is written beside the source, with 8 frames per second.
    // The text is compared byte for byte, line breaks and indentation included.
    EXPECT_EQ(read_file(source_descriptor_path(cached)).value(), "{\n  \"mediaKind\": \"video\",\n  \"fps\": 8\n}");
    // The direct call only answers and does not close the attempt, so the test applies the failure
    // itself before it stages a2.
    ASSERT_TRUE(apply_lifecycle_event(d.rig.harness.app, d.rig.pet, d.key, ev::Fail{"a1", "keying failed"}));

    // The next attempt of the task makes no media request; its download is skipped.
    job = d.begin("a2");
    job.task_id = task;
    job.input_url = url;
    auto answer = d.run(job);
    ASSERT_TRUE(answer) << answer.error();
    // The count is still that of the first attempt, so the bytes came from the cache.
    EXPECT_EQ(d.media.requests(), 1u);
    auto record = d.rig.record(d.key);
    // Index 2 is the download step of the pipeline.
    EXPECT_EQ(record.pipeline.at(2).status, PipelineStepStatus::Skipped);
    EXPECT_EQ(record.pipeline.at(2).detail, "cached_video");
    // The install dropped the cache.
    EXPECT_FALSE(fs::exists(cached));
    // Closes a2 with the manifest path it answered, again by hand, before a3 begins.
    ASSERT_TRUE(apply_lifecycle_event(d.rig.harness.app, d.rig.pet, d.key, ev::Ready{"a2", *answer}));

    // An 11-byte cached file is no video: it is fetched again.
    fs::create_directories(cached.parent_path());
    // The length 11 must be given: the text starts with four zero bytes, and a string built from
    // the bare literal would stop at the first and be empty. Four zeros and the seven letters make
    // 11.
    ASSERT_TRUE(write_file_atomic(cached, std::string("\0\0\0\0ftypiso", 11)));
    job = d.begin("a3");
    job.task_id = task;
    job.input_url = url;
    answer = d.run(job);
    ASSERT_TRUE(answer) << answer.error();
    // One request from a1 and one from a3, since the short file did not count as cached.
    EXPECT_EQ(d.media.requests(), 2u);
}

// Reads both lists under the pools' mutex, because the runtime's threads change them while a test
// polls.
bool pools_empty(TeachRig& rig) {
    auto& pools = work_pools(rig.harness.app);
    std::lock_guard lock(pools.mutex);
    return pools.processing.active.empty() && pools.processing.waiting.empty();
}

// Runs the processing task of `job` once, holding its slot as a dispatch pass would.
void run_processing_task(TeachRig& rig, const ActionJob& job) {
    {
        // The inner scope ends the lock before the task is started. The task has to take its job
        // out of the same pools, and could not while this thread held the mutex.
        auto& pools = work_pools(rig.harness.app);
        std::lock_guard lock(pools.mutex);
        work_pool_insert_active(pools.processing, job.attempt_id, job);
    }
    auto done =
        asio::co_spawn(rig.harness.runtime.io(), action_processing_task(rig.harness.app, job), asio::use_future);
    EXPECT_TRUE(rig.wait_for([&] { return done.wait_for(0s) == std::future_status::ready; }));
}

TEST(LocalProcessing, StaleOrRepeatedJobsStartNoRun) {
    DirectRoad d;
    d.install_earlier_clip();
    const std::string before = d.earlier();
    // This attempt was not staged in the runtime, so to the record it is a job left over from
    // before.
    const ActionJob old_job{d.rig.pet, d.key, "a-old"};

    // At rest (ready): the job frees its slot and applies nothing.
    const auto at_rest = d.rig.record(d.key);
    run_processing_task(d.rig, old_job);
    // The slot must come free even when the job does nothing, or the pool would stay occupied for
    // later work.
    EXPECT_TRUE(pools_empty(d.rig));
    EXPECT_EQ(d.rig.record(d.key), at_rest);

    // A newer attempt waits in process_queued: the old job leaves it alone.
    ASSERT_TRUE(apply_lifecycle_event(d.rig.harness.app, d.rig.pet, d.key,
                                      ev::StageForProcessing{"a-new", GenerationMode::Real, ActionSource::RawUrl,
                                                             d.media.server.url("/media/clips/none.mp4")}));
    // The whole record is kept and compared, so any event applied by the old job would show, not
    // just a change of phase.
    const auto queued = d.rig.record(d.key);
    run_processing_task(d.rig, old_job);
    EXPECT_TRUE(pools_empty(d.rig));
    EXPECT_EQ(d.rig.record(d.key), queued);

    // A second job of an attempt whose run is under way: begun, but no second run.
    ASSERT_TRUE(begin_processing_attempt(d.rig.harness.app, "a-new"));
    run_processing_task(d.rig, ActionJob{d.rig.pet, d.key, "a-new"});
    EXPECT_TRUE(pools_empty(d.rig));
    EXPECT_EQ(d.rig.record(d.key).phase, ActionPhase::Downloading);
    // Takes the mark away by hand, since no real run exists that would do it.
    end_processing_attempt(d.rig.harness.app, "a-new");
    d.rig.harness.shell.drain(0);
    // Covers all three jobs together: the URL staged for a-new was not asked for either.
    EXPECT_EQ(d.media.requests(), 0u);
    EXPECT_EQ(d.earlier(), before);
}

TEST(LocalProcessing, AReadyThatCannotBeStoredFailsWithItsTextAndTheUploadStillStarts) {
    TeachRig rig(std::string("user"), 20ms);
    MediaServer media;
    ASSERT_TRUE(rig.sql("INSERT INTO pet_action (pet_id, action_key, raw_url, created_at_ms, updated_at_ms) VALUES ('" +
                        rig.pet + "', 'tease', '" + media.serve("/media/clips/tease.mp4", small_clip(), "video/mp4") +
                        "', 1, 1)"));
    // The install records the new clip (from no clip); Ready writes the same path again, and
    // only that write is refused.
    ASSERT_TRUE(
        rig.sql("CREATE TRIGGER refuse_ready BEFORE UPDATE OF playable_path ON pet_action "
                "WHEN NEW.playable_path IS NOT NULL AND OLD.playable_path IS NEW.playable_path "
                "BEGIN SELECT RAISE(ABORT, 'the disk refused the write'); END"));
    ASSERT_TRUE(rig.teach("tease").ok);
    ASSERT_TRUE(rig.wait_for(
        [&] {
            // The failure is heard after the record holds it.
            auto phase = rig.record("tease").phase;
            // Any resting phase ends the wait, so an unexpected Ready is reported at once. For
            // Failed the event must have been heard as well, because the test reads it below.
            auto heard = rig.heard_phases("tease");
            return !is_working_phase(phase) &&
                   (phase != ActionPhase::Failed || (!heard.empty() && heard.back() == "failed"));
        },
        kRoadTimeout));
    auto record = rig.record("tease");
    EXPECT_EQ(record.phase, ActionPhase::Failed);
    // The database's own text reaches the record unchanged.
    EXPECT_EQ(record.error, "the disk refused the write");
    EXPECT_EQ(rig.heard_phases("tease").back(), "failed");
    // The clip was made and installed: its upload goes ahead, once (prepare, finalize).
    EXPECT_TRUE(fs::exists(rig.pet_directory() / "tease" / "manifest.json"));
    EXPECT_TRUE(rig.wait_for([&] { return rig.requests(kActionZip) >= 2; }, kRoadTimeout));
    // The wait above stops at two or more. This line makes sure that it is not more, so the upload
    // ran once.
    EXPECT_EQ(rig.requests(kActionZip), 2u);
    // Lets the processing slot come free before the rig is torn down.
    ASSERT_TRUE(rig.wait_for([&] { return pools_empty(rig); }, kRoadTimeout));
}

TEST(LocalProcessing, AnActionDeletedWhileItsMediaIsHeldGetsNothingBack) {
    TeachRig rig(std::string("user"), 20ms);
    MediaServer media;
    standin::Reply held{200, {}, small_clip()};
    held.content_type = "video/mp4";
    // The reply stays back until it is released, which keeps the download open for as long as the
    // test needs.
    held.hold = true;
    media.server.queue("GET", "/media/clips/held.mp4", held);
    ASSERT_TRUE(rig.sql("INSERT INTO pet_action (pet_id, action_key, raw_url, created_at_ms, updated_at_ms) VALUES ('" +
                        rig.pet + "', 'tease', '" + media.server.url("/media/clips/held.mp4") + "', 1, 1)"));
    ASSERT_TRUE(rig.teach("tease").ok);
    // Deleting before the request had reached the server would test another case, so the test
    // waits until one reply is really held.
    ASSERT_TRUE(media.server.wait_for_held(1, kRoadTimeout));
    // The source road holds its media job while the download waits.
    EXPECT_EQ(active_media_jobs(media_job_gate(rig.harness.app)), 1u);

    // Goes through the command the control panel uses, while the download is still open.
    auto deleted =
        rig.harness.call("delete_local_pet_action", Json{{"petId", rig.pet}, {"clipKey", "tease"}}, "control-panel");
    ASSERT_TRUE(deleted.ok) << deleted.value;
    // Only now do the bytes arrive, for an action that no longer exists. Nothing of them may be
    // installed or cached.
    media.server.release_held();
    // The worker and the pools must both be idle before the disk is looked at. Otherwise a late
    // write could come after the checks.
    ASSERT_TRUE(rig.wait_for([&] { return !pipeline_worker_busy(rig.harness.app) && pools_empty(rig); }, kRoadTimeout));
    EXPECT_EQ(active_media_jobs(media_job_gate(rig.harness.app)), 0u);
    EXPECT_EQ(rig.record("tease").phase, ActionPhase::Idle);
    const fs::path pet_dir = rig.pet_directory();
    EXPECT_FALSE(fs::exists(pet_dir / "tease"));
    EXPECT_FALSE(fs::exists(pet_dir / ".sources" / "tease"));
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".webp-").empty());
    EXPECT_EQ(rig.requests(kActionZip), 0u);
}

TEST(LocalProcessing, ABlockedGateFailsTheSourceRoadButNotTheArchiveRoad) {
    DirectRoad d;
    // The gate is closed before the attempt begins and stays closed for both runs.
    block_media_jobs(media_job_gate(d.rig.harness.app));
    auto job = d.begin("a1");
    job.input_url = d.media.serve("/media/clips/tease.mp4", small_clip(), "video/mp4");
    auto refused = d.run(job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMediaJobsBlockedText);
    // The gate is asked before the download, so a refused run costs no request.
    EXPECT_EQ(d.media.requests(), 0u);
    ASSERT_TRUE(apply_lifecycle_event(d.rig.harness.app, d.rig.pet, d.key, ev::Fail{"a1", refused.error()}));

    job = d.begin("a2");
    // Only the source kind and the URL differ from the refused run. The archive is unpacked and
    // needs no keying, so it takes no media job.
    job.source = LocalSourceKind::PlayableZip;
    job.input_url =
        d.media.serve("/media/clips/tease.zip", zip_of_clip(d.rig.harness.home.root(), d.key), "application/zip");
    auto installed = d.run(job);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (d.rig.pet_directory() / d.key / "manifest.json").string());
    // The gate is opened again only after both answers are in.
    unblock_media_jobs(media_job_gate(d.rig.harness.app));
}

// An ffmpeg that waits for the test's word before it runs the real one: the keying stays
// running until released. Later runs, once released, go straight on.
struct HeldFfmpeg {
    // Files in `dir` carry the signals: the script creates "started" and then reads from the FIFO
    // "go", and "released" tells later runs to skip both.
    explicit HeldFfmpeg(const fs::path& dir) : dir(dir) {
        fs::create_directories(dir);
        // Opening a FIFO for reading blocks until someone opens it for writing. That is what holds
        // the script without a polling loop.
        EXPECT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
        // The real program is looked up before the override is set, and its path is written into
        // the script. A search at run time might find the script itself.
        auto real = run_captured({"sh", "-c", "command -v ffmpeg"});
        EXPECT_TRUE(real);
        std::string path = real ? real->out.substr(0, real->out.find('\n')) : "ffmpeg";
        const std::string d = dir.string();
        // "$@" passes the arguments on as they came, and exec replaces the shell, so the exit
        // status the caller sees is that of the real ffmpeg.
        EXPECT_TRUE(write_file_atomic(dir / "ffmpeg",
                                      "#!/bin/sh\nif [ ! -e '" + d + "/released' ]; then\n  : > '" + d +
                                          "/started'\n  read word < '" + d + "/go'\nfi\nexec '" + path + "' \"$@\"\n",
                                      0755));
        set_media_tool_dirs_for_testing({dir});
    }
    ~HeldFfmpeg() {
        // Releasing here as well keeps a test that stops early from leaving its ffmpeg waiting.
        // The override goes after that.
        release();
        set_media_tool_dirs_for_testing({});
    }
    bool started() const { return fs::exists(dir / "started"); }
    // Once started, the held run is at (or on its way to) the read: the open waits for it.
    void release() {
        // The test and the destructor both call this. A second write to the FIFO would have no
        // reader and would block.
        if (released) return;
        released = true;
        // "released" is created first, so runs that start from now on do not stop. The FIFO is
        // opened only if a run has started, since opening it for writing waits for a reader.
        std::ofstream(dir / "released").put('\n');
        if (started()) std::ofstream(dir / "go") << "go\n";
    }
    fs::path dir;
    bool released = false;
};

TEST(LocalProcessing, ARunningKeyingHoldsTheUpdateInstallUntilItEnds) {
    DirectRoad d;
    App& app = d.rig.harness.app;
    // The update feed is served by the same server as the media, which is why later checks count
    // requests by path.
    testing::UpdateFeed feed(app, d.media.server, test::shared_test_ca().ca_cert, d.rig.harness.home.root() / "update");
    feed.write_feed("2.3.6", "pkg", feed.make_package("pkg", "2.3.6"));
    // Stays empty until the restart hook has run. Testing it for a value therefore tells whether
    // the restart was reached, which a plain zero could not.
    std::optional<std::uint64_t> active_at_restart;
    std::string installed_at_restart;
    // Notes the gate's count and the program's bytes at the moment of the restart, then fails. The
    // test process thus goes on, and the error text comes back in the update's reply.
    feed.program->on_restart = [&](const fs::path& exe) -> Status {
        active_at_restart = active_media_jobs(media_job_gate(app));
        installed_at_restart = read_file(exe).value_or("");
        return fail("exec failed: test");
    };
    auto keying_job = d.begin("a1");
    keying_job.source = LocalSourceKind::RawUrl;
    keying_job.input_url = d.media.serve("/media/clips/tease.mp4", small_clip(), "video/mp4");
    // Declared after the rig and so destroyed before it: a held ffmpeg is let go while the runtime
    // still exists.
    HeldFfmpeg ffmpeg(d.rig.harness.home.root() / "held-tools");
    // Started without waiting, since its answer cannot come before the release below.
    auto keying = d.start(keying_job);
    ASSERT_TRUE(d.rig.wait_for([&] { return ffmpeg.started(); }, kRoadTimeout));

    std::promise<Json> update;
    d.rig.harness.shell.invoke("control-panel", "run_app_update", Json::object(),
                               [&update](bool, Json value) { update.set_value(std::move(value)); });
    auto update_reply = update.get_future();
    // Both conditions together show that the update has closed the gate and is now waiting for the
    // running job.
    ASSERT_TRUE(d.rig.wait_for(
        [&] { return media_job_gate(app).blocked && app_update_state_snapshot(app).status == "preparingInstall"; },
        kRoadTimeout));

    // Meanwhile a cloud attempt is refused before any request, and an archive installs.
    auto cloud = d.begin("c1", "lick_paw");
    // The attempt uses its own key, as the archive attempt below does, so neither disturbs the
    // keying of "tease".
    cloud.input_url =
        d.media.serve("/media/tasks/strip.png", *encode_png_rgba(testing::three_by_three_sheet(64).image), "image/png");
    cloud.descriptor = SourceCacheDescriptor{MediaKind::Strip, FrameLayout{3, 3, 9, 8}, 8, std::nullopt};
    auto refused = d.run(cloud);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kMediaJobsBlockedText);
    EXPECT_EQ(d.media.requests("/media/tasks/strip.png"), 0u);
    auto archive = d.begin("z1", "sit_idle");
    archive.source = LocalSourceKind::PlayableZip;
    archive.input_url = d.media.serve("/media/clips/sit_idle.zip", zip_of_clip(d.rig.harness.home.root(), "sit_idle"),
                                      "application/zip");
    auto installed = d.run(archive);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, (d.rig.pet_directory() / "sit_idle" / "manifest.json").string());

    // Still held: nothing installed, the keying's job still counted.
    EXPECT_EQ(app_update_state_snapshot(app).status, "preparingInstall");
    // The count is 1 for the keying alone: the refused cloud attempt and the archive added
    // nothing.
    EXPECT_EQ(active_media_jobs(media_job_gate(app)), 1u);
    // Asks whether a value is there, not whether it is zero. The restart hook has not run yet.
    EXPECT_FALSE(active_at_restart);
    EXPECT_EQ(read_file(feed.executable).value(), feed.original);

    ffmpeg.release();
    auto keyed = d.answer_of(std::move(keying));
    ASSERT_TRUE(keyed) << keyed.error();
    ASSERT_TRUE(d.rig.wait_for([&] { return update_reply.wait_for(0s) == std::future_status::ready; }, kRoadTimeout));
    // The error is the one made up in the restart hook, so the update got through to its last
    // step.
    EXPECT_EQ(update_reply.get()["error"], "exec failed: test");
    // The install went on only once the keying had let go of its job.
    ASSERT_TRUE(active_at_restart);
    // The keying's job was counted out before the restart began, which is the order this test is
    // about.
    EXPECT_EQ(*active_at_restart, 0u);
    // The new program was already in place when the restart was tried.
    EXPECT_EQ(installed_at_restart, read_file(feed.feed_dir / "pkg").value());
    // After a restart that failed, the gate must be open again, or the still running app could
    // process no more media.
    EXPECT_FALSE(media_job_gate(app).blocked);
}

TEST(LocalProcessing, ABracedTaskIdIsAcceptedAndNamesItsCache) {
    DirectRoad d;
    // The same kind of id as in the cache test, but in capitals and in braces. Both forms pass the
    // check that refuses "not-a-task".
    const std::string braced = "{6F1C7C1E-5A7B-4C6D-8E9F-0A1B2C3D4E5F}";
    auto job = d.begin("a1");
    job.task_id = braced;
    job.input_url = d.media.serve("/media/tasks/braced.mp4", small_clip(), "video/mp4");
    auto answer = d.run(job);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (d.rig.pet_directory() / d.key / "manifest.json").string());
    // The manifest keeps the task id as the attempt had it.
    auto manifest = parse_clip_manifest(read_file(*answer).value());
    ASSERT_TRUE(manifest);
    // Compared with braces and capitals, so the id was not brought into another form on its way
    // into the manifest.
    EXPECT_EQ(manifest->task_id, braced);
}

}  // namespace
}  // namespace tovalin
