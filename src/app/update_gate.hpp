#pragma once
// The update gate: whether a required update closes the features that need a current version,
// and the refusal they answer with while it does. The updater provides the port.
#include <string_view>

#include "app/app.hpp"
#include "core/result.hpp"

namespace tovalin {

class UpdateGate {
public:
    virtual ~UpdateGate() = default;
    virtual bool update_required() const = 0;
};

inline constexpr std::string_view kUpdateRequiredText = "Tovalin must be updated before you can use this feature.";

inline bool update_required(const App& app) {
    return app.port<UpdateGate>().update_required();
}

// Fails with kUpdateRequiredText while a required update closes the gate.
inline Status require_current_version(const App& app) {
    if (update_required(app)) return fail(std::string(kUpdateRequiredText));
    return {};
}

}  // namespace tovalin
