#pragma once
// Keyboard accelerators as the settings store them: modifier words and one key joined by "+",
// in any order and letter case ("CommandOrControl+Shift+S", "alt+f5", "Option+Space").
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tovalin::platform {

enum Modifier : std::uint8_t {
    kShift = 1,
    kControl = 2,
    kAlt = 4,
    kSuper = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;
    // The key's canonical name: "S", "7", "F12", "Space", "ArrowUp", "Minus", …
    std::string key;
    bool operator==(const Accelerator&) const = default;
};

// "CommandOrControl"/"CmdOrCtrl"/"Control"/"Ctrl" are Control, "Command"/"Cmd"/"Super"/"Meta"
// are Super, "Option"/"Alt" are Alt; the key is a letter, a digit, F1–F24 or a key code name
// (with "Key"/"Digit" codes read as their letter or digit).
Result<Accelerator> parse_accelerator(std::string_view text);

// "Control+Shift+S"
std::string accelerator_text(const Accelerator& accelerator);

}  // namespace tovalin::platform
