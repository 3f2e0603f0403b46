/*
 * Sweeps the directories under pets/ and deletes their ".webp-" entries; listing trouble is passed
 * over, but the first entry that cannot be deleted ends the sweep with an error.
 */
#include "local_clips/leftovers.hpp"

namespace tovalin {

Status remove_unfinished_frame_dirs(const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator pets(data_dir / "pets", ec);
    if (ec) return {};
    for (; pets != fs::directory_iterator(); pets.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!pets->is_directory(type_ec) || type_ec) continue;
        std::error_code list_ec;
        fs::directory_iterator entries(pets->path(), list_ec);
        if (list_ec) continue;
        for (; entries != fs::directory_iterator(); entries.increment(list_ec)) {
            if (list_ec) break;
            if (!entries->path().filename().string().starts_with(".webp-")) continue;
            // Kept apart from list_ec, so a failed removal is reported while a failed listing only
            // moves on to the next pet.
            std::error_code remove_ec;
            fs::remove_all(entries->path(), remove_ec);
            if (remove_ec) return fail("{}: {}", entries->path().string(), remove_ec.message());
        }
    }
    return {};
}

}  // namespace tovalin
