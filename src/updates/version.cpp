/*
 * Parses semantic versions strictly and puts them in a total order. parse_semver cuts the text
 * into core, pre-release and build parts and hands each to a helper that describes the first fault
 * it finds. compare_semver then walks the parsed fields from major down to build metadata, and
 * is_version_below_minimum joins the two steps. The functions share no state.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <charconv>

#include "core/try.hpp"
#include "core/utf8.hpp"

namespace tovalin {

namespace {

// The empty test matters because all_of is true for an empty range.
bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<unsigned long long> parse_number(std::string_view s, std::string_view what) {
    if (s.empty()) return fail("empty string, expected a {} number", what);
    if (!is_digits(s)) return fail("unexpected character in {} number: '{}'", what, s);
    // "0" is accepted and "01" is not.
    if (s.size() > 1 && s[0] == '0') return fail("invalid leading zero in {} number", what);
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The three core numbers must fit in 64 bits. Numeric identifiers have no such limit, because
    // they stay strings.
    if (ec != std::errc() || ptr != s.data() + s.size()) return fail("value of {} number out of range", what);
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, std::string_view what, bool numeric_rule) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches an empty list as well as a doubled, leading or trailing dot, as in "a..b" or
        // "a.".
        if (id.empty()) return fail("empty identifier segment in {}", what);
        for (char c : id) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return fail("unexpected character in {}: '{}'", what, id);
        }
        // Only pre-release lists are read with numeric_rule: "1.0.0-01" fails, while "1.0.0+01" is
        // valid.
        if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0')
            return fail("invalid leading zero in {} identifier", what);
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Identifier lists ordered as pre-release identifiers are: numeric ones numerically and below
// alphanumeric ones, alphanumeric ones in ASCII order, a shorter list below a longer one that
// it begins.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        bool an = is_digits(a[i]), bn = is_digits(b[i]);
        if (an && bn) {
            // Without leading zeros a longer digit string is the larger number.
            std::string_view x = a[i], y = b[i];
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            // Comparing lengths first puts "9" below "10", which a plain string comparison would
            // not, and it cannot overflow on long numbers. Build identifiers may carry leading
            // zeros, so "01" and "1" come out equal here.
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x.compare(y); c != 0) return c <=> 0;
        } else if (an != bn) {
            return an ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    // The shared identifiers are all equal at this point, so "alpha" ranks below "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

Result<Semver> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    std::string_view rest = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    // The build part is cut off before the search for '-', since it may contain one: "1.0.0+a-b"
    // has no pre-release. The first '-' then ends the core, so "1.0.0-x-y" has the pre-release
    // "x-y".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        // The flag tells "1.0.0-", which must fail on an empty identifier, from "1.0.0", which has
        // no pre-release.
        has_pre = true;
    }
    Semver v;
    std::string_view parts[3];
    std::size_t count = 0, start = 0;
    while (true) {
        auto dot = rest.find('.', start);
        // A fourth part is refused before it could be written past the end of `parts`.
        if (count == 3) return fail("unexpected character '.' after patch version number");
        parts[count++] = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    static constexpr std::string_view kNames[3] = {"major", "minor", "patch"};
    // count is the index of the first absent part: "1.2" leaves it at 2 and the message names
    // "patch".
    if (count < 3) return fail("unexpected end of input while parsing {} version number", kNames[count]);
    unsigned long long* slots[3] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        auto number = TRY(parse_number(parts[i], kNames[i]));
        *slots[i] = number;
    }
    if (has_pre) {
        auto ids = TRY(parse_identifiers(pre_text, "pre-release", true));
        v.pre = std::move(ids);
    }
    if (has_build) {
        auto ids = TRY(parse_identifiers(build_text, "build metadata", false));
        v.build = std::move(ids);
    }
    return v;
}

std::strong_ordering compare_semver(const Semver& a, const Semver& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release comes before its release: 1.0.0-rc.1 ranks below 1.0.0.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // The rule is the reverse of the one for pre-releases: 1.0.0 ranks below 1.0.0+1.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

Result<bool> is_version_below_minimum(std::string_view current, std::string_view minimum) {
    auto cur = parse_semver(trim_unicode_whitespace(current));
    if (!cur) return fail("Invalid semver '{}': {}", current, cur.error());
    auto min = parse_semver(trim_unicode_whitespace(minimum));
    if (!min) return fail("Invalid semver '{}': {}", minimum, min.error());
    // Equal versions give false, so the minimum itself is still supported.
    return compare_semver(*cur, *min) < 0;
}

}  // namespace tovalin
