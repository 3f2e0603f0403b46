#pragma once
// How an action's source media is laid out: the record kept beside a cached source
// ("meta.json") and carried by a finished cloud task.
#include <cstdint>
#include <optional>
#include <string>

namespace tovalin {

enum class MediaKind : std::uint8_t { Video = 0, Strip = 1 };

struct FrameLayout {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t frame_count = 0;
    std::uint32_t fps = 0;
    bool operator==(const FrameLayout&) const = default;
};

struct SourceCacheDescriptor {
    MediaKind media_kind = MediaKind::Video;
    std::optional<FrameLayout> frame_layout;
    std::uint32_t fps = 0;
    std::optional<std::string> screen_color;
    bool operator==(const SourceCacheDescriptor&) const = default;
};

}  // namespace tovalin
