/*
 * Drives the control panel's reopen, hide and navigate calls against the fixture's windows, then
 * checks window state, emitted events and the pending slot. A navigation that names a tab takes
 * the next sequence number, is sent as an event and stays in the slot until that same number is
 * acknowledged. Reopening also goes through the hide-seek lock, so a failed reopen has to give
 * that lock back. Calls made on another thread finish only while the test's own thread drains the
 * shell's loop.
 */
#include "window/control_panel_navigation.hpp"

#include <future>

#include "program/bridge/dispatcher.hpp"
#include "support/window_fixture.hpp"
#include "window/commands.hpp"
#include "window/hide_seek_guard.hpp"

namespace tovalin::test {
namespace {

class ControlPanel : public WindowFixture {
protected:
    // Payloads come back in the order they were sent and include everything since the last
    // clear_events(), so a test that counts per call has to clear first.
    std::vector<Json> navigations() {
        std::vector<Json> out;
        for (auto& e : events_named("control-panel-navigation")) out.push_back(e.payload);
        return out;
    }
    // Calls the command handler directly, without the dispatcher. The result is dereferenced
    // unchecked, so the read must succeed; an empty slot is a successful null, not an error.
    Json pending() {
        CommandCall call{*app, Args(Json::object()), "control-panel"};
        return *get_pending_control_panel_navigation_command(call);
    }
};

TEST_F(ControlPanel, ReopenShowsFocusesAndFixesTheSize) {
    win("control-panel").visible = false;
    win("control-panel").minimized = true;
    // The frame starts at 500 × 400 so that the size check below can only pass if reopening really
    // resizes the panel.
    set_frame("control-panel", {0, 0, 500, 400});
    ASSERT_TRUE(reopen_control_panel_window(*app));
    auto& panel = win("control-panel");
    EXPECT_TRUE(panel.visible);
    EXPECT_FALSE(panel.minimized);
    EXPECT_TRUE(panel.focused);
    EXPECT_EQ(panel.frame.width, 996);
    EXPECT_EQ(panel.frame.height, 728);
    EXPECT_EQ(events_named("hide-seek-cancel").size(), 1u);

    // A refusal is keyed by operation and window label. Focus is cleared first, so finding it
    // still false afterwards shows that the failed unminimise ended the sequence before the focus
    // step.
    ws().refusals["unminimize control-panel"] = "cannot unminimise";
    panel.focused = false;
    EXPECT_EQ(reopen_control_panel_window(*app).error(), "cannot unminimise");
    EXPECT_FALSE(panel.focused);
    EXPECT_TRUE(acquire_pet_window_guard(*app));  // released on the failure path

    ASSERT_TRUE(hide_control_panel_window(*app));
    EXPECT_FALSE(panel.visible);
    remove_window("control-panel");
    // Hiding a panel that does not exist counts as done, while reopening it is an error. The
    // unminimise refusal is still set here, so the "missing" text also shows that the window is
    // looked up before that step.
    EXPECT_TRUE(hide_control_panel_window(*app));
    EXPECT_EQ(reopen_control_panel_window(*app).error(), "control panel window missing");
}

TEST_F(ControlPanel, SequenceSlotAndAcknowledge) {
    ASSERT_TRUE(navigate_control_panel(*app, "pets", std::nullopt));
    ASSERT_TRUE(navigate_control_panel(*app, std::nullopt, std::nullopt));  // takes no number
    ASSERT_TRUE(navigate_control_panel(*app, "tasks", std::nullopt));
    // Three calls give two events: the call without a tab succeeds but sends nothing, and "tasks"
    // therefore gets 2, not 3.
    auto sent = navigations();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].dump(), R"({"sequence":1,"tab":"pets","clipKey":null,"clipNonce":null})");
    EXPECT_EQ(sent[1]["sequence"], 2);
    // Reading twice gives the same; only its own sequence empties the slot.
    EXPECT_EQ(pending(), sent[1]);
    EXPECT_EQ(pending(), sent[1]);
    // Number 1 is out of date because the slot already holds 2. A late acknowledgement of an older
    // navigation must not drop the newer one.
    acknowledge_control_panel_navigation(*app, 1);
    EXPECT_EQ(pending(), sent[1]);
    acknowledge_control_panel_navigation(*app, 2);
    EXPECT_EQ(pending(), Json(nullptr));
    acknowledge_control_panel_navigation(*app, 2);
    EXPECT_EQ(pending(), Json(nullptr));
    // A new navigation replaces one still pending.
    ASSERT_TRUE(navigate_control_panel(*app, "care", std::nullopt));
    ASSERT_TRUE(navigate_control_panel(*app, "general", std::nullopt));
    // "care" took 3 and "general" took 4. The slot holds one entry, so only the later one can
    // still be read.
    EXPECT_EQ(pending()["sequence"], 4);
}

// An unknown tab, a wrongly cased one or an empty one falls back to "general". A clip key is
// matched after trimming but passed on untrimmed: " tease " keeps its spaces. Unlisted keys such
// as "typing" become null, and a nonce is added only when an accepted key goes with the "actions"
// tab, so "pets" with "tease" keeps the key without one.
TEST_F(ControlPanel, TabsAndClipKeys) {
    struct Case {
        // The failure messages below dereference tab, so every row must give one; an empty string
        // is fine, nullopt is not.
        std::optional<std::string> tab, clip;
        const char* tab_out;
        Json clip_out;
        bool nonce;
    } cases[] = {
        {"Pets", std::nullopt, "general", nullptr, false},
        {"", std::nullopt, "general", nullptr, false},
        {"developer", std::nullopt, "developer", nullptr, false},
        {"actions", "typing", "actions", nullptr, false},
        {"actions", " tease ", "actions", " tease ", true},
        {"pets", "tease", "pets", "tease", false},
        {"actions", "my_catalog_action", "actions", nullptr, false},
        // Unicode white space around a key (no-break and ideographic spaces) is trimmed too.
        {"actions", "\xC2\xA0tease\xE3\x80\x80", "actions", "\xC2\xA0tease\xE3\x80\x80", true},
    };
    for (const auto& c : cases) {
        // All rows share one app, so events of the previous row must go before exactly one is
        // expected.
        shell.clear_events();
        ASSERT_TRUE(navigate_control_panel(*app, c.tab, c.clip));
        auto sent = navigations();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["tab"], c.tab_out) << *c.tab;
        EXPECT_EQ(sent[0]["clipKey"], c.clip_out) << *c.tab;
        EXPECT_EQ(sent[0]["clipNonce"].is_number_unsigned(), c.nonce) << *c.tab;
        if (c.nonce) {
            EXPECT_EQ(std::to_string(sent[0]["clipNonce"].get<std::uint64_t>()).size(), 13u);
        }
    }
}

TEST_F(ControlPanel, UpdateRequiredPresentsThePanelButNavigatesNowhere) {
    require_update();
    win("control-panel").visible = false;
    // The call reports an error and still shows the panel. Neither the event nor the slot may
    // change, or the page would later pick up a refused navigation.
    EXPECT_EQ(navigate_control_panel(*app, "pets", std::nullopt).error(), "update required");
    EXPECT_TRUE(win("control-panel").visible);
    EXPECT_TRUE(navigations().empty());
    EXPECT_EQ(pending(), Json(nullptr));
    // Providing a new gate replaces the closed one, and the same call then goes through.
    app->provide<UpdateGate>(std::make_unique<tovalin::testing::FixedUpdateGate>(false));
    ASSERT_TRUE(navigate_control_panel(*app, "pets", std::nullopt));
    EXPECT_EQ(navigations().at(0)["sequence"], 1);  // the refused call took no number
}

TEST_F(ControlPanel, FromAnotherThreadTheWorkHopsToTheMainThread) {
    win("control-panel").visible = false;
    // The worker waits for the main thread to do the window work. Calling get() straight away
    // would block the very thread that has to run it, hence the polling loop that drains between
    // checks.
    auto result = std::async(std::launch::async, [&] { return navigate_control_panel(*app, "pets", std::nullopt); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(win("control-panel").visible);
    EXPECT_EQ(navigations().size(), 1u);
    // Once the loop has ended a waiting reading fails instead of hanging.
    shell.end_loop();
    // No draining here: get() can return only because the call fails by itself once the loop is
    // over.
    auto late = std::async(std::launch::async, [&] { return reopen_control_panel_window(*app); });
    EXPECT_EQ(late.get().error(), "event loop has ended");
}

TEST_F(ControlPanel, CommandsThroughTheDispatcher) {
    if (!find_command("show_pet_menu")) GTEST_SKIP() << "command table without the window commands";
    register_commands(*app, declare_window_commands);
    shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    std::optional<Json> reply;
    // A negative sequence is refused while decoding. The reply is expected before any draining,
    // and success would be stored as null, so a string means an error text.
    shell.invoke("control-panel", "acknowledge_control_panel_navigation", Json::parse(R"({"sequence":-1})"),
                 [&](bool ok, Json v) { reply = ok ? Json(nullptr) : v; });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_string());
    // The callback shares ownership of the promise, so it stays valid however long the shell keeps
    // the callback. This command answers only while the loop is drained.
    auto promise = std::make_shared<std::promise<bool>>();
    auto ok = promise->get_future();
    shell.invoke("pet", "open_control_panel_window", Json::parse(R"({"tab":"care"})"),
                 [promise](bool good, Json) { promise->set_value(good); });
    while (ok.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
    EXPECT_TRUE(ok.get());
    EXPECT_EQ(pending()["tab"], "care");
}

}  // namespace
}  // namespace tovalin::test
