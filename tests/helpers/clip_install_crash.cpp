// Runs one real clip install and dies by SIGKILL right after the old clip was moved aside,
// before the prepared clip is moved in: the state a power cut between the two renames leaves.
//   clip_install_crash PET_ID CLIP_KEY PREPARED_DIR   (HOME/XDG_* give the data directory)
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "app/config.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "local_clips/install.hpp"
#include "pet_library/pet_storage.hpp"
#include "platform/memory/memory_shell.hpp"

namespace {
std::string g_prepared;
}

// Every rename of the process passes here; moving the prepared clip in is never reached.
extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (!g_prepared.empty() && g_prepared == from) ::raise(SIGKILL);
    return real(from, to);
}

int main(int argc, char** argv) {
    using namespace tovalin;
    if (argc != 4) {
        std::fputs("usage: clip_install_crash PET_ID CLIP_KEY PREPARED_DIR\n", stderr);
        return 2;
    }
    platform::MemoryShell shell;
    Runtime runtime{1, 1};
    ApplicationContext context;
    App app(shell, runtime, context);
    auto data = app.data_dir();
    if (!data) return 3;
    auto db = open_and_migrate_database(*data);
    if (!db) {
        std::fprintf(stderr, "%s\n", db.error().c_str());
        return 3;
    }
    app.manage(std::move(*db));
    auto dir = pet_dir(*data, argv[1]);
    if (!dir) return 3;
    g_prepared = argv[3];
    ClipInstallRequest request;
    request.pet_dir = *dir;
    request.clip_key = argv[2];
    request.prepared_dir = argv[3];
    request.app = &app;
    request.pet_id = argv[1];
    auto installed = install_processed_clip_dir(request);
    std::fprintf(stderr, "install returned: %s\n", installed ? "ok" : installed.error().c_str());
    runtime.stop();
    return 1;
}
