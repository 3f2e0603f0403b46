/*
 * Runs one local processing job down one of two roads and answers with the path of the installed
 * clip's manifest. A ready-made ZIP is downloaded, unpacked, checked and installed right here,
 * with a step report at each stage. Any other source is resolved to a URL and passed on with its
 * media job guard to fetch_action_source. Both roads check the pet and the clip key before they
 * create the action row, so a refused job adds no row.
 */
#include "local_clips/processing.hpp"

#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "core/fs.hpp"
#include "core/ids.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "database/pet_actions.hpp"
#include "local_clips/download.hpp"
#include "local_clips/install.hpp"
#include "local_clips/media_jobs.hpp"
#include "local_clips/playable_zip.hpp"
#include "local_clips/runtime_port.hpp"
#include "local_clips/sources.hpp"
#include "local_clips/stage_reports.hpp"
#include "media/clip_keys.hpp"
#include "media/manifest.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace fs = std::filesystem;

namespace {

Status ensure_row(App& app, const LocalProcessingJob& job) {
    return database_state(app).with_connection(
        [&](sqlite::Connection& conn) { return ensure_pet_action_row(conn, job.pet_id, job.clip_key); });
}

void step(App& app, const LocalProcessingJob& job, PipelineStepId id, PipelineStepStatus status,
          std::optional<std::string> detail = std::nullopt) {
    (void)report_pipeline_step(app, job.pet_id, job.clip_key, job.attempt_id, id, status, std::move(detail));
}

// Takes the job by reference: the coroutine that awaits this one owns it and stays suspended until
// this ends.
asio::awaitable<Result<std::string>> playable_zip_road(App& app, const LocalProcessingJob& job) {
    // A present but blank input URL does not fall back to the raw URL.
    const auto& chosen = job.input_url ? job.input_url : job.raw_url;
    auto url = chosen ? non_blank_trimmed(*chosen) : std::nullopt;
    if (!url) co_return fail("Missing playable ZIP URL.");
    CO_TRY(require_adopted_pet(app, job.pet_id));
    // The key becomes a directory name and part of a database row further down, so it is checked
    // before either use.
    if (!is_valid_clip_key(job.clip_key)) co_return fail("Invalid action clip.");
    CO_TRY(ensure_row(app, job));
    CO_TRY(canonical_pet_id(job.pet_id));
    const fs::path pet_directory = CO_TRY(pet_dir(app, job.pet_id));
    remove_stale_pet_temp_entries(pet_directory);
    // Both names carry the attempt id, so two attempts on the same pet do not share files; an id
    // unfit for a name ends the job here, before the download.
    const fs::path zip_path = CO_TRY(playable_zip_temp_path(pet_directory, job.attempt_id));
    const fs::path extract_dir = CO_TRY(playable_extract_temp_path(pet_directory, job.attempt_id));

    MediaDownloadContext context{&app, job.attempt_id, job.pet_id, job.clip_key};
    auto downloaded = co_await download_media_bytes(context, *url, "Downloaded ZIP is empty or too large.",
                                                    kPlayableZipDownloadLimit);
    if (!downloaded) co_return fail(downloaded.error());
    std::string bytes = std::move(*downloaded);
    {
        std::error_code ec;
        fs::create_directories(pet_directory, ec);
        if (ec) co_return fail("{}", ec.message());
    }
    CO_TRY(write_file_atomic(zip_path, bytes));
    step(app, job, PipelineStepId::Download, PipelineStepStatus::Completed, "playable_zip_package");
    step(app, job, PipelineStepId::Process, PipelineStepStatus::Running, "validating_playable_zip");
    // Validation works on the bytes in memory, not on the file just written.
    const fs::path clip_dir = CO_TRY(validate_playable_zip(bytes, extract_dir, job.clip_key));
    // Assigning an empty string lets go of the archive's memory before the install; nothing below
    // needs the bytes.
    bytes = std::string();
    step(app, job, PipelineStepId::Process, PipelineStepStatus::Completed);
    step(app, job, PipelineStepId::Install, PipelineStepStatus::Running, "installing_playable_zip");
    // The manifest was already read with the extraction directory as its base; this repeats the
    // read with the pet directory, where the clip is about to live.
    CO_TRY(read_clip_manifest(pet_directory, clip_dir, job.clip_key));

    ClipInstallRequest request;
    request.pet_dir = pet_directory;
    request.clip_key = job.clip_key;
    request.prepared_dir = clip_dir;
    request.app = &app;
    request.pet_id = job.pet_id;
    {
        // Deleted after the runtime's lock went.
        ClipLeftovers leftovers;
        CO_TRY(clip_runtime_port(app).while_attempt_runs(job.pet_id, job.clip_key, job.attempt_id,
                                                         [&](const std::function<bool()>& attempt_is_current) {
                                                             request.attempt_is_current = attempt_is_current;
                                                             return install_clip_dir(request, &leftovers);
                                                         }));
        // Once installed, the clip has been renamed out of extract_dir, so what is left there and
        // the archive file can go together with the old clip when this block ends.
        leftovers.add(zip_path);
        leftovers.add(extract_dir);
    }
    // Read from the final place, so the path returned belongs to the installed clip and not to the
    // extraction directory, which is gone by now.
    auto installed = CO_TRY(read_clip_manifest(pet_directory, pet_directory / job.clip_key, job.clip_key));
    co_return installed.manifest_path;
}

// The guard is taken by value and handed on to the fetch; if a check fails first, it is destroyed
// with this coroutine and the job is no longer counted.
asio::awaitable<Result<std::string>> source_road(App& app, const LocalProcessingJob& job, MediaJobGuard media_job) {
    CO_TRY(require_adopted_pet(app, job.pet_id));
    if (!is_valid_clip_key(job.clip_key)) co_return fail("Invalid action clip");
    if (job.task_id && !canonical_uuid(*job.task_id)) co_return fail("Invalid task id");
    CO_TRY(ensure_row(app, job));
    const auto& chosen = job.input_url ? job.input_url : job.raw_url;
    auto url = chosen ? non_blank_trimmed(*chosen) : std::nullopt;
    // The stored URL is the last resort. With a blank input URL and a filled raw URL, chosen is
    // the blank one, so the stored URL is used and not the raw one. A failed lookup is no error
    // here: the request then goes out without a URL.
    if (!url) {
        auto stored = database_state(app).with_connection(
            [&](sqlite::Connection& conn) { return select_action_raw_url(conn, job.pet_id, job.clip_key); });
        if (stored) url = *stored;
    }
    ActionSourceRequest request{job.pet_id, job.clip_key, job.attempt_id, job.task_id, url, job.descriptor};
    auto clip = co_await fetch_action_source(app, std::move(request), std::move(media_job));
    if (!clip) co_return fail(clip.error());
    co_return clip->manifest_path;
}

}  // namespace

// The job is taken by value so that it lives in this coroutine's frame, which both roads refer to
// while they are awaited.
asio::awaitable<Result<std::string>> process_local_action(App& app, LocalProcessingJob job) {
    if (job.source == LocalSourceKind::PlayableZip) co_return co_await playable_zip_road(app, job);
    // Admission comes before any check or database work, so a job refused because of a waiting
    // update changes nothing. The ZIP road above takes no guard and is not counted by the gate.
    auto media_job = CO_TRY(try_begin_media_job(app));
    co_return co_await source_road(app, job, std::move(media_job));
}

}  // namespace tovalin
