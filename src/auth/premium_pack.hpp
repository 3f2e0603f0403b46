#pragma once
// The premium pet pack: its plan (price label and whether it can be bought; asked without any
// sign-in) and the checkout page address created for the signed-in account. The plan carries
// its failure as a "premium_plan:" code inside its reply; the checkout fails with a
// "premium_checkout:" code or a text of the service.
//
// A checkout address reaches the pages only when it is an absolute https URL on the web API
// origin or on one of the compiled-in checkout origins (http only while the web API itself is
// on a loopback host, as in tests and development): the pages open it in the browser.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tovalin {

class App;

struct PremiumPackPlan {
    std::string price_label;
    bool available = false;
    std::optional<std::string> error;
};
// {"priceLabel","available","error"?}
Json premium_pack_plan_json(const PremiumPackPlan& plan);

struct PremiumCheckoutRequest {
    std::optional<std::string> pet_id;
    std::optional<std::string> pet_name;
    std::optional<std::uint32_t> premium_pet_count;
};
// {"petId"?, "petName"?, "premiumPetCount"?}; blank texts are left out.
Json premium_checkout_body(const PremiumCheckoutRequest& request);

// The compiled-in checkout origins besides the web API origin (TOVALIN_CHECKOUT_ORIGINS).
std::vector<std::string> compiled_checkout_origins();
// The trimmed address when it may be handed to the pages, else none.
std::optional<std::string> accepted_checkout_url(std::string_view url, std::string_view web_api_origin,
                                                 const std::vector<std::string>& checkout_origins);

// Fails only while an update is required.
asio::awaitable<Result<PremiumPackPlan>> get_premium_pack_plan(App& app);
// The checkout page address.
asio::awaitable<Result<std::string>> create_premium_pack_checkout(App& app, PremiumCheckoutRequest request);

}  // namespace tovalin
