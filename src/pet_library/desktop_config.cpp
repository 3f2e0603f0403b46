#include "pet_library/desktop_config.hpp"

#include "core/json_read.hpp"

namespace tovalin {

namespace {

JsonResult<std::optional<std::string>> read_opt_text(const Json& desktop, std::string_view key) {
    auto it = desktop.find(std::string(key));
    if (it == desktop.end() || it->is_null()) return std::optional<std::string>{};
    auto text = json_read_string(*it);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

JsonResult<DesktopPetListPose> read_pose(const Json& value) {
    auto rec = JsonRecord::open(value, "DesktopPetListPose", {"poseKey", "rawImageUrl", "transparentUrl"});
    if (!rec) return std::unexpected(rec.error());
    DesktopPetListPose pose;
    auto key = rec->required("poseKey", json_read_string);
    if (!key) return std::unexpected(key.error());
    auto raw = rec->required("rawImageUrl", json_read_string);
    if (!raw) return std::unexpected(raw.error());
    auto transparent = rec->optional("transparentUrl", json_read_string);
    if (!transparent) return std::unexpected(transparent.error());
    return DesktopPetListPose{std::move(*key), std::move(*raw), std::move(*transparent)};
}

JsonResult<PetDesktopConfig> read_desktop_member(const Json& desktop) {
    if (!desktop.is_object()) return json_fail("desktop config must be object");
    PetDesktopConfig config;
    if (auto it = desktop.find("poses"); it != desktop.end()) {
        if (!it->is_array()) return std::unexpected(json_invalid_type(*it, "a sequence"));
        for (const auto& item : *it) {
            auto pose = read_pose(item);
            if (!pose) return std::unexpected(pose.error());
            config.poses.push_back(std::move(*pose));
        }
    }
    std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"source", &config.source},
        {"packageVersion", &config.package_version},
        {"manifestPath", &config.manifest_path},
        {"avatarPath", &config.avatar_path},
        {"installError", &config.install_error},
    };
    for (auto& [key, field] : texts) {
        auto text = read_opt_text(desktop, key);
        if (!text) return std::unexpected(text.error());
        *field = std::move(*text);
    }
    return config;
}

Json opt_text_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json desktop_config_json(const PetDesktopConfig& config) {
    Json poses = Json::array();
    for (const auto& pose : config.poses) poses.push_back(desktop_pose_json(pose));
    Json j = Json::object();
    j["poses"] = std::move(poses);
    j["source"] = opt_text_json(config.source);
    j["packageVersion"] = opt_text_json(config.package_version);
    j["manifestPath"] = opt_text_json(config.manifest_path);
    j["avatarPath"] = opt_text_json(config.avatar_path);
    j["installError"] = opt_text_json(config.install_error);
    return j;
}

}  // namespace

Json desktop_pose_json(const DesktopPetListPose& pose) {
    Json j = Json::object();
    j["poseKey"] = pose.pose_key;
    j["rawImageUrl"] = pose.raw_image_url;
    j["transparentUrl"] = opt_text_json(pose.transparent_url);
    return j;
}

PetDesktopConfig read_pet_desktop_config(const std::optional<std::string>& pet_config) {
    if (!pet_config || pet_config->empty()) return {};
    auto document = parse_json_strict(*pet_config, {.reject_duplicate_keys = false});
    if (!document || !document->is_object()) return {};
    auto it = document->find("desktop");
    if (it == document->end()) return {};
    auto config = read_desktop_member(*it);
    return config ? std::move(*config) : PetDesktopConfig{};
}

Result<std::string> merge_pet_desktop_config(const std::optional<std::string>& pet_config,
                                             const PetDesktopConfig& config) {
    Json document = Json::object();
    if (pet_config && !pet_config->empty()) {
        auto parsed = parse_json_strict(*pet_config, {.reject_duplicate_keys = false});
        if (!parsed) return fail(json_error_text(parsed.error()));
        if (!parsed->is_object()) return fail("pet_config must be object");
        document = std::move(*parsed);
    }
    if (!document.contains("desktop")) document["desktop"] = Json::object();
    Json& desktop = document["desktop"];
    if (!desktop.is_object()) return fail("desktop config must be object");
    Json members = desktop_config_json(config);
    for (auto& [key, value] : members.items()) desktop[key] = value;
    return json_sorted_compact(document);
}

}  // namespace tovalin
