// Runs one real action export for a test that kills it half-way, onto TARGET (the save dialog's
// answer):
//   action_export_kill download URL TARGET CA_FILE     the video download (stand-in over HTTPS)
//   action_export_kill zip CLIP_DIR TARGET MARKER       the clip ZIP; on opening frame 1000.webp it
//                                                       creates MARKER and waits to be killed
#include <fcntl.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "local_clips/export.hpp"
#include "openat_pass.hpp"
#include "platform/memory/memory_save_dialog.hpp"
#include "platform/memory/memory_shell.hpp"

namespace {
std::string g_ca;
std::string g_marker;
}  // namespace

extern "C" const char* tovalin_test_ca_bundle() {
    return g_ca.c_str();
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    if (!g_marker.empty() && std::strcmp(path, "1000.webp") == 0 && !(flags & O_PATH)) {
        std::ofstream(g_marker) << "half-way\n";
        for (;;) ::pause();
    }
    va_list args;
    va_start(args, flags);
    int fd = pass_openat(dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int main(int argc, char** argv) {
    using namespace tovalin;
    if (argc != 5) {
        std::fputs("usage: action_export_kill download URL TARGET CA_FILE | zip CLIP_DIR TARGET MARKER\n", stderr);
        return 2;
    }
    std::string mode = argv[1];
    platform::MemoryShell shell;
    Runtime runtime{1, 1};
    ApplicationContext context;
    App app(shell, runtime, context);
    auto dialog = std::make_unique<platform::MemorySaveDialog>();
    dialog->answer = std::optional<std::filesystem::path>(argv[3]);
    app.manage<platform::SaveDialog>(std::move(dialog));
    std::future<ExportReply> done;
    if (mode == "download") {
        g_ca = argv[4];
        done = asio::co_spawn(runtime.io(), download_action_video(app, argv[2], "video.mp4"), asio::use_future);
    } else {
        g_marker = argv[4];
        done = asio::co_spawn(runtime.io(), export_clip_zip(app, "sit_idle", argv[2]), asio::use_future);
    }
    // The dialog's answer is posted to this thread, the main thread of the memory shell.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
    auto reply = done.get();
    std::fprintf(stderr, "export finished: %s\n", reply ? "written" : reply.error().c_str());
    runtime.stop();
    return 1;
}
