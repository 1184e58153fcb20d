/*
 * Checks the zero-filled memory calls and the pixel surface by writing patterns, running an
 * operation and counting the bytes or pixels that differ from what is expected. Each raw block
 * goes back through FreeZeroPages with the byte count it was requested with. Mismatches are summed
 * before the check, so a bad block gives one failure instead of one per byte.
 */
#include "platform/Surface32.h"
#include "platform/ZeroPages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace platform;

TEST(ZeroPages, EveryRequestIsZeroAndWritableAndLargeMappingsStartOnALargePage)
{
    constexpr size_t kLargePage = 2 * 1024 * 1024;
    // Neighbouring sizes around each limit catch an off-by-one there. The last one, 10,498,105
    // bytes, fills five large pages and ends inside a sixth.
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
        // Marks pixels 0, 997, 1994 and so on; the alpha bits keep the mark at index 0 from being
        // zero. The 256-pixel surface gets just that one mark.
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

TEST(ZeroPages, TouchedPagesAreInAndZeroAndNothingOutsideIsWritten)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t total = 8 * page;
    auto* memory = static_cast<uint8_t*>(AllocateZeroPages(total));
    ASSERT_NE(memory, nullptr);
    // A range that starts and ends inside pages, with marked bytes on both
    // sides of it.
    const size_t begin = page + 100, end = 6 * page + 200;
    std::memset(memory, 0xA5, begin);
    std::memset(memory + end, 0x5A, total - end);
    TouchZeroPages(memory + begin, end - begin);
    std::vector<unsigned char> resident(total / page);
    // mincore needs a page-aligned start and has to run before the loop that reads all the bytes,
    // since those reads would bring pages in themselves. The marks already touched pages 1 and 6,
    // so pages 2 to 5 are the ones that show the effect of TouchZeroPages.
    ASSERT_EQ(mincore(memory, total, resident.data()), 0);
    for (size_t p = 1; p <= 6; ++p)
        EXPECT_TRUE(resident[p] & 1) << "page " << p;
    size_t wrong = 0;
    for (size_t i = 0; i < total; ++i)
        wrong += memory[i] != (i < begin ? 0xA5 : i < end ? 0 : 0x5A);
    EXPECT_EQ(wrong, 0u);
    FreeZeroPages(memory, total);
}

TEST(ZeroPages, ClearedRequestsReadZeroWhetherTheirPagesWereWrittenOrNot)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // A mapped request with written and never-written pages (one written
    // page ends the request part-way), and a heap one.
    for (const size_t bytes : {9 * page + 300, size_t{1000}}) {
        auto* memory = static_cast<uint8_t*>(AllocateZeroPages(bytes));
        ASSERT_NE(memory, nullptr);
        // In the mapped request pages 1, 4 and 7 stay unwritten and page 9 gets its 300 bytes. The
        // OR with 1 keeps each written byte nonzero, even where i is a multiple of 256.
        for (size_t i = 0; i < bytes; ++i)
            if ((i / page) % 3 != 1)
                memory[i] = static_cast<uint8_t>(i | 1);
        ClearZeroPages(memory, bytes);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonZero += memory[i] != 0;
        EXPECT_EQ(nonZero, 0u) << bytes;
        FreeZeroPages(memory, bytes);
    }
    // A large surface cleared keeps its memory and reads blank.
    CSurface32 surface(1024, 700);
    uint32_t* const pixels = surface.Pixels();
    // Fills 300 of the 700 rows. The count below reads through the pointer taken before Clear, so
    // the surface has to keep the same buffer.
    for (size_t i = 0; i < size_t{1024} * 300; ++i)
        pixels[i] = 0xFF102030u;
    surface.Clear();
    EXPECT_EQ(surface.Pixels(), pixels);
    size_t lit = 0;
    for (size_t i = 0; i < size_t{1024} * 700; ++i)
        lit += pixels[i] != 0;
    EXPECT_EQ(lit, 0u);
}
