#pragma once
// What makes one executable of this program: its version, the update feed and the key updates
// must be signed with, and whether it reads the development overrides from the environment
// (the loopback service origins and update feed, the update key, an extra CA bundle).
//
// The library only declares build_info(). The product's values come with the library (the
// tovalin_build_info target); an executable that links its own build-info object, built from
// build_info.cpp with other values, takes their place (the tests' builds at other versions).
#include <string_view>

namespace tovalin {

struct BuildInfo {
    std::string_view version;        // "2.3.5"
    std::string_view update_feed;    // full URL of latest.json
    std::string_view update_pubkey;  // Base64 of the minisign public-key file; empty: none
    bool overrides_allowed = false;  // development and test builds only
};

const BuildInfo& build_info();

}  // namespace tovalin
