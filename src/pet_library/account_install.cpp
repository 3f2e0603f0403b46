/*
 * Writes a pet of the account into local storage, the avatar file first and its database row
 * second. install_account_pet_row validates the id and the pet's adoption, leaves pets with
 * another source untouched, and only then looks at the name and avatar. The picture comes inline
 * as a data URL, which decode_avatar_data_url turns into bytes and a file extension. Whichever way
 * it ends in success, the caller gets a summary loaded afresh from storage.
 */
#include "pet_library/account_install.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "app/app.hpp"
#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "database/database.hpp"
#include "pet_library/desktop_config.hpp"
#include "pet_library/pet_storage.hpp"

namespace tovalin {

namespace {

struct AvatarType {
    std::string_view media_type;
    std::string_view extension;
};
// Hidden, and never taken for an avatar by the thumbnail's "avatar.*" fallback.
constexpr std::string_view kAvatarTempPrefix = ".avatar-install-";

// The media type must match one of these exactly, and the extension beside it names the file
// "avatar.<extension>".
constexpr std::array<AvatarType, 3> kAvatarTypes{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/webp", "webp"},
}};

// The stored desktop config of an installed (or installing) pet; none without a row.
Result<std::optional<std::string>> installed_pet_config(App& app, std::string_view pet_id) {
    return database_state(app).with_connection([&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
        auto q = TRY(conn.prepare("SELECT pet_config FROM pet WHERE id = ?1 AND status IN (?2, ?3)"));
        q.bind(1, pet_id).bind(2, "installed").bind(3, "installing");
        auto row = TRY(q.step());
        // A missing row and a NULL column both come back as none; only a database failure is an
        // error.
        if (!row) return std::optional<std::string>();
        return q.opt_text(0);
    });
}

}  // namespace

std::optional<DecodedAvatar> decode_avatar_data_url(std::string_view text) {
    auto url = decode_base64_data_url(text);
    // The limit applies to the decoded bytes, not to the longer Base64 text. Exactly
    // kMaxAvatarDataBytes is still accepted.
    if (!url || url->bytes.empty() || url->bytes.size() > kMaxAvatarDataBytes) return std::nullopt;
    for (const auto& candidate : kAvatarTypes)
        if (candidate.media_type == url->media_type)
            return DecodedAvatar{std::string(candidate.extension), std::move(url->bytes)};
    return std::nullopt;
}

Result<InstalledPetSummary> install_account_pet_row(App& app, std::string_view pet_id_arg, std::string_view name_arg,
                                                    const std::optional<std::string>& species,
                                                    const std::optional<std::string>& avatar_data_url) {
    auto pet_id = TRY(canonical_pet_id(pet_id_arg));
    TRY(require_adopted_pet(app, pet_id));

    if (pet_is_installed(app, pet_id)) {
        // A config that names no source also differs from "account", so such a pet is left alone
        // too. This return comes before the name check, so an empty name does not matter here.
        auto stored = TRY(installed_pet_config(app, pet_id));
        // A pet installed from elsewhere keeps what it has.
        if (read_pet_desktop_config(stored).source != std::optional<std::string>("account"))
            return load_installed_pet_summary(app, pet_id);
    }

    auto name = trim_unicode_whitespace(name_arg);
    if (name.empty()) return fail("Name cannot be empty");

    auto dir = TRY(pet_dir(app, pet_id));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(ec.message());

    std::optional<std::string> avatar_path;
    if (avatar_data_url) {
        // An avatar that does not decode is skipped without an error: the install goes on and
        // avatar_path stays empty.
        if (auto avatar = decode_avatar_data_url(*avatar_data_url)) {
            auto file = dir / ("avatar." + avatar->extension);
            // Written beside the target and renamed: a failed write leaves the earlier avatar whole.
            TRY(write_file_atomic(file, avatar->bytes, 0644, kAvatarTempPrefix));
            avatar_path = path_text(file);
        }
    }

    // The row is written after the file, so a failed avatar write returns before any row can name
    // a file that is not there.
    AccountPetRow row{pet_id, std::string(name), avatar_path, species};
    TRY(upsert_pet_row(database_state(app), row));
    return load_installed_pet_summary(app, pet_id);
}

}  // namespace tovalin
