#pragma once
// Paints known colour blocks on the X screen's root window (its background), so that a
// screen grab can be checked pixel by pixel where no window covers it.
#include <cstdint>
#include <vector>

namespace tovalin::testing {

struct ColourBlock {
    int x = 0, y = 0, width = 0, height = 0;
    std::uint8_t r = 0, g = 0, b = 0;
};

class RootPaint {
public:
    // The first block usually covers the whole screen; later ones are drawn over it.
    explicit RootPaint(const std::vector<ColourBlock>& blocks);
    ~RootPaint();
    RootPaint(const RootPaint&) = delete;
    RootPaint& operator=(const RootPaint&) = delete;
    bool ok() const { return m_display != nullptr; }

private:
    void* m_display = nullptr;
};

}  // namespace tovalin::testing
