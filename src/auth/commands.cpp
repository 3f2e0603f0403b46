#include "auth/commands.hpp"

namespace tovalin {

void declare_auth_commands(CommandSet& set) {
    // Declared without bodies: answered like unknown names until the feature gives each one.
    set.main("get_account_state", {});
    set.task("start_account_login", {});
    set.main("cancel_account_login", {});
    set.task("sign_out_account", {});
    set.task("get_account_credits", {{"forceRefresh", ArgKind::OptBool}});
    set.task("get_account_entitlements", {{"forceRefresh", ArgKind::OptBool}});
    set.task("get_premium_pack_plan", {});
    set.task("create_premium_pack_checkout",
             {{"petId", ArgKind::OptText}, {"petName", ArgKind::OptText}, {"premiumPetCount", ArgKind::OptCount}});
}

}  // namespace tovalin
