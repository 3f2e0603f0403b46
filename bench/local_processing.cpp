// The local processing roads' figures, through teaching, the real runtime, database and
// processing task against the stand-in over HTTPS: the wall time of a raw-URL video road for a
// 5 s 1080 x 1920 blue-screen clip beside the clip tool keying the same file, the seconds of
// each stage (the stage-timing line), the events the pages hear per road (that video, a PNG
// strip from a cloud task, a playable ZIP) and the peak resident size over the base (this
// process: ffmpeg's children are not counted); then the longest main-thread
// list_action_states while a 10,000-frame clip replaces another. Prints figures; asserts nothing.
//   bench_local_processing [ROUNDS]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "action_lifecycle/dispatch.hpp"
#include "action_lifecycle/runtime.hpp"
#include "action_lifecycle/transition.hpp"
#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "local_clips/clip_zip.hpp"
#include "media/tools.hpp"
#include "standin/clip_media.hpp"
#include "support/db_test_env.hpp"
#include "support/net_env.hpp"
#include "support/process.hpp"
#include "support/stderr_capture.hpp"
#include "support/teach_rig.hpp"

using namespace tovalin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kKey = "tease";
constexpr auto kRoadTimeout = std::chrono::seconds(600);

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(std::uint64_t bytes) {
    return bytes / 1048576.0;
}

struct Media {
    Media()
        : server(standin::TlsFiles{test::shared_test_ca().server_cert.string(),
                                   test::shared_test_ca().server_key.string()}) {
        (void)server.start();
    }
    std::string serve(const std::string& path, std::string bytes, std::string type) {
        standin::serve_media(server, path, std::move(bytes), std::move(type));
        return server.url(path);
    }
    standin::StandIn server;
};

enum class Road { Video, Strip, Zip };

struct RoadFigures {
    std::string outcome;
    double wall = 0;
    std::size_t progress_events = 0, state_events = 0;
    std::uint64_t peak_over_base = 0;
};

void seed(tovalin::testing::TeachRig& rig, const std::string& column, const std::string& value) {
    (void)rig.sql("INSERT INTO pet_action (pet_id, action_key, " + column +
                  ", created_at_ms, updated_at_ms) VALUES ('" + rig.pet + "', '" + kKey + "', '" + value + "', 1, 1)");
}

std::string zip_of_clip(const fs::path& work, int frames) {
    auto clip = test::write_clip(work, kKey, frames).parent_path();
    auto out = work / (std::string(kKey) + ".zip");
    (void)build_action_upload_zip(out, kKey, clip);
    return read_file(out).value();
}

bool at_rest(tovalin::testing::TeachRig& rig) {
    auto phase = rig.record(kKey).phase;
    return phase == ActionPhase::Ready || phase == ActionPhase::Failed;
}

RoadFigures run_road(Road road, const std::string& clip, const std::string& zip) {
    tovalin::testing::TeachRig rig(std::string("user"), std::chrono::milliseconds(20));
    Media media;
    switch (road) {
        case Road::Video:
            seed(rig, "raw_url", media.serve("/media/clips/tease.mp4", clip, "video/mp4"));
            break;
        case Road::Strip:
            rig.actions.set_media(media.server, standin::sample_task_strip(), "");
            rig.actions.script_next_task({{"completed"}, standin::TaskScript::Media::strip});
            rig.start_poller();
            break;
        case Road::Zip:
            seed(rig, "playable_zip_url", media.serve("/media/clips/tease.zip", zip, "application/zip"));
            break;
    }
    RoadFigures out;
    std::uint64_t base = tovalin::testing::reset_peak_rss_bytes();
    auto start = Clock::now();
    if (!rig.teach(kKey).ok) {
        out.outcome = "teach refused";
        return out;
    }
    bool rested = rig.wait_for([&] { return at_rest(rig); }, kRoadTimeout);
    out.wall = seconds_since(start);
    out.peak_over_base = tovalin::testing::peak_rss_bytes() - base;
    auto record = rig.record(kKey);
    out.outcome = !rested                              ? "timed out"
                  : record.phase == ActionPhase::Ready ? "ready"
                                                       : record.error.value_or("failed");
    rig.harness.shell.drain(0);
    for (const auto& e : rig.harness.shell.events()) {
        if (e.name == "local-clip-progress" && e.payload.value("clipKey", "") == kKey) ++out.progress_events;
        if (e.name == "action-state-changed" && e.payload.value("actionKey", "") == kKey) ++out.state_events;
    }
    // The upload of a basic key goes on detached: let it end before the rig goes.
    if (road != Road::Zip) (void)rig.wait_for([&] { return rig.requests("/api/desktop/action-zip") >= 2; });
    return out;
}

// The stage-timing lines written while debug logging was on, in order.
std::vector<Json> stage_timing_lines(const fs::path& log) {
    std::vector<Json> out;
    std::ifstream in(log);
    const std::string prefix = "[tovalin-stage-timing] ";
    for (std::string line; std::getline(in, line);) {
        auto at = line.find(prefix);
        if (at == std::string::npos) continue;
        auto parsed = Json::parse(line.substr(at + prefix.size()), nullptr, false);
        if (!parsed.is_discarded()) out.push_back(std::move(parsed));
    }
    return out;
}

std::string stages_text(const Json& line) {
    std::string out;
    if (!line.contains("stages_s")) return out;
    for (auto& [name, seconds] : line["stages_s"].items())
        out += fmt::format("{} {:.2f}  ", name, seconds.is_number() ? seconds.get<double>() : 0.0);
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The clip tool on the same file, as the keying benchmark runs it.
double clip_tool_seconds(const fs::path& clip, const fs::path& out) {
    fs::remove_all(out);
    auto start = Clock::now();
    auto ran = run_captured({std::string(TOVALIN_BINARY_DIR) + "/tovalin-clip", "video", clip.string(), kKey,
                             out.string(), "--screen", "blue"});
    double seconds = seconds_since(start);
    if (!ran) std::printf("tovalin-clip failed: %s\n", ran.error().c_str());
    return seconds;
}

// While a 10,000-frame archive replaces a 10,000-frame clip, the main thread answers
// list_action_states as the pages ask: the longest and median call, and how many there were.
void list_during_replacement() {
    tovalin::testing::TeachRig rig(std::string("user"), std::chrono::milliseconds(20));
    Media media;
    auto manifest = test::write_clip(rig.pet_directory(), kKey, 10000);
    fs::create_directories(rig.harness.home.root() / "zip");
    std::string zip = zip_of_clip(rig.harness.home.root() / "zip", 10000);
    (void)rig.sql("INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, updated_at_ms) VALUES ('" +
                  rig.pet + "', '" + kKey + "', '" + manifest.string() + "', 1, 1)");
    const std::string url = media.serve("/media/clips/tease.zip", zip, "application/zip");
    App& app = rig.harness.app;
    std::vector<double> calls;
    auto start = Clock::now();
    // Teaching keeps an installed clip: the new attempt is queued as a dispatch pass finds it.
    {
        ActionJob job{rig.pet, kKey, new_attempt_id(), GenerationMode::Real, false};
        auto current = get_action_runtime(app, rig.pet, kKey).value();
        RuntimeGuard guard(app);
        if (!enqueue_generation_job(
                guard, current, job,
                ev::StageForProcessing{job.attempt_id, GenerationMode::Real, ActionSource::PlayableZip, url})) {
            std::printf("the attempt was refused\n");
            return;
        }
        guard.kick_dispatch();
    }
    while (!at_rest(rig) && seconds_since(start) < 600) {
        rig.harness.shell.drain(0);
        auto call = Clock::now();
        (void)list_action_states(rig.harness.app, rig.pet);
        calls.push_back(seconds_since(call) * 1000);
    }
    double road = seconds_since(start);
    auto record = rig.record(kKey);
    std::printf("  road %.2f s (%s), %zu calls, longest %.3f ms, median %.3f ms\n", road,
                record.phase == ActionPhase::Ready ? "ready" : record.error.value_or("not ready").c_str(), calls.size(),
                calls.empty() ? 0.0 : *std::max_element(calls.begin(), calls.end()), median(calls));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The stage timing is kept only while debug logging is on; its lines go to standard error.
    ::setenv("TOVALIN_DEBUG", "1", 1);
    tovalin::testing::TempHome scratch;
    const fs::path work = scratch.root();
    auto clip = standin::portrait_blue_screen_mp4();
    if (!clip) {
        std::printf("the 5 s 1080x1920 clip could not be made: %s\n", clip.error().c_str());
        return 1;
    }
    (void)write_file_atomic(work / "portrait.mp4", *clip);
    fs::create_directories(work / "zip");
    const std::string zip = zip_of_clip(work / "zip", 24);

    struct Row {
        const char* name;
        Road road;
    } rows[] = {{"raw-URL video 1080x1920 5 s", Road::Video},
                {"PNG strip (cloud task)", Road::Strip},
                {"playable ZIP (24 frames)", Road::Zip}};
    std::printf("%-30s %5s %9s %8s %8s %10s  %s\n", "road", "round", "wall s", "progress", "state", "peak MiB",
                "outcome / stages (s)");
    std::vector<double> video_walls, tool_walls;
    for (const auto& row : rows) {
        for (int round = 0; round < rounds; ++round) {
            const fs::path log = work / fmt::format("stderr-{}-{}.log", int(row.road), round);
            RoadFigures f;
            {
                tovalin::testing::StderrToFile to_file(log);
                f = run_road(row.road, *clip, zip);
            }
            auto lines = stage_timing_lines(log);
            std::printf("%-30s %5d %9.2f %8zu %8zu %10.1f  %s | %s\n", row.name, round + 1, f.wall, f.progress_events,
                        f.state_events, mib(f.peak_over_base), f.outcome.c_str(),
                        lines.empty() ? "(no stage line)" : stages_text(lines.back()).c_str());
            if (row.road == Road::Video) video_walls.push_back(f.wall);
        }
    }
    for (int round = 0; round < rounds; ++round)
        tool_walls.push_back(clip_tool_seconds(work / "portrait.mp4", work / "tool-out"));
    std::printf("\n5 s 1080x1920 clip, median of %d: road %.2f s, tovalin-clip video %.2f s (", rounds,
                median(video_walls), median(tool_walls));
    for (double w : tool_walls) std::printf(" %.2f", w);
    std::printf(" )\n");

    std::printf("\nlist_action_states on the main thread while a 10,000-frame ZIP replaces a 10,000-frame clip:\n");
    for (int round = 0; round < rounds; ++round) list_during_replacement();
    return 0;
}
