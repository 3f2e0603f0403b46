#pragma once
// Installing a pet of the account on this computer: a pet that already has a local row gets
// its name, species and, when the page sends one inline, its avatar picture, and is marked as
// the account's own ("installed"). No sign-in and no network.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pet_library/runtime_config.hpp"

namespace tovalin {

class App;

// Largest decoded avatar accepted from a data URL (5 MiB).
inline constexpr std::size_t kMaxAvatarDataBytes = 5 * 1024 * 1024;

struct DecodedAvatar {
    std::string extension;  // "png", "jpg" or "webp"
    std::string bytes;
};
// "data:image/png|image/jpeg|image/webp;base64,<strict standard Base64>" of 1 to 5 MiB; none
// for anything else (the reason is never reported).
std::optional<DecodedAvatar> decode_avatar_data_url(std::string_view text);

// Canonical id, an existing row, the avatar written atomically, then the row in one
// transaction; replies the pet's summary. A pet installed from elsewhere is left as it is.
Result<InstalledPetSummary> install_account_pet_row(App& app, std::string_view pet_id, std::string_view name,
                                                    const std::optional<std::string>& species,
                                                    const std::optional<std::string>& avatar_data_url);

}  // namespace tovalin
