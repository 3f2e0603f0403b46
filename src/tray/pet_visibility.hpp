#pragma once
// What the tray asks of the pet on the desktop: to store and apply its visibility, and to
// re-reveal a visible pet.
#include <string_view>

#include "core/result.hpp"

namespace tovalin {

// The failure while nothing provides the pet's visibility.
inline constexpr std::string_view kPetVisibilityUnavailableText = "pet visibility is not available";

class PetVisibility {
public:
    virtual ~PetVisibility() = default;
    virtual Status store_and_apply(bool visible) = 0;
    virtual Status request_reveal() = 0;
};

}  // namespace tovalin
