/*
 * Installs prepared clip directories for one pet in a temporary data directory and checks that the
 * files on disk and the pet_action row change together or not at all. A test writes a clip into a
 * work entry with prepare, names it in a request, and hands that to install_processed_clip_dir or
 * install_clip_dir. The old clip is renamed to a .previous- entry on the way, which is deleted on
 * success and renamed back when the install is refused. Passing a ClipLeftovers puts the deletion
 * off until that object is destroyed. The last tests cover recovery at start-up and the names of
 * temporary paths.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/fs.hpp"
#include "core/ids.hpp"
#include "database/database.hpp"
#include "local_clips/install.hpp"
#include "local_clips/runtime_port.hpp"
#include "media/manifest.hpp"
#include "support/db_test_env.hpp"
#include "support/fakes.hpp"
#include "support/result_text.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using test::write_clip;

// Serves both as the id in the pet table and as the directory name under pets, so rows and files
// belong to the same pet.
constexpr const char* kPet = "0b6c2f4e-8f7e-4f38-9a59-3a4f0f0c1d2e";

struct ClipInstall : test::DbTestApp {
    fs::path pet_dir;

    // The base set-up comes first, since the insert goes through its database. The pet directory
    // itself is not created here; the first clip written brings it into being.
    void SetUp() override {
        test::DbTestApp::SetUp();
        ASSERT_TRUE(run_sql(fmt::format(
            "INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
            kPet)));
        pet_dir = home.data_dir() / "pets" / kPet;
    }

    // A prepared clip of `frames` frames in a work entry beside the clips.
    fs::path prepare(const std::string& key, int frames) {
        // A new uuid for each call keeps two prepared clips of one key apart. The returned path is
        // the clip inside the work entry, so the entry itself stays behind when the clip is moved
        // out.
        auto work = pet_dir / (".webp-" + new_uuid_v4());
        write_clip(work, key, frames);
        return work / key;
    }

    // Leaves the URL, task, strip and attempt fields at their defaults; the tests that need them
    // set them afterwards.
    ClipInstallRequest request(const std::string& key, const fs::path& prepared) {
        ClipInstallRequest r;
        r.pet_dir = pet_dir;
        r.clip_key = key;
        r.prepared_dir = prepared;
        r.app = app.get();
        r.pet_id = kPet;
        return r;
    }

    // Gives 0 when no manifest can be read, so an expected 2 or 3 also shows that a readable clip
    // is in place.
    std::size_t installed_frames(const std::string& key) {
        auto clip = read_clip_manifest(pet_dir, pet_dir / key, key);
        return clip ? clip->frames.size() : 0;
    }
    // COALESCE turns an SQL NULL into the text NULL, which can then be compared as a string. It
    // does not cover a missing row, which yields nothing to coalesce.
    std::string column(const std::string& name, const std::string& key) {
        return sql_value(fmt::format(
            "SELECT COALESCE({}, 'NULL') FROM pet_action WHERE pet_id = '{}' AND action_key = '{}'", name, kPet, key));
    }
};

TEST_F(ClipInstall, FirstInstallThenReplacementLeaveOneClipAndNoAside) {
    // The tests give old and new clips different frame counts, here 2 and then 3, so the count
    // alone tells which one is installed.
    ASSERT_TRUE(install_processed_clip_dir(request("sit_idle", prepare("sit_idle", 2))));
    EXPECT_EQ(installed_frames("sit_idle"), 2u);
    EXPECT_EQ(column("playable_path", "sit_idle"), (pet_dir / "sit_idle" / "manifest.json").string());
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());

    ASSERT_TRUE(install_processed_clip_dir(request("sit_idle", prepare("sit_idle", 3))));
    EXPECT_EQ(installed_frames("sit_idle"), 3u);
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());
    EXPECT_EQ(column("playable_path", "sit_idle"), (pet_dir / "sit_idle" / "manifest.json").string());
}

TEST_F(ClipInstall, WhatAnInstallSetsAsideIsDeletedOnlyWithItsLeftovers) {
    ASSERT_TRUE(install_processed_clip_dir(request("sit_idle", prepare("sit_idle", 2))));
    fs::create_directories(pet_dir / ".sources" / "sit_idle");
    std::ofstream(pet_dir / ".sources" / "sit_idle" / "task-x.mp4") << "cached";
    {
        // The inner scope bounds the life of this object: the asides must still exist inside it
        // and be gone right after its closing brace.
        ClipLeftovers leftovers;
        ASSERT_TRUE(install_processed_clip_dir(request("sit_idle", prepare("sit_idle", 3)), &leftovers));
        // Installed and recorded; the old clip and the dropped sources only renamed aside.
        EXPECT_EQ(installed_frames("sit_idle"), 3u);
        EXPECT_FALSE(fs::exists(pet_dir / ".sources" / "sit_idle"));
        // One aside is the two-frame clip, the other the sources directory. Both land directly in
        // the pet directory, although the sources lived one level deeper.
        EXPECT_EQ(testing::names_starting_with(pet_dir, ".previous-").size(), 2u);
        EXPECT_EQ(leftovers.paths().size(), 2u);
    }
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());
    EXPECT_EQ(installed_frames("sit_idle"), 3u);
}

TEST_F(ClipInstall, RefusedWritesPutTheOldClipBack) {
    // A closed database.
    write_clip(pet_dir, "sit_idle", 2);
    // Holding the connection here leaves the database without one, so the install fails when it
    // comes to record the clip. Preparing the next clip still works, as it only touches files.
    auto taken = db().take_connection();
    auto prepared = prepare("sit_idle", 3);
    EXPECT_EQ(testing::error_text(install_clip_dir(request("sit_idle", prepared))), "database is closed");
    EXPECT_EQ(installed_frames("sit_idle"), 2u);
    // Without a ClipLeftovers to take it, the refused clip is deleted before the call returns.
    EXPECT_FALSE(fs::exists(prepared));
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());
    // The second half needs an open database, both to refuse the key and to count the rows.
    ASSERT_TRUE(db().reopen());

    // A path-safe key the database refuses: the same road back.
    write_clip(pet_dir, "Sit_Idle", 2);
    EXPECT_EQ(testing::error_text(install_clip_dir(request("Sit_Idle", prepare("Sit_Idle", 4)))),
              "Invalid action key: Sit_Idle");
    EXPECT_EQ(installed_frames("Sit_Idle"), 2u);
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM pet_action"), "0");
}

TEST_F(ClipInstall, KeysThatAreNotOneNameAreRefusedBeforeAnythingMoves) {
    // One prepared clip serves the whole loop, which works only because each refusal leaves it
    // where it is.
    auto prepared = prepare("sit_idle", 1);
    for (std::string key : {std::string(""), std::string("."), std::string(".."), std::string("../sit_idle"),
                            std::string("a/b"), std::string("x\0y", 3)}) {
        EXPECT_EQ(testing::error_text(install_processed_clip_dir(request(key, prepared))),
                  "Invalid action key: " + key);
        EXPECT_TRUE(fs::exists(prepared / "manifest.json"));
    }
    // Joined to the pet directory, ".." would name pets itself, and an empty key or "." the pet
    // directory, so a key let through could move far more than one clip.
    EXPECT_TRUE(fs::exists(home.data_dir() / "pets"));
    EXPECT_EQ(testing::names_starting_with(pet_dir, "").size(), 1u);  // only the work entry
}

TEST_F(ClipInstall, VariantsDropSourcesAndRawVideoAndRecordTaskAndUrl) {
    struct Case {
        bool processed, strip;
        bool sources_left, video_left;
    };
    // A plain install keeps the sources and the raw video. A processed strip drops the sources
    // only, and a processed video drops both.
    for (auto c : {Case{false, false, true, true}, Case{true, true, false, true}, Case{true, false, false, false}}) {
        // The files and the row are set up anew in each round, because the round before may have
        // removed or changed them.
        fs::create_directories(pet_dir / ".sources" / "tease");
        std::ofstream(pet_dir / ".sources" / "tease" / "meta.json") << "{}";
        std::ofstream(pet_dir / "tease.mp4") << "raw";
        ASSERT_TRUE(
            run_sql(fmt::format("INSERT OR REPLACE INTO pet_action (pet_id, action_key, raw_url, task_id, "
                                "created_at_ms, updated_at_ms) VALUES ('{}', 'tease', 'https://old', 't1', 1, 1)",
                                kPet)));
        auto r = request("tease", prepare("tease", 1));
        r.source_is_strip = c.strip;
        if (c.processed) {
            r.clear_task_id = true;
            r.raw_url = c.strip ? std::nullopt : std::optional<std::string>("https://new/tease.mp4");
        }
        ASSERT_TRUE(c.processed ? install_processed_clip_dir(r) : install_clip_dir(r));
        EXPECT_EQ(fs::exists(pet_dir / ".sources" / "tease"), c.sources_left) << c.processed << c.strip;
        EXPECT_EQ(fs::exists(pet_dir / "tease.mp4"), c.video_left) << c.processed << c.strip;
        EXPECT_EQ(column("task_id", "tease"), c.processed ? "NULL" : "t1");
        EXPECT_EQ(column("raw_url", "tease"), c.processed && !c.strip ? "https://new/tease.mp4" : "https://old");
        EXPECT_EQ(column("playable_path", "tease"), (pet_dir / "tease" / "manifest.json").string());
    }
}

using testing::RecordingClipRuntime;

TEST_F(ClipInstall, AnAttemptWithdrawnByAResetInstallsNothing) {
    auto runtime = std::make_shared<RecordingClipRuntime>();
    provide_clip_runtime_port(*app, runtime);
    write_clip(pet_dir, "sit_idle", 2);
    runtime->state = {"a1", ActionPhase::Processing};
    auto r = request("sit_idle", prepare("sit_idle", 3));
    // The inner lambda reads the runtime's state when the install calls it, not when it is made.
    // That is how a change made after the request was built can still withdraw the attempt.
    auto runs = [runtime](std::string attempt) { return [runtime, attempt] { return runtime->state.runs(attempt); }; };
    r.attempt_is_current = runs("a1");
    // The reset left the action idle before the install took the lock. The prepared directory
    // is handed back, to be deleted once the caller's locks are released.
    runtime->state = {std::nullopt, ActionPhase::Idle};
    {
        ClipLeftovers leftovers;
        // The refusal comes back as the cancelled text, while the prepared directory is only
        // listed in the leftovers and not yet deleted.
        EXPECT_EQ(testing::error_text(install_processed_clip_dir(r, &leftovers)), kActionCancelledText);
        EXPECT_TRUE(fs::exists(r.prepared_dir));
        EXPECT_EQ(leftovers.paths(), std::vector<fs::path>{r.prepared_dir});
    }
    EXPECT_FALSE(fs::exists(r.prepared_dir));
    EXPECT_EQ(installed_frames("sit_idle"), 2u);
    EXPECT_EQ(sql_value("SELECT COUNT(*) FROM pet_action"), "0");
    // A withdrawn attempt must not post events either, or it would disturb the idle state that the
    // reset left.
    EXPECT_TRUE(runtime->applied.empty());
    EXPECT_EQ(runtime->state.phase, ActionPhase::Idle);

    // A newer attempt of the same action withdraws it too; the running one installs.
    runtime->state = {"a2", ActionPhase::Processing};
    // The request still carries the check for a1 while a2 runs. Its prepared directory is already
    // gone, yet the error is the cancelled text, so the attempt is checked before the missing
    // directory matters.
    EXPECT_EQ(testing::error_text(install_processed_clip_dir(r)), kActionCancelledText);
    // The earlier prepared clip was deleted with the leftovers, so the running attempt needs a new
    // one.
    r.prepared_dir = prepare("sit_idle", 3);
    r.attempt_is_current = runs("a2");
    ASSERT_TRUE(install_processed_clip_dir(r));
    EXPECT_EQ(installed_frames("sit_idle"), 3u);
}

TEST_F(ClipInstall, StartUpPutsBackAClipLeftAsideAndDropsOtherAsides) {
    // Cut short between the renames: the old clip aside, no target.
    write_clip(pet_dir, "sit_idle", 2);
    // The name .previous-1 says nothing of the key, so putting the clip back as sit_idle depends
    // on what the directory holds.
    fs::rename(pet_dir / "sit_idle", pet_dir / ".previous-1");
    // Cut short after the second rename: the new clip is in place.
    write_clip(pet_dir, "tease", 1);
    // The clip is written under its key and then renamed, so that its manifest says tease while
    // its directory does not. The emptied .previous-2 stays as one more aside to be dropped.
    write_clip(pet_dir / ".previous-2", "tease", 2);
    fs::rename(pet_dir / ".previous-2" / "tease", pet_dir / ".previous-3");
    // Not a clip at all, and a clip whose key is not a clip key.
    fs::create_directories(pet_dir / ".previous-4");
    std::ofstream(pet_dir / ".previous-5") << "file";
    write_clip(pet_dir / ".previous-6", "Not_A_Key", 1);
    fs::rename(pet_dir / ".previous-6" / "Not_A_Key", pet_dir / ".previous-7");

    restore_interrupted_clip_installs(home.data_dir());
    EXPECT_EQ(installed_frames("sit_idle"), 2u);
    // One frame means the clip in place won over the two-frame aside.
    EXPECT_EQ(installed_frames("tease"), 1u);
    EXPECT_TRUE(testing::names_starting_with(pet_dir, ".previous-").empty());
    EXPECT_FALSE(fs::exists(pet_dir / "Not_A_Key"));
}

TEST(ClipTempPaths, NamesBesideTheClips) {
    EXPECT_EQ(*playable_zip_temp_path("/p", "a-1"), fs::path("/p/.zip-a-1"));
    EXPECT_EQ(*playable_extract_temp_path("/p", "A_z-9"), fs::path("/p/.extract-A_z-9"));
    // The attempt id becomes part of one name: nothing that could leave the pet directory.
    for (const std::string& bad : std::vector<std::string>{"", "..", "../x", "a/b", "a b", "a.b", std::string(65, 'a'),
                                                           std::string("a\0b", 3)}) {
        // Both builders must refuse the same ids. The list has 65 letters as one too many, and the
        // 64 below are still accepted.
        EXPECT_EQ(testing::error_text(playable_zip_temp_path("/p", bad)), "Invalid attempt id") << bad;
        EXPECT_EQ(testing::error_text(playable_extract_temp_path("/p", bad)), "Invalid attempt id") << bad;
    }
    EXPECT_TRUE(playable_zip_temp_path("/p", std::string(64, 'a')));
    // The uuid text is groups of 8, 4, 4, 4 and 12 digits joined by hyphens, 36 characters in all.
    // Index 14 (8+1+4+1) starts the third group and holds the version, and index 19 starts the
    // fourth and holds the variant, one of 8, 9, a or b.
    auto a = new_uuid_v4(), b = new_uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
}

}  // namespace
}  // namespace tovalin
