#pragma once
// The clip pipeline: one attempt's fetched source made into a playable clip directory (lossless
// WebP frames and a manifest) in its work directory, checked, then installed as
// `pets/<petId>/<clipKey>` while the action runtime still runs the attempt. Blocks: it runs on
// one blocking-pool thread for its whole length, keying tools included.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "media/frame.hpp"
#include "media/source_descriptor.hpp"

namespace tovalin {

class App;

struct ClipPipelineJob {
    App* app = nullptr;
    std::string pet_id;
    std::string clip_key;
    std::string attempt_id;  // stamps every lifecycle event and progress report
    MediaKind media_kind = MediaKind::Video;
    std::filesystem::path source_path;        // the video (video path)
    std::optional<std::string> strip_png;     // the strip image (strip path)
    std::optional<FrameLayout> frame_layout;  // strip path
    ScreenColorHint screen_color_hint = ScreenColorHint::None;
    std::filesystem::path work_dir;  // "frames" in the attempt's work entry; becomes the clip
    std::filesystem::path pet_dir;
    std::uint32_t manifest_fps = 0;
    std::optional<std::string> task_id;
    std::optional<std::string> raw_url;  // recorded for video sources only
};

// Keys or cuts the frames, writes and checks the manifest, installs. Nothing or the first
// error's text; an exception from any step is answered "Clip processing failed: {what}", since
// one leaving a blocking job would end the program.
Status run_clip_pipeline(ClipPipelineJob job);

// The job's MediaProgress: each report goes to report_clip_progress for its attempt.
MediaProgress clip_progress_reporter(App& app, std::string attempt_id, std::string pet_id, std::string clip_key);

}  // namespace tovalin
