#pragma once
// The wire records of the action service's cloud tasks: the job an action generation creates
// (DesktopActionJob), the polled task record and its companions, the per-task poll error, what
// the generation task goes on with (ActionGenStart), the asset a completed task offers, and the
// request bodies. Records read by the service JSON conventions: members in any order, unknown
// members skipped, optional members empty when absent or null, or the array form in
// declaration order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "media/source_descriptor.hpp"

namespace tovalin {

struct DesktopActionJob {
    std::string task_id;
    std::string pet_id;
    std::string clip_key;
    std::string status;
    std::optional<std::string> video_url;
    std::optional<std::string> raw_video_url;
    std::optional<std::string> clip_video_url;
    std::optional<std::string> media_type;
    std::optional<std::string> expires_at;
    std::optional<std::string> error_message;
    std::string created_at;
    std::string updated_at;
    Json metrics;  // required, any value (null included)
};
JsonResult<DesktopActionJob> read_desktop_action_job(const Json& value);

struct PollTaskErrorPayload {
    std::string message;
};
struct PollProcessingMetadata {
    std::optional<FrameLayout> frame_layout;
    std::optional<std::string> screen_color;
};
struct PollTaskOutputAsset {
    std::string url;
    std::optional<std::string> mime_type;
    std::optional<PollProcessingMetadata> processing_metadata;
};
struct PollTaskOutput {
    std::vector<PollTaskOutputAsset> assets;
};
struct PollTaskDto {
    std::string task_id;
    std::string status;
    std::optional<std::string> kind;
    std::optional<PollTaskErrorPayload> error;
    std::optional<PollTaskOutput> output;
};
struct PollTaskErrorDto {
    std::string task_id;
    std::string message;
};

JsonResult<FrameLayout> read_poll_frame_layout(const Json& value);
JsonResult<PollTaskDto> read_poll_task(const Json& value);
JsonResult<PollTaskErrorDto> read_poll_task_error(const Json& value);
// A JSON array read whole: the first element that fails fails the list.
JsonResult<std::vector<PollTaskDto>> read_poll_tasks(const Json& value);
JsonResult<std::vector<PollTaskErrorDto>> read_poll_task_errors(const Json& value);

// What the generation task goes on with after a start request.
struct ActionGenStart {
    std::string task_id;
    std::string status;
    std::optional<std::string> raw_video_url;  // trimmed, never blank
    std::optional<std::string> error_message;  // as received
    bool operator==(const ActionGenStart&) const = default;
};
ActionGenStart action_gen_start_from_job(const DesktopActionJob& job);

// The media of a completed task: the first asset of a task whose status is exactly
// "completed", with a URL that is not blank; a strip for a PNG type with a frame layout, else a
// video (fps 8 without a layout).
struct CompletedAsset {
    std::string download_url;
    SourceCacheDescriptor descriptor;
    bool operator==(const CompletedAsset&) const = default;
};
inline constexpr std::uint32_t kUnlaidAssetFps = 8;
std::optional<CompletedAsset> pick_completed_asset(const PollTaskDto& task);
ActionGenStart action_gen_start_from_poll_task(const PollTaskDto& task);

// The body of an action generation and of a catalog action start: the trimmed pet id, the key,
// forceNew, and generationMode only when the mode is exactly "mock" or "real".
Json action_start_body(std::string_view pet_id, std::string_view clip_key, std::string_view mode, bool force_new);
// {"taskIds": [...]} in the given order.
Json task_poll_body(const std::vector<std::string>& task_ids);

// A service message kept in a record is cut to this many bytes, on a character boundary.
inline constexpr std::size_t kServiceMessageLimit = 2000;
std::string cut_service_message(std::string_view message);

}  // namespace tovalin
