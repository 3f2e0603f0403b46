#pragma once
// What the tray asks of the pet on the desktop: to store and apply its visibility, and to
// re-reveal a visible pet.
#include "core/result.hpp"

namespace tovalin {

class PetVisibility {
public:
    virtual ~PetVisibility() = default;
    virtual Status store_and_apply(bool visible) = 0;
    virtual Status request_reveal() = 0;
};

}  // namespace tovalin
