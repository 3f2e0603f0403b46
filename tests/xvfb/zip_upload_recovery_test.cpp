#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "local_clips/clip_zip.hpp"
#include "standin/account_service.hpp"
#include "standin/standin.hpp"
#include "support/db_test_env.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tovalin {
namespace {

constexpr const char* kPet = "6a2e8c41-7b3d-4f1e-9c05-2d8e4f6a1b3c";

std::vector<std::string> upload_archives(const fs::path& dir) {
    return testing::names_starting_with(dir, kUploadArchivePrefix);
}

// Hashes with paths relative to dir and in sorted order, so equal trees give equal text whatever
// order find lists them in.
std::string tree_digest(const fs::path& dir) {
    return testing::output_of("cd '" + dir.string() + "' && find . -type f -print0 | sort -z | xargs -0 sha256sum");
}

// The timestamps are among the columns, so a row rewritten with the same clip data but a new
// update time would still show as a change.
std::string action_rows(const fs::path& db) {
    return testing::output_of("sqlite3 '" + db.string() +
                              "' 'SELECT pet_id, action_key, task_id, raw_url, playable_path, playable_zip_url, "
                              "created_at_ms, updated_at_ms FROM pet_action ORDER BY action_key'");
}

TEST(ZipUploadRecovery, AnUploadKilledDuringItsPutLeavesNoArchiveAfterTheNextStart) {
    test::ScopedHome home;
    auto pet_dir = home.data_dir() / "pets" / kPet;
    auto manifest = test::write_clip(pet_dir, "sit_idle", 3);
    {
        auto conn = test::open_at_version(home.data_dir());
        test::exec_or_fail(conn, fmt::format("INSERT INTO pet (id, name, status, created_at, updated_at) "
                                             "VALUES ('{}', 'Mochi', 'adopted', 1, 1)",
                                             kPet));
        test::exec_or_fail(conn, fmt::format("INSERT INTO pet_action (pet_id, action_key, task_id, playable_path, "
                                             "created_at_ms, updated_at_ms) VALUES ('{}', 'sit_idle', 'task-9', "
                                             "'{}', 1, 2)",
                                             kPet, manifest.string()));
    }
    const auto db_file = home.data_dir() / "tovalin.sqlite3";
    const std::string clip_before = tree_digest(pet_dir / "sit_idle");
    const std::string rows_before = action_rows(db_file);
    // Guards the last comparison: two empty results would match and prove nothing.
    ASSERT_NE(rows_before.find("sit_idle"), std::string::npos) << rows_before;

    standin::StandIn api;
    ASSERT_TRUE(api.start());
    standin::AccountService accounts(api, standin::sample_account());
    standin::Reply held{200, {}, ""};
    // The reply is kept back, so the uploader stays inside its PUT until it is killed.
    held.hold = true;
    accounts.script_action_zip(standin::AccountService::ZipStep::put, held);
    {
        testing::ChildProcess upload(
            {ZIP_UPLOAD_HOLD_EXE, kPet, "sit_idle", manifest.string(), api.origin(), accounts.issue_token()});
        // Once a request is held the PUT has reached the server, so the kill cannot come too
        // early.
        ASSERT_TRUE(api.wait_for_held(1, 60s));
        ASSERT_EQ(upload_archives(pet_dir).size(), 1u);
        ::kill(upload.pid(), SIGKILL);
        // SIGKILL is 9, so the expected status is 137; an uploader that ended by itself would give
        // another.
        EXPECT_EQ(upload.wait(30s), 128 + SIGKILL);
    }
    ASSERT_EQ(upload_archives(pet_dir).size(), 1u);  // what a quit during an upload leaves

    ASSERT_TRUE(testing::run_app_through_startup(home, 60s));
    EXPECT_TRUE(upload_archives(pet_dir).empty());
    EXPECT_EQ(tree_digest(pet_dir / "sit_idle"), clip_before);
    EXPECT_EQ(action_rows(db_file), rows_before);
}

}  // namespace
}  // namespace tovalin
