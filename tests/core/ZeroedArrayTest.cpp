#include "core/ZeroedArrayAllocator.h"
#include "deck/cache/DecodedBlock.h"

#include <gtest/gtest.h>

#include <algorithm>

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
