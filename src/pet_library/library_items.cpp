/*
 * Turns entries of the merged pet list into the items shown by the library pages, and those items
 * into JSON. An entry passes through name selection and then a filter that drops it when the id,
 * name or species is unusable. Optional texts are trimmed on the way, and blank ones become none.
 * The cache-wide function applies this to the merged list and keeps its order, leaving out dropped
 * entries without reporting them.
 */
#include "pet_library/library_items.hpp"

#include <glib.h>

#include "core/utf8.hpp"
#include "media/clip_keys.hpp"
#include "pet_library/library_state.hpp"

namespace tovalin {

namespace {

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    auto t = trim_unicode_whitespace(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Full Unicode upper-casing of the first character (one character may become several).
std::string capitalise_first(std::string_view piece) {
    const char* begin = piece.data();
    const char* next = g_utf8_find_next_char(begin, begin + piece.size());
    // GLib returns null when the next character would start at the end, so a piece of one
    // character counts as a whole. Stepping by character, not by byte, keeps a multi-byte letter
    // intact.
    std::size_t first_len = next ? static_cast<std::size_t>(next - begin) : piece.size();
    gchar* upper = g_utf8_strup(begin, static_cast<gssize>(first_len));
    std::string out = upper ? upper : std::string(piece.substr(0, first_len));
    // g_utf8_strup allocates its result, which has been copied into out by now. g_free accepts
    // null.
    g_free(upper);
    out.append(piece.substr(first_len));
    return out;
}

}  // namespace

std::string list_entry_display_name(const PetListEntry& entry) {
    auto name = trim_unicode_whitespace(entry.display_name);
    // A private pet gets no fallback name. If its display name is blank the result is empty, and
    // desktop_pet_list_item_from_entry then drops the entry.
    if (entry.is_private || !name.empty()) return std::string(name);
    if (auto breed = trimmed_or_none(entry.breed)) {
        std::string out;
        std::string_view rest = *breed;
        while (!rest.empty()) {
            auto dash = rest.find('-');
            auto piece = rest.substr(0, dash);
            rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
            // Skipping empty pieces avoids double spaces from leading, trailing or repeated
            // dashes: "-shih--tzu" yields the pieces "", "shih", "", "tzu" and ends as "Shih Tzu".
            if (piece.empty()) continue;
            if (!out.empty()) out.push_back(' ');
            out += capitalise_first(piece);
        }
        return out;
    }
    if (entry.species == "cat") return "Cat";
    if (entry.species == "dog") return "Dog";
    return entry.species;
}

std::optional<PetLibraryItem> desktop_pet_list_item_from_entry(const PetListEntry& entry) {
    auto id = trim_unicode_whitespace(entry.id);
    if (id.empty()) return std::nullopt;
    auto name = list_entry_display_name(entry);
    if (name.empty()) return std::nullopt;
    // The match is exact and the species is not trimmed, so "Cat" or "cat " drops the entry even
    // though a name was found for it.
    if (entry.species != "cat" && entry.species != "dog") return std::nullopt;
    PetLibraryItem item;
    item.id = std::string(id);
    item.name = std::move(name);
    item.species = entry.species;
    item.breed = trimmed_or_none(entry.breed);
    item.sex = trimmed_or_none(entry.sex);
    item.is_private = entry.is_private;
    item.avatar_url = trimmed_or_none(entry.avatar_url);
    item.created_at_ms = entry.created_at_ms;
    bool sits = false;
    for (const auto& a : entry.actions) {
        // Tested before the clip key filter, so playability follows from the keys as listed and
        // not from what the filter keeps.
        sits = sits || a.action_key == "sit" || a.action_key == "sit_idle";
        if (!is_valid_clip_key(a.action_key)) continue;
        // Both vectors grow together, so action_ids[i] is the key of actions[i].
        item.actions.push_back(a);
        item.action_ids.push_back(a.action_key);
    }
    // Private pets count as playable whatever actions they list; a public pet needs "sit" or
    // "sit_idle".
    item.playable = entry.is_private || sits;
    item.poses = entry.poses;
    item.source = entry.source;
    item.public_pack = entry.public_pack;
    return item;
}

std::vector<PetLibraryItem> desktop_pet_list_from_cache(App& app) {
    std::vector<PetLibraryItem> items;
    for (const auto& entry : merged_pet_list(app))
        if (auto item = desktop_pet_list_item_from_entry(entry)) items.push_back(std::move(*item));
    return items;
}

// The key set is the same for each item: optional values go through opt_json, and empty lists are
// written as empty arrays, so the page need not test for missing members.
Json pet_library_item_json(const PetLibraryItem& item) {
    Json j = Json::object();
    j["id"] = item.id;
    j["name"] = item.name;
    j["species"] = item.species;
    j["breed"] = opt_json(item.breed);
    j["sex"] = opt_json(item.sex);
    j["isPrivate"] = item.is_private;
    j["playable"] = item.playable;
    j["avatarUrl"] = opt_json(item.avatar_url);
    j["createdAtMs"] = item.created_at_ms;
    j["actions"] = Json::array();
    for (const auto& a : item.actions) j["actions"].push_back(pet_list_action_json(a));
    j["actionIds"] = item.action_ids;
    j["poses"] = Json::array();
    for (const auto& p : item.poses) j["poses"].push_back(pet_list_pose_json(p));
    j["source"] = opt_json(item.source);
    j["publicPack"] = opt_json(item.public_pack);
    return j;
}

Json pet_library_items_json(const std::vector<PetLibraryItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(pet_library_item_json(item));
    return out;
}

}  // namespace tovalin
