#pragma once
// The clip key checks shared by the whole system. Each trims Unicode white space first and
// then compares exactly, case-sensitively.
#include <array>
#include <string_view>

namespace tovalin {

// The ten basic clip keys, in the basics order (the order a new pet learns them).
inline constexpr std::array<std::string_view, 10> kBasicClipKeys = {
    "sit_idle",    "sleep_loop", "typing",       "hide_seek",   "lick_paw",
    "look_around", "scratch",    "happy_squint", "tongue_boop", "tease"};

inline constexpr std::string_view kInvalidActionClipText = "Invalid action clip.";

// One of the ten basic clip keys.
bool is_known_clip_key(std::string_view key);
// 1 to 64 of [a-z][a-z0-9_]*, and not a basic clip key.
bool is_catalog_action_key(std::string_view key);
// The eight basic keys a pet list may bring (not "typing", not "hide_seek").
bool is_pet_list_action_key(std::string_view key);
// A basic clip key or a catalog action key.
inline bool is_valid_clip_key(std::string_view key) {
    return is_known_clip_key(key) || is_catalog_action_key(key);
}

}  // namespace tovalin
