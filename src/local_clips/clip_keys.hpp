#pragma once
// The clip key checks shared by the whole system. Each trims Unicode white space first and
// then compares exactly, case-sensitively.
#include <string_view>

namespace tovalin {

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
