/*
 * Reads and writes the "desktop" object inside a pet's stored config text, and computes the
 * fingerprint kept as its package version. Reading is lenient and falls back to an empty config,
 * while merging is strict and refuses text it cannot carry over. Both parse with the same options,
 * so they agree on which texts are well formed. The fingerprint depends on the listed actions
 * alone and touches no stored text.
 */
#include "pet_library/desktop_config.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "core/json_read.hpp"
#include "media/clip_keys.hpp"

namespace tovalin {

namespace {

// The keys that a merge overwrites. config_json has to produce each of them: looking up a missing
// key there would insert null, and that null would be stored.
constexpr std::string_view kDesktopKeys[] = {"avatarPath",     "installError", "manifestPath",
                                             "packageVersion", "poses",        "source"};

// Decoding is all or nothing: one member of the wrong type discards the whole config, so callers
// do not see a half-read one. Unknown members are ignored.
std::optional<PetDesktopConfig> decode_desktop(const Json& desktop) {
    if (!desktop.is_object()) return std::nullopt;
    PetDesktopConfig config;
    std::pair<std::string_view, std::optional<std::string>*> texts[] = {{"source", &config.source},
                                                                        {"packageVersion", &config.package_version},
                                                                        {"manifestPath", &config.manifest_path},
                                                                        {"avatarPath", &config.avatar_path},
                                                                        {"installError", &config.install_error}};
    for (auto& [key, slot] : texts) {
        auto it = desktop.find(std::string(key));
        // For the text members null means the same as absent. "poses" is stricter: it may be
        // missing, but null is not an array and rejects the config.
        if (it == desktop.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *slot = it->get<std::string>();
    }
    if (auto poses = desktop.find("poses"); poses != desktop.end()) {
        if (!poses->is_array()) return std::nullopt;
        for (const auto& p : *poses) {
            auto pose = read_pet_list_pose(p);
            if (!pose) return std::nullopt;
            config.poses.push_back(std::move(*pose));
        }
    }
    return config;
}

Json config_json(const PetDesktopConfig& config) {
    Json j = Json::object();
    j["poses"] = Json::array();
    for (const auto& p : config.poses) j["poses"].push_back(pet_list_pose_json(p));
    j["source"] = opt_json(config.source);
    j["packageVersion"] = opt_json(config.package_version);
    j["manifestPath"] = opt_json(config.manifest_path);
    j["avatarPath"] = opt_json(config.avatar_path);
    j["installError"] = opt_json(config.install_error);
    return j;
}

// Repeated keys are tolerated, so a stored column that contains some can still be read and merged.
JsonParseOptions column_parse_options() {
    JsonParseOptions options;
    options.reject_duplicate_keys = false;
    return options;
}

}  // namespace

PetDesktopConfig read_pet_desktop_config(const std::optional<std::string>& column) {
    if (!column || column->empty()) return {};
    auto doc = parse_json_strict(*column, column_parse_options());
    if (!doc || !doc->is_object()) return {};
    auto desktop = doc->find("desktop");
    if (desktop == doc->end()) return {};
    return decode_desktop(*desktop).value_or(PetDesktopConfig{});
}

Result<std::string> merge_pet_desktop_config(const std::optional<std::string>& column, const PetDesktopConfig& config) {
    Json doc = Json::object();
    if (column && !column->empty()) {
        auto parsed = parse_json_strict(*column, column_parse_options());
        // Unlike the reader, the merge stops on bad text. Starting again from an empty object
        // would wipe the other members of the column.
        if (!parsed) return fail(json_error_text(parsed.error()));
        if (!parsed->is_object()) return fail("pet_config must be object");
        doc = std::move(*parsed);
    }
    // Only a missing "desktop" is created. One that is present but null or of another type fails
    // the check below and is not replaced.
    if (doc.find("desktop") == doc.end()) doc["desktop"] = Json::object();
    Json& desktop = doc["desktop"];
    if (!desktop.is_object()) return fail("desktop config must be object");
    Json values = config_json(config);
    // Copying key by key, not assigning the whole object, keeps members of "desktop" that this
    // code does not know. Unset fields are written too, so old values do not linger.
    for (auto key : kDesktopKeys) desktop[std::string(key)] = values[std::string(key)];
    return json_sorted_compact(doc);
}

std::string list_actions_package_version(const std::vector<DesktopPetListAction>& actions) {
    std::vector<const DesktopPetListAction*> kept;
    for (const auto& a : actions)
        if (is_pet_list_action_key(a.action_key)) kept.push_back(&a);
    // Sorting makes the fingerprint independent of the order in which different keys are listed.
    // The sort is stable, so actions sharing a key keep their listed order, and swapping two such
    // actions with different URLs changes the result.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto* a, const auto* b) { return a->action_key < b->action_key; });
    Json triples = Json::array();
    for (const auto* a : kept) {
        triples.push_back(Json::array({a->action_key, a->raw_video_url, opt_json(a->playable_zip_url)}));
    }
    // Invalid UTF-8 is replaced in the dump; the default handler would throw. With no kept actions
    // the text is "[]", so an empty list still has a fixed fingerprint.
    std::string text = triples.dump(-1, ' ', false, Json::error_handler_t::replace);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char b : digest) {
        // High half first: byte 0xa7 gives index 10, 'a', then index 7, '7'.
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

}  // namespace tovalin
