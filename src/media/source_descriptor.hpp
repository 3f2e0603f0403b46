#pragma once
// How an action's source media is laid out: the record kept beside a cached source
// ("meta.json") and carried by a finished cloud task.
#include <cstdint>
#include <optional>
#include <string>

#include "media/strip.hpp"

namespace tovalin {

enum class MediaKind : std::uint8_t { Video = 0, Strip = 1 };

struct SourceCacheDescriptor {
    MediaKind media_kind = MediaKind::Video;
    std::optional<FrameLayout> frame_layout;
    std::uint32_t fps = 0;
    std::optional<std::string> screen_color;
    bool operator==(const SourceCacheDescriptor&) const = default;
};

}  // namespace tovalin
