#include "auth/account_data.hpp"

namespace tovalin {

Json account_credits_json(const AccountCredits& credits) {
    Json out = Json::object();
    out["uiVisible"] = credits.ui_visible;
    if (credits.balance) out["balance"] = *credits.balance;
    if (credits.error) out["error"] = *credits.error;
    return out;
}

Json account_entitlements_json(const AccountEntitlements& entitlements) {
    Json out = Json::object();
    out["premium"] = entitlements.premium;
    if (entitlements.error) out["error"] = *entitlements.error;
    return out;
}

}  // namespace tovalin
