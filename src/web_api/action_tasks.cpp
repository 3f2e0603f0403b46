/*
 * Reads the web service's replies about action jobs and polled tasks into typed records, and
 * builds the bodies of the matching requests. The readers nest as the JSON does, each passing the
 * reader of its inner value to the record, and the first error ends the whole read. Jobs and
 * polled tasks have different shapes, so two converters bring both to ActionGenStart, the polled
 * one by way of pick_completed_asset. Everything here works on its arguments alone, with no shared
 * state and no requests sent.
 */
#include "web_api/action_tasks.hpp"

#include <cctype>

#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {
namespace {

// Lets a field be read through the record like the others while its value stays raw JSON of
// whatever shape; used for "metrics".
JsonResult<Json> read_any(const Json& value) {
    return value;
}

JsonResult<PollTaskErrorPayload> read_error_payload(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollTaskErrorPayload", {"message"}));
    auto message = TRY(record.required("message", json_read_string));
    return PollTaskErrorPayload{std::move(message)};
}

// Both fields are optional, so metadata can be present without a layout. pick_completed_asset
// therefore tests the two separately.
JsonResult<PollProcessingMetadata> read_processing_metadata(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollProcessingMetadata", {"frameLayout", "screenColor"}));
    auto layout = TRY(record.optional("frameLayout", read_poll_frame_layout));
    auto color = TRY(record.optional("screenColor", json_read_string));
    return PollProcessingMetadata{std::move(layout), std::move(color)};
}

JsonResult<PollTaskOutputAsset> read_output_asset(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollTaskOutputAsset", {"url", "mimeType", "processingMetadata"}));
    auto url = TRY(record.required("url", json_read_string));
    auto mime = TRY(record.optional("mimeType", json_read_string));
    auto metadata = TRY(record.optional("processingMetadata", read_processing_metadata));
    return PollTaskOutputAsset{std::move(url), std::move(mime), std::move(metadata)};
}

JsonResult<PollTaskOutput> read_output(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollTaskOutput", {"assets"}));
    // The record passes a reader nothing but the value, so the lambda supplies the element reader
    // that json_read_list also needs.
    auto assets = TRY(record.required(
        "assets", [](const Json& v) { return json_read_list<PollTaskOutputAsset>(v, read_output_asset); }));
    return PollTaskOutput{std::move(assets)};
}

}  // namespace

JsonResult<DesktopActionJob> read_desktop_action_job(const Json& value) {
    auto record =
        TRY(JsonRecord::open(value, "DesktopActionJob",
                             {"taskId", "petId", "clipKey", "status", "videoUrl", "rawVideoUrl", "clipVideoUrl",
                              "mediaType", "expiresAt", "errorMessage", "createdAt", "updatedAt", "metrics"}));
    // The fields are read one after another and the first fault returns its error, so a
    // half-filled job never reaches the caller. The status is taken as plain text and not compared
    // with known values.
    DesktopActionJob job;
    job.task_id = TRY(record.required("taskId", json_read_string));
    job.pet_id = TRY(record.required("petId", json_read_string));
    job.clip_key = TRY(record.required("clipKey", json_read_string));
    job.status = TRY(record.required("status", json_read_string));
    job.video_url = TRY(record.optional("videoUrl", json_read_string));
    job.raw_video_url = TRY(record.optional("rawVideoUrl", json_read_string));
    job.clip_video_url = TRY(record.optional("clipVideoUrl", json_read_string));
    job.media_type = TRY(record.optional("mediaType", json_read_string));
    job.expires_at = TRY(record.optional("expiresAt", json_read_string));
    job.error_message = TRY(record.optional("errorMessage", json_read_string));
    job.created_at = TRY(record.required("createdAt", json_read_string));
    job.updated_at = TRY(record.required("updatedAt", json_read_string));
    job.metrics = TRY(record.required("metrics", read_any));
    return job;
}

JsonResult<FrameLayout> read_poll_frame_layout(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollFrameLayout", {"columns", "rows", "frameCount", "fps"}));
    auto columns = TRY(record.required("columns", json_read_u32));
    auto rows = TRY(record.required("rows", json_read_u32));
    auto frame_count = TRY(record.required("frameCount", json_read_u32));
    auto fps = TRY(record.required("fps", json_read_u32));
    // The values are matched to the members of FrameLayout by position, so their order here has to
    // follow that struct.
    return FrameLayout{columns, rows, frame_count, fps};
}

JsonResult<PollTaskDto> read_poll_task(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollTaskDto", {"taskId", "status", "kind", "error", "output"}));
    auto task_id = TRY(record.required("taskId", json_read_string));
    auto status = TRY(record.required("status", json_read_string));
    auto kind = TRY(record.optional("kind", json_read_string));
    // "error" and "output" are read whatever the status says; a task may carry both or neither,
    // and the converters below decide what to use.
    auto error = TRY(record.optional("error", read_error_payload));
    auto output = TRY(record.optional("output", read_output));
    return PollTaskDto{std::move(task_id), std::move(status), std::move(kind), std::move(error), std::move(output)};
}

JsonResult<PollTaskErrorDto> read_poll_task_error(const Json& value) {
    auto record = TRY(JsonRecord::open(value, "PollTaskErrorDto", {"taskId", "message"}));
    auto task_id = TRY(record.required("taskId", json_read_string));
    auto message = TRY(record.required("message", json_read_string));
    return PollTaskErrorDto{std::move(task_id), std::move(message)};
}

JsonResult<std::vector<PollTaskDto>> read_poll_tasks(const Json& value) {
    // One element that cannot be read fails the whole list, since read_poll_task reports its error
    // to the list reader.
    return json_read_list<PollTaskDto>(value, read_poll_task);
}

JsonResult<std::vector<PollTaskErrorDto>> read_poll_task_errors(const Json& value) {
    return json_read_list<PollTaskErrorDto>(value, read_poll_task_error);
}

ActionGenStart action_gen_start_from_job(const DesktopActionJob& job) {
    // Only rawVideoUrl is passed on; videoUrl and clipVideoUrl do not stand in for it when it is
    // absent.
    return {job.task_id, job.status, job.raw_video_url ? non_blank_trimmed(*job.raw_video_url) : std::nullopt,
            job.error_message};
}

std::optional<CompletedAsset> pick_completed_asset(const PollTaskDto& task) {
    // The status must match exactly, and `output` is tested before it is dereferenced.
    if (task.status != "completed" || !task.output || task.output->assets.empty()) return std::nullopt;
    // Only the first asset counts. If its URL is blank the result is empty, even when a later
    // asset has a usable one.
    const auto& asset = task.output->assets.front();
    auto url = trim_unicode_whitespace(asset.url);
    if (url.empty()) return std::nullopt;
    // A missing type becomes an empty string, which cannot end in "/png" and so leads to Video
    // below. Lowering the case lets "IMAGE/PNG" match too.
    std::string mime = ascii_lower(asset.mime_type.value_or(""));
    const auto& metadata = asset.processing_metadata;
    std::optional<FrameLayout> layout = metadata ? metadata->frame_layout : std::nullopt;
    CompletedAsset out;
    out.download_url = std::string(url);
    // A strip needs both a PNG type and a layout to cut it by. "image/png" with a layout gives
    // Strip and without one Video; "video/mp4" with a layout gives Video but still keeps that
    // layout and its fps.
    out.descriptor.media_kind = mime.ends_with("/png") && layout ? MediaKind::Strip : MediaKind::Video;
    out.descriptor.frame_layout = layout;
    out.descriptor.fps = layout ? layout->fps : kUnlaidAssetFps;
    if (metadata) out.descriptor.screen_color = metadata->screen_color;
    return out;
}

ActionGenStart action_gen_start_from_poll_task(const PollTaskDto& task) {
    ActionGenStart out{task.task_id, task.status, std::nullopt, std::nullopt};
    // The URL is set only for a completed task with a usable first asset, so a caller can see a
    // completed status with no URL.
    if (auto asset = pick_completed_asset(task)) out.raw_video_url = std::move(asset->download_url);
    // The message is copied whatever the status is.
    if (task.error) out.error_message = task.error->message;
    return out;
}

Json action_start_body(std::string_view pet_id, std::string_view clip_key, std::string_view mode, bool force_new) {
    Json body = Json::object();
    body["clipKey"] = std::string(clip_key);
    body["forceNew"] = force_new;
    // Any other mode, an empty one included, leaves the key out of the body instead of sending an
    // unknown value.
    if (mode == "mock" || mode == "real") body["generationMode"] = std::string(mode);
    // The pet id is trimmed here, while the clip key above goes out as given.
    body["petId"] = std::string(trim_unicode_whitespace(pet_id));
    return body;
}

Json task_poll_body(const std::vector<std::string>& task_ids) {
    Json body = Json::object();
    // The ids are passed on as given, with no trimming or removal of duplicates.
    body["taskIds"] = task_ids;
    return body;
}

std::string cut_service_message(std::string_view message) {
    // The cut goes through utf8_head because a plain substr could split a multi-byte character.
    return std::string(utf8_head(message, kServiceMessageLimit));
}

}  // namespace tovalin
