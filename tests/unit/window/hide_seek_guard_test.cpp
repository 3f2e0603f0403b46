/*
 * Checks the lock that decides whether a hide-seek game or other code may change the pet window.
 * The game's session is stored behind the lock, and acquire_pet_window_guard fails while one is
 * present. Cancelling announces the cancel, restores the window, clears the session and returns
 * the guard still held, so a test must release or drop it before anything else locks again.
 */
#include "window/hide_seek_guard.hpp"

#include <thread>

#include "support/window_fixture.hpp"

namespace tovalin::test {
namespace {

class HideSeekGuard : public WindowFixture {
protected:
    // The base set-up comes first because the database is added to the app it creates. Cancelling
    // reads the click-through preference from the stored preferences.
    void SetUp() override {
        WindowFixture::SetUp();
        add_database();
    }
    // Puts a session in place by hand, with the pet window filling 1440 × 900 and pass-through
    // off, so a restore to the former rect is visible. The local guard is dropped on return;
    // callers must not hold the lock when they call this.
    void start_game(LogicalRect former = {100, 200, 300, 300}) {
        auto guard = hide_seek_lock(*app).lock();
        ASSERT_TRUE(guard);
        guard->session() = HideSeekSession{"game-1", former};
        set_frame("pet", {0, 0, 1440, 900});
        win("pet").ignore_cursor = false;
    }
};

TEST_F(HideSeekGuard, AGameRefusesThePetWindowGuard) {
    // The returned guard is a temporary that dies with this statement, which leaves the lock free
    // for start_game().
    EXPECT_TRUE(acquire_pet_window_guard(*app));
    start_game();
    EXPECT_EQ(acquire_pet_window_guard(*app).error(), "hide-seek owns pet window");
}

TEST_F(HideSeekGuard, AHolderThatThrowsPoisonsTheLock) {
    try {
        // The guard is destroyed while the exception unwinds, and that marks the lock as poisoned.
        // From then on each way in reports it, including try_lock.
        auto guard = hide_seek_lock(*app).lock();
        throw std::runtime_error("failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(acquire_pet_window_guard(*app).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(cancel_hide_seek(*app).error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(hide_seek_lock(*app).try_lock().error(), HideSeekLock::TryFailure::Poisoned);
}

TEST_F(HideSeekGuard, TryLockIsBusyForItsOwnerAndForOthers) {
    auto guard = hide_seek_lock(*app).lock();
    ASSERT_TRUE(guard);
    // Trying again on the owning thread gives Busy instead of blocking on itself.
    EXPECT_EQ(hide_seek_lock(*app).try_lock().error(), HideSeekLock::TryFailure::Busy);
    std::optional<HideSeekLock::TryFailure> other;
    std::thread([&] { other = hide_seek_lock(*app).try_lock().error(); }).join();
    EXPECT_EQ(other, HideSeekLock::TryFailure::Busy);
}

TEST_F(HideSeekGuard, CancelWithoutAGameStillAnnounces) {
    auto guard = cancel_hide_seek(*app);
    ASSERT_TRUE(guard);
    ASSERT_EQ(events_named("hide-seek-cancel").size(), 1u);
    EXPECT_EQ(events_named("hide-seek-cancel")[0].target, "");
    // The second cancel takes the same lock, so the first guard has to go before it.
    guard->release();
    // Without a pet window: nothing is sent or restored, and the lock is still handed back.
    remove_window("pet");
    shell.clear_events();
    EXPECT_TRUE(cancel_hide_seek(*app));
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(HideSeekGuard, CancelRestoresTheFormerRectAndThePreference) {
    // start_game() turns pass-through off each round, so the round with true proves that the
    // preference is applied and the round with false that it is not simply switched on.
    for (bool preference : {true, false}) {
        store_preferences({{"clickThrough", preference}});
        start_game();
        auto guard = cancel_hide_seek(*app);
        ASSERT_TRUE(guard);
        EXPECT_FALSE(guard->session());
        guard->release();
        EXPECT_EQ(win("pet").frame, (LogicalRect{100, 200, 300, 300}));
        EXPECT_EQ(win("pet").ignore_cursor, preference);
    }
}

TEST_F(HideSeekGuard, AFailedRestoreKeepsTheSessionForTheNextTry) {
    start_game();
    ws().refusals["set_position pet"] = "move refused";
    EXPECT_EQ(cancel_hide_seek(*app).error(), "move refused");
    // All three were sent: size and pass-through went through despite the refused move.
    EXPECT_EQ(win("pet").frame.width, 300);
    // The error names the session, not the lock: the failed cancel released the lock but left the
    // game as owner.
    EXPECT_EQ(acquire_pet_window_guard(*app).error(), "hide-seek owns pet window");
    testing::set_preferences_readable(*app, false);
    auto unreadable = load_preferences_snapshot(*app);
    ASSERT_FALSE(unreadable);
    // The move is still refused at this point, yet the preference error is the one returned.
    EXPECT_EQ(cancel_hide_seek(*app).error(), unreadable.error());
    ws().refusals.clear();
    testing::set_preferences_readable(*app, true);
    // With both obstacles gone the kept session still has the former rect, so the retry can finish
    // the restore.
    EXPECT_TRUE(cancel_hide_seek(*app));
    EXPECT_EQ(win("pet").frame, (LogicalRect{100, 200, 300, 300}));
    EXPECT_TRUE(acquire_pet_window_guard(*app));
}

TEST_F(HideSeekGuard, RestoreOnlyForTheActiveSession) {
    start_game();
    auto guard = hide_seek_lock(*app).lock();
    ASSERT_TRUE(guard);
    // The caller passes the guard it already holds. An id that does not match is a success without
    // effect, so a late restore for another game cannot end this one.
    EXPECT_TRUE(restore_pet_window_after_hide_seek(*app, *guard, "other", false));
    EXPECT_TRUE(guard->session());
    EXPECT_EQ(win("pet").frame.width, 1440);
    EXPECT_TRUE(restore_pet_window_after_hide_seek(*app, *guard, "game-1", true));
    EXPECT_FALSE(guard->session());
    EXPECT_TRUE(win("pet").ignore_cursor);
}

}  // namespace
}  // namespace tovalin::test
