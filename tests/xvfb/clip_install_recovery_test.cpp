/*
 * Leaves a pet's directory half changed by running a helper program that dies by SIGKILL, then
 * takes the real application through one start-up and checks that the old clip is back or
 * untouched. Each test first seeds a clip of two frames on disk and in the database, so a count of
 * two afterwards identifies the old clip. The half-done state is asserted before the application
 * runs; without that, a helper that changed nothing would let the test pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "database/pet_actions.hpp"
#include "local_clips/manifest.hpp"
#include "support/db_test_env.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tovalin {
namespace {

// Names both the directory under "pets" and the database row, which have to agree.
constexpr const char* kPet = "5d1f7a52-0c3e-4b7d-8e21-6f7a9b0c1d2e";

// Looks at direct entries only, and throws if the directory does not exist.
std::vector<fs::path> asides(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".previous-")) found.push_back(e.path());
    return found;
}

// The pet with its clip "sit_idle" of two frames, recorded in `pet_action`; the manifest path.
fs::path seed_clip(const test::ScopedHome& home, const fs::path& pet_dir) {
    // The path returned here goes into playable_path, and the tests expect to read it back
    // unchanged after recovery.
    auto manifest = test::write_clip(pet_dir, "sit_idle", 2);
    auto conn = test::open_at_version(home.data_dir());
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet (id, name, status, created_at, updated_at) "
                                         "VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
                                         kPet));
    test::exec_or_fail(conn, fmt::format("INSERT INTO pet_action (pet_id, action_key, playable_path, created_at_ms, "
                                         "updated_at_ms) VALUES ('{}', 'sit_idle', '{}', 1, 1)",
                                         kPet, manifest.string()));
    return manifest;
}

TEST(ClipInstallRecovery, AnInstallKilledBetweenItsRenamesKeepsTheOldClip) {
    test::ScopedHome home;
    auto pet_dir = home.data_dir() / "pets" / kPet;
    auto manifest = seed_clip(home, pet_dir);
    auto work = pet_dir / ".webp-8c9d";
    // Three frames against the seeded two, so the frame count tells which clip survived.
    test::write_clip(work, "sit_idle", 3);

    testing::ChildProcess crash({CLIP_INSTALL_CRASH_EXE, kPet, "sit_idle", (work / "sit_idle").string()});
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137; a helper that
    // ended normally fails here.
    EXPECT_EQ(crash.wait(30s), 128 + SIGKILL);
    // The state between the two renames: the old clip is moved aside and the new one is not yet in
    // place.
    ASSERT_FALSE(fs::exists(pet_dir / "sit_idle"));
    ASSERT_EQ(asides(pet_dir).size(), 1u);

    ASSERT_TRUE(testing::run_app_through_startup(home, 60s));
    auto clip = read_clip_manifest(pet_dir, pet_dir / "sit_idle", "sit_idle");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->frames.size(), 2u);  // the old clip
    EXPECT_TRUE(asides(pet_dir).empty());
    // The interrupted install is dropped, not finished: its work directory goes together with the
    // new clip.
    EXPECT_FALSE(fs::exists(work));
    auto conn = test::open_at_version(home.data_dir());
    EXPECT_EQ(test::query_text(conn, "SELECT playable_path FROM pet_action WHERE action_key = 'sit_idle'"),
              manifest.string());
    EXPECT_TRUE(is_valid_playable_manifest_path(manifest));
}

TEST(ClipInstallRecovery, AnExtractionKilledHalfWayIsClearedAtTheNextStart) {
    test::ScopedHome home;
    auto pet_dir = home.data_dir() / "pets" / kPet;
    auto manifest = seed_clip(home, pet_dir);

    testing::ChildProcess crash({PLAYABLE_ZIP_CRASH_EXE, pet_dir.string(), "a7", "sit_idle"});
    EXPECT_EQ(crash.wait(60s), 128 + SIGKILL);
    // Both leftovers must exist first, or their absence after the start-up would show nothing.
    ASSERT_TRUE(fs::exists(pet_dir / ".zip-a7"));
    ASSERT_TRUE(fs::exists(pet_dir / ".extract-a7" / "sit_idle" / "extra"));

    ASSERT_TRUE(testing::run_app_through_startup(home, 60s));
    EXPECT_FALSE(fs::exists(pet_dir / ".zip-a7"));
    EXPECT_FALSE(fs::exists(pet_dir / ".extract-a7"));
    auto clip = read_clip_manifest(pet_dir, pet_dir / "sit_idle", "sit_idle");
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->frames.size(), 2u);
    auto conn = test::open_at_version(home.data_dir());
    EXPECT_EQ(test::query_text(conn, "SELECT playable_path FROM pet_action WHERE action_key = 'sit_idle'"),
              manifest.string());
}

}  // namespace
}  // namespace tovalin
