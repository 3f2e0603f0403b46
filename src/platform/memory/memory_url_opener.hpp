#pragma once
// In-memory URL opener for tests: records every URL; fails with `failure` when it is set.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace tovalin::platform {

class MemoryUrlOpener : public UrlOpener {
public:
    Status open(std::string_view url) override {
        std::lock_guard lock(m_mutex);
        opened.emplace_back(url);
        if (failure) return fail(*failure);
        return {};
    }

    std::vector<std::string> opened;
    std::optional<std::string> failure;

private:
    std::mutex m_mutex;
};

}  // namespace tovalin::platform
