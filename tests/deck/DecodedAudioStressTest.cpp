/*
 * Checks that one thread can read decoded blocks from the cache while another replaces them, and
 * that the read calls neither allocate nor block. Two of the tests fill blocks by hand with values
 * that depend on block and sample, so in the first the samples alone show where they came from;
 * the remaining one lets a generator reader fill the cache. The threads share the cache and a few
 * atomics, and the totals are judged after the joins.
 */
#include "deck/cache/VAdariroDodAzadoz.h"

#include "platform/RealtimeThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using testsupport::CGeneratorSong;

namespace {

// Expected values come from dividing frame numbers by this, so it has to match the cache's own
// block length for the 44100 Hz song.
constexpr int32_t kFpb = 5159;

// Sample i of a block filled for index k: its own block and place, exact
// in a float.
float Stamp(int32_t k, int32_t i)
{
    // 8192 is above kFpb, so no two blocks share a value. The largest sum used, 67 * 8192 + 5158 =
    // 554022, is below 2^24, and dividing by 2^21 only changes the exponent: sample 0 of block 1
    // gives 0.00390625.
    return static_cast<float>((k * 8192 + i) / 2097152.0);
}

void FillAndStore(VAdariroDodAzadoz& cache, int32_t k)
{
    CDecodedBlock* block = cache.RingBlock(k);
    // The release comes before the first write and StoreBlock after framesRead is set. Writing
    // first would change samples under a read that still takes the old block as valid.
    cache.ReleaseBlock(block);
    for (int32_t i = 0; i < kFpb; ++i) {
        block->left[i] = Stamp(k, i);
        // The opposite sign tells the channels apart, so swapped sides fail the comparison too.
        block->right[i] = -Stamp(k, i);
    }
    block->framesRead = kFpb;
    cache.StoreBlock(k, block);
}

struct CacheWithSong {
    // The cache is given the address of this member, which is therefore declared first and
    // destroyed last.
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache{&parameters};
    CGeneratorSong* song = new CGeneratorSong(44100.0, 44100 * 180);
    CacheWithSong()
    {
        cache.SetFilterBypassForTesting(true);
        cache.SetSong(song);
    }
    ~CacheWithSong()
    {
        // The cache member outlives this destructor's body, so it has to let go of the song before
        // the song is dropped.
        cache.SetSong(nullptr);
        song->Drop();
    }
};

} // namespace

// A reader thread keeps releasing, refilling and storing blocks whose ring
// slots are shared (k and k + 64) while an "audio" thread reads spans across
// them: whatever a read hands back must come whole from the blocks it names.
TEST(DecodedAudioStressTest, SpansNeverMixBlocks)
{
    CacheWithSong fixture;
    VAdariroDodAzadoz& cache = fixture.cache;
    const std::vector<int32_t> indices = {0, 1, 2, 3, 64, 65, 66, 67};
    for (int32_t k : indices)
        FillAndStore(cache, k);

    std::atomic<bool> done{false};
    std::atomic<int64_t> goodReads{0};
    std::atomic<int64_t> torn{0};
    std::thread reader([&] {
        std::mt19937 generator(1);
        for (int n = 0; n < 3000; ++n)
            FillAndStore(cache, indices[generator() % indices.size()]);
        done = true;
    });
    std::thread audio([&] {
        platform::RealtimeScope scope;
        std::mt19937 generator(2);
        std::vector<float> left(2 * kFpb), right(2 * kFpb);
        CSampleSpan spans[VAdariroDodAzadoz::kMaxReadSpans];
        int64_t n = 0;
        // n also counts attempts that find nothing, so the loop ends even when reads keep failing,
        // and an early end of the reader still leaves at least 2000 attempts.
        while (!done.load() || n < 2000) {
            ++n;
            const int32_t base = (generator() % 2 == 0) ? 0 : 64;
            // The span stays inside the four filled blocks after base: the offset is at most 15476
            // and the length at most 5159, so the end is at most 20635, below 4 * 5159 = 20636.
            const int32_t start = base * kFpb + static_cast<int32_t>(generator() % (3 * kFpb));
            const int32_t length = 1 + static_cast<int32_t>(generator() % kFpb);
            bool released = false;
            if (n % 2 == 0) {
                if (!cache.ReadSamples(left.data(), right.data(), start, start + length, 0, start, false, released))
                    continue;
            } else {
                // Spans point at samples the reader thread may replace at any moment, so they are
                // copied out first and compared only if EndSpans confirms them afterwards. Asking
                // before the copy would leave the copy itself unchecked.
                const int32_t count = cache.ReadSpans(spans, VAdariroDodAzadoz::kMaxReadSpans, start, start + length, false,
                                                      released, 0, start);
                if (count == 0)
                    continue;
                int32_t at = 0;
                for (int32_t s = 0; s < count; ++s) {
                    std::copy_n(spans[s].left, spans[s].frames, left.data() + at);
                    std::copy_n(spans[s].right, spans[s].frames, right.data() + at);
                    at += spans[s].frames;
                }
                if (!cache.EndSpans(spans, count))
                    continue; // changed meanwhile: dropped
            }
            for (int32_t i = 0; i < length; ++i) {
                const int32_t frame = start + i;
                // Frame 330177, for example, is sample 1 of block 64, since 64 * 5159 = 330176. A
                // value from block 0, which shares that ring slot, would differ.
                const float expected = Stamp(frame / kFpb, frame % kFpb);
                if (left[i] != expected || right[i] != -expected) {
                    ++torn;
                    break;
                }
            }
            ++goodReads;
        }
    });
    reader.join();
    audio.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(goodReads.load(), 0);
}

// The whole pipe: a started reader thread decodes (and analyses) blocks of
// the generator song on wake-ups while an "audio" thread plays forward
// through them, reporting its position and waking the reader when a read
// finds nothing. Every frame played must be the song's own frame.
TEST(DecodedAudioStressTest, ReaderThreadFeedsThePlayingThread)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    cache.SetFilterBypassForTesting(true);
    // The song is ten blocks longer than the stretch played. Playing stops after 706 reads at
    // frame 361472, a little past 70 * 5159 = 361130 but well inside the song.
    auto* song = new CGeneratorSong(44100.0, 80 * kFpb);
    cache.SetSong(song);
    auto* reader = new testsupport::CGeneratorReader(song, &cache, true);
    cache.SetReader(reader);

    std::atomic<int64_t> wrong{0};
    std::atomic<int32_t> played{0};
    std::thread audio([&] {
        std::vector<float> left(512), right(512);
        int32_t position = 0;
        const int32_t end = 70 * kFpb;
        // The cap on turns makes a reader that never delivers end in a failed check on played
        // instead of a hang.
        for (int64_t turn = 0; turn < 4000000 && position < end; ++turn) {
            bool released = false;
            cache.SetForward(true);
            // A failed read leaves position alone, so the same 512 frames are tried again and none
            // are skipped.
            if (!cache.ReadSamples(left.data(), right.data(), position, position + 512, 0, position, false, released)) {
                reader->Wake();
                std::this_thread::yield();
                continue;
            }
            for (int32_t i = 0; i < 512; ++i) {
                if (left[i] != testsupport::GeneratorValue(position + i, 0) ||
                    right[i] != testsupport::GeneratorValue(position + i, 1))
                    ++wrong;
            }
            position += 512;
            reader->ReportPlayPosition(0, position / 44100.0, 1.0);
            if (cache.GetFillRatio() < 0.5f)
                reader->Wake();
        }
        played = position;
    });
    audio.join();
    // The audio thread calls the reader directly, so this waits for its join; the reader is
    // detached while its song and cache still exist.
    cache.SetReader(nullptr);
    cache.SetSong(nullptr);
    song->Drop();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(played.load(), 70 * kFpb);
}

TEST(DecodedAudioRealtimeTest, ReadSamplesAndReadSpansAllocateAndWaitOnNothing)
{
    CacheWithSong fixture;
    VAdariroDodAzadoz& cache = fixture.cache;
    for (int32_t k = 0; k < 8; ++k)
        FillAndStore(cache, k);
    std::vector<float> left(2 * kFpb), right(2 * kFpb);
    CSampleSpan spans[VAdariroDodAzadoz::kMaxReadSpans];
    // Both counters are reset after the fixture and buffers are set up, so their allocations do
    // not count.
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    int good = 0;
    {
        platform::RealtimeScope scope;
        for (int n = 0; n < 5000; ++n) {
            // Starts run from -200 to 35912, so some reads begin before the song and must succeed
            // as well; the furthest end, 36424, stays inside the eight filled blocks (41272
            // frames).
            const int32_t start = -200 + (n * 97) % (7 * kFpb);
            bool released = false;
            if (cache.ReadSamples(left.data(), right.data(), start, start + 512, start, start, n % 500 == 0, released))
                ++good;
            const int32_t count = cache.ReadSpans(spans, VAdariroDodAzadoz::kMaxReadSpans, start + 10, start + 300, false,
                                                  released, start, start);
            if (count > 0)
                cache.EndSpans(spans, count);
            cache.SetForward(n % 3 != 0);
            (void)cache.LastCompleteBlock();
            (void)cache.OnsetFlagAt(0.5);
        }
    }
    // With every read successful, the zero counts below come from reads that delivered samples,
    // not from early returns.
    EXPECT_EQ(good, 5000);
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
}
