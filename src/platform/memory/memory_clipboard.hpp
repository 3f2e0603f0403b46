#pragma once
// In-memory clipboard for tests: keeps the last image, or fails with `failure`.
#include <optional>
#include <string>

#include "platform/clipboard.hpp"

namespace tovalin::platform {

class MemoryClipboard : public Clipboard {
public:
    Status set_image(const RgbaImage& image) override {
        if (failure) return fail(*failure);
        this->image = image;
        return {};
    }
    std::optional<RgbaImage> image;
    std::optional<std::string> failure;
};

}  // namespace tovalin::platform
