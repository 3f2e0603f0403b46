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
    auto second = take_exclusive_lock(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), path.string() + " is held by another process");
    ::close(*first);
    auto third = take_exclusive_lock(path);
    ASSERT_TRUE(third) << third.error();
    ::close(*third);

    auto missing = take_exclusive_lock(home.root() / "no" / "such" / "dir" / "app.lock");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot open ")) << missing.error();
}

}  // namespace
}  // namespace tovalin
