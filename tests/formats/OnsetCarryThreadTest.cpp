// The reader's analysis of a block carries its onsets and their strengths
// into the neighbouring blocks the cache holds, while another thread (a
// deck's overview builder, a view) copies the records of those blocks: the
// copies never meet a half-written carry.
#include "formats/BufferReader.h"

#include "deck/cache/VAdariroDodAzadoz.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;

namespace {

constexpr int32_t kFpb = 5159;
constexpr int32_t kFrames = 28;

TEST(OnsetCarryThread, CopiesOfTheNeighboursNeverMeetTheCarry)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache{&parameters};
    CGeneratorSong* song = new CGeneratorSong(44100.0, 12 * kFpb, true);
    // Clicks: an onset in every block, strengths to carry.
    song->signal = [](int64_t frame, int) { return frame % 3000 < 40 ? 0.8f : 0.0f; };
    cache.SetSong(song);
    {
        CGeneratorReader reader(song, &cache, false);
        auto fill = [&](int32_t k) {
            CDecodedBlock* block = cache.RingBlock(k);
            cache.ReleaseBlock(block);
            ASSERT_TRUE(reader.FillBlock(block, k));
            cache.StoreBlock(k, block);
        };
        for (int32_t k = 0; k < 10; ++k)
            fill(k);

        std::atomic<bool> done{false};
        std::thread decoder([&] {
            // Blocks 3 to 7 decoded again and again, as a reader does after
            // a jump: each analysis reaches into the blocks around it.
            for (int n = 0; n < 200; ++n)
                fill(3 + n % 5);
            done = true;
        });
        std::vector<CSpectralRecord> records(static_cast<size_t>(10 * kFrames));
        while (!done.load()) {
            int32_t count = 0;
            cache.CopyFrameRecords(0, 10 * kFrames, records.data(), count);
        }
        decoder.join();
        // Whole copies of settled blocks hold the clicks' strengths.
        int32_t count = 0;
        ASSERT_TRUE(cache.CopyFrameRecords(0, 10 * kFrames, records.data(), count));
        int strong = 0;
        for (const CSpectralRecord& record : records)
            strong += record.onsetStrength > 0 ? 1 : 0;
        EXPECT_GT(strong, 0);
    }
    cache.SetSong(nullptr);
    song->Drop();
}

} // namespace
