#include "platform/Surface32.h"
#include "platform/ZeroPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace platform;

TEST(ZeroPages, EveryRequestIsZeroAndWritableAndLargeMappingsStartOnALargePage)
{
    constexpr size_t kLargePage = 2 * 1024 * 1024;
    const size_t sizes[] = {1,
                            kZeroPagesMapThreshold - 1,
                            kZeroPagesMapThreshold,
                            kLargePage - 4096,
                            kLargePage - 1,
                            kLargePage,
                            kLargePage + 1,
                            5 * kLargePage + 12345};
    for (const size_t bytes : sizes) {
        auto* memory = static_cast<uint8_t*>(AllocateZeroPages(bytes));
        ASSERT_NE(memory, nullptr) << bytes;
        if (bytes >= kLargePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % kLargePage, 0u) << bytes;
        }
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonZero += memory[i] != 0;
        EXPECT_EQ(nonZero, 0u) << bytes;
        std::memset(memory, 0xA5, bytes); // every byte belongs to the request
        EXPECT_EQ(memory[bytes - 1], 0xA5) << bytes;
        FreeZeroPages(memory, bytes);
    }
}

TEST(ZeroPages, APreparedSurfaceKeepsItsPixels)
{
    // A window-sized layer (mapped) and a small one (heap).
    const int32_t sizes[][2] = {{1024, 700}, {16, 16}};
    for (const auto& size : sizes) {
        CSurface32 surface(size[0], size[1]);
        const size_t count = static_cast<size_t>(size[0]) * size[1];
        for (size_t i = 0; i < count; i += 997)
            surface.Pixels()[i] = static_cast<uint32_t>(i) | 0xFF000000u;
        surface.PrepareWholeWrite();
        size_t wrong = 0;
        for (size_t i = 0; i < count; ++i)
            wrong += surface.Pixels()[i] != (i % 997 == 0 ? (static_cast<uint32_t>(i) | 0xFF000000u) : 0u);
        EXPECT_EQ(wrong, 0u) << size[0] << " x " << size[1];
    }
    CSurface32 empty;
    empty.PrepareWholeWrite(); // no pixels: nothing happens
    EXPECT_EQ(empty.Pixels(), nullptr);
}
