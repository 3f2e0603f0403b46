#pragma once
// The pet list records (free pack, premium pack, the account's private pets) as they are served
// and cached: strict reading, the tags that tell the lists apart, the compact disk cache form,
// the by-id index, and the error of a list sync.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"

namespace tovalin {

struct DesktopPetListAction {
    std::string action_key;
    std::string raw_video_url;
    std::optional<std::string> playable_zip_url;
    bool operator==(const DesktopPetListAction&) const = default;
};

struct DesktopPetListPose {
    std::string pose_key;
    std::string raw_image_url;
    std::optional<std::string> transparent_url;
    bool operator==(const DesktopPetListPose&) const = default;
};

struct PetListEntry {
    std::string id;
    std::string display_name;
    std::string species;
    std::optional<std::string> breed;
    std::optional<std::string> sex;
    std::optional<std::string> avatar_url;
    std::int64_t created_at_ms = 0;
    std::string screen_color = "green";
    std::vector<DesktopPetListAction> actions;
    std::vector<DesktopPetListPose> poses;
    bool is_private = false;
    std::optional<std::string> source;
    std::optional<std::string> public_pack;
    bool operator==(const PetListEntry&) const = default;
};

enum class PublicPetPack { free, premium };

std::string_view pack_word(PublicPetPack pack);       // "free" / "premium" (also the publicPack tag)
std::string_view pack_log_label(PublicPetPack pack);  // "free-pack" / "premium-pack"
std::string_view pack_cache_file_name(PublicPetPack pack);

// Reads a whole list text (`{"pets": [...]}`): one JSON value, no duplicate keys, unknown keys
// skipped, defaults for the optional fields; one bad item rejects the whole text.
JsonResult<std::vector<PetListEntry>> read_pet_list_text(std::string_view text);
// The same for a reply body given up to the reader: the text is freed once parsed, before the
// entries are built, so a large list is never held as text, parsed value and entries at once.
JsonResult<std::vector<PetListEntry>> read_pet_list_text(std::string&& text);
JsonResult<DesktopPetListPose> read_pet_list_pose(const Json& value);

Json pet_list_action_json(const DesktopPetListAction& action);
Json pet_list_pose_json(const DesktopPetListPose& pose);
// The disk cache form: compact, fixed key order, every key written, no "publicPack".
std::string pet_list_cache_text(const std::vector<PetListEntry>& entries);

void tag_public_pet_list_entries(std::vector<PetListEntry>& entries, PublicPetPack pack);
void tag_private_pet_list_entries(std::vector<PetListEntry>& entries);

struct PetListIndex {
    std::vector<std::string> ids;                           // list order, untrimmed, repeats kept
    std::unordered_map<std::string, PetListEntry> entries;  // the later of equal ids stays
    // The list back: ids in order, each with its entry; ids without one are skipped.
    std::vector<PetListEntry> to_list() const;
    bool has_entries() const { return !entries.empty(); }
};

PetListIndex index_pet_list_by_id(std::vector<PetListEntry> entries);
// Trims the id (Unicode white space) and compares it byte for byte with the stored ids.
const PetListEntry* find_pet_list_entry(const PetListIndex& index, std::string_view id);

// The error of a list sync and the failure reply of the library refresh.
struct PetListSyncError {
    enum class Kind { account_changed, network, http, invalid_response };
    Kind kind = Kind::network;
    std::uint16_t status = 0;  // http only

    static PetListSyncError account_changed() { return {Kind::account_changed}; }
    static PetListSyncError network() { return {Kind::network}; }
    static PetListSyncError http(std::uint16_t status) { return {Kind::http, status}; }
    static PetListSyncError invalid_response() { return {Kind::invalid_response}; }

    // "account changed", "network error", "HTTP {}", "invalid response"
    std::string text() const;
    // {"kind":"accountChanged"} … {"kind":"http","status":503}
    Json wire() const;
    bool operator==(const PetListSyncError&) const = default;
};

}  // namespace tovalin
