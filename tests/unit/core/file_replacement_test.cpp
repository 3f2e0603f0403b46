// Replacing a file in the user's folders: both forms (the unnamed file and the hidden named
// temporary) put the new bytes in place in one rename, and every failure or an uncommitted
// replacement leaves the earlier file byte-identical and nothing else in its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/fs.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;
using Via = FileReplacement::Via;

std::vector<std::string> names_in(const fs::path& dir) {
    return testing::names_starting_with(dir, "");
}

struct FileReplacementTest : ::testing::TestWithParam<Via> {
    testing::TempHome home;
    fs::path dir = home.root() / "Downloads";
    fs::path target = dir / "clip.mp4";
    void SetUp() override {
        fs::create_directories(dir);
        std::ofstream(target, std::ios::binary) << "earlier";
    }
};

TEST_P(FileReplacementTest, CommitPutsTheWholeFileInPlace) {
    auto r = FileReplacement::begin(target, 0666, GetParam());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->via(), GetParam());
    ASSERT_TRUE(r->write("new "));
    // Until the commit the earlier file stands; an unnamed file shows nothing in the folder.
    EXPECT_EQ(read_file(target).value(), "earlier");
    if (GetParam() == Via::unnamed_file) EXPECT_EQ(names_in(dir), std::vector<std::string>{"clip.mp4"});
    ASSERT_TRUE(r->write("bytes"));
    ASSERT_TRUE(r->commit());
    EXPECT_EQ(read_file(target).value(), "new bytes");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"clip.mp4"});
    EXPECT_FALSE(r->commit());  // once only

    // A new file takes the mode given, less the umask.
    auto fresh = dir / "fresh.zip";
    ASSERT_TRUE(replace_file(fresh, "zip"));
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST_P(FileReplacementTest, ADroppedOrFailedReplacementLeavesTheEarlierFile) {
    {
        auto r = FileReplacement::begin(target, 0666, GetParam());
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->write("half"));
    }  // dropped uncommitted
    EXPECT_EQ(read_file(target).value(), "earlier");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"clip.mp4"});

    // The rename fails: the target's place is a non-empty directory.
    auto taken = dir / "taken";
    fs::create_directories(taken / "inside");
    auto r = FileReplacement::begin(taken, 0666, GetParam());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->write("bytes"));
    auto committed = r->commit();
    ASSERT_FALSE(committed);
    EXPECT_NE(committed.error().find("cannot replace " + taken.string()), std::string::npos) << committed.error();
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"clip.mp4", "taken"}));
    EXPECT_EQ(read_file(target).value(), "earlier");
}

INSTANTIATE_TEST_SUITE_P(BothForms, FileReplacementTest, ::testing::Values(Via::unnamed_file, Via::named_temporary),
                         [](const auto& info) { return info.param == Via::unnamed_file ? "Unnamed" : "Named"; });

TEST(FileReplacement, AFolderThatCannotTakeTheFileSaysWhy) {
    testing::TempHome home;
    auto missing = FileReplacement::begin(home.root() / "nowhere" / "a.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot write to " + (home.root() / "nowhere").string() + ": No such file or directory");
    EXPECT_FALSE(FileReplacement::begin(home.root() / ""));
}

}  // namespace
}  // namespace tovalin
