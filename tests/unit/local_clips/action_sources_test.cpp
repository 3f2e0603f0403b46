// The cached sources of an action: their names, and which files count as a cached video.
#include <gtest/gtest.h>

#include <fstream>

#include "core/digest.hpp"
#include "local_clips/sources.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, because ofstream does not make them and would fail without
// a word. Opening truncates, so a second write to the same path replaces the old bytes.
void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The length 16 is given because the bytes start with NULs, at which a plain C string would end.
// The literal is split after \x18 because a hex escape runs on through hex digits and would take
// in the "f" of ftyp.
const std::string kMp4(
    "\0\0\0\x18"
    "ftypisom\0\0\0\0",
    16);
const std::string kWebm("\x1A\x45\xDF\xA3\x01\0\0\0\0\0\0\x1F", 12);

TEST(ActionSources, CachePathNames) {
    const fs::path pet = "/p/pets/x";
    const std::optional<std::string> task = "6f1c7c1e-5a7b-4c6d-8e9f-0a1b2c3d4e5f", url = "https://cdn/a.mp4";
    // The task id wins when both are given, and the last argument picks the extension: .mp4 for
    // false, .png for true.
    EXPECT_EQ(source_cache_path(pet, "tease", task, url, false),
              pet / ".sources/tease" / ("task-" + hex_lower_sha256(*task) + ".mp4"));
    EXPECT_EQ(source_cache_path(pet, "tease", std::nullopt, url, true),
              pet / ".sources/tease" / ("url-" + hex_lower_sha256(*url) + ".png"));
    EXPECT_EQ(source_cache_path(pet, "tease", std::nullopt, std::nullopt, false), std::nullopt);
    EXPECT_EQ(source_cache_path(pet, "../x", task, url, false), std::nullopt);
    // A known digest pins the hash itself. The expectations above call the same function on both
    // sides and would agree even on a wrong one.
    EXPECT_EQ(hex_lower_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ActionSources, CachedVideoMustLookLikeAContainer) {
    testing::TempHome home;
    const fs::path pet = home.root() / "pet";
    struct Case {
        const char* name;
        std::string bytes;
        bool found;
    };
    Case cases[] = {
        {"MP4", kMp4, true},
        {"Matroska/WebM", kWebm, true},
        {"eleven bytes of MP4", kMp4.substr(0, 11), false},
        {"PNG", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", false},
        {"empty", "", false},
    };
    const std::optional<std::string> task = "t-1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty pet, or the cached file of the case before would still be
        // found.
        fs::remove_all(pet);
        // Without task id or URL the clip's raw video counts; with one, only its cached file.
        write_bytes(pet / "tease.mp4", c.bytes);
        EXPECT_EQ(sniff_video_container(pet / "tease.mp4"), c.found);
        EXPECT_EQ(find_cached_action_source(pet, "tease", std::nullopt, std::nullopt),
                  c.found ? std::optional<fs::path>(pet / "tease.mp4") : std::nullopt);
        // The raw video is on disk at this point but must not stand in for the task's own cached
        // file.
        EXPECT_EQ(find_cached_action_source(pet, "tease", task, std::nullopt), std::nullopt);
        auto cached = *source_cache_path(pet, "tease", task, std::nullopt, false);
        write_bytes(cached, c.bytes);
        EXPECT_EQ(find_cached_action_source(pet, "tease", task, std::string("https://ignored")),
                  c.found ? std::optional<fs::path>(cached) : std::nullopt);
    }
    EXPECT_FALSE(sniff_video_container(pet / "missing.mp4"));
    EXPECT_FALSE(sniff_video_container(pet));
    EXPECT_EQ(find_cached_action_source(pet, "..", std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tovalin
