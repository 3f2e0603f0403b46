/*
 * Converts shortcut text to a modifier mask with one canonical key name, and back.
 * `parse_accelerator` splits at "+", trims each part and tries it first as a modifier, then as a
 * key; the first part that is neither ends the parse with an error. Spelling variants collapse on
 * the way in, so two texts for the same combination give equal `Accelerator` values and the same
 * `accelerator_text`.
 */
#include "platform/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "core/utf8.hpp"

namespace tovalin::platform {

namespace {

std::string trim(std::string_view s) {
    auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    auto end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

// Expects a word already in lower case; the caller lowers it. "cmdorctrl" gives Control although
// "cmd" alone gives Super.
std::optional<std::uint8_t> modifier_of(const std::string& word) {
    static const std::array<std::pair<std::string_view, std::uint8_t>, 13> kWords = {{
        {"commandorcontrol", kControl},
        {"cmdorctrl", kControl},
        {"commandorctrl", kControl},
        {"cmdorcontrol", kControl},
        {"control", kControl},
        {"ctrl", kControl},
        {"command", kSuper},
        {"cmd", kSuper},
        {"super", kSuper},
        {"meta", kSuper},
        {"option", kAlt},
        {"alt", kAlt},
        {"shift", kShift},
    }};
    for (const auto& [name, bit] : kWords)
        if (word == name) return bit;
    return std::nullopt;
}

// Key code names, in the recorder's spelling; matched without regard to letter case.
constexpr std::string_view kNamedKeys[] = {
    "Space",      "Enter",     "Tab",     "Escape",      "Backspace",     "Delete",      "Insert",
    "Home",       "End",       "PageUp",  "PageDown",    "ArrowUp",       "ArrowDown",   "ArrowLeft",
    "ArrowRight", "Minus",     "Equal",   "BracketLeft", "BracketRight",  "Backslash",   "Semicolon",
    "Quote",      "Backquote", "Comma",   "Period",      "Slash",         "PrintScreen", "Pause",
    "ScrollLock", "CapsLock",  "NumLock", "ContextMenu", "IntlBackslash", "Return",      "Esc"};

// Returns the canonical spelling of a key, or nullopt for an unknown one. "s", "S" and "KeyS" all
// become "S".
std::optional<std::string> key_of(const std::string& word) {
    auto w = ascii_lower(word);
    if (w.size() == 1 && std::isalnum(static_cast<unsigned char>(w[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(w[0]))));
    // "KeyS" and "Digit7", as physical key codes name them.
    if (w.size() == 4 && w.starts_with("key") && std::isalpha(static_cast<unsigned char>(w[3])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(w[3]))));
    if (w.size() == 6 && w.starts_with("digit") && std::isdigit(static_cast<unsigned char>(w[5])))
        return std::string(1, w[5]);
    // At most two digits reach `stoi`, so it cannot overflow. "f5" gives "F5"; "f0", "f05" and
    // "f25" are refused. A lone "f" was already taken above as the letter.
    if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f' &&
        std::all_of(w.begin() + 1, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int n = std::stoi(w.substr(1));
        if (n >= 1 && n <= 24 && w[1] != '0') return "F" + std::to_string(n);
        return std::nullopt;
    }
    for (auto name : kNamedKeys) {
        if (ascii_lower(name) != w) continue;
        // The two aliases map to one name each, so "Return" and "Enter" compare equal.
        if (name == "Return") return "Enter";
        if (name == "Esc") return "Escape";
        return std::string(name);
    }
    return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    std::optional<std::string> key;
    std::size_t start = 0;
    if (trim(text).empty()) return fail("Invalid shortcut: empty");
    while (true) {
        // For "alt+f5" the first round finds "+" at 3, sets kAlt and moves `start` to 4; the
        // second finds no "+", takes "F5" and ends. After a trailing "+", as in "ctrl+", `start`
        // equals the text's length, which `substr` accepts, and the empty part is refused.
        auto end = text.find('+', start);
        auto part = trim(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (part.empty()) return fail("Invalid shortcut \"{}\": empty part", text);
        if (auto bit = modifier_of(ascii_lower(part))) {
            // A repeated modifier changes nothing, whereas a second key is an error even when it
            // is the same key.
            out.modifiers |= *bit;
        } else if (auto k = key_of(part)) {
            if (key) return fail("Invalid shortcut \"{}\": more than one key", text);
            key = std::move(k);
        } else {
            return fail("Invalid shortcut \"{}\": unknown key \"{}\"", text, part);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!key) return fail("Invalid shortcut \"{}\": no key", text);
    out.key = std::move(*key);
    return out;
}

// Modifiers come out in a fixed order whatever order they were typed in: "shift+ctrl+s" parses and
// prints as "Control+Shift+S". Each word written here is one `modifier_of` reads back.
std::string accelerator_text(const Accelerator& a) {
    std::string out;
    auto add = [&out](std::string_view word) {
        out += word;
        out += '+';
    };
    if (a.modifiers & kSuper) add("Super");
    if (a.modifiers & kControl) add("Control");
    if (a.modifiers & kAlt) add("Alt");
    if (a.modifiers & kShift) add("Shift");
    return out + a.key;
}

}  // namespace tovalin::platform
