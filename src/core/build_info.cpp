// Compiled once per build-info target with that build's values (see CMakeLists.txt).
#include "core/build_info.hpp"

namespace tovalin {

const BuildInfo& build_info() {
    static constexpr BuildInfo info{TOVALIN_BUILD_VERSION, TOVALIN_BUILD_UPDATE_FEED, TOVALIN_BUILD_UPDATE_PUBKEY,
                                    TOVALIN_BUILD_OVERRIDES != 0};
    return info;
}

}  // namespace tovalin
