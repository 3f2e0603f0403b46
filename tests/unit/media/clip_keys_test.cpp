/*
 * Runs each key through three checks. Surrounding whitespace is ignored, but case is not. A
 * catalog key is well formed, at most 64 characters, and not already a known key. In these rows,
 * pet list keys are a subset of the known ones.
 */
#include "media/clip_keys.hpp"

#include <gtest/gtest.h>

using namespace tovalin;

TEST(PetIdentity, ClipKeyChecks) {
    struct Case {
        std::string key;
        bool known, catalog, pet_list;
    };
    // `typing` and `hide_seek` are known yet not in the pet list.
    const Case cases[] = {
        {" sit_idle\t", true, false, true},
        {"Sit_idle", false, false, false},
        {"sit", false, true, false},
        {"typing", true, false, false},
        {"hide_seek", true, false, false},
        {"tease", true, false, true},
        {std::string(64, 'a'), false, true, false},
        {std::string(65, 'a'), false, false, false},
        {"_wave", false, false, false},
        {"1wave", false, false, false},
        {"waVe", false, false, false},
        {"", false, false, false},
        {" a1_ ", false, true, false},
        {"wave-hand", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_known_clip_key(c.key), c.known) << c.key;
        EXPECT_EQ(is_catalog_action_key(c.key), c.catalog) << c.key;
        EXPECT_EQ(is_pet_list_action_key(c.key), c.pet_list) << c.key;
    }
}
