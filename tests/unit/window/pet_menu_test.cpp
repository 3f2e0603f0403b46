/*
 * Tests the pet menu from its pure calculations up to commands sent through the dispatcher.
 * Showing stores the anchor, sizes and places the menu while it is still hidden, and announces on
 * which side its submenu opens; a separate reveal makes it visible. Resizing reuses the stored
 * anchor. Anchors are relative to the pet window, so its current position is added before the
 * placement is computed.
 */
#include "window/pet_menu.hpp"

#include <future>

#include "program/bridge/dispatcher.hpp"
#include "support/window_fixture.hpp"
#include "window/bubble.hpp"
#include "window/commands.hpp"

namespace tovalin::test {
namespace {

// From 8 to 20 actions the rows without hide-seek fit 54 + 30 × n: 294, 324, 654. Below that a
// minimum holds, since 7 would give 264 but the result is 269. Hide-seek raises the minimum by 30,
// which no longer matters at 9 actions. Counts above 20 are treated as 20, and zero actions has
// its own lower height.
TEST(PetMenuHeight, Table) {
    struct Case {
        std::uint32_t n;
        double without_hide_seek, with_hide_seek;
    } cases[] = {{0, 261, 291}, {1, 269, 299},  {7, 269, 299}, {8, 294, 299},
                 {9, 324, 324}, {20, 654, 654}, {25, 654, 654}};
    for (const auto& c : cases) {
        EXPECT_EQ(pet_menu_height(c.n, false), c.without_hide_seek) << c.n;
        EXPECT_EQ(pet_menu_height(c.n, true), c.with_hide_seek) << c.n;
    }
}

// The menu goes 12 to the right of the rect and is centred on it vertically. In the first row x =
// 400 + 120 + 12 = 532 and y = 500 + (100 − 269) / 2 = 415.5, rounded to 416. The bounds keep a
// margin of 6, so the largest x is 1440 − 448 − 6 = 986. On the left side x = 1250 − 12 − 448 =
// 790, and the submenu opens to the left as well.
TEST(PetMenuPlacement, SideAndBounds) {
    const LogicalRect m{0, 0, 1440, 900};
    struct Case {
        LogicalRect rect;
        std::uint32_t n;
        bool hide_seek;
        double x, y, h;
        bool on_left;
    } cases[] = {
        {{400, 500, 120, 100}, 5, false, 532, 416, 269, false},
        {{1000, 500, 120, 100}, 5, false, 986, 416, 269, false},  // right side, pushed back by the bound
        {{1250, 500, 120, 100}, 5, false, 790, 416, 269, true},
        {{100, 50, 120, 100}, 0, true, 232, 6, 291, false},        // y0 −45.5 raised to 6
        {{300.5, 500, 120, 100}, 5, false, 433, 416, 269, false},  // 432.5 → 433
    };
    for (const auto& c : cases) {
        auto p = compute_pet_menu_placement(c.rect, m, c.n, c.hide_seek);
        EXPECT_EQ(p.x, c.x) << c.rect.x;
        EXPECT_EQ(p.y, c.y) << c.rect.x;
        EXPECT_EQ(p.width, 448);
        EXPECT_EQ(p.height, c.h) << c.rect.x;
        EXPECT_EQ(p.submenu_on_left, c.on_left) << c.rect.x;
    }
    // A monitor too small for the menu: the upper bound wins.
    auto tiny = compute_pet_menu_placement({0, 0, 10, 10}, {0, 0, 300, 200}, 5, false);
    // These are −154 and −75, both below the lower bound of 6. The upper bound therefore has to be
    // applied last.
    EXPECT_EQ(tiny.x, 300 - 448 - 6);
    EXPECT_EQ(tiny.y, 200 - 269 - 6);
}

// An array gives left, top, width and height in that order. An object needs all four keys as
// numbers, and further keys are ignored.
TEST(PetMenuAnchorDecode, ObjectArrayAndRejects) {
    EXPECT_EQ(decode_pet_menu_anchor(Json::parse(R"([10, 20, 30, 40])")), (PetMenuAnchor{10, 20, 30, 40}));
    EXPECT_EQ(decode_pet_menu_anchor(Json::parse(R"({"left":10,"top":20.5,"width":30,"height":40,"x":1})")),
              (PetMenuAnchor{10, 20.5, 30, 40}));
    for (const char* bad : {R"([1,2,3])", R"({"left":1,"top":2,"width":3})",
                            R"({"left":"1","top":2,"width":3,"height":4})", R"("anchor")", "null"})
        EXPECT_FALSE(decode_pet_menu_anchor(Json::parse(bad))) << bad;
    // Decoding checks the shape only; usable() is the separate check for zero sizes and NaN. The
    // inner parentheses keep the macro from splitting the braces at their commas.
    EXPECT_FALSE((PetMenuAnchor{0, 0, 0, 10}.usable()));
    EXPECT_FALSE((PetMenuAnchor{0, 0, std::nan(""), 10}.usable()));
}

class PetMenu : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The expected positions in these tests are worked out from this frame unless a test moves
        // the pet.
        set_frame("pet", {400, 400, 200, 200});
    }
    LogicalRect menu() { return win("pet-menu").frame; }
};

TEST_F(PetMenu, ShowPlacesWithoutShowingAndAnnouncesTheSide) {
    ASSERT_TRUE(show_pet_menu(*app, {0, 100, 120, 100}, 5));
    // Anchor (0, 100) on a pet at (400, 400) gives the rect (400, 500, 120, 100), the first row of
    // the placement table.
    EXPECT_EQ(menu(), (LogicalRect{532, 416, 448, 269}));
    EXPECT_FALSE(win("pet-menu").visible);
    EXPECT_FALSE(win("pet-menu").shadow);
    auto open = events_named("pet-menu-open");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].target, "");
    EXPECT_EQ(open[0].payload, Json::parse(R"({"submenuOnLeft":false})"));
    EXPECT_EQ(last_menu_anchor(*app), (PetMenuAnchor{0, 100, 120, 100}));
}

// No count gives 294, the height for 8 actions. An explicit 0 gives 269, the height for one action
// and not the 261 of an empty menu, and 25 is capped at 20. The all-zero anchor is unusable, but
// only the height matters here.
TEST_F(PetMenu, ActionCountDefaultsAndCap) {
    struct Case {
        std::optional<std::uint32_t> count;
        double height;
    } cases[] = {{std::nullopt, 294}, {0, 269}, {25, 654}};
    for (const auto& c : cases) {
        ASSERT_TRUE(show_pet_menu(*app, {0, 0, 0, 0}, c.count));
        EXPECT_EQ(menu().height, c.height);
    }
}

TEST_F(PetMenu, UnusableAnchorPlacesAgainstThePetWindow) {
    // A width of 0 makes the whole anchor unusable, so its left and top are ignored too.
    ASSERT_TRUE(show_pet_menu(*app, {50, 50, 0, 100}, 5));
    // Pet (400, 400, 200, 200): right = 612, y0 = 400 + (200 − 269) / 2 = 365.5 → 366.
    EXPECT_EQ(menu(), (LogicalRect{612, 366, 448, 269}));
}

TEST_F(PetMenu, ResizeUsesTheLastAnchorOnThePetWhereItIsNow) {
    // Before any show: the whole pet window.
    ASSERT_TRUE(resize_pet_menu(*app, 0, true));
    // The pet's full frame gives x = 400 + 200 + 12 = 612 and y = 400 + (200 − 291) / 2 = 354.5,
    // rounded to 355. Resizing moves the menu but sends no open event.
    EXPECT_EQ(menu(), (LogicalRect{612, 355, 448, 291}));
    EXPECT_TRUE(events_named("pet-menu-open").empty());

    ASSERT_TRUE(show_pet_menu(*app, {0, 100, 120, 100}, 5));
    set_frame("pet", {300, 300, 200, 200});
    ASSERT_TRUE(resize_pet_menu(*app, 9, false));
    // The stored anchor on the moved pet gives the rect (300, 400, 120, 100), so x = 432 and y =
    // 400 + (100 − 324) / 2 = 288. Keeping the old screen position would give x = 532.
    EXPECT_EQ(menu(), (LogicalRect{432, 288, 448, 324}));
}

TEST_F(PetMenu, UpdateGateRefusesShowOnly) {
    require_update();
    EXPECT_EQ(show_pet_menu(*app, {1, 2, 3, 4}, 5).error(), "Tovalin must be updated before you can use this feature.");
    // The gate is checked before the anchor is stored, so a refused show leaves nothing for a
    // later resize to use.
    EXPECT_FALSE(last_menu_anchor(*app));
    EXPECT_TRUE(resize_pet_menu(*app, 1, false));
    EXPECT_TRUE(reveal_pet_menu(*app));
    EXPECT_TRUE(set_pet_menu_cursor_passthrough(*app, true));
    EXPECT_TRUE(hide_pet_menu_window(*app));
}

TEST_F(PetMenu, RevealAndHide) {
    // Pass-through starts on so that the check below shows that revealing clears it; otherwise the
    // visible menu would let clicks through.
    win("pet-menu").ignore_cursor = true;
    ASSERT_TRUE(reveal_pet_menu(*app));
    EXPECT_TRUE(win("pet-menu").visible);
    EXPECT_TRUE(win("pet-menu").focused);
    EXPECT_TRUE(win("pet-menu").always_on_top);
    EXPECT_EQ(win("pet-menu").raise_count, 1);
    EXPECT_FALSE(win("pet-menu").ignore_cursor);

    ASSERT_TRUE(set_pet_menu_cursor_passthrough(*app, true));
    EXPECT_TRUE(win("pet-menu").ignore_cursor);
    // Hiding turns pass-through off, so the next reveal starts taking clicks.
    ASSERT_TRUE(hide_pet_menu_window(*app));
    EXPECT_FALSE(win("pet-menu").visible);
    EXPECT_FALSE(win("pet-menu").ignore_cursor);

    ws().refusals["show pet-menu"] = "cannot show";
    EXPECT_EQ(reveal_pet_menu(*app).error(), "cannot show");
    // The count stays at 1 because a refused show ends the reveal before the window is raised.
    EXPECT_EQ(win("pet-menu").raise_count, 1);
}

TEST_F(PetMenu, MissingWindows) {
    remove_window("pet-menu");
    // Hiding and pass-through have nothing to do without a window and succeed. Revealing and
    // resizing need one, so they fail.
    EXPECT_TRUE(hide_pet_menu_window(*app));
    EXPECT_TRUE(set_pet_menu_cursor_passthrough(*app, true));
    EXPECT_EQ(reveal_pet_menu(*app).error(), "pet-menu window missing");
    EXPECT_EQ(resize_pet_menu(*app, 1, false).error(), "pet-menu window missing");
    // The anchor is stored once the pet window is found, even when the show then fails.
    EXPECT_EQ(show_pet_menu(*app, {1, 2, 3, 4}, 1).error(), "pet-menu window missing");
    EXPECT_EQ(last_menu_anchor(*app), (PetMenuAnchor{1, 2, 3, 4}));
    remove_window("pet");
    EXPECT_EQ(show_pet_menu(*app, {5, 6, 7, 8}, 1).error(), "pet window missing");
    // The pet window is looked up before the anchor is stored, so (5, 6, 7, 8) never replaces the
    // earlier one.
    EXPECT_EQ(last_menu_anchor(*app), (PetMenuAnchor{1, 2, 3, 4}));
}

TEST_F(PetMenu, CommandDecodesTheAnchorArgument) {
    // The handler is called directly, so this covers its own decoding of the anchor without the
    // dispatcher in between.
    CommandCall ok{*app, Args(Json::parse(R"({"anchor":[0,100,120,100],"actionCount":5})")), "pet"};
    EXPECT_EQ(show_pet_menu_command(ok), Json(nullptr));
    EXPECT_EQ(menu(), (LogicalRect{532, 416, 448, 269}));
    CommandCall bad{*app, Args(Json::parse(R"({"anchor":[1,2]})")), "pet"};
    auto reply = show_pet_menu_command(bad);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().get<std::string>().starts_with("invalid args `anchor` for command `show_pet_menu`: "));
}

// Records given as arrays pass the dispatcher and reach their own readers: the anchor as
// [left, top, width, height], the bubble's message as [id, text]. What a reader refuses is
// answered with the argument prefix.
TEST_F(PetMenu, RecordArgumentsAreDecidedByTheirOwnReaders) {
    register_commands(*app, declare_window_commands);
    shell.set_invoke_handler([this](platform::Invocation&& inv) { return dispatch_invoke(*app, std::move(inv)); });
    // Sends one command as the "pet" window and drains the loop until the answer arrives,
    // returning the success flag with the reply. The callback co-owns the promise, so it does not
    // depend on this lambda's locals.
    auto call = [&](const char* command, const char* args) {
        auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto answer = promise->get_future();
        shell.invoke("pet", command, Json::parse(args), [promise](bool ok, Json v) {
            promise->set_value({ok, std::move(v)});
        });
        while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) shell.drain(10);
        return answer.get();
    };
    EXPECT_EQ(call("show_pet_menu", R"({"anchor":[10,20,30,40]})"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(last_menu_anchor(*app), (PetMenuAnchor{10, 20, 30, 40}));
    EXPECT_EQ(call("show_pet_bubble", R"({"anchor":[1,2,3,4],"message":["m1","hello"]})"),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(bubble_message(*app), (BubbleMessage{"m1", "hello"}));

    // Each row holds a command, its arguments and the full error text. The prefix names the
    // argument at fault and the rest is the reader's reason. A null anchor is reported as a wrong
    // type, while a message left out altogether is reported as a missing key.
    const std::tuple<const char*, const char*, const char*> refused[] = {
        {"show_pet_menu", R"({"anchor":[10,20,30]})",
         "invalid args `anchor` for command `show_pet_menu`: invalid length 3, expected 4 numbers"},
        {"show_pet_menu", R"({"anchor":null})",
         "invalid args `anchor` for command `show_pet_menu`: invalid type: null, expected a map or a sequence of 4 "
         "numbers"},
        {"show_pet_menu", R"({"anchor":"10,20,30,40"})",
         "invalid args `anchor` for command `show_pet_menu`: invalid type: string \"10,20,30,40\", expected a map or "
         "a sequence of 4 numbers"},
        {"show_pet_bubble", R"({"anchor":[1,2,3,4],"message":["m1"]})",
         "invalid args `message` for command `show_pet_bubble`: invalid length 1, expected 2 strings"},
        {"show_pet_bubble", R"({"anchor":[1,2,3,4],"message":7})",
         "invalid args `message` for command `show_pet_bubble`: invalid type: integer `7`, expected a map or a "
         "sequence of 2 strings"},
        {"show_pet_bubble", R"({"anchor":[1,2,3,4]})",
         "invalid args `message` for command `show_pet_bubble`: command show_pet_bubble missing required key message"},
    };
    // All refusals run on the same app after the two accepted calls, so one look at the stored
    // values afterwards covers every row.
    for (const auto& [command, args, text] : refused)
        EXPECT_EQ(call(command, args), std::make_pair(false, Json(text))) << args;
    // Nothing refused was stored.
    EXPECT_EQ(last_menu_anchor(*app), (PetMenuAnchor{10, 20, 30, 40}));
    // The refused bubble calls had a valid anchor and only a bad message, and the earlier message
    // still stands.
    EXPECT_EQ(bubble_message(*app), (BubbleMessage{"m1", "hello"}));
}

}  // namespace
}  // namespace tovalin::test
