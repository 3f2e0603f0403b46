// The development profile tool on the stand-in's sample library: a run cut short (a clip
// missing, an extraction left over) is completed by the next run, which then finds it done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/child_process.hpp"
#include "media/manifest.hpp"
#include "support/temp_home.hpp"

namespace tovalin {
namespace {

namespace fs = std::filesystem;

std::string run_dev_profile() {
    auto run = run_captured({TOVALIN_BINARY_DIR "/tovalin-dev-profile", TOVALIN_BINARY_DIR "/standin-library"});
    EXPECT_TRUE(run && exited_successfully(run->status)) << (run ? run->err : run.error());
    return run ? run->out : std::string();
}

TEST(DevProfile, AHalfInstalledSamplePetIsCompletedByTheNextRun) {
    testing::TempHome home;
    EXPECT_NE(run_dev_profile().find("installed sample pet"), std::string::npos);
    fs::path pet;
    for (const auto& e : fs::directory_iterator(home.data_dir() / "pets")) pet = e.path();
    ASSERT_FALSE(pet.empty());
    std::vector<std::string> clips;
    for (const auto& e : fs::directory_iterator(pet))
        if (e.is_directory() && has_valid_clip_manifest(pet, e.path().filename().string()))
            clips.push_back(e.path().filename().string());
    ASSERT_GE(clips.size(), 2u);

    // As a run killed after the first clip leaves it.
    for (std::size_t i = 1; i < clips.size(); ++i) fs::remove_all(pet / clips[i]);
    fs::create_directories(pet / ".extract-0b7e2a4c" / clips.back());
    EXPECT_NE(run_dev_profile().find("completed sample pet"), std::string::npos);
    for (const auto& key : clips) EXPECT_TRUE(has_valid_clip_manifest(pet, key)) << key;
    EXPECT_FALSE(fs::exists(pet / ".extract-0b7e2a4c"));
    EXPECT_NE(run_dev_profile().find("is installed already"), std::string::npos);
}

}  // namespace
}  // namespace tovalin
