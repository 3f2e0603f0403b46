#pragma once
// The "desktop" member of a pet row's `pet_config` document: what this application records about
// the pet (where it came from, the list poses, a fingerprint of the listed action media, the
// local install paths and error). Other members are carried along unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "pet_library/pet_list.hpp"

namespace tovalin {

struct PetDesktopConfig {
    std::vector<DesktopPetListPose> poses;
    std::optional<std::string> source;
    std::optional<std::string> package_version;
    std::optional<std::string> manifest_path;
    std::optional<std::string> avatar_path;
    std::optional<std::string> install_error;
    bool operator==(const PetDesktopConfig&) const = default;
};

// Never fails: any defect of the stored text gives the empty config.
PetDesktopConfig read_pet_desktop_config(const std::optional<std::string>& column);

// The new column text with `config` written into "desktop" (compact, keys in ascending order).
// Fails with "pet_config must be object", "desktop config must be object" or the JSON reader's text.
Result<std::string> merge_pet_desktop_config(const std::optional<std::string>& column, const PetDesktopConfig& config);

// SHA-256 (lower-case hex) of the sorted (key, raw URL, ZIP URL) triples of the actions whose key
// is a pet list action key.
std::string list_actions_package_version(const std::vector<DesktopPetListAction>& actions);

}  // namespace tovalin
