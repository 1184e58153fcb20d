#include "core/ZeroedArrayAllocator.h"
#include "deck/cache/DecodedBlock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool AllZero(const float* data, size_t count)
{
    return std::all_of(data, data + count, [](float x) { return x == 0.0f; });
}

} // namespace

// Both the heap path (small) and the page path (large) hand out zeros, and
// a block sized again after use is zero again rather than keeping old audio.
TEST(ZeroedArray, FreshArraysOfEverySizeAreZero)
{
    for (size_t count : {size_t{0}, size_t{1}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
        ZeroedArray<float> array;
        array.resize(count);
        ASSERT_EQ(array.size(), count);
        EXPECT_TRUE(AllZero(array.data(), count)) << count;
        std::fill(array.begin(), array.end(), 1.0f); // the memory is writable
    }
}

TEST(ZeroedArray, ReallocatedDecodedBlockForgetsItsSamples)
{
    CDecodedBlock block;
    block.Allocate(3, 11232, 28);
    std::fill(block.left.begin(), block.left.end(), 0.5f);
    std::fill(block.right.begin(), block.right.end(), -0.5f);
    block.frameRecordsA[0].onset = 1;

    block.Allocate(CDecodedBlock::kEmpty, 11232, 28);
    EXPECT_TRUE(AllZero(block.left.data(), block.left.size()));
    EXPECT_TRUE(AllZero(block.right.data(), block.right.size()));
    EXPECT_EQ(block.frameRecordsA[0].onset, 0);
    block.Free();
    EXPECT_EQ(block.MaxFrames(), 0);
}

// Blocks carved from one arena are zero, aligned, disjoint and fill it
// exactly as sized; a carve past the end is refused rather than overlapping.
TEST(ZeroedArray, BlocksCarvedFromOneArenaAreZeroAndDisjoint)
{
    const int32_t frames = 11232, records = 28, count = 5;
    CZeroPageArena arena(count * CDecodedBlock::BytesFor(frames, records));
    CDecodedBlock blocks[count];
    for (auto& block : blocks) {
        block.Allocate(CDecodedBlock::kEmpty, frames, records, arena);
        EXPECT_EQ(block.MaxFrames(), frames);
        EXPECT_EQ(block.histograms.size(), 2u * records);
        EXPECT_TRUE(AllZero(block.left.data(), block.left.size()));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.frameRecordsB.data()) % CZeroPageArena::kAlignment, 0u);
        std::fill(block.left.begin(), block.left.end(), 1.0f);
        std::fill(block.right.begin(), block.right.end(), 2.0f);
    }
    EXPECT_EQ(arena.Used(), arena.Size());
    for (auto& block : blocks) {
        EXPECT_TRUE(std::all_of(block.left.begin(), block.left.end(), [](float x) { return x == 1.0f; }));
        EXPECT_EQ(block.frameRecordsA[records - 1].onset, 0);
    }
    CDecodedBlock extra;
    EXPECT_THROW(extra.Allocate(CDecodedBlock::kEmpty, frames, records, arena), std::bad_alloc);
}

namespace {

// Whether every page under [begin, end) is present (want true) or every
// one absent (want false), by the system's own count.
bool PagesAre(bool present, const void* begin, const void* end)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(end) + page - 1) & ~(page - 1);
    std::vector<unsigned char> flags((last - first) / page);
    if (mincore(reinterpret_cast<void*>(first), last - first, flags.data()) != 0)
        return false;
    return std::all_of(flags.begin(), flags.end(), [&](unsigned char f) { return ((f & 1) != 0) == present; });
}

bool HugePagesAlways()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text((std::istreambuf_iterator<char>(mode)), std::istreambuf_iterator<char>());
    return text.find("[always]") != std::string::npos;
}

} // namespace

// A block about to be filled brings in the pages the song's frames and the
// records will be written to, and only those: the rest of a block sized for
// the highest rate, and the blocks next to it, stay unmapped. What the
// pages held (its own and its neighbours') stays as it was.
TEST(ZeroedArray, PreparedBlockHasItsSongsPagesAndKeepsItsData)
{
    const int32_t frames = 11232, records = 28, songFrames = 5160; // 117 ms at 96 and 44.1 kHz
    CZeroPageArena arena(3 * CDecodedBlock::BytesFor(frames, records));
    CDecodedBlock blocks[3];
    for (auto& block : blocks)
        block.Allocate(CDecodedBlock::kEmpty, frames, records, arena);
    CDecodedBlock& block = blocks[1];
    for (int i = 0; i < 100; ++i)
        block.left[size_t(i)] = float(i + 1);
    block.histograms[0].counts[3] = 7;
    blocks[0].right[size_t(frames - 1)] = 0.25f; // the last word before the block

    for (int32_t wanted : {songFrames, songFrames / 2, frames, frames + 5}) {
        block.PreparePages(wanted);
        const size_t n = size_t(std::min(std::max(wanted, songFrames), frames));
        EXPECT_TRUE(PagesAre(true, block.histograms.begin(), block.histograms.end())) << wanted;
        EXPECT_TRUE(PagesAre(true, block.frameRecordsB.begin(), block.frameRecordsB.end())) << wanted;
        EXPECT_TRUE(PagesAre(true, block.left.begin(), block.left.begin() + n)) << wanted;
        EXPECT_TRUE(PagesAre(true, block.right.begin(), block.right.begin() + n)) << wanted;
        if (n + 2048 < size_t(frames) && !HugePagesAlways()) {
            EXPECT_TRUE(PagesAre(false, block.left.begin() + n + 1024, block.left.end() - 1024)) << wanted;
            EXPECT_TRUE(PagesAre(false, block.right.begin() + n + 1024, block.right.end())) << wanted;
            EXPECT_TRUE(PagesAre(false, blocks[2].left.begin(), blocks[2].right.end())) << wanted;
        }
    }
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(block.left[size_t(i)], float(i + 1));
    EXPECT_TRUE(AllZero(block.left.data() + 100, block.left.size() - 100));
    EXPECT_TRUE(AllZero(block.right.data(), block.right.size()));
    EXPECT_EQ(block.histograms[0].counts[3], 7);
    EXPECT_EQ(blocks[0].right[size_t(frames - 1)], 0.25f);
    EXPECT_EQ(blocks[2].histograms[0].counts[0], 0);
}
