#include <gtest/gtest.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

TEST(ExclusiveLock, HeldUntilItsDescriptorCloses) {
    testing::TempHome home;
    auto path = home.root() / "app.lock";
    auto first = take_exclusive_lock(path);
    ASSERT_TRUE(first) << first.error();
    // flock locks belong to the open file, so a second open in this process is refused too.
    bool held = false;
    auto second = take_exclusive_lock(path, &held);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), path.string() + " is held by another process");
    EXPECT_TRUE(held);
    ::close(*first);
    auto third = take_exclusive_lock(path);
    ASSERT_TRUE(third) << third.error();
    ::close(*third);

    auto missing = take_exclusive_lock(home.root() / "no" / "such" / "dir" / "app.lock", &held);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(held);
    EXPECT_TRUE(missing.error().starts_with("cannot open ")) << missing.error();
}

}  // namespace
}  // namespace tovalin
