/*
 * Classifies clip keys by looking them up in small fixed tables or by checking their characters,
 * without keeping any state.
 */
#include "media/clip_keys.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"

namespace tovalin {

namespace {
constexpr std::array<std::string_view, 8> kPetListActionKeys = {
    "sit_idle", "lick_paw", "tease", "scratch", "sleep_loop", "look_around", "tongue_boop", "happy_squint"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}
}  // namespace

bool is_known_clip_key(std::string_view key) {
    return contains(kBasicClipKeys, trim_unicode_whitespace(key));
}

bool is_pet_list_action_key(std::string_view key) {
    return contains(kPetListActionKeys, trim_unicode_whitespace(key));
}

bool is_catalog_action_key(std::string_view key) {
    auto k = trim_unicode_whitespace(key);
    // The length is measured after trimming, and the empty check must come before k[0] is read.
    if (k.empty() || k.size() > 64) return false;
    if (k[0] < 'a' || k[0] > 'z') return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    // Basic keys also fit the pattern, so they are excluded here to keep the two kinds of key
    // apart.
    return !contains(kBasicClipKeys, k);
}

}  // namespace tovalin
