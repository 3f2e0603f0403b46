#pragma once
// In-memory screen for tests: grants or denies access as told, records settings requests and
// grabs, and answers each grab with a flat image of the asked size (or of `image_width` pixels
// across, for displays whose points and pixels differ), or with `failure`.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.hpp"

namespace tovalin::platform {

class MemoryScreenCapture : public ScreenCapture {
public:
    bool has_access() override {
        std::lock_guard lock(mutex);
        return access;
    }
    bool request_access() override {
        std::lock_guard lock(mutex);
        ++access_requests;
        return access_after_request;
    }
    void open_access_settings() override {
        std::lock_guard lock(mutex);
        ++settings_requests;
    }
    Result<RgbaImage> grab(const Rect& physical) override {
        std::lock_guard lock(mutex);
        grabs.push_back(physical);
        if (failure) return fail(*failure);
        RgbaImage image;
        image.width = image_width.value_or(static_cast<std::uint32_t>(physical.width));
        image.height = static_cast<std::uint32_t>(physical.height);
        image.pixels.resize(std::size_t(image.width) * image.height * 4, 0xff);
        return image;
    }

    std::mutex mutex;
    bool access = true;
    bool access_after_request = false;
    int access_requests = 0;
    int settings_requests = 0;
    std::optional<std::string> failure;
    std::optional<std::uint32_t> image_width;
    std::vector<Rect> grabs;
};

}  // namespace tovalin::platform
