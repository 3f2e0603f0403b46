#pragma once
// The stand-in's clip media for the processing road: blue-screen videos made by ffmpeg from a
// generated source (an orange disc crossing a blue screen), and media routes on a content
// server (a video, a page served in its place, anything else a test hands over).
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "standin/standin.hpp"

namespace tovalin::standin {

// An H.264 MP4 of `seconds` at 30 frames a second, `width` x `height`.
Result<std::string> blue_screen_mp4(std::uint32_t width, std::uint32_t height, double seconds);
// The clip a taught action gets in the development run: 1 s at 180 x 320.
Result<std::string> small_blue_screen_mp4();
// The Done-when's full-size clip: 5 s at 1080 x 1920.
Result<std::string> portrait_blue_screen_mp4();

// GET `path` answers `bytes` with `content_type`, every time.
void serve_media(StandIn& server, const std::string& path, std::string bytes, std::string content_type);
// A web page where a video is expected (what a sign-in wall or an error page gives).
inline constexpr const char* kHtmlInPlaceOfVideo = "<!doctype html><html><body>Not found</body></html>";

}  // namespace tovalin::standin
