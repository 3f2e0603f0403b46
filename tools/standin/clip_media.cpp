/*
 * Renders a short test video by running ffmpeg into a uniquely named temporary file, then hands
 * the bytes back in memory. The two presets fix size and length, and serve_media puts such bytes,
 * or any others, on a route.
 */
#include "standin/clip_media.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "core/child_process.hpp"
#include "core/fs.hpp"
#include "core/ids.hpp"

namespace tovalin::standin {

Result<std::string> blue_screen_mp4(std::uint32_t width, std::uint32_t height, double seconds) {
    const std::uint32_t disc = std::min(width, height) / 3;
    // The geq alpha turns a square source into a disc, opaque within half its width. At 180 x 320
    // the disc is 60 wide, so x swings around 60 by at most 30.
    auto graph = fmt::format(
        "color=c=0x1428E6:s={}x{}:d={}:r=30[bg];"
        "color=c=0xE68C3C:s={}x{}:d={}:r=30,format=yuva420p,"
        "geq=lum='p(X,Y)':cb='p(X,Y)':cr='p(X,Y)':a='if(lte(hypot(X-{}/2,Y-{}/2),{}/2),255,0)'[fg];"
        "[bg][fg]overlay=x='(W-w)/2+(W-w)/4*sin(t*2)':y='(H-h)/2'",
        width, height, seconds, disc, disc, seconds, disc, disc, disc);
    auto out = std::filesystem::temp_directory_path() / ("tovalin-standin-" + new_uuid_v4() + ".mp4");
    auto run = run_captured({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264", "-pix_fmt",
                             "yuv420p", "-movflags", "+faststart", out.string()});
    // The file is read and removed before the run is checked, so a failed ffmpeg leaves no partial
    // file behind. Its error goes ahead of the read's.
    auto bytes = read_file(out);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    if (!run) return fail(run.error());
    if (!exited_successfully(run->status)) return fail("ffmpeg failed: {}", run->err);
    return bytes;
}

Result<std::string> small_blue_screen_mp4() {
    return blue_screen_mp4(180, 320, 1);
}

Result<std::string> portrait_blue_screen_mp4() {
    return blue_screen_mp4(1080, 1920, 5);
}

void serve_media(StandIn& server, const std::string& path, std::string bytes, std::string content_type) {
    Reply reply{200, {}, std::move(bytes)};
    reply.content_type = std::move(content_type);
    server.route("GET", path, [reply](const RecordedRequest&) { return reply; });
}

}  // namespace tovalin::standin
