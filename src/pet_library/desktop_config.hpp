#pragma once
// The member "desktop" of a pet row's `pet_config` document: what this application records
// about the pet (its poses, where it came from, its local avatar and install paths). Reading
// never fails; merging writes a config into the document and keeps every other member.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

struct DesktopPetListPose {
    std::string pose_key;
    std::string raw_image_url;
    std::optional<std::string> transparent_url;
    bool operator==(const DesktopPetListPose&) const = default;
};

struct PetDesktopConfig {
    std::vector<DesktopPetListPose> poses;
    std::optional<std::string> source;
    std::optional<std::string> package_version;
    std::optional<std::string> manifest_path;
    std::optional<std::string> avatar_path;
    std::optional<std::string> install_error;
    bool operator==(const PetDesktopConfig&) const = default;
};

// {"poseKey","rawImageUrl","transparentUrl"}
Json desktop_pose_json(const DesktopPetListPose& pose);
// The empty config for an absent, blank or unreadable text, or an unreadable "desktop" member.
PetDesktopConfig read_pet_desktop_config(const std::optional<std::string>& pet_config);
// The document with its "desktop" member's six keys replaced, written compactly with the
// members of every object in ascending key order.
Result<std::string> merge_pet_desktop_config(const std::optional<std::string>& pet_config,
                                             const PetDesktopConfig& config);

}  // namespace tovalin
