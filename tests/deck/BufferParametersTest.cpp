/*
 * Checks how a span in milliseconds is divided into blocks, and how one decoded block sizes, frees
 * and copies its storage. The parameter tests go through SetFromSpan or the two ready-made
 * records, then compare the derived counts with worked values. The block tests need Allocate
 * before any array is indexed, and they separate a complete source from a partial one, because
 * that decides which frame count a copy reports.
 */
#include "deck/cache/BufferParameters.h"
#include "deck/cache/DecodedBlock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The rates are set before SetFromSpan, because the per-block sizes are derived from them as well
// as from the span.
CBufferParameters WithSpan(int32_t spanMs)
{
    CBufferParameters p;
    p.spanMs = spanMs;
    p.maxSampleRate = 96000;
    p.analysisFramesPerSecond = 240;
    p.SetFromSpan();
    return p;
}

} // namespace

TEST(BufferParametersTest, SpanGivesBlockCountAndSizes)
{
    struct Case {
        int32_t spanMs;
        int32_t blocks;
        int32_t maxFrames;       // trunc((span div blocks) x 96000 / 1000)
        int32_t analysisFrames;  // trunc((span div blocks) x 240 / 1000)
    };
    // The rows sit in pairs on either side of a limit: 7500 ms still gives 64 blocks and 7501
    // gives 128. Truncation happens twice: 7501 div 128 is 58 ms, then 58 x 240 / 1000 = 13.92
    // becomes 13.
    const Case cases[] = {
        {7500, 64, 11232, 28},   // 117 ms per block
        {7501, 128, 5568, 13},   // 58 ms
        {15000, 128, 11232, 28}, // 117 ms (15000 div 128)
        {15001, 256, 5568, 13},  // 58 ms
        {45000, 256, 16800, 42}, // 175 ms
        {45001, 512, 8352, 20},  // 87 ms
        {60000, 512, 11232, 28}, // 117 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spanMs);
        const CBufferParameters p = WithSpan(c.spanMs);
        EXPECT_EQ(p.blockCount, c.blocks);
        EXPECT_EQ(p.MillisecondsPerBlock(), c.spanMs / c.blocks);
        EXPECT_EQ(p.maxFramesPerBlock, c.maxFrames);
        EXPECT_EQ(p.analysisFramesPerBlock, c.analysisFrames);
        // Unlike MillisecondsPerBlock, this value keeps its fraction: 7500 / 64 is 117.1875 ms, so
        // 0.1171875 s and not 0.117.
        EXPECT_FLOAT_EQ(p.blockSeconds, static_cast<float>(c.spanMs / static_cast<double>(c.blocks) * 0.001));
    }
}

TEST(BufferParametersTest, DeckAndSampleSlotRecords)
{
    const CBufferParameters deck = CBufferParameters::ForDeck();
    EXPECT_EQ(deck.blockCount, 512); // the 128 written first is overwritten
    EXPECT_EQ(deck.maxFramesPerBlock, 11232);
    EXPECT_EQ(deck.analysisFramesPerBlock, 28);
    const CBufferParameters slot = CBufferParameters::ForSampleSlot();
    EXPECT_EQ(slot.blockCount, 64);
    EXPECT_EQ(slot.maxFramesPerBlock, 11232);
    EXPECT_EQ(slot.analysisFramesPerBlock, 28);
}

TEST(BufferParametersTest, SecondsPerAnalysisFrame)
{
    const CBufferParameters deck = CBufferParameters::ForDeck();
    // A block of 117 ms holds trunc(117 x 44.1) = 5159 frames at this rate. They are shared among
    // 28 analysis frames, giving about 184.25 audio frames each.
    EXPECT_DOUBLE_EQ(deck.SecondsPerAnalysisFrame(44100.0), 5159.0 / 28.0 / 44100.0);
    EXPECT_DOUBLE_EQ(deck.SecondsPerAnalysisFrame(48000.0), 5616.0 / 28.0 / 48000.0);
    EXPECT_DOUBLE_EQ(deck.SecondsPerAnalysisFrame(96000.0), 11232.0 / 28.0 / 96000.0);
    // A zero or negative rate yields 0.0 instead of a division, and so does a record with no
    // analysis frames.
    EXPECT_EQ(deck.SecondsPerAnalysisFrame(0.0), 0.0);
    EXPECT_EQ(deck.SecondsPerAnalysisFrame(-44100.0), 0.0);
    CBufferParameters none = deck;
    none.analysisFramesPerBlock = 0;
    EXPECT_EQ(none.SecondsPerAnalysisFrame(44100.0), 0.0);
}

TEST(DecodedBlockTest, AllocateSizesEveryArray)
{
    CDecodedBlock block;
    block.Allocate(CDecodedBlock::kEmpty, 5159, 28);
    EXPECT_EQ(block.Index(), CDecodedBlock::kEmpty);
    EXPECT_EQ(block.frames, 5159);
    EXPECT_EQ(block.left.size(), 5159u);
    EXPECT_EQ(block.right.size(), 5159u);
    // There are two histograms for each analysis frame, 2 x 28 = 56, while each record array holds
    // one entry per frame.
    EXPECT_EQ(block.histograms.size(), 56u);
    EXPECT_EQ(block.frameRecordsA.size(), 28u);
    EXPECT_EQ(block.frameRecordsB.size(), 28u);
    EXPECT_FALSE(block.IsPartial());
    EXPECT_EQ(block.silenceKind, SilenceKind::kNotFilled);
    block.Free();
    block.Free(); // twice is harmless
    EXPECT_TRUE(block.left.empty());
}

TEST(DecodedBlockTest, CopyFromTakesFramesReadFromCompleteOrPartialSource)
{
    CDecodedBlock source;
    CDecodedBlock copy;
    source.Allocate(7, 100, 4);
    copy.Allocate(CDecodedBlock::kEmpty, 100, 4);
    for (int i = 0; i < 100; ++i) {
        source.left[i] = i * 0.01f;
        source.right[i] = -i * 0.01f;
    }
    source.frameRecordsB[2].onset = 1;
    source.histograms[5].counts[36] = 9;
    source.silenceKind = SilenceKind::kSound;
    source.firstSoundFrame = 3;
    // Deliberately different from the 100 allocated frames, so the copy's count shows which of the
    // two was taken.
    source.framesRead = 40;

    copy.CopyFrom(source);
    EXPECT_EQ(copy.framesRead, 100); // complete source: its frames
    EXPECT_EQ(copy.Index(), CDecodedBlock::kEmpty); // the caller sets it
    EXPECT_EQ(copy.left[99], source.left[99]);
    EXPECT_EQ(copy.right[50], source.right[50]);
    EXPECT_EQ(copy.frameRecordsB[2].onset, 1);
    EXPECT_EQ(copy.histograms[5].counts[36], 9);
    EXPECT_EQ(copy.silenceKind, SilenceKind::kSound);
    EXPECT_EQ(copy.firstSoundFrame, 3);

    // Only the flag changes; with it set, the same source now hands over its own count of 40.
    source.partial = true;
    copy.CopyFrom(source);
    EXPECT_TRUE(copy.IsPartial());
    EXPECT_EQ(copy.framesRead, 40);
}
