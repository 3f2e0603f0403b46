// The pet window: dragging, the stored place and the entrance, size, cursor and pass-through,
// and the window side of hide-and-seek.
#include "pet_runtime/pet_window.hpp"

#include <cmath>
#include <limits>

#include "pet_runtime_fixture.hpp"

namespace tovalin::test {
namespace {

using Point = platform::Point;

// Each test starts with pet A active and a 200 by 200 pet window at (100, 200), so its bottom
// centre is (200, 400). Tests that need another geometry overwrite the frame themselves.
struct PetWindowTest : PetRuntimeTest {
    void SetUp() override {
        // The base set-up has to run first, since the calls below work on the database and windows
        // it prepares.
        PetRuntimeTest::SetUp();
        seed_pet(kPetA);
        set_active(kPetA);
        win("pet").frame = {100, 200, 200, 200};
    }
    std::string stored_position() { return sql_value("SELECT value FROM app_state WHERE key = 'pet_position'"); }
    // Counting tells "no row" apart from a row with some value, which is how tests show that
    // nothing was stored.
    std::int64_t position_rows() {
        return std::stoll(sql_value("SELECT COUNT(*) FROM app_state WHERE key = 'pet_position'"));
    }
};

// The drag is measured from the window system's cursor, not from the page's arguments: screenX
// goes from 0 to 1 here while the window moves by 51.
TEST_F(PetWindowTest, DragFollowsTheNativeCursorAtThePrimaryMonitorsScaleAndStoresOnceAtTheEnd) {
    // Primary monitor at scale 2: a move of 101 physical pixels is 50.5 logical, rounded away from zero.
    ws().monitor_list = {{"main", {0, 0, 2880, 1800}, {0, 0, 2880, 1800}, 2.0}};
    ws().cursor = {400, 600};
    ok("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}});
    EXPECT_TRUE(pet_drag_state(*app)->active);
    ws().cursor = {501, 600};
    ok("drag_pet_window", {{"screenX", 1}, {"screenY", 1}});
    EXPECT_EQ(win("pet").frame.x, 151);
    EXPECT_EQ(win("pet").frame.y, 200);
    EXPECT_EQ(position_rows(), 0) << "a move stores nothing";

    // The stored point is the bottom centre of the frame, not its origin: 151 + 200/2 = 251 and
    // 200 + 200 = 400. The anchor passed here does not enter into it.
    ok("end_pet_drag", {{"anchor", {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}}});
    EXPECT_FALSE(pet_drag_state(*app)->active);
    EXPECT_EQ(stored_position(), R"({"x":251.0,"y":400.0})");

    // After the end nothing moves; a second begin replaces the start points.
    ws().cursor = {900, 900};
    // A move without an active drag still succeeds as a command; it just leaves the frame alone.
    ok("drag_pet_window", {{"screenX", 1}, {"screenY", 1}});
    EXPECT_EQ(win("pet").frame.x, 151);
    ok("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}});
    ok("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}});
    // From the start point (900, 900) the cursor moves by (10, -20) physical, which is (5, -10)
    // logical at scale 2, so the frame goes from (151, 200) to (156, 190).
    ws().cursor = {910, 880};
    ok("drag_pet_window", {{"screenX", 1}, {"screenY", 1}});
    EXPECT_EQ(win("pet").frame.x, 156);
    EXPECT_EQ(win("pet").frame.y, 190);
}

// Decoding errors name the argument at fault, so a page can tell a missing screenY from a
// malformed anchor. A poisoned state is reported as an error by both begin and drag rather than
// being ignored.
TEST_F(PetWindowTest, DragArgumentsAreDecodedAndTheDragStateCanBePoisoned) {
    EXPECT_NE(err("begin_pet_drag", {{"screenX", 1}}).find("screenY"), std::string::npos);
    EXPECT_NE(err("end_pet_drag", {{"anchor", {{"left", "a"}}}}).find("anchor"), std::string::npos);
    poison_pet_drag_state(*app);
    EXPECT_EQ(err("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}}), "drag state poisoned");
    EXPECT_EQ(err("drag_pet_window", {{"screenX", 0}, {"screenY", 0}}), "drag state poisoned");
}

// X11 window positions are signed 16-bit numbers, so 40000 does not fit. The refusal comes before
// the move, and the frame keeps the earlier 100.25, which also shows that this command does not
// round.
TEST_F(PetWindowTest, MoveOriginKeepsFractionsAndRefusesOriginsXCannotPlace) {
    ok("move_pet_window_origin", {{"x", 100.25}, {"y", 40}});
    EXPECT_EQ(win("pet").frame.x, 100.25);
    EXPECT_NE(err("move_pet_window_origin", {{"x", 40000}, {"y", 0}}).find("Invalid pet window origin"),
              std::string::npos);
    EXPECT_EQ(win("pet").frame.x, 100.25);
}

// A case gives the window before planning, the stored row (nullopt for no row at all) and the
// expected path. There is no start_y because the entrance runs level: startY equals endY.
struct EntranceCase {
    const char* name;
    LogicalRect window;
    std::optional<std::string> stored;
    double start_x, end_x, end_y;
};

// The plan starts to the left of the screen with 56 pixels of the window showing, so a width of
// 300 gives -244. A stored point is a bottom centre: (500, 800) with a 200 by 200 window ends at
// (400, 600). The end is then kept on the 1440 wide area: 3000 - 100 = 2900 becomes 1440 - 200 =
// 1240, and a window wider than the area ends at 0.
TEST_F(PetWindowTest, EntranceIsPlannedOnThePrimaryWorkArea) {
    const EntranceCase cases[] = {
        {"first start", {0, 0, 300, 300}, std::nullopt, -244, 72, 552},
        {"stored point", {0, 0, 200, 200}, R"({"x":500.0,"y":800.0})", -144, 400, 600},
        {"stored as an array", {0, 0, 200, 200}, "[500, 800]", -144, 400, 600},
        {"other members skipped", {0, 0, 200, 200}, R"({"z":1,"y":800,"x":500})", -144, 400, 600},
        {"far right is pulled back", {0, 0, 200, 200}, R"({"x":3000,"y":800})", -144, 1240, 600},
        {"wider than the monitor", {0, 0, 2000, 200}, R"({"x":500,"y":800})", -1944, 0, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row of the case before must go first, both for the insert below and so that "first
        // start" really finds nothing.
        ASSERT_TRUE(run_sql("DELETE FROM app_state WHERE key = 'pet_position'"));
        if (c.stored) {
            ASSERT_TRUE(run_sql(fmt::format("INSERT INTO app_state VALUES ('pet_position', '{}', 1)", *c.stored)));
        }
        win("pet").frame = c.window;
        Json plan = ok("plan_startup_entrance");
        EXPECT_EQ(
            plan.dump(),
            Json({{"startX", c.start_x}, {"startY", c.end_y}, {"endX", c.end_x}, {"endY", c.end_y}, {"fromLeft", true}})
                .dump());
    }
}

// Wrong types, nulls, a short array and broken JSON all lead to the same end point as having no
// row, (72, 552) for a 300 by 300 window. The command still succeeds; the reason goes to the log
// only.
TEST_F(PetWindowTest, AStoredPointThatDoesNotReadGivesTheDefaultEntranceAndSaysWhy) {
    win("pet").frame = {0, 0, 300, 300};
    for (const char* bad : {R"({"x":"500","y":800})", R"({"x":null,"y":null})", "[1]", "not json"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(run_sql("DELETE FROM app_state WHERE key = 'pet_position'"));
        ASSERT_TRUE(run_sql(fmt::format("INSERT INTO app_state VALUES ('pet_position', '{}', 1)", bad)));
        Json plan = ok("plan_startup_entrance");
        EXPECT_EQ(plan["endX"], 72);
        EXPECT_EQ(plan["endY"], 552);
    }
    std::string log = tovalin::testing::read_text(home.log_file());
    EXPECT_NE(log.find("pet-position-unreadable"), std::string::npos) << log;
    // The next save replaces the row.
    ok("save_pet_position");
    // The point is that of the frame set at the top, 0 + 300/2 and 0 + 300, so planning alone did
    // not move the window.
    EXPECT_EQ(stored_position(), R"({"x":150.0,"y":300.0})");
}

// The origin is clamped so that the whole window stays on the 1440 by 900 monitor: x -50 becomes
// 0, y 5000 becomes 900 - 200 = 700. What is stored is the bottom centre of the clamped frame,
// (100, 900).
TEST_F(PetWindowTest, ResetClampsOntoThePrimaryMonitorAndStores) {
    ok("reset_pet_position", {{"x", -50}, {"y", 5000}});
    EXPECT_EQ(win("pet").frame.x, 0);
    EXPECT_EQ(win("pet").frame.y, 700);
    EXPECT_EQ(stored_position(), R"({"x":100.0,"y":900.0})");
    ok("reset_pet_position", {{"x", 900}});  // one coordinate counts as none
    EXPECT_EQ(win("pet").frame.x, 120);
    EXPECT_EQ(win("pet").frame.y, 120);
    // Without a primary monitor there is nothing to clamp against, so the reset is an error and
    // not a guess.
    ws().primary_index.reset();
    EXPECT_EQ(err("reset_pet_position"), "no primary monitor");
}

// The bottom centre stays fixed while the size changes. From 200 to 260 the origin moves left by
// 30 and up by 60, to (70, 40). With 201 the x would be 99.5 and is rounded to 100, while the
// bottom edge stays at 300.
TEST_F(PetWindowTest, ResizeKeepsThePetsFeetAndRefusesImpossibleSizes) {
    win("pet").frame = {100, 100, 200, 200};
    ok("set_pet_window_size", {{"width", 260}, {"height", 260}});
    EXPECT_EQ(win("pet").frame, (LogicalRect{70, 40, 260, 260}));
    win("pet").frame = {100, 100, 200, 200};
    ok("set_pet_window_size", {{"width", 201}, {"height", 201}});
    EXPECT_EQ(win("pet").frame, (LogicalRect{100, 99, 201, 201}));

    win("pet").frame = {100, 100, 200, 200};
    for (double bad : {0.0, -5.0, 9000.0}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(err("set_pet_window_size", {{"width", bad}, {"height", 100}}).find("Invalid pet window size"),
                  std::string::npos);
        EXPECT_EQ(win("pet").frame, (LogicalRect{100, 100, 200, 200}));
    }
    // JSON has no NaN, so this case calls the function directly instead of going through the
    // command.
    EXPECT_FALSE(set_pet_window_size(*app, "pet", std::numeric_limits<double>::quiet_NaN(), 10));
    // The size itself is fine here, but keeping the centre would need x = 32700 + (200 - 20)/2 =
    // 32790, past the 16-bit limit of 32767. The refusal must leave the old size in place as well
    // as the old origin.
    win("pet").frame = {32700, 100, 200, 200};
    EXPECT_NE(err("set_pet_window_size", {{"width", 20}, {"height", 20}}).find("Invalid pet window origin"),
              std::string::npos);
    EXPECT_EQ(win("pet").frame, (LogicalRect{32700, 100, 200, 200}));
}

// The cursor comes in physical pixels and the reply is logical and relative to the window: (500 -
// 400, 260 - 200) / 2 = (50, 30). Left of or above the window the values go negative and are not
// clamped.
TEST_F(PetWindowTest, CursorAndOriginAreReadInLogicalPixels) {
    ws().monitor_list = {{"main", {0, 0, 2880, 1800}, {0, 0, 2880, 1800}, 2.0}};
    win("pet").frame = {200, 100, 360, 360};  // physical (400, 200)
    ws().cursor = {500, 260};
    EXPECT_EQ(ok("get_mouse_position").dump(), R"({"x":50.0,"y":30.0})");
    ws().cursor = {300, 100};
    EXPECT_EQ(ok("get_mouse_position").dump(), R"({"x":-50.0,"y":-50.0})");
    EXPECT_EQ(ok("get_pet_window_geometry").dump(), R"({"x":200.0,"y":100.0})");
}

// While a game owns the window, its frame and input switch belong to the session. A command that
// got through could move the stretched window or store its place as the pet's own.
TEST_F(PetWindowTest, DuringAGameEveryPetWindowCommandIsRefusedAndNothingChanges) {
    start_game();
    LogicalRect stretched = win("pet").frame;
    ASSERT_EQ(stretched, (LogicalRect{0, 0, 1440, 900}));
    const std::pair<const char*, Json> guarded[] = {
        {"begin_pet_drag", {{"screenX", 0}, {"screenY", 0}}},
        {"drag_pet_window", {{"screenX", 0}, {"screenY", 0}}},
        {"end_pet_drag", {{"anchor", {{"left", 0}, {"top", 0}, {"width", 0}, {"height", 0}}}}},
        {"move_pet_window_origin", {{"x", 5}, {"y", 5}}},
        {"save_pet_position", Json::object()},
        {"reset_pet_position", Json::object()},
        {"set_pet_window_size", {{"width", 10}, {"height", 10}}},
        {"set_cursor_passthrough", {{"enabled", false}}},
        {"set_cursor_hit_region", {{"rects", {0, 0, 10, 10}}}},
    };
    for (const auto& [command, args] : guarded) {
        SCOPED_TRACE(command);
        EXPECT_EQ(err(command, args), "hide-seek owns pet window");
    }
    // The frame, the input switch, the drag state and the database are checked after the whole
    // list, so a refusal that had already changed one of them would show here. The passthrough
    // command asked for false, yet the switch is still on.
    EXPECT_EQ(win("pet").frame, stretched);
    EXPECT_TRUE(win("pet").ignore_cursor);
    EXPECT_FALSE(pet_drag_state(*app)->active);
    EXPECT_EQ(position_rows(), 0);
    // Readings still answer.
    ok("get_mouse_position");
    ok("get_pet_window_geometry");
}

// The session stretches the pet over the work area, not the full monitor, hence y 25 and height
// 800. The reply carries both that viewport and the original frame, which is restored on exit.
TEST_F(PetWindowTest, HideAndSeekStretchesThePetOverItsWorkAreaAndPutsItBack) {
    ws().monitor_list = {{"main", {0, 0, 1440, 900}, {0, 25, 1440, 800}, 1.0}};
    win("pet-menu").visible = true;
    ok("begin_hide_seek");
    EXPECT_FALSE(win("pet-menu").visible);
    ASSERT_EQ(payloads("hide-seek-begin").size(), 1u);

    Json reply = ok("enter_hide_seek", {{"sessionId", "s1"}, {"petId", kPetA}, {"selectionRevision", 0}});
    EXPECT_EQ(reply.dump(), R"({"viewport":{"x":0.0,"y":25.0,"width":1440.0,"height":800.0},)"
                            R"("original":{"x":100.0,"y":200.0,"width":200.0,"height":200.0}})");
    EXPECT_TRUE(win("pet").ignore_cursor);
    // One session holds the window at a time; a second id is turned away and does not take over.
    EXPECT_EQ(err("enter_hide_seek", {{"sessionId", "s2"}, {"petId", kPetA}, {"selectionRevision", 0}}),
              "hide-seek window already owned");

    ok("exit_hide_seek", {{"sessionId", "other"}});  // not the game: nothing changes
    EXPECT_EQ(win("pet").frame.width, 1440);
    // The preference changes in mid-game, so the switch seen after the exit cannot be a value
    // saved when the game began.
    patch({{"clickThrough", true}});
    ok("exit_hide_seek", {{"sessionId", "s1"}});
    EXPECT_EQ(win("pet").frame, (LogicalRect{100, 200, 200, 200}));
    EXPECT_TRUE(win("pet").ignore_cursor) << "the clickThrough preference read at the end";
    EXPECT_EQ(err("exit_hide_seek", {{"sessionId", "s1"}}, "pet-menu"), "pet window required");
}

// Every refusal must come before the window is touched, so each case also checks that the frame is
// unchanged. The window member is the calling window, which has to be the pet itself.
TEST_F(PetWindowTest, HideAndSeekRefusals) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Json args;
        const char* window;
        std::string want;
    };
    Json good = {{"sessionId", "s1"}, {"petId", kPetA}, {"selectionRevision", 0}};
    const Case cases[] = {
        {"another window", [] {}, good, "pet-menu", "invalid hide-seek request"},
        {"empty session",
         [] {},
         {{"sessionId", ""}, {"petId", kPetA}, {"selectionRevision", 0}},
         "pet",
         "invalid hide-seek request"},
        {"old revision",
         [] {},
         {{"sessionId", "s1"}, {"petId", kPetA}, {"selectionRevision", 3}},
         "pet",
         "stale hide-seek pet selection"},
        {"pet hidden by the user",
         [this] {
             patch({{"petVisible", false}});
         },
         good, "pet", "stale hide-seek pet selection"},
        {"panel open", [this] { win("control-panel").visible = true; }, good, "pet",
         "panel opened during hide-seek startup"},
        {"update required", [this] { require_update(true); }, good, "pet", std::string(kUpdateRequiredText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three conditions are put back before each case, since an arrangement would otherwise
        // carry over and decide the next case's error.
        patch({{"petVisible", true}});
        win("control-panel").visible = false;
        require_update(false);
        c.arrange();
        EXPECT_EQ(err("enter_hide_seek", c.args, c.window), c.want);
        EXPECT_EQ(win("pet").frame, (LogicalRect{100, 200, 200, 200}));
    }
}

// When the stretch fails the command tries to restore the old frame. Here the same refusal hits
// both steps, so the reply joins the two errors.
TEST_F(PetWindowTest, AFailedStretchRollsTheWindowBack) {
    ws().refusals["set_position pet"] = "move refused";
    EXPECT_EQ(err("enter_hide_seek", {{"sessionId", "s1"}, {"petId", kPetA}, {"selectionRevision", 0}}),
              "move refused; rollback failed: move refused");
    // The exit has to move the window too, so the refusal is lifted before it is called.
    ws().refusals.clear();
    // The failed rollback left the session: the next exit puts the window back.
    ok("exit_hide_seek", {{"sessionId", "s1"}});
    EXPECT_EQ(win("pet").frame, (LogicalRect{100, 200, 200, 200}));
    // This command is refused while a session owns the window, so its success shows that the exit
    // gave the window up.
    ok("set_cursor_passthrough", {{"enabled", true}});

    ws().refusals["set_size pet"] = "size refused";
    // Size refused while stretching: the restore's size fails too, so the session stays.
    EXPECT_NE(
        err("enter_hide_seek", {{"sessionId", "s2"}, {"petId", kPetA}, {"selectionRevision", 0}}).find("size refused"),
        std::string::npos);
}

// Beginning a drag turns pass-through off, because a window that ignores the cursor would not get
// the pointer events of the drag.
TEST_F(PetWindowTest, PassThroughIsTheInputSwitchOfTheCallingWindow) {
    ok("set_cursor_passthrough", {{"enabled", true}});
    EXPECT_TRUE(win("pet").ignore_cursor);
    ok("begin_pet_drag", {{"screenX", 0}, {"screenY", 0}});
    EXPECT_FALSE(win("pet").ignore_cursor) << "a drag takes the cursor";
}

TEST_F(PetWindowTest, AHitRegionTakesThePointerOverItsRectanglesUntilPassThroughIsSetAgain) {
    ok("set_cursor_passthrough", {{"enabled", true}});
    // The rectangles arrive as one flat list of x, y, width and height, so these eight numbers
    // make two rectangles. Fractions are kept.
    ok("set_cursor_hit_region", {{"rects", {10, 20, 30, 4, 12.5, 24, 26, 1}}});
    EXPECT_FALSE(win("pet").ignore_cursor);
    EXPECT_EQ(win("pet").cursor_region, (std::vector<platform::Rect>{{10, 20, 30, 4}, {12.5, 24, 26, 1}}));
    // An empty region is still a region: it takes the pointer nowhere. Having no region at all is
    // a different state, reached below by setting pass-through again.
    ok("set_cursor_hit_region", {{"rects", Json::array()}});
    EXPECT_EQ(win("pet").cursor_region, std::vector<platform::Rect>{}) << "nothing opaque: nothing taken";
    ok("set_cursor_passthrough", {{"enabled", true}});
    EXPECT_TRUE(win("pet").ignore_cursor);
    EXPECT_FALSE(win("pet").cursor_region.has_value());

    // Forms refused before anything changes.
    Json too_many = Json::array();
    // The loop runs one time more than the limit, so the list is refused for its count alone; each
    // rectangle in it is well formed.
    for (std::size_t i = 0; i <= kMaxCursorRegionRects; ++i)
        for (int v : {0, 0, 1, 1}) too_many.push_back(v);
    // In order: not a list, a length that is not a multiple of four, a negative width, a string
    // among the numbers, a width far too large, and too many rectangles.
    for (const Json& rects :
         {Json{{"x", 1}}, Json{1, 2, 3}, Json{0, 0, -1, 4}, Json{0, "0", 1, 1}, Json{0, 0, 1e9, 1}, too_many}) {
        SCOPED_TRACE(rects.dump().substr(0, 40));
        EXPECT_NE(err("set_cursor_hit_region", {{"rects", rects}}).find("invalid args `rects`"), std::string::npos);
    }
    // Pass-through was on before the refused calls, and a region that got through would have
    // switched it off.
    EXPECT_TRUE(win("pet").ignore_cursor);
}

}  // namespace
}  // namespace tovalin::test
