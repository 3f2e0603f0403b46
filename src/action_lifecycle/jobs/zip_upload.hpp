#pragma once
// The upload of a clip made on this machine to the maker's service: the clip packed into a
// temporary archive beside it, then prepare ("/api/desktop/action-zip"), the PUT of the bytes to
// the upload URL the service names, finalize. Nothing the user sees: no event, no change to the
// action's record or row, no retry; a failure is only the "[tovalin-action-zip] " debug line.
#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "web_api/service_origins.hpp"

namespace tovalin {

class App;

inline constexpr const char* kInvalidManifestPathText = "Invalid manifest path.";
inline constexpr const char* kInvalidClipDirectoryText = "Invalid clip directory.";

// Starts run_action_zip_upload on the run time and lets it go: nobody waits for it or stops it.
void spawn_action_zip_upload(App& app, std::string pet_id, std::string clip_key, std::string manifest_path,
                             std::optional<std::string> task_id);

// The task: the bearer token copied once, the clip directory (the manifest's parent) packed into
// `<pet dir>/.upload-<clipKey>-<uuid>.zip`, the upload, the archive removed whatever happened.
asio::awaitable<void> run_action_zip_upload(App& app, std::string pet_id, std::string clip_key,
                                            std::string manifest_path, std::optional<std::string> task_id);

// Prepare, PUT, finalize against the web API; each step only after the one before succeeded.
// The error is the text of the debug line.
Status upload_action_zip(const ServiceOrigins& origins, const std::string& pet_id, const std::string& clip_key,
                         const std::optional<std::string>& task_id, std::string_view bearer_token,
                         const std::filesystem::path& zip_path);

}  // namespace tovalin
