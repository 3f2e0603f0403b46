/*
 * Covers where the speech bubble and the scale panel go beside the pet, and how their state
 * changes over show, fit, follow and hide. Plain rectangles are tried on the placement functions
 * first; the fixture tests then reach the same positions through the window calls. A bubble opens
 * in two steps: a show stores and announces the message, and a later fit with the measured size
 * places and reveals the window and records the offset used for following. Both features depend on
 * the update gate and on the hide-and-seek session behind its lock, so several tests set these up
 * before the call.
 */
#include "support/window_fixture.hpp"
#include "window/bubble.hpp"
#include "window/commands.hpp"
#include "window/hide_seek_guard.hpp"
#include "window/pet_pointer_input.hpp"
#include "window/scale_panel.hpp"

namespace tovalin::test {
namespace {

const LogicalRect kMonitor{0, 0, 1440, 900};

// The bubble is centred on the rect with a gap of 2: x = 650 + 50 − 120 = 580 and y = 460 − 80 − 2
// = 378. With the rect at y 80 the same sum gives −2, which is off the monitor, so the bubble goes
// below it at 80 + 120 + 2 = 202.
TEST(BubbleFit, AboveUnderAndBounds) {
    struct Case {
        LogicalRect rect;
        double x, y;
    } cases[] = {
        {{650, 460, 100, 120}, 580, 378},    // above the rect
        {{650, 80, 100, 120}, 580, 202},     // no room above: under it
        {{1350, 460, 100, 120}, 1194, 378},  // centred x 1280 pulled in to 1440 − 240 − 6
        {{600, 400, 200, 200}, 580, 318},    // the whole pet window
    };
    for (const auto& c : cases) {
        auto fit = compute_bubble_fit(c.rect, kMonitor, 240, 80);
        EXPECT_EQ(fit.x, c.x) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(fit.y, c.y) << c.rect.x << "," << c.rect.y;
    }
}

// In the pair the id comes first. Both values have to be strings and both have to be there, while
// an extra member of the object does no harm.
TEST(BubbleMessageDecode, ObjectOrPair) {
    EXPECT_EQ(decode_bubble_message(Json::parse(R"(["m1","hello"])")), (BubbleMessage{"m1", "hello"}));
    EXPECT_EQ(decode_bubble_message(Json::parse(R"({"text":"hi","id":"m2","extra":1})")), (BubbleMessage{"m2", "hi"}));
    for (const char* bad : {R"(["m1"])", R"(["m1", 2])", R"({"id":"m"})", R"({"id":1,"text":"t"})", "7"})
        EXPECT_FALSE(decode_bubble_message(Json::parse(bad))) << bad;
    EXPECT_EQ(bubble_message_json({"a", "b"}).dump(), R"({"id":"a","text":"b"})");
}

// The panel is 260 by 44 with a gap of 16: x = 650 + 50 − 130 = 570 and y = 460 + 120 + 16 = 596.
// Its end may reach 900 − 6 = 894 at most. From y 730 it would start at 866 and end at 910, so it
// goes above instead, at 730 − 44 − 16 = 670.
TEST(ScalePanelPlacement, UnderAboveAndBounds) {
    struct Case {
        LogicalRect rect;
        double x, y;
    } cases[] = {
        {{650, 460, 100, 120}, 570, 596},   {{650, 730, 100, 120}, 570, 670},  // under would end at 910 > 894
        {{650, 714, 100, 120}, 570, 850},                                      // ends exactly at 894: still room
        {{-50, 400, 200, 200}, 6, 616},                                        // x0 −80 raised to 6
        {{1300, 400, 200, 200}, 1174, 616},                                    // x0 1270 lowered to 1174
        {{650.5, 460, 100, 120}, 571, 596},                                    // 570.5 → 571
    };
    for (const auto& c : cases) {
        auto at = place_scale_panel(c.rect, kMonitor);
        EXPECT_EQ(at.x, c.x) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(at.y, c.y) << c.rect.x << "," << c.rect.y;
    }
}

// The anchor is relative to the pet window. With the pet at 600, 400 it lands on the screen at
// 650, 460 with size 100 by 120, the first rect of the placement cases, so the same results are
// expected here.
class Bubble : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        set_frame("pet", {600, 400, 200, 200});
    }
    const PetMenuAnchor anchor{50, 60, 100, 120};
    const BubbleMessage message{"m1", "Hello"};
};

TEST_F(Bubble, ShowFitFollowHide) {
    win("pet").ignore_cursor = true;
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    // Announced: nothing moved or shown yet.
    EXPECT_FALSE(win("pet-bubble").visible);
    auto sent = events_named("pet-bubble-message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, bubble_message_json(message));
    EXPECT_EQ(bubble_message(*app), message);

    ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
    EXPECT_EQ(win("pet-bubble").frame, (LogicalRect{580, 378, 240, 80}));
    EXPECT_TRUE(win("pet-bubble").visible);
    EXPECT_TRUE(win("pet-bubble").always_on_top);
    // The offset runs from the middle of the pet's top edge to the bubble's corner: 580 − (600 +
    // 100) = −120 and 378 − 400 = −22. Using the middle keeps the bubble centred when the pet
    // changes width.
    EXPECT_EQ(bubble_follow_offset(*app), (BubbleOffset{-120, -22}));
    EXPECT_FALSE(win("pet").ignore_cursor);  // the pet takes clicks again

    // The pet's middle is now at 800, so x = 800 − 120 = 680 and y = 300 − 22 = 278.
    follow_pet_with_bubble(*app, {700, 300, 200, 200});
    EXPECT_EQ(win("pet-bubble").frame.x, 680);
    EXPECT_EQ(win("pet-bubble").frame.y, 278);
    follow_pet_with_bubble(*app, {701, 300, 201, 200});  // 681.5 → 682
    EXPECT_EQ(win("pet-bubble").frame.x, 682);

    ASSERT_TRUE(hide_pet_bubble_window(*app));
    EXPECT_FALSE(win("pet-bubble").visible);
    EXPECT_FALSE(bubble_message(*app));
    EXPECT_EQ(events_named("pet-bubble-hidden").size(), 1u);
    // A page that asks after the hide gets null and not the old message.
    CommandCall get{*app, Args(Json::object()), "pet-bubble"};
    EXPECT_EQ(get_pet_bubble_message_command(get), Json(nullptr));
    // Nothing follows after a hide.
    follow_pet_with_bubble(*app, {0, 0, 200, 200});
    EXPECT_EQ(win("pet-bubble").frame.x, 682);
}

// With the pet at y 20 the anchor starts at 80, too high for a bubble above it. The bubble goes to
// 202, and the offset is 202 − 20 = 182: it is measured from the pet's top, not from the anchor.
TEST_F(Bubble, FitUnderTheAnchorAndOffsetFromThePetTop) {
    set_frame("pet", {600, 20, 200, 200});
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
    EXPECT_EQ(win("pet-bubble").frame, (LogicalRect{580, 202, 240, 80}));
    EXPECT_EQ(bubble_follow_offset(*app), (BubbleOffset{-120, 182}));
}

TEST_F(Bubble, FitIsANoOpWhenClosedAndAShowDropsTheOffset) {
    set_frame("pet-bubble", {1, 2, 3, 4});
    // With no bubble open a fit reports success and touches nothing, so a page that answers late
    // with its size causes no error and does not bring a closed bubble back.
    EXPECT_TRUE(fit_pet_bubble(*app, 240, 80));
    EXPECT_EQ(win("pet-bubble").frame, (LogicalRect{1, 2, 3, 4}));
    // A hide between show and fit turns the fit into a no-op.
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    ASSERT_TRUE(hide_pet_bubble_window(*app));
    EXPECT_TRUE(fit_pet_bubble(*app, 240, 80));
    EXPECT_EQ(win("pet-bubble").frame, (LogicalRect{1, 2, 3, 4}));
    // Fitted, then shown again: it stops following until the next fit.
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
    // The new text may need another size, so the old offset is dropped while the bubble's state
    // and its new message stay.
    ASSERT_TRUE(show_pet_bubble(*app, anchor, {"m2", "again"}));
    EXPECT_FALSE(bubble_follow_offset(*app));
    EXPECT_TRUE(bubble_state_present(*app));
    EXPECT_EQ(bubble_message(*app), (BubbleMessage{"m2", "again"}));
}

TEST_F(Bubble, PassthroughFlag) {
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    set_bubble_cursor_passthrough(*app, true);
    EXPECT_TRUE(win("pet-bubble").ignore_cursor);
    ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
    EXPECT_TRUE(win("pet-bubble").ignore_cursor);  // the flag is re-applied after the fit
    // The window's flag is cleared behind the state's back; raising has to put it back from the
    // stored value.
    win("pet-bubble").ignore_cursor = false;
    int raised = win("pet-bubble").raise_count;
    raise_pet_bubble_if_open(*app);
    EXPECT_EQ(win("pet-bubble").raise_count, raised + 1);
    EXPECT_TRUE(win("pet-bubble").ignore_cursor);
    // A show resets it; so does a hide.
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    EXPECT_FALSE(bubble_passthrough(*app));
    EXPECT_FALSE(win("pet-bubble").ignore_cursor);
    set_bubble_cursor_passthrough(*app, true);
    ASSERT_TRUE(hide_pet_bubble_window(*app));
    EXPECT_FALSE(win("pet-bubble").ignore_cursor);
    // Closed: raising does nothing.
    raised = win("pet-bubble").raise_count;
    raise_pet_bubble_if_open(*app);
    EXPECT_EQ(win("pet-bubble").raise_count, raised);
}

TEST_F(Bubble, UpdateGateAndMissingWindows) {
    require_update();
    // The refusal comes before anything is stored or announced, so there is no half-open bubble to
    // clean up.
    EXPECT_EQ(show_pet_bubble(*app, anchor, message).error(),
              "Tovalin must be updated before you can use this feature.");
    EXPECT_FALSE(bubble_message(*app));
    EXPECT_TRUE(events_named("pet-bubble-message").empty());
    // Replaces the gate with one that requires no update, so that the rest of the test reaches the
    // window checks.
    app->provide<UpdateGate>(std::make_unique<tovalin::testing::FixedUpdateGate>(false));

    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    remove_window("pet");
    EXPECT_EQ(fit_pet_bubble(*app, 240, 80).error(), "pet window missing");
    // The failed fit never showed the window, so it is made visible by hand to give the hide
    // something to do.
    win("pet-bubble").visible = true;
    // Without a pet window the bubble still hides but nobody is told.
    EXPECT_TRUE(hide_pet_bubble_window(*app));
    EXPECT_FALSE(win("pet-bubble").visible);
    EXPECT_TRUE(events_named("pet-bubble-hidden").empty());
    remove_window("pet-bubble");
    EXPECT_EQ(show_pet_bubble(*app, anchor, message).error(), "pet-bubble window missing");
    // Hiding is still a success when both windows are gone, so a caller need not check for them
    // first.
    EXPECT_TRUE(hide_pet_bubble_window(*app));
}

TEST_F(Bubble, HideFailureStillEmptiesAndRestoresThePet) {
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    // Set after the show, so that only the failing hide can have cleared it.
    win("pet").ignore_cursor = true;
    // The window error is still returned, but the message is emptied and the pet takes the pointer
    // again; otherwise a refused hide would leave the pet unclickable.
    ws().refusals["hide pet-bubble"] = "hide refused";
    EXPECT_EQ(hide_pet_bubble_window(*app).error(), "hide refused");
    EXPECT_FALSE(bubble_message(*app));
    EXPECT_FALSE(win("pet").ignore_cursor);
}

// Showing or hiding the bubble gives the pet window what its page last asked for, not all of
// the pointer: a window letting clicks through its transparent pixels keeps doing so.
TEST_F(Bubble, ThePetGetsBackThePointerInputItsPageAskedFor) {
    const std::vector<platform::Rect> region{{20, 30, 40, 50}};
    for (const PetPointerInput& asked : {PetPointerInput{.passthrough = true}, PetPointerInput{.region = region}}) {
        SCOPED_TRACE(asked.region ? "region" : "pass-through");
        ASSERT_TRUE(set_pet_pointer_input(*app, asked));
        ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
        ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
        win("pet").ignore_cursor = false;  // as a drag leaves it
        win("pet").cursor_region.reset();
        ASSERT_TRUE(hide_pet_bubble_window(*app));
        EXPECT_EQ(win("pet").ignore_cursor, asked.passthrough);
        EXPECT_EQ(win("pet").cursor_region, asked.region);
    }
}

TEST_F(Bubble, AGameKeepsThePetPassthrough) {
    {
        // The guard lives in its own block so that the lock is free again before the bubble calls,
        // which need it to see the session.
        auto guard = hide_seek_lock(*app).lock();
        ASSERT_TRUE(guard);
        guard->session() = HideSeekSession{"game", {600, 400, 200, 200}};
    }
    win("pet").ignore_cursor = true;
    ASSERT_TRUE(show_pet_bubble(*app, anchor, message));
    ASSERT_TRUE(fit_pet_bubble(*app, 240, 80));
    ASSERT_TRUE(hide_pet_bubble_window(*app));
    EXPECT_TRUE(win("pet").ignore_cursor);
    // The lock's own holder asking is told "busy" rather than deadlocking.
    auto guard = hide_seek_lock(*app).lock();
    ASSERT_TRUE(guard);
    // The session is cleared while the lock is still held, so the unchanged flag below is due to
    // the busy lock and not to a running game. After the release the same call succeeds.
    guard->session().reset();
    restore_pet_cursor_events(*app);
    EXPECT_TRUE(win("pet").ignore_cursor);
    guard->release();
    restore_pet_cursor_events(*app);
    EXPECT_FALSE(win("pet").ignore_cursor);
}

TEST_F(Bubble, CommandDecodesAnchorAndMessage) {
    CommandCall ok{*app,
                   Args(Json::parse(R"({"anchor":{"left":50,"top":60,"width":100,"height":120},"message":["m","t"]})")),
                   "pet"};
    EXPECT_EQ(show_pet_bubble_command(ok), Json(nullptr));
    EXPECT_EQ(bubble_message(*app), (BubbleMessage{"m", "t"}));
    // The anchor is accepted as an array, so the error names `message`, which has an id but no
    // text.
    CommandCall bad{*app, Args(Json::parse(R"({"anchor":[1,2,3,4],"message":{"id":"m"}})")), "pet"};
    auto reply = show_pet_bubble_command(bad);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().get<std::string>().starts_with("invalid args `message` for command `show_pet_bubble`: "));
}

// The stored `clickThrough` preference makes the pet ignore the pointer once a game ends, which
// tells a restore from the preferences apart from a plain reset.
class ScalePanel : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        set_frame("pet", {600, 400, 200, 200});
        add_database();
        store_preferences({{"clickThrough", true}});
    }
};

TEST_F(ScalePanel, PlacedUnderTheLastMenuAnchorAndShown) {
    win("pet-menu").visible = true;
    // Showing the menu is what records the anchor. The panel's y of 596 comes from it; measured
    // from the whole pet window it would be 400 + 200 + 16 = 616.
    ASSERT_TRUE(show_pet_menu(*app, {50, 60, 100, 120}, 1));
    // Drops the events sent by the menu so that the count below covers the panel alone.
    shell.clear_events();
    ASSERT_TRUE(show_scale_panel(*app));
    EXPECT_EQ(win("pet-scale").frame, (LogicalRect{570, 596, 260, 44}));
    EXPECT_TRUE(win("pet-scale").visible);
    EXPECT_TRUE(win("pet-scale").focused);
    EXPECT_FALSE(win("pet-menu").visible);
    EXPECT_EQ(win("pet-scale").raise_count, 0);
    // The game is cancelled (the event goes out whenever the pet exists), then the panel announced.
    auto events = shell.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "hide-seek-cancel");
    EXPECT_EQ(events[1].name, "scale-panel-open");
    EXPECT_EQ(events[1].payload, Json(nullptr));

    ASSERT_TRUE(hide_scale_panel_window(*app));
    EXPECT_FALSE(win("pet-scale").visible);
}

TEST_F(ScalePanel, BeforeAnyMenuAgainstThePetWindow) {
    set_frame("pet", {-50, 400, 200, 200});
    // No menu has recorded an anchor, so the pet window itself is used: x = −50 + 100 − 130 = −80,
    // raised to 6, and y = 616.
    ASSERT_TRUE(show_scale_panel(*app));
    EXPECT_EQ(win("pet-scale").frame, (LogicalRect{6, 616, 260, 44}));
}

TEST_F(ScalePanel, EndsAGameFirst) {
    {
        auto guard = hide_seek_lock(*app).lock();
        guard->session() = HideSeekSession{"g", {10, 20, 200, 200}};
    }
    set_frame("pet", {0, 0, 1440, 900});  // stretched over the monitor by the game
    win("pet").ignore_cursor = false;
    // The order matters: the game is ended and the pet's saved frame put back before the panel is
    // placed. Measured against the stretched frame, the panel would go somewhere else; from the
    // restored one y is 20 + 200 + 16 = 236.
    ASSERT_TRUE(show_scale_panel(*app));
    EXPECT_EQ(win("pet").frame, (LogicalRect{10, 20, 200, 200}));
    EXPECT_TRUE(win("pet").ignore_cursor);  // the clickThrough preference
    // Placed against the restored pet: x0 = −20 raised to 6.
    EXPECT_EQ(win("pet-scale").frame, (LogicalRect{6, 236, 260, 44}));
    // The guard is refused while a game owns the pet window, so getting it shows that the session
    // is gone and the lock is free.
    EXPECT_TRUE(acquire_pet_window_guard(*app));
}

TEST_F(ScalePanel, UpdateGateRefusesBeforeAnythingChanges) {
    require_update();
    {
        auto guard = hide_seek_lock(*app).lock();
        guard->session() = HideSeekSession{"g", {10, 20, 200, 200}};
    }
    win("pet-menu").visible = true;
    EXPECT_EQ(show_scale_panel(*app).error(), "Tovalin must be updated before you can use this feature.");
    EXPECT_TRUE(win("pet-menu").visible);
    // The refused call has not ended the game: the session still holds the pet window, the menu is
    // still open and no event went out.
    EXPECT_EQ(acquire_pet_window_guard(*app).error(), "hide-seek owns pet window");
    EXPECT_TRUE(shell.events().empty());
    // Hiding is not gated, so a panel already open can be closed even when an update is required.
    win("pet-scale").visible = true;
    EXPECT_TRUE(hide_scale_panel_window(*app));
    EXPECT_FALSE(win("pet-scale").visible);
}

TEST_F(ScalePanel, FailuresReleaseTheLock) {
    remove_window("pet-scale");
    EXPECT_TRUE(hide_scale_panel_window(*app));
    EXPECT_EQ(show_scale_panel(*app).error(), "pet-scale window missing");
    // The failed show must not keep the lock or a session, or later work on the pet window would
    // be refused.
    EXPECT_TRUE(acquire_pet_window_guard(*app));
}

}  // namespace
}  // namespace tovalin::test
