/*
 * Turns one attempt's source into frames plus a manifest in the work directory, then hands that
 * directory to the install. Frames come from cutting a strip image or from keying a video;
 * everything after that is shared. The first failing step ends the run with its error, and
 * exceptions are turned into errors at the outer edge. Lifecycle reports go out along the way, and
 * their own results are ignored.
 */
#include "local_clips/pipeline.hpp"

#include <exception>

#include "core/try.hpp"
#include "local_clips/install.hpp"
#include "local_clips/media_jobs.hpp"
#include "local_clips/runtime_port.hpp"
#include "local_clips/stage_reports.hpp"
#include "media/keying.hpp"
#include "media/manifest.hpp"
#include "media/strip.hpp"

namespace tovalin {

namespace {

// Both branches write into job.work_dir and report through the same progress callback, so the
// caller need not know which source kind it had.
Result<ConvertedFrames> make_frames(const ClipPipelineJob& job, const MediaProgress& progress) {
    if (job.media_kind == MediaKind::Strip)
        return process_strip(job.frame_layout, job.strip_png, job.screen_color_hint, job.work_dir, progress);
    VideoKeyingJob keying;
    keying.source = job.source_path;
    keying.clip_key = job.clip_key;
    keying.hint = job.screen_color_hint;
    keying.work_dir = job.work_dir;
    keying.progress = progress;
    // Sharing the application's groups is what lets end_media_tools reach the tools started for
    // this video.
    keying.groups = &media_child_groups(*job.app);
    return key_video(keying);
}

Status run(const ClipPipelineJob& job) {
    App& app = *job.app;
    (void)report_pipeline_step(app, job.pet_id, job.clip_key, job.attempt_id, PipelineStepId::Process,
                               PipelineStepStatus::Running, "sampling");
    auto progress = clip_progress_reporter(app, job.attempt_id, job.pet_id, job.clip_key);
    auto frames = TRY(make_frames(job, progress));

    Manifest manifest;
    manifest.clip_key = job.clip_key;
    manifest.fps = job.manifest_fps;
    manifest.width = frames.width;
    manifest.height = frames.height;
    manifest.frames = std::move(frames.frames);
    manifest.task_id = job.task_id;
    // The manifest takes its size and frame list from the finished frames, so it can only be
    // written after they all exist.
    TRY(write_clip_manifest(job.work_dir, manifest));

    (void)report_pipeline_step(app, job.pet_id, job.clip_key, job.attempt_id, PipelineStepId::Process,
                               PipelineStepStatus::Completed);
    (void)report_pipeline_step(app, job.pet_id, job.clip_key, job.attempt_id, PipelineStepId::Install,
                               PipelineStepStatus::Running);
    // Reads back what was just written while the old clip is still in place; a manifest that fails
    // here costs the attempt, not the installed clip.
    TRY(read_clip_manifest(job.pet_dir, job.work_dir, job.clip_key));

    ClipInstallRequest request;
    request.pet_dir = job.pet_dir;
    request.clip_key = job.clip_key;
    request.prepared_dir = job.work_dir;
    request.app = &app;
    request.pet_id = job.pet_id;
    const bool strip = job.media_kind == MediaKind::Strip;
    // For a strip the request's URL stays unset, so none is recorded for it.
    if (!strip) request.raw_url = job.raw_url;
    request.clear_task_id = true;
    request.source_is_strip = strip;
    // Declared before the runtime's lock is taken, so the old clip and the dropped sources are
    // deleted after it was released.
    ClipLeftovers leftovers;
    // The install runs inside the runtime's callback, which supplies the check for whether the
    // attempt is still current. The lambda borrows request and leftovers from this frame, so both
    // must outlive the call.
    return clip_runtime_port(app).while_attempt_runs(job.pet_id, job.clip_key, job.attempt_id,
                                                     [&](const std::function<bool()>& attempt_is_current) {
                                                         request.attempt_is_current = attempt_is_current;
                                                         return install_processed_clip_dir(request, &leftovers);
                                                     });
}

}  // namespace

MediaProgress clip_progress_reporter(App& app, std::string attempt_id, std::string pet_id, std::string clip_key) {
    // The ids are moved into the closure, so it may outlive the caller's strings; app is held by
    // reference and must outlive the closure.
    return [&app, attempt_id = std::move(attempt_id), pet_id = std::move(pet_id), clip_key = std::move(clip_key)](
               std::string_view stage, std::optional<std::uint64_t> done, std::optional<std::uint64_t> total,
               bool force) { report_clip_progress(app, attempt_id, pet_id, clip_key, stage, done, total, force); };
}

Status run_clip_pipeline(ClipPipelineJob job) {
    try {
        return run(job);
    } catch (const std::exception& e) {
        return fail("Clip processing failed: {}", e.what());
    } catch (...) {
        return fail("Clip processing failed: unknown error");
    }
}

}  // namespace tovalin
