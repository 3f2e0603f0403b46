/*
 * Turns pet list JSON into entries and entries back into cache text. A text is parsed into one
 * JSON value, the "pets" member is read item by item, and the first item that fails ends the read
 * with its error. The tag functions overwrite whatever origin the text claimed; since the cache
 * text omits the pack, a list read back from it has no public_pack until it is tagged. Indexing by
 * id comes last, because the index takes the entries over.
 */
#include "pet_library/pet_list.hpp"

#include <fmt/format.h>

#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

// A member that may be missing (then `fallback`) but, when present, must read; null counts as
// present, so a null in a field without "or null" rejects the text.
template <class Reader, class T>
auto member_or(const JsonRecord& record, std::string_view member, Reader read, T fallback)
    -> decltype(read(std::declval<const Json&>())) {
    const Json* value = record.find(member);
    if (!value) return fallback;
    return read(*value);
}

// A missing rawVideoUrl becomes an empty string, while a missing playableZipUrl stays unset, so
// the record can still tell "no zip" from an empty URL.
JsonResult<DesktopPetListAction> read_action(const Json& value) {
    auto rec = TRY(JsonRecord::open(value, "DesktopPetListAction", {"actionKey", "rawVideoUrl", "playableZipUrl"}));
    DesktopPetListAction action;
    auto key = TRY(rec.required("actionKey", json_read_string));
    auto raw = TRY(member_or(rec, "rawVideoUrl", json_read_string, std::string()));
    auto zip = TRY(rec.optional("playableZipUrl", json_read_string));
    action.action_key = std::move(key);
    action.raw_video_url = std::move(raw);
    action.playable_zip_url = std::move(zip);
    return action;
}

// Members are read in a fixed order and the first failure returns, so an item with both a bad
// breed and a bad sex reports the breed. Only id and species must be present.
JsonResult<PetListEntry> read_entry(const Json& value) {
    auto rec = TRY(JsonRecord::open(value, "DesktopPetListItem",
                                    {"id", "displayName", "species", "breed", "sex", "avatarUrl", "createdAtMs",
                                     "screenColor", "actions", "poses", "isPrivate", "source", "publicPack"}));
    PetListEntry e;
    auto id = TRY(rec.required("id", json_read_string));
    auto name = TRY(member_or(rec, "displayName", json_read_string, std::string()));
    auto species = TRY(rec.required("species", json_read_string));
    auto breed = TRY(rec.optional("breed", json_read_string));
    auto sex = TRY(rec.optional("sex", json_read_string));
    auto avatar = TRY(rec.optional("avatarUrl", json_read_string));
    auto created = TRY(member_or(rec, "createdAtMs", json_read_i64, std::int64_t{0}));
    // Same value as the default in PetListEntry; change both together, or a read entry and a
    // default-built one will differ.
    auto color = TRY(member_or(rec, "screenColor", json_read_string, std::string("green")));
    // Reads a list that is present, in spite of its name; the empty vector given to member_or is
    // what stands in for a missing one.
    auto no_actions = [](const Json& v) { return json_read_list<DesktopPetListAction>(v, read_action); };
    auto actions = TRY(member_or(rec, "actions", no_actions, std::vector<DesktopPetListAction>{}));
    auto no_poses = [](const Json& v) { return json_read_list<DesktopPetListPose>(v, read_pet_list_pose); };
    auto poses = TRY(member_or(rec, "poses", no_poses, std::vector<DesktopPetListPose>{}));
    auto is_private = TRY(member_or(rec, "isPrivate", json_read_bool, false));
    auto source = TRY(rec.optional("source", json_read_string));
    auto pack = TRY(rec.optional("publicPack", json_read_string));
    e.id = std::move(id);
    e.display_name = std::move(name);
    e.species = std::move(species);
    e.breed = std::move(breed);
    e.sex = std::move(sex);
    e.avatar_url = std::move(avatar);
    e.created_at_ms = created;
    e.screen_color = std::move(color);
    e.actions = std::move(actions);
    e.poses = std::move(poses);
    e.is_private = is_private;
    e.source = std::move(source);
    e.public_pack = std::move(pack);
    return e;
}

}  // namespace

std::string_view pack_word(PublicPetPack pack) {
    return pack == PublicPetPack::free ? "free" : "premium";
}

std::string_view pack_log_label(PublicPetPack pack) {
    return pack == PublicPetPack::free ? "free-pack" : "premium-pack";
}

// The names must differ per pack, because the cache text itself does not say which pack it holds.
std::string_view pack_cache_file_name(PublicPetPack pack) {
    return pack == PublicPetPack::free ? "public-pets-cache.json" : "public-pets-premium-pack-cache.json";
}

// Used by read_entry for the items of "poses". As with actions, a missing raw URL reads as an
// empty string and a missing transparent URL stays unset.
JsonResult<DesktopPetListPose> read_pet_list_pose(const Json& value) {
    auto rec = TRY(JsonRecord::open(value, "DesktopPetListPose", {"poseKey", "rawImageUrl", "transparentUrl"}));
    DesktopPetListPose pose;
    auto key = TRY(rec.required("poseKey", json_read_string));
    auto raw = TRY(member_or(rec, "rawImageUrl", json_read_string, std::string()));
    auto transparent = TRY(rec.optional("transparentUrl", json_read_string));
    pose.pose_key = std::move(key);
    pose.raw_image_url = std::move(raw);
    pose.transparent_url = std::move(transparent);
    return pose;
}

namespace {

// Both text readers end here, so they accept the same shape: a root without "pets" is an error, an
// empty array is an empty list.
JsonResult<std::vector<PetListEntry>> read_pet_list_value(const Json& root) {
    auto rec = TRY(JsonRecord::open(root, "DesktopPetListApiResponse", {"pets"}));
    return rec.required("pets", [](const Json& v) { return json_read_list<PetListEntry>(v, read_entry); });
}

}  // namespace

JsonResult<std::vector<PetListEntry>> read_pet_list_text(std::string_view text) {
    return read_json_record_text(text, read_pet_list_value);
}

JsonResult<std::vector<PetListEntry>> read_pet_list_text(std::string&& text) {
    auto value = parse_json_strict(text);
    // Swapping with a temporary gives up the buffer at once, which clear() need not do. It has to
    // follow the parse, and it runs before the error check, so the caller's string is left empty
    // on failure too.
    std::string().swap(text);
    if (!value) return std::unexpected(value.error());
    return read_pet_list_value(*value);
}

// The key names must stay those that read_action opens, or cached actions could not be read back.
Json pet_list_action_json(const DesktopPetListAction& action) {
    Json j = Json::object();
    j["actionKey"] = action.action_key;
    j["rawVideoUrl"] = action.raw_video_url;
    j["playableZipUrl"] = opt_json(action.playable_zip_url);
    return j;
}

Json pet_list_pose_json(const DesktopPetListPose& pose) {
    Json j = Json::object();
    j["poseKey"] = pose.pose_key;
    j["rawImageUrl"] = pose.raw_image_url;
    j["transparentUrl"] = opt_json(pose.transparent_url);
    return j;
}

// Written one entry at a time (the same compact text as one dump of the whole list), so a long
// list is never held as a second parsed value beside its entries.
std::string pet_list_cache_text(const std::vector<PetListEntry>& entries) {
    std::string out = R"({"pets":[)";
    for (const auto& e : entries) {
        Json j = Json::object();
        j["id"] = e.id;
        j["displayName"] = e.display_name;
        j["species"] = e.species;
        j["breed"] = opt_json(e.breed);
        j["sex"] = opt_json(e.sex);
        j["avatarUrl"] = opt_json(e.avatar_url);
        j["createdAtMs"] = e.created_at_ms;
        j["screenColor"] = e.screen_color;
        j["actions"] = Json::array();
        for (const auto& a : e.actions) j["actions"].push_back(pet_list_action_json(a));
        j["poses"] = Json::array();
        for (const auto& p : e.poses) j["poses"].push_back(pet_list_pose_json(p));
        j["isPrivate"] = e.is_private;
        j["source"] = opt_json(e.source);
        // Comparing addresses singles out the first entry, so two entries are joined by one comma.
        // front() is reached only inside the loop, where the list is not empty; an empty list
        // yields {"pets":[]}.
        if (&e != &entries.front()) out += ',';
        // Indent -1 keeps the entry on one line. The replace handler writes U+FFFD for invalid
        // UTF-8, where the default handler would throw.
        out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return out + "]}";
}

void tag_public_pet_list_entries(std::vector<PetListEntry>& entries, PublicPetPack pack) {
    for (auto& e : entries) {
        e.source = "public";
        e.is_private = false;
        e.public_pack = std::string(pack_word(pack));
    }
}

// Clears the pack as well, since the text that was read may have carried one.
void tag_private_pet_list_entries(std::vector<PetListEntry>& entries) {
    for (auto& e : entries) {
        e.source = "private";
        e.is_private = true;
        e.public_pack.reset();
    }
}

// A repeated id yields its surviving entry once per occurrence: ids a, b, a give the later a, then
// b, then the later a again.
std::vector<PetListEntry> PetListIndex::to_list() const {
    std::vector<PetListEntry> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        auto it = entries.find(id);
        if (it != entries.end()) out.push_back(it->second);
    }
    return out;
}

PetListIndex index_pet_list_by_id(std::vector<PetListEntry> entries) {
    PetListIndex index;
    index.ids.reserve(entries.size());
    for (auto& e : entries) {
        index.ids.push_back(e.id);
        // The key needs its own copy, because the entry that holds the id is moved into the map in
        // the same call.
        std::string id = e.id;
        index.entries.insert_or_assign(std::move(id), std::move(e));
    }
    return index;
}

// Only the argument is trimmed, so an id stored with surrounding white space is not found. The
// pointer refers into the index and must not outlive it or that entry.
const PetListEntry* find_pet_list_entry(const PetListIndex& index, std::string_view id) {
    auto it = index.entries.find(std::string(trim_unicode_whitespace(id)));
    return it == index.entries.end() ? nullptr : &it->second;
}

std::string PetListSyncError::text() const {
    switch (kind) {
        case Kind::account_changed:
            return "account changed";
        case Kind::network:
            return "network error";
        case Kind::http:
            return fmt::format("HTTP {}", status);
        // Leaves the switch for the shared return below, which also gives the function a result on
        // every path.
        case Kind::invalid_response:
            break;
    }
    return "invalid response";
}

// The status is written for http alone; for the other kinds the field holds no meaningful number.
Json PetListSyncError::wire() const {
    Json j = Json::object();
    switch (kind) {
        case Kind::account_changed:
            j["kind"] = "accountChanged";
            break;
        case Kind::network:
            j["kind"] = "network";
            break;
        case Kind::http:
            j["kind"] = "http";
            j["status"] = status;
            break;
        case Kind::invalid_response:
            j["kind"] = "invalidResponse";
            break;
    }
    return j;
}

}  // namespace tovalin
