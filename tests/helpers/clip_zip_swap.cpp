// Builds a clip archive while the clip is replaced under its name, as an install does (old
// clip moved aside, new one renamed in, the old one deleted), at the moment the builder opens
// the clip's second frame for reading. Prints "built N" or "failed: TEXT".
//   clip_zip_swap CLIP_DIR NEW_CLIP_DIR OUT_ZIP
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "local_clips/clip_zip.hpp"
#include "openat_pass.hpp"

namespace {
std::string g_clip, g_new_clip;
bool g_swapped = false;
}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    if (!g_swapped && !g_clip.empty() && std::strcmp(path, "0002.webp") == 0 && !(flags & O_PATH)) {
        g_swapped = true;
        std::error_code ec;
        std::filesystem::rename(g_clip, g_clip + ".previous", ec);
        std::filesystem::rename(g_new_clip, g_clip, ec);
        std::filesystem::remove_all(g_clip + ".previous", ec);
    }
    va_list args;
    va_start(args, flags);
    int fd = pass_openat(dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: clip_zip_swap CLIP_DIR NEW_CLIP_DIR OUT_ZIP\n", stderr);
        return 2;
    }
    g_clip = argv[1];
    g_new_clip = argv[2];
    auto built = tovalin::build_action_upload_zip(argv[3], "sit_idle", argv[1]);
    if (built) {
        std::printf("built %zu\n", *built);
    } else {
        std::printf("failed: %s\n", built.error().c_str());
    }
    return 0;
}
