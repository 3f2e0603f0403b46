#pragma once
// The pet library module of the stand-in: the two public pack lists and the media they name on
// the content network server, and the account's private pet list on the web API server (for one
// bearer token it knows; any other gets 401). "{cdn}" in a list text is replaced by the content
// network's origin when it is served.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "standin/standin.hpp"

namespace tovalin::standin {

inline constexpr const char* kFreePackPath = "/assets/pet-packs/free-2.1.18.json";
inline constexpr const char* kPremiumPackPath = "/assets/pet-packs/premium-2.1.18.json";
inline constexpr const char* kPrivatePetsPath = "/api/desktop/private-pets";

struct LibraryContent {
    std::string free_pack = R"({"pets":[]})";
    std::string premium_pack = R"({"pets":[]})";
    std::string private_pets = R"({"pets":[]})";
    std::string bearer_token;
    // Served under "/media/<name>".
    std::map<std::string, std::string> media;
};

// Adds the routes; `api` may be the same server as `cdn`.
void serve_library(StandIn& cdn, StandIn& api, LibraryContent content);

// Reads the generated sample library: free.json, premium.json, private.json and media/*.
Result<LibraryContent> load_sample_library(const std::filesystem::path& dir, std::string bearer_token);

}  // namespace tovalin::standin
