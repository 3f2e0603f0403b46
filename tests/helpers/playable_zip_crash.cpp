// Unpacks a real 100 MiB clip archive the way an attempt does (the bytes written to
// `.zip-<attempt>`, then validated into `.extract-<attempt>`) and dies by SIGKILL once half of
// it is on disk: the state a crash in the middle of an extraction leaves.
//   playable_zip_crash PET_DIR ATTEMPT_ID CLIP_KEY
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "core/fs.hpp"
#include "local_clips/install.hpp"
#include "local_clips/playable_zip.hpp"
#include "support/test_zip.hpp"

namespace {
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_written{0};
constexpr std::size_t kKillAfter = std::size_t{50} << 20;
}  // namespace

// Every write of the process passes here; once armed, the one that crosses half the archive
// never returns.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (g_armed && g_written.fetch_add(size) + size > kKillAfter) ::raise(SIGKILL);
    return real(fd, data, size);
}

int main(int argc, char** argv) {
    using namespace tovalin;
    if (argc != 4) {
        std::fputs("usage: playable_zip_crash PET_DIR ATTEMPT_ID CLIP_KEY\n", stderr);
        return 2;
    }
    const std::filesystem::path pet_dir = argv[1];
    const std::string key = argv[3];
    auto entries = testing::clip_entries(key);
    for (int i = 0; i < 100; ++i)
        entries.push_back(testing::TestZipEntry::file(key + "/extra/" + std::to_string(i), std::string(1 << 20, 'x')));
    auto zip = testing::make_test_zip(entries);
    if (auto kept = write_file_atomic(*playable_zip_temp_path(pet_dir, argv[2]), zip); !kept) {
        std::fprintf(stderr, "%s\n", kept.error().c_str());
        return 3;
    }
    g_armed = true;
    auto dir = validate_playable_zip(zip, *playable_extract_temp_path(pet_dir, argv[2]), key);
    std::fprintf(stderr, "extraction returned: %s\n", dir ? "ok" : dir.error().c_str());
    return 1;
}
