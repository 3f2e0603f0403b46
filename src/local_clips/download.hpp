#pragma once
// The one download routine of clip media (ready-made archives, videos, frame strips): HTTPS
// only, 2xx only, the whole body in memory under a byte limit checked on the announced length
// and before each chunk is stored, with "downloading" reports to the attempt.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/http/client.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

inline constexpr std::string_view kDownloadNeedsHttpsText = "Download URL must use HTTPS.";
inline constexpr std::string_view kDownloadIncompleteText = "Downloaded file is incomplete.";

// Whose download it is, for its reports.
struct MediaDownloadContext {
    App* app = nullptr;
    std::string attempt_id;
    std::string pet_id;
    std::string clip_key;
    bool reports = true;  // off: nothing is reported (a second video URL)
    // The client of a purpose for a URL (tests trust their CA and shorten the time-outs).
    std::function<HttpClient(HttpPurpose, std::string_view)> client_for = http_client_for;
};

// The body, or a message: `size_message` for an empty body, an announced length of 0 or above
// `limit`, or more than `limit` bytes streamed. The transfer runs on the blocking pool.
asio::awaitable<Result<std::string>> download_media_bytes(MediaDownloadContext context, std::string url,
                                                          std::string size_message, std::uint64_t limit);

}  // namespace tovalin
