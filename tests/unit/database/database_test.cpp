#include "database/database.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/db_test_env.hpp"

namespace tovalin::test {
namespace {

struct DatabaseLock : DbTestApp {};

// A holder that throws may leave the tables half-changed: later work is refused, but the
// installer can still take the connection out to close it.
TEST_F(DatabaseLock, AHolderThatThrowsPoisonsTheConnection) {
    ASSERT_TRUE(run_sql("CREATE TABLE t (x INTEGER)"));
    EXPECT_THROW((void)db().with_connection([](sqlite::Connection& c) -> Status {
        (void)c.exec("INSERT INTO t VALUES (1)");
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    auto after = db().with_connection([](sqlite::Connection& c) { return c.exec("INSERT INTO t VALUES (2)"); });
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), kDatabasePoisonedText);
    auto reopened = db().reopen();
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error(), kDatabasePoisonedText);
    EXPECT_TRUE(db().take_connection().has_value());
}

TEST_F(DatabaseLock, AnEmptySlotIsClosedAndReopens) {
    ASSERT_TRUE(db().take_connection().has_value());
    auto closed = db().with_connection([](sqlite::Connection& c) { return c.exec("SELECT 1"); });
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "database is closed");
    ASSERT_TRUE(db().reopen());
    EXPECT_TRUE(db().with_connection([](sqlite::Connection& c) { return c.exec("SELECT 1"); }));
}

}  // namespace
}  // namespace tovalin::test
