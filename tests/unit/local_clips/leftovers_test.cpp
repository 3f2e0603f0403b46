/*
 * Builds a throwaway app folder, runs the start-up sweep on it and compares what is left. Inside a
 * pet folder, entries whose names begin with `.webp-` go, while other names stay, and the same
 * prefix one level up is untouched.
 */
#include "local_clips/leftovers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "support/db_test_env.hpp"

using namespace tovalin;
using namespace tovalin::test;

TEST(PetStorage, UnfinishedFrameDirectoriesAreRemovedAtStartUp) {
    ScopedHome home;
    auto data = home.root() / "app";
    EXPECT_TRUE(remove_unfinished_frame_dirs(data));  // no pets folder: nothing to do
    auto pet = data / "pets" / "p";
    // The nested `x` makes the directory non-empty, so the removal has to be recursive.
    std::filesystem::create_directories(pet / ".webp-1" / "x");
    std::filesystem::create_directories(pet / "sit_idle");
    std::ofstream(pet / ".webp-file") << "x";
    std::ofstream(pet / ".zip-1") << "x";
    std::ofstream(data / "pets" / ".webp-top") << "x";  // not inside a pet directory
    ASSERT_TRUE(remove_unfinished_frame_dirs(data));
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(pet)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sit_idle", ".zip-1"}));
    EXPECT_TRUE(std::filesystem::exists(data / "pets" / ".webp-top"));
}
