#include "core/ExitScreenBox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Surface {
    int32_t width, height;
    std::vector<uint32_t> pixels;
    Surface(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(static_cast<size_t>(w * h), fill) {}
    uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

} // namespace

TEST(ExitScreenBox, FillShadowAndFrame)
{
    // Background 0xFF8844CC: the shadow halves each colour byte and clears
    // the top byte, giving 0x00442266.
    Surface s(500, 400, 0xFF8844CCu);
    const int32_t right = 400;
    DrawExitScreenBox(s.pixels.data(), s.width, s.height, s.width, right);

    struct Probe {
        int32_t x, y;
        uint32_t expected;
    };
    const Probe probes[] = {
        {101, 101, 0x333333u},      // inside the box
        {right - 1, 299, 0x333333u}, // last filled pixel
        {100, 150, 0u},             // left frame
        {right, 150, 0u},           // right frame
        {250, 100, 0u},             // top frame
        {250, 300, 0u},             // bottom frame, over the shadow row
        {right + 1, 200, 0x00442266u}, // right shadow
        {right + 15, 315, 0x00442266u},
        {200, 310, 0x00442266u},    // bottom shadow
        {right + 16, 200, 0xFF8844CCu}, // beyond the shadow
        {110, 310, 0xFF8844CCu},    // the bottom shadow starts at column 116
        {99, 150, 0xFF8844CCu},
        {250, 99, 0xFF8844CCu},
        {right + 5, 110, 0xFF8844CCu}, // the right shadow starts at row 116
    };
    for (const Probe& p : probes)
        EXPECT_EQ(s.At(p.x, p.y), p.expected) << p.x << "," << p.y;
}

TEST(ExitScreenBox, ClipsToASmallSurfaceAndIgnoresNoPixels)
{
    Surface s(120, 120, 0xFFFFFFFFu);
    DrawExitScreenBox(s.pixels.data(), s.width, s.height, s.width, 1000); // far outside
    EXPECT_EQ(s.At(110, 110), 0x333333u);
    EXPECT_EQ(s.At(100, 110), 0u);
    DrawExitScreenBox(nullptr, 10, 10, 10, 50);
}
