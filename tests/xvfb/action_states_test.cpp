// The action runtime in the real shell: a page reads the stored states of a pet's actions and
// removes a local clip, and hears the action go idle.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "action_lifecycle/commands.hpp"
#include "app/app.hpp"
#include "program/bridge/dispatcher.hpp"
#include "program/config.hpp"
#include "program/setup.hpp"
#include "support/db_test_env.hpp"
#include "support/gtk_shell_run.hpp"

using namespace tovalin;

namespace {

// One id ties the fixture together: it names the pet's folder, keys both database rows and is
// pasted into the page scripts. It sits inside single quotes in the SQL and the JavaScript, so it
// must contain no quote.
const char* kPet = "0b4c5a57-3f2e-4f5e-9a51-9c3e2b1d7a01";
const char* kReady = "return document.readyState === 'complete' && !!window.__TOVALIN_IPC__;";

}  // namespace

TEST(ActionStates, PageListsStoredStatesAndRemovesALocalClip) {
    tovalin::testing::TempHome home;
    auto pet_dir = home.data_dir() / "pets" / kPet;
    // The manifest path is kept because the same string goes into playable_path and must come back
    // unchanged as playablePath.
    auto manifest = test::write_clip(pet_dir, "sit_idle").string();
    std::filesystem::create_directories(pet_dir / ".sources" / "sit_idle");
    std::ofstream(pet_dir / ".sources" / "sit_idle" / "meta.json") << "{}";
    std::ofstream(pet_dir / "sit_idle.mp4") << "video";
    {
        // The connection lives only in this block, so it is closed before the application context
        // is made.
        auto conn = test::open_at_version(home.data_dir());
        test::exec_or_fail(conn, std::string("INSERT INTO pet (id, name, status, created_at, updated_at) VALUES ('") +
                                     kPet + "', 'Mochi', 'adopted', 0, 0)");
        // No phase or percent is given here, so the "ready" and 100 expected below are not values
        // this test stored.
        test::exec_or_fail(conn, std::string("INSERT INTO pet_action (pet_id, action_key, raw_url, playable_path, "
                                             "created_at_ms, updated_at_ms) VALUES ('") +
                                     kPet + "', 'sit_idle', 'https://cdn/raw.mp4', '" + manifest + "', 1, 1)");
    }

    auto context = make_application_context();
    int code = tovalin::testing::run_in_gtk_shell(context, [&](platform::GtkShell& shell, App& app) {
        register_commands(app, declare_action_lifecycle_commands);
        tovalin::testing::ShellRun run{shell};
        // A failed ASSERT in this lambda returns from the lambda only; the exit code check after
        // the shell run is still reached.
        ASSERT_TRUE(run.wait_for("control-panel", kReady));
        auto states = run.call("control-panel", std::string("return await window.__TOVALIN_IPC__.invoke("
                                                            "'list_action_states', {petId: '") +
                                                    kPet + "'});");
        ASSERT_TRUE(states) << states.error();
        // Stops here on an empty list, since the checks below index element 0.
        ASSERT_EQ(states->size(), 1u) << states->dump();
        EXPECT_EQ((*states)[0]["phase"], "ready");
        EXPECT_EQ((*states)[0]["playablePath"], manifest);
        EXPECT_EQ((*states)[0]["rawUrl"], "https://cdn/raw.mp4");
        EXPECT_EQ((*states)[0]["percent"], 100);

        // The listener is awaited before the delete is invoked, so the event cannot slip past.
        // Payloads collect on window because later scripts run as separate calls.
        ASSERT_TRUE(run.call("control-panel",
                             "window.__states = []; await window.__TOVALIN_IPC__.listen('action-state-changed', "
                             "e => window.__states.push(e.payload)); return true;"));
        auto removed = run.call("control-panel", std::string("return await window.__TOVALIN_IPC__.invoke("
                                                             "'delete_local_pet_action', {petId: '") +
                                                     kPet + "', clipKey: 'sit_idle'});");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_EQ(*removed, Json(nullptr));
        // Polled, as the event need not have reached the page when the command answers. With ===
        // null, a payload lacking playablePath would not match.
        EXPECT_TRUE(run.wait_for("control-panel",
                                 "return window.__states.some(s => s.actionKey === 'sit_idle' && s.phase === 'idle' "
                                 "&& s.playablePath === null);"));
        // Removal covers all three things seeded on disk: the clip folder, its folder under
        // .sources and the loose video beside them.
        EXPECT_FALSE(std::filesystem::exists(pet_dir / "sit_idle"));
        EXPECT_FALSE(std::filesystem::exists(pet_dir / ".sources" / "sit_idle"));
        EXPECT_FALSE(std::filesystem::exists(pet_dir / "sit_idle.mp4"));
    });
    EXPECT_EQ(code, 7);
}
