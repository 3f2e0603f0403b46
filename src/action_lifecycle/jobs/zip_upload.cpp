#include "action_lifecycle/jobs/zip_upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include "action_lifecycle/ports.hpp"
#include "app/app.hpp"
#include "core/fs.hpp"
#include "core/http/client.hpp"
#include "core/json_read.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "local_clips/clip_zip.hpp"
#include "web_api/authorized_request.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

struct PrepareActionZipData {
    std::string upload_id;
    std::string upload_url;
    std::string content_type;
};

JsonResult<PrepareActionZipData> read_prepare_data(const Json& data) {
    auto record = TRY(JsonRecord::open(data, "PrepareActionZipData", {"uploadId", "uploadUrl", "contentType"}));
    PrepareActionZipData out;
    for (auto [member, field] : {std::pair{"uploadId", &out.upload_id}, std::pair{"uploadUrl", &out.upload_url},
                                 std::pair{"contentType", &out.content_type}}) {
        *field = TRY(record.required(member, json_read_string));
    }
    return out;
}

// Only that it reads matters: the playable archive's URL is not kept.
JsonResult<std::string> read_finalize_data(const Json& data) {
    auto record = TRY(JsonRecord::open(data, "FinalizeActionZipData", {"playableZipUrl"}));
    return record.required("playableZipUrl", json_read_string);
}

Json step_body(const std::string& pet_id, const std::string& clip_key, const std::optional<std::string>& task_id,
               const char* step) {
    Json body = Json::object();
    body["clipKey"] = clip_key;
    body["petId"] = pet_id;
    body["step"] = step;
    body["taskId"] = task_id ? Json(*task_id) : Json(nullptr);
    return body;
}

// The path without its last component; none for the empty path and for a path ending in the
// root ("a" has the empty path as its parent).
std::optional<fs::path> parent_of(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    fs::path trimmed(text);
    if (trimmed.empty() || !trimmed.has_relative_path()) return std::nullopt;
    return trimmed.parent_path();
}

Result<std::string> read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(system_error_text(errno));
    return read_all(fd.get());
}

Status put_archive(const std::string& upload_url, const std::string& content_type, std::string bytes) {
    // The media client: its 300 s bound lets a clip of tens of megabytes reach the service on an
    // ordinary uplink, which the account client's 20 s would end every time.
    HttpClient client = http_client_for(HttpPurpose::media_download, upload_url);
    HttpRequest request = request_from_url(client, "PUT", upload_url);
    request.header("Content-Type", trim_unicode_whitespace(content_type).empty() ? "application/zip" : content_type)
        .body(std::move(bytes));
    // Only the status counts: the reply body is dropped as it comes.
    HttpStreamHandlers discard{[](const HttpResponseHead&) { return true; }, [](std::string_view) { return true; }};
    HttpResult sent = request.send_streaming(discard);
    std::uint16_t status = 0;
    if (sent) {
        status = sent->status;
    } else if (sent.error().stage == HttpFailure::Stage::body) {
        status = sent.error().status;
    } else {
        return fail(sent.error().message);
    }
    if (!is_success(status)) return fail("ZIP upload failed (HTTP {}).", status);
    return {};
}

// Paths, archive, upload; the archive removed on every road once it exists.
Status upload_clip(const ServiceOrigins& origins, const std::string& pet_id, const std::string& clip_key,
                   const std::string& manifest_path, const std::optional<std::string>& task_id,
                   const std::string& token) {
    auto clip_dir = parent_of(manifest_path);
    if (!clip_dir) return fail(kInvalidManifestPathText);
    auto pet_dir = parent_of(*clip_dir);
    if (!pet_dir) return fail(kInvalidClipDirectoryText);
    fs::path archive = upload_archive_temp_path(*pet_dir, clip_key);
    auto built = build_action_upload_zip(archive, clip_key, *clip_dir);
    Status outcome = built ? upload_action_zip(origins, pet_id, clip_key, task_id, token, archive)
                           : Status(std::unexpected(built.error()));
    std::error_code ignored;
    fs::remove(archive, ignored);
    return outcome;
}

}  // namespace

Status upload_action_zip(const ServiceOrigins& origins, const std::string& pet_id, const std::string& clip_key,
                         const std::optional<std::string>& task_id, std::string_view bearer_token,
                         const fs::path& zip_path) {
    const std::string endpoint = origins.api_url("/api/desktop/action-zip");

    auto prepared = send_authorized_record_request_blocking(endpoint, step_body(pet_id, clip_key, task_id, "prepare"),
                                                            bearer_token, read_prepare_data);
    if (!prepared) return fail(action_api_error_message(prepared.error()));

    auto bytes = TRY(read_whole_file(zip_path));
    if (auto put = put_archive(prepared->upload_url, prepared->content_type, std::move(bytes)); !put) return put;

    Json finalize = step_body(pet_id, clip_key, task_id, "finalize");
    finalize["uploadId"] = prepared->upload_id;
    auto finalized = send_authorized_record_request_blocking(endpoint, finalize, bearer_token, read_finalize_data);
    if (!finalized) return fail(action_api_error_message(finalized.error()));
    return {};
}

asio::awaitable<void> run_action_zip_upload(App& app, std::string pet_id, std::string clip_key,
                                            std::string manifest_path, std::optional<std::string> task_id) {
    // One copy for both calls: signing out meanwhile does not stop the upload.
    std::optional<std::string> token = action_lifecycle_ports(app).account->bearer_token();
    ServiceOrigins origins = app_service_origins(app);
    // Building, reading back and removing the archive block: the whole body runs on the blocking pool.
    Status outcome = co_await app.runtime().blocking([&]() -> Status {
        if (!token) return fail(action_api_error_message(ActionApiError::not_signed_in()));
        return upload_clip(origins, pet_id, clip_key, manifest_path, task_id, *token);
    });
    if (!outcome)
        DebugLog::action_zip.write(
            fmt::format("upload skipped or failed pet={} action={}: {}", pet_id, clip_key, outcome.error()));
}

void spawn_action_zip_upload(App& app, std::string pet_id, std::string clip_key, std::string manifest_path,
                             std::optional<std::string> task_id) {
    app.runtime().spawn(run_action_zip_upload(app, std::move(pet_id), std::move(clip_key), std::move(manifest_path),
                                              std::move(task_id)));
}

}  // namespace tovalin
