#pragma once
// Semantic versions (2.0.0): parsing with a description of the fault, the precedence order
// (build metadata as the last tie-break, a version without it ranking below one with it), and
// the minimum-version test of the update feed.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tovalin {

struct Semver {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;
};

// The whole text must be a version; no white space is trimmed.
Result<Semver> parse_semver(std::string_view text);
std::strong_ordering compare_semver(const Semver& a, const Semver& b);

// True when `current` ranks strictly below `minimum`; both are trimmed first.
// "Invalid semver '{}': {}" names the untrimmed text that failed.
Result<bool> is_version_below_minimum(std::string_view current, std::string_view minimum);

}  // namespace tovalin
