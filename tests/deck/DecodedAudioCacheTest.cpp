/*
 * Drives the decoded-audio cache without a real decoder: the tests write blocks whose samples
 * encode their own frame numbers, then check what the cache serves, what it asks to have decoded
 * next and which blocks it keeps. A typical test builds the cache from a parameter set, applies a
 * generated song, publishes blocks through PutBlock and reads them back as copied samples or as
 * spans. The song must be applied before frame numbers mean anything, because its rate decides the
 * block length, and it is taken off again before its reference is dropped. Later groups cover the
 * check filter, the memory behind the blocks, waiting for a stored block, and the change count a
 * reader relies on.
 */
#include "deck/cache/VAdariroDodAzadoz.h"

#include "core/MessageBus.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::CGeneratorSong;

namespace {

// A power of two as divisor keeps the encoding exact: a float holds whole numbers up to 2^24
// without rounding, so neighbouring frames keep different values. The longest song these values
// are used with, 7,938,000 frames, stays below 1.0.
constexpr double kScale = 8388608.0; // 2^23

// Frame f of a hand-filled block: (f + 1) / 2^23 left, the negative right.
float FrameValue(int64_t frame)
{
    // The + 1 keeps frame 0 apart from silence: it gives 1 / 2^23, not 0, so a test can tell a
    // served first frame from a zero fill.
    return static_cast<float>((frame + 1) / kScale);
}

// Publishes block k as a reader would: emptied, filled, stored.
void PutBlock(VAdariroDodAzadoz& cache, int32_t k)
{
    // The block is edited in place: RingBlock hands out the ring's own storage for number k, and
    // the block counts as holding k once StoreBlock has published it under that number.
    CDecodedBlock* block = cache.RingBlock(k);
    // Emptying first means the old contents are withdrawn before the samples are overwritten. It
    // also raises the change count by itself, so a PutBlock is more than one change.
    cache.ReleaseBlock(block);
    const int32_t fpb = cache.GetFramesPerBlock();
    for (int32_t i = 0; i < fpb; ++i) {
        // The product is taken in 64 bits. With 5159 frames per block, frame 0 of block 2 is frame
        // 10318 of the song and gets 10319 / 2^23.
        block->left[i] = FrameValue(static_cast<int64_t>(k) * fpb + i);
        // The opposite sign on the right makes swapped or duplicated channels show up in a
        // comparison.
        block->right[i] = -block->left[i];
    }
    // A full block is claimed even for a song's last, partly used block. Frames beyond the song's
    // end therefore hold non-zero values here, and zeros read there must come from the cache's
    // knowledge of the song length.
    block->framesRead = fpb;
    cache.StoreBlock(k, block);
}

// Counts messages of one id while it is alive and remembers the latest one. Registration lasts
// from constructor to destructor, so it has to be created before the action whose message is to be
// counted.
class MessageCounter : public CMessageReceiver {
public:
    explicit MessageCounter(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~MessageCounter() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t, void* messageData, void* messageSender) override
    {
        // The data and sender pointers are overwritten by the next message, so they describe the
        // last one; tests compare them for identity and do not follow them.
        ++count;
        data = messageData;
        sender = messageSender;
        return false;
    }
    int count = 0;
    void* data = nullptr;
    void* sender = nullptr;

private:
    int32_t m_id;
};

// Holds the test's reference on a song and gives it up with Drop instead of delete. It must not be
// copied, since both copies would drop the same reference.
struct SongHolder {
    CGeneratorSong* song;
    explicit SongHolder(CGeneratorSong* s) : song(s) {}
    ~SongHolder() { song->Drop(); }
};

// A deck's cache (60 s, 512 blocks) with a 3-minute song at `rate`.
struct DeckCache {
    // Declared ahead of the cache because members are initialised in this order and the cache is
    // constructed with the address of these parameters.
    CBufferParameters parameters = CBufferParameters::ForDeck();
    std::unique_ptr<VAdariroDodAzadoz> cache;
    SongHolder song;
    explicit DeckCache(double rate, CBufferParameters p = CBufferParameters::ForDeck())
        : parameters(p), cache(std::make_unique<VAdariroDodAzadoz>(&parameters)),
          song(new CGeneratorSong(rate, static_cast<int64_t>(rate * 180)))
    {
        // Done in the constructor body, when the parameters, the cache and the song all exist. The
        // song counts as applied as soon as this returns, which the layout test checks.
        cache->SetSong(song.song);
    }
    // Members are destroyed in reverse order, so the song's reference goes before the cache does.
    // Detaching here keeps the cache from still having the song applied at that point.
    ~DeckCache() { cache->SetSong(nullptr); }
};

} // namespace

// The block length is 117 ms cut to whole frames: 44100 x 0.117 = 5159.7 gives 5159, and 48000 x
// 0.117 gives 5616. Slots differ from decks in block count, 64 against 512, which lowers the
// target from (512 - 14) / 2 = 249 to (64 - 14) / 2 = 25.
TEST(DecodedAudioCacheTest, LayoutForTheSongRate)
{
    struct Case {
        const char* owner;
        double rate;
        int32_t framesPerBlock;
        int32_t lastBlock; // of a 3-minute song: (frames - 1) / framesPerBlock
        int32_t target;    // (blocks - 14) / 2
    };
    const Case cases[] = {
        {"deck", 44100.0, 5159, 1538, 249},   // 7,938,000 frames
        {"deck", 48000.0, 5616, 1538, 249},   // 8,640,000 frames
        {"slot", 44100.0, 5159, 1538, 25},
        {"slot", 48000.0, 5616, 1538, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + std::to_string(c.rate));
        const bool deck = std::string(c.owner) == "deck";
        DeliverPostedMessages(); // nothing left over from before
        // Registered before the fixture is built, because applying the song inside its constructor
        // is what causes the message.
        MessageCounter initialized(kDynBufferInitialized);
        DeckCache fixture(c.rate, deck ? CBufferParameters::ForDeck() : CBufferParameters::ForSampleSlot());
        VAdariroDodAzadoz& cache = *fixture.cache;
        EXPECT_TRUE(cache.IsSongApplied());
        EXPECT_EQ(cache.GetFramesPerBlock(), c.framesPerBlock);
        EXPECT_EQ(cache.GetSongFrames(), static_cast<int32_t>(c.rate * 180));
        EXPECT_EQ(cache.GetLastBlock(), c.lastBlock);
        EXPECT_EQ(cache.GetAheadTarget(), c.target);
        EXPECT_EQ(cache.GetBehindTarget(), c.target);
        EXPECT_EQ(cache.GetBlockCount(), deck ? 512 : 64);
        // A block carries 28 analysis frames, so a song's count is its frames x 28 / block length,
        // rounded down: 7,938,000 x 28 / 5159 gives 43082 at 44,100 Hz.
        EXPECT_EQ(cache.GetSongAnalysisFrames(),
                  static_cast<int32_t>(static_cast<int64_t>(c.rate * 180) * 28 / c.framesPerBlock));
        // The frames in use follow the song's rate, while the storage stays sized for the longest
        // block, 11232 frames, which is 117 ms at 96 kHz.
        EXPECT_EQ(cache.RingBlock(7)->frames, c.framesPerBlock);
        EXPECT_EQ(cache.RingBlock(7)->MaxFrames(), 11232);
        // The deck rebuilds its grid timing from this message.
        DeliverPostedMessages();
        EXPECT_EQ(initialized.count, 1);
        EXPECT_EQ(initialized.data, fixture.song.song);
        EXPECT_EQ(initialized.sender, &cache);
    }
}

TEST(DecodedAudioCacheTest, WindowsHoldFourSecondsOfADeckSpan)
{
    DeckCache fixture(44100.0);
    // 60000 / 15 = 4000 ms in blocks of 117.1875 ms: 34 blocks.
    EXPECT_EQ(fixture.cache->GetCueSlot(0)->windowA.BlockCount(), 34);
    // The snapshot is 32000 frames, 16000 on either side of a position, or about 0.73 s at 44,100
    // Hz. SnapshotServesAJumpUntilTheBlocksArrive works out its block range from this size.
    EXPECT_EQ(fixture.cache->GetSnapshotFrames(), 32000);
}

TEST(DecodedAudioCacheTest, NextRangeForwardFromNothing)
{
    DeckCache fixture(44100.0);
    // Both start at -1, a value no valid range has, so outputs left unwritten would fail the
    // checks. The range is half-open: first is included, end is not.
    int32_t first = -1, end = -1;
    ASSERT_TRUE(fixture.cache->NextRangeToDecode(first, end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 2); // less than 2.5 s ahead: two blocks at once
}

TEST(DecodedAudioCacheTest, NextRangeForwardAsksOneBlockOnce2Point5SecondsAreAhead)
{
    // A block lasts 0.1171875 s: 21 blocks are 2.46 s, 22 blocks 2.58 s.
    struct Case {
        int32_t present; // blocks 0 .. present - 1 decoded, play at block 0
        int32_t first;
        int32_t end;
    };
    // The first missing block follows directly after the decoded run. With 21 blocks present the
    // request is 21 and 22; with 22 present it shrinks to block 22 alone. At 100 blocks the run is
    // still short of the target of 249, so filling ahead goes on.
    const Case cases[] = {{1, 1, 3}, {21, 21, 23}, {22, 22, 23}, {100, 100, 101}};
    // One cache serves all rows and blocks are added but not removed, so the rows must stay sorted
    // by rising present count.
    DeckCache fixture(44100.0);
    VAdariroDodAzadoz& cache = *fixture.cache;
    int32_t decoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.present);
        for (; decoded < c.present; ++decoded)
            PutBlock(cache, decoded);
        int32_t first = -1, end = -1;
        ASSERT_TRUE(cache.NextRangeToDecode(first, end));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(end, c.end);
    }
}

// Filling ahead has priority; the request turns to the blocks behind the play position once the
// target of 249 is met. The 250 blocks put here are the play block itself plus those 249, and they
// fit the 512-block ring without displacing one another.
TEST(DecodedAudioCacheTest, NextRangeForwardFillsBehindOnceAheadIsFull)
{
    DeckCache fixture(44100.0);
    VAdariroDodAzadoz& cache = *fixture.cache;
    // Play at block 300 with 249 blocks decoded ahead (300 .. 549).
    for (int32_t k = 300; k < 550; ++k)
        PutBlock(cache, k);
    std::vector<float> left(10), right(10);
    bool released = false;
    cache.SetForward(true);
    // This read is what moves the play position: until then the current block is 0 and the run
    // starting at 300 would not count as audio ahead of it. The ten frames lie inside block 300,
    // so the read can succeed.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), 300 * 5159, 300 * 5159 + 10, 0, 0, false, released));
    ASSERT_EQ(cache.GetCurrentBlock(), 300);
    int32_t first = -1, end = -1;
    ASSERT_TRUE(cache.NextRangeToDecode(first, end));
    EXPECT_EQ(first, 290); // the lowest missing block of the ten below the run
    EXPECT_EQ(end, 291);
}

// In reverse the useful audio lies below the play block. The request covers the ten blocks 90 ..
// 99 in one range, where forward play with a full run asked for a single block.
TEST(DecodedAudioCacheTest, NextRangeReverseAsksEveryMissingBlockBelowAtOnce)
{
    DeckCache fixture(44100.0);
    VAdariroDodAzadoz& cache = *fixture.cache;
    PutBlock(cache, 100);
    cache.SetForward(false);
    CSampleSpan spans[4];
    bool released = false;
    // Ten frames inside block 100 need one span. The read also sets the current block, from which
    // the range below is worked out.
    ASSERT_EQ(cache.ReadSpans(spans, 4, 100 * 5159 + 10, 100 * 5159 + 20, false, released, 0, 0), 1);
    cache.EndSpans(spans, 1);
    EXPECT_EQ(cache.GetCurrentBlock(), 100);
    int32_t first = -1, end = -1;
    ASSERT_TRUE(cache.NextRangeToDecode(first, end));
    EXPECT_EQ(first, 90);
    EXPECT_EQ(end, 100);
}

TEST(DecodedAudioCacheTest, NextRangeReverseWithNothingDecodedAsksFourBlocks)
{
    DeckCache fixture(44100.0);
    VAdariroDodAzadoz& cache = *fixture.cache;
    cache.SetForward(false);
    CSampleSpan spans[4];
    bool released = false;
    // Nothing is decoded, so no span comes back, and EndSpans is not called. The read still moves
    // the play position to block 100, as the request starting ten blocks lower at 90 shows.
    EXPECT_EQ(cache.ReadSpans(spans, 4, 100 * 5159, 100 * 5159 + 5, false, released, 0, 0), 0);
    int32_t first = -1, end = -1;
    ASSERT_TRUE(cache.NextRangeToDecode(first, end));
    // m = ((249 / 2 - 0 + 249) x 2 + 20) / 249 + 1 = 4
    EXPECT_EQ(first, 90);
    EXPECT_EQ(end, 94);
}

TEST(DecodedAudioCacheTest, CueAtZeroGivesAWindowFromBlockZero)
{
    CBufferParameters parameters = CBufferParameters::ForDeck();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 44100 * 180));
    CSongMarker* cue = song.song->GetCuePoint(0);
    // The cue is set up before SetSong, so the window is already placed when the song is applied.
    // Changing the cue afterwards needs an explicit UpdateCueWindows, as further down.
    cue->start = 0;
    cue->kind = CSongMarker::kCue;
    cache.SetSong(song.song);
    const CDynBufferWindow& window = cache.GetCueSlot(0)->windowA;
    // Centring 34 blocks on block 0 would start the window at -17; the start is held at 0 instead.
    EXPECT_EQ(window.FirstBlock(), 0);
    // A plain cue point fills windowA alone; windowB keeps the empty block number.
    EXPECT_EQ(cache.GetCueSlot(0)->windowB.FirstBlock(), CDecodedBlock::kEmpty);
    int32_t missing = -1;
    // The window has been placed but nothing is decoded, so its first block is the one reported
    // missing.
    ASSERT_TRUE(cache.FindMissingBlock(missing));
    EXPECT_EQ(missing, 0);
    // A window in the middle: centre 60,000 ms is block 512, less 17.
    cue->start = 60000;
    cache.UpdateCueWindows();
    // Whole-number division gives 60000 / 117 = 512, and half of the window's 34 blocks is 17, so
    // the window starts at block 495.
    EXPECT_EQ(window.FirstBlock(), 60000 / 117 - 17);
    cache.SetSong(nullptr);
}

// A moved window must not lose what it already holds. Going from blocks 153 .. 186 to 158 .. 191
// leaves 29 shared blocks, 158 .. 186, which have to survive with their samples, and five new ones
// that must be reported as absent.
TEST(DecodedAudioCacheTest, MovingAWindowKeepsTheBlocksBothPositionsShare)
{
    CBufferParameters parameters = CBufferParameters::ForDeck();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 44100 * 180));
    CSongMarker* cue = song.song->GetCuePoint(0);
    cue->start = 20000; // 170 - 17: blocks 153 .. 186
    cue->kind = CSongMarker::kCue;
    cache.SetSong(song.song);
    CDynBufferWindow& window = cache.GetCueSlot(0)->windowA;
    ASSERT_EQ(window.FirstBlock(), 153);
    for (int32_t k = 153; k < 187; ++k)
        PutBlock(cache, k); // stored blocks are copied into the window
    // Empty the ring so only the window holds them.
    cache.InvalidateAll();
    cache.UpdateCueWindows();
    for (int32_t k = 153; k < 187; ++k)
        PutBlock(cache, k);
    // Released one at a time, the ring's blocks go while the window's copies stay. From here on a
    // hit in the window cannot be explained by the ring.
    for (int32_t k = 153; k < 187; ++k)
        cache.ReleaseBlock(cache.RingBlock(k));
    // Guards the rest of the test: if the window had lost its copies along with the ring, the
    // comparison after the move would prove nothing.
    ASSERT_NE(window.Find(160), nullptr);

    // The shift is a whole number of 117 ms steps, so the centre moves by exactly five blocks:
    // 20585 / 117 = 175, less 17 is 158.
    cue->start = 20000 + 5 * 117; // five blocks later: 158 .. 191
    cache.UpdateCueWindows();
    EXPECT_EQ(window.FirstBlock(), 158);
    for (int32_t k = 158; k < 187; ++k) {
        const CDecodedBlock* block = window.Find(k);
        ASSERT_NE(block, nullptr) << k;
        // Checks the audio as well as the block number. For block 158, frame 3 is song frame
        // 815,125, so the sample must be 815,126 / 2^23; a block renumbered without its own data
        // would fail.
        EXPECT_EQ(block->left[3], FrameValue(static_cast<int64_t>(k) * 5159 + 3)) << k;
    }
    for (int32_t k = 187; k < 192; ++k)
        EXPECT_EQ(window.Find(k), nullptr) << k;
    // The ring takes a copy back when the play position reaches it.
    cache.MirrorBlock(170);
    // The slot for 170 was released above, so holding the block again shows that MirrorBlock
    // copied it from the window.
    EXPECT_TRUE(cache.RingBlock(170)->Holds(170));
    EXPECT_EQ(cache.RingBlock(170)->left[0], FrameValue(170 * 5159));
    cache.SetSong(nullptr);
}

// ReadSamples on a sample slot's cache (64 blocks of 5159 frames) with a
// song of three and a half blocks.
class ReadSamplesTest : public ::testing::Test {
protected:
    // The block length expected for 44,100 Hz. It is written out, not asked of the cache, so the
    // song length below can be a compile-time constant.
    static constexpr int32_t kFpb = 5159;
    // 3 x 5159 + 2000 = 17477 frames: blocks 0 to 3, with 2000 frames of the last one belonging to
    // the song.
    static constexpr int32_t kSongFrames = 3 * kFpb + 2000;
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache{&parameters};
    SongHolder song{new CGeneratorSong(44100.0, kSongFrames)};
    // 7.0 lies outside the range of the encoded samples in this song, so it marks places the cache
    // did not write. The 12000 places exceed the longest read requested here, 10338 frames.
    std::vector<float> left = std::vector<float>(12000, 7.0f);
    std::vector<float> right = std::vector<float>(12000, 7.0f);
    // Starts true so that a test expecting false also proves the call wrote the flag.
    bool released = true;

    void SetUp() override { cache.SetSong(song.song); }
    // Runs before the fixture's members are destroyed. The song is declared after the cache and so
    // would be dropped first; it has to be detached by then.
    void TearDown() override { cache.SetSong(nullptr); }
};

TEST_F(ReadSamplesTest, BeforeFrameZeroRepeatsTheFirstSample)
{
    PutBlock(cache, 0);
    // Frames -100 .. 49 make 150 samples: 100 from before the song, then frames 0 .. 49, with
    // frame 0 landing at index 100.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), -100, 50, 0, 0, false, released));
    EXPECT_FALSE(released);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(left[i], FrameValue(0)) << i;
        EXPECT_EQ(right[i], -FrameValue(0)) << i;
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(left[100 + i], FrameValue(i)) << i;
    EXPECT_EQ(left[150], 7.0f); // nothing beyond the range
}

TEST_F(ReadSamplesTest, BeforeFrameZeroWithoutBlockZeroIsSilence)
{
    // The range ends at frame 0 without including it, so no block is required and the read
    // succeeds. The buffer held 7.0, so the zeros were really written.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), -30, 0, 0, 0, false, released));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(left[i], 0.0f);
}

TEST_F(ReadSamplesTest, PastTheEndGivesZeros)
{
    PutBlock(cache, 3);
    // Frame 17467, ten frames before the end. Block 3 was filled to its full length, so the 20
    // zeros expected after those ten show that the song length limits the read, not the block's
    // contents.
    const int32_t start = kSongFrames - 10;
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), start, start + 30, 0, 0, false, released));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(left[i], FrameValue(start + i));
    for (int i = 10; i < 30; ++i) {
        EXPECT_EQ(left[i], 0.0f);
        EXPECT_EQ(right[i], 0.0f);
    }
    // Entirely past the end: all zeros, and true.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), kSongFrames + 5, kSongFrames + 25, 0, 0, false, released));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(left[i], 0.0f);
}

// Frames 5154 .. 10322 touch three blocks: the last 5 frames of block 0, all 5159 of block 1 and
// the first 5 of block 2. ReadSamples joins them into one copy, while ReadSpans returns one span
// per block.
TEST_F(ReadSamplesTest, AcrossBlocksInSpans)
{
    PutBlock(cache, 0);
    PutBlock(cache, 1);
    PutBlock(cache, 2);
    const int32_t start = kFpb - 5;
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), start, start + kFpb + 10, 0, 0, false, released));
    for (int i = 0; i < kFpb + 10; ++i)
        ASSERT_EQ(left[i], FrameValue(start + i)) << i;
    CSampleSpan spans[10];
    ASSERT_EQ(cache.ReadSpans(spans, 10, start, start + kFpb + 10, false, released, 0, 0), 3);
    EXPECT_EQ(spans[0].frames, 5);
    EXPECT_EQ(spans[1].frames, kFpb);
    EXPECT_EQ(spans[2].frames, 5);
    // A successful ReadSpans is closed by EndSpans with the same number of spans, once the caller
    // has finished with them.
    EXPECT_TRUE(cache.EndSpans(spans, 3));
    // More spans than allowed: none.
    EXPECT_EQ(cache.ReadSpans(spans, 2, start, start + kFpb + 10, false, released, 0, 0), 0);
}

// A read is all or nothing. The lead-in before frame 0 and block 0 could be served, but block 1 is
// missing, so the request fails before a single sample is written and the caller's earlier
// contents remain.
TEST_F(ReadSamplesTest, AMissingBlockAnswersFalseAndLeavesTheDestinationUntouched)
{
    PutBlock(cache, 0);
    PutBlock(cache, 2);
    ASSERT_FALSE(cache.ReadSamples(left.data(), right.data(), -10, 2 * kFpb + 10, 0, 0, false, released));
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 7.0f) << i;
        ASSERT_EQ(right[i], 7.0f) << i;
    }
}

TEST(DecodedAudioCacheTest, SnapshotServesAJumpUntilTheBlocksArrive)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 44100 * 60));
    cache.SetSong(song.song);
    // The snapshot holds 32000 frames around the last position (20000):
    // frames 4000 .. 35999, blocks 0 .. 6.
    for (int32_t k = 0; k <= 6; ++k)
        PutBlock(cache, k);
    std::vector<float> left(16), right(16);
    bool released = true;
    // Besides copying ten frames, this read gives the snapshot its centre: 20000 less 16000 is
    // frame 4000, plus 15999 is frame 35999. Blocks 0 .. 6 must be there beforehand to fill it.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), 20000, 20010, 0, 20000.0, false, released));
    // Jump to frame 60000 (block 11, not decoded): the audio around 20000
    // is served, re-based so that its middle falls on 60000.
    CSampleSpan spans[10];
    ASSERT_EQ(cache.ReadSpans(spans, 10, 60000, 60010, true, released, 60000.0, 60000.0), 1);
    EXPECT_FALSE(released);
    // A span served from the snapshot has no block behind it, which tells it apart from one that
    // points into the ring.
    EXPECT_EQ(spans[0].block, nullptr);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(spans[0].left[i], FrameValue(20000 + i)) << i;
    cache.EndSpans(spans, 1);
    // Outside the snapshot: dropped, nothing served.
    ASSERT_EQ(cache.ReadSpans(spans, 10, 100000, 100010, false, released, 0, 100000.0), 0);
    // Again, and once block 11 is there reading goes back to the blocks.
    ASSERT_TRUE(cache.ReadSamples(left.data(), right.data(), 20000, 20010, 0, 20000.0, false, released));
    // The snapshot had been dropped by the far read, so it was taken again at 20000 before this
    // second jump.
    ASSERT_EQ(cache.ReadSpans(spans, 10, 60000, 60010, true, released, 60000.0, 60000.0), 1);
    cache.EndSpans(spans, 1);
    PutBlock(cache, 11);
    // Block 11 covers frames 56749 .. 61907 and is now present, so frame 60010 comes from decoded
    // audio. The released flag turns true to report that the snapshot is no longer in use.
    ASSERT_EQ(cache.ReadSpans(spans, 10, 60010, 60020, false, released, 0, 60010.0), 1);
    EXPECT_TRUE(released);
    EXPECT_EQ(spans[0].left[0], FrameValue(60010));
    EXPECT_TRUE(cache.EndSpans(spans, 1));
    cache.SetSong(nullptr);
}

namespace {

// Gain of the check filter for a steady sine, in dB (RMS after settling).
double FilterGainDb(VAdariroDodAzadoz& cache, double frequency, double rate)
{
    // Three seconds are filtered and the first two discarded, so the filter's start-up does not
    // count. The remaining second holds a whole number of periods for the whole-number frequencies
    // tested, so no partial period skews the sums.
    const int total = static_cast<int>(rate * 3);
    const int settle = static_cast<int>(rate * 2);
    std::vector<float> x(static_cast<size_t>(total));
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < total; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(0.25 * std::sin(2 * pi * frequency * i / rate));
    // The filter works in place, so the input is kept in x for the comparison.
    std::vector<float> y = x;
    float a = 0.0f, b = 0.0f;
    cache.FilterAndCheckSamples(y.data(), total, a, b, rate);
    double in = 0.0, out = 0.0;
    for (int i = settle; i < total; ++i) {
        in += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
        out += static_cast<double>(y[static_cast<size_t>(i)]) * y[static_cast<size_t>(i)];
    }
    // The sums are of squares, hence powers, and the factor is 10 and not 20. A gain of 14.6 dB
    // corresponds to a power ratio of about 28.8.
    return 10.0 * std::log10(out / in);
}

} // namespace

// No song is applied: the filter takes the rate as an argument and works out its coefficients from
// it. The four sines sample the curve, which raises low frequencies, leaves 1 kHz unchanged and
// lowers the top.
TEST(DecodedAudioCacheFilterTest, ResponseToSteadySines)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    struct Case {
        double frequency;
        double gainDb; // as documented for 44,100 Hz
    };
    const Case cases[] = {{20.0, 14.6}, {100.0, 6.6}, {1000.0, 0.0}, {20000.0, -5.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        EXPECT_NEAR(FilterGainDb(cache, c.frequency, 44100.0), c.gainDb, 0.25);
    }
    // Coefficients follow the rate.
    EXPECT_FLOAT_EQ(cache.GetFilterK2(), static_cast<float>(std::atan(987.9474005490447 / 44100.0) / 3.14159265358979323846));
    // Called for its side effect, with the gain ignored: running at the new rate replaces the
    // coefficients, and K2 falls from about 0.00713 to 0.00655.
    FilterGainDb(cache, 1000.0, 48000.0);
    EXPECT_FLOAT_EQ(cache.GetFilterK2(), static_cast<float>(std::atan(987.9474005490447 / 48000.0) / 3.14159265358979323846));
}

// Both channels of a block through the cache's filter give, bit for bit,
// what the single-channel filter gives each of them, block after block:
// through music, digital silence from the start, the decay into tiny values
// after the music stops, a sample far below audibility and non-finite
// samples.
TEST(DecodedAudioCacheFilterTest, StereoFilterEqualsEachChannelAloneBitForBit)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    const int total = 44100 * 8;
    std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
    uint32_t seed = 12345;
    for (int i = 0; i < total; ++i) {
        // Unsigned arithmetic wraps by definition, so the noise is the same in every run and a
        // mismatch can be reproduced.
        seed = seed * 1664525u + 1013904223u;
        // Dropping 8 bits leaves 24, which a float holds exactly; the result lies from -0.5 up to
        // but not including 0.5.
        const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        // Silence, music, silence long enough for the filter to decay far
        // below 2^-40, then music again; the right channel starts later.
        const bool music = (i >= 3000 && i < 90000) || i >= 44100 * 6;
        left[static_cast<size_t>(i)] = music ? static_cast<float>(0.4 * std::sin(0.01 * i)) + 0.2f * noise : 0.0f;
        right[static_cast<size_t>(i)] = music && i >= 5000 ? 0.3f * noise : 0.0f;
    }
    // The NaN and the infinity sit in different channels and at different positions within the
    // music, so one channel's replacement must not disturb the other.
    left[50000] = std::nanf("");
    right[60000] = std::numeric_limits<float>::infinity();
    // Both tiny values fall in the silent stretch, frames 90000 .. 264599. The second, on the
    // right, is below the smallest normal float, so it exercises subnormal input.
    left[44100 * 5] = 1e-30f;
    right[44100 * 5 + 7] = -3e-39f;

    std::vector<float> stereoLeft = left, stereoRight = right, aloneLeft = left, aloneRight = right;
    // The stereo form keeps its state inside the cache, while the single-channel form uses the
    // caller's variables. Both must start from zero for the outputs to be comparable.
    cache.ClearFilterState();
    float a0 = 0.0f, b0 = 0.0f, a1 = 0.0f, b1 = 0.0f;
    bool stereoInvalid = false, aloneInvalid = false;
    // Filtering in pieces tests that state carries over from call to call. The last of the 18
    // pieces is short, with 1954 samples.
    for (int from = 0; from < total; from += 20638) {
        const int count = std::min(20638, total - from);
        // The |= evaluates its right side even when the flag is already true. A short-circuiting
        // || would skip later calls and leave the rest of the signal unfiltered.
        stereoInvalid |= cache.FilterAndCheckStereo(stereoLeft.data() + from, stereoRight.data() + from, count, 44100.0);
        aloneInvalid |= cache.FilterAndCheckSamples(aloneLeft.data() + from, count, a0, b0, 44100.0);
        aloneInvalid |= cache.FilterAndCheckSamples(aloneRight.data() + from, count, a1, b1, 44100.0);
    }
    EXPECT_TRUE(stereoInvalid);
    EXPECT_TRUE(aloneInvalid);
    // Bytes are compared because == would treat 0.0 and -0.0 as equal, and the promise is
    // identical bits.
    EXPECT_EQ(std::memcmp(stereoLeft.data(), aloneLeft.data(), sizeof(float) * left.size()), 0);
    EXPECT_EQ(std::memcmp(stereoRight.data(), aloneRight.data(), sizeof(float) * right.size()), 0);
    // The cache's state lies in the order left a, left b, right a, right b. Comparing it too
    // catches a difference that would first be heard in a later block.
    const float* state = cache.FilterState();
    EXPECT_EQ(std::memcmp(&state[0], &a0, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&state[1], &b0, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&state[2], &a1, sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(&state[3], &b1, sizeof(float)), 0);
    // The decay really reached the values the flush acts on.
    bool tiny = false;
    // Looks for non-zero output below 1e-12 in the silent stretch. Without such values the bit
    // comparison would say nothing about how the two forms treat a decaying tail.
    for (int i = 90000; i < 44100 * 6; ++i)
        tiny |= stereoLeft[static_cast<size_t>(i)] != 0.0f && std::fabs(stereoLeft[static_cast<size_t>(i)]) < 1e-12f;
    EXPECT_TRUE(tiny);
}

TEST(DecodedAudioCacheFilterTest, NonFiniteSamplesBecomeZeroAndMarkTheSongOnce)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 44100 * 10));
    cache.SetSong(song.song);
    // Clears out what applying the song posted, so the counter starts with nothing pending.
    DeliverPostedMessages();
    MessageCounter playlists(kUpdateVisiblePlaylists);

    std::vector<float> block(4096);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
    // NaN and both infinities are covered, spaced apart so that ordinary samples run between them.
    block[100] = std::nanf("");
    block[200] = std::numeric_limits<float>::infinity();
    block[300] = -std::numeric_limits<float>::infinity();
    float a = 0.0f, b = 0.0f;
    EXPECT_TRUE(cache.FilterAndCheckSamples(block.data(), 4096, a, b, 44100.0));
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_TRUE(std::isfinite(block[i])) << i;
    // The state matters as much as the output: a NaN left in it would spread into the samples of
    // later calls.
    EXPECT_TRUE(std::isfinite(a));
    EXPECT_TRUE(std::isfinite(b));
    // The bad sample itself entered as 0: compare with a clean run.
    std::vector<float> clean(4096);
    for (size_t i = 0; i < clean.size(); ++i)
        clean[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
    // Zeros go in at the three bad positions. Equal results show that replacement happens before
    // filtering, and that the bad samples leave no other trace in their neighbours.
    clean[100] = clean[200] = clean[300] = 0.0f;
    float ca = 0.0f, cb = 0.0f;
    cache.FilterAndCheckSamples(clean.data(), 4096, ca, cb, 44100.0);
    EXPECT_EQ(block, clean);

    // A second bad block: the song keeps its first text and is announced once.
    std::vector<float> second(64, std::nanf(""));
    cache.FilterAndCheckSamples(second.data(), 64, a, b, 44100.0);
    // Messages are delivered after both bad blocks, so a count of 1 means that two detections
    // posted a single announcement.
    DeliverPostedMessages();
    EXPECT_TRUE(song.song->IsCorrupt());
    ASSERT_TRUE(song.song->GetCorruptMessage().has_value());
    EXPECT_EQ(*song.song->GetCorruptMessage(), u"Corrupt file: This song contains invalid samples");
    EXPECT_EQ(playlists.count, 1);
    cache.SetSong(nullptr);
}

// Refusal is a stable state, not a failure of the reads: the reader is given nothing to decode,
// while playback gets a successful read full of zeros. Applying an acceptable song afterwards
// clears it.
TEST(DecodedAudioCacheTest, SongAbove96kHzIsRefusedAsUnsupported)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(192000.0, 192000 * 5));
    cache.SetSong(song.song);
    EXPECT_TRUE(cache.IsSongRefused());
    EXPECT_TRUE(song.song->IsUnsupported());
    ASSERT_TRUE(song.song->GetCorruptMessage().has_value());
    EXPECT_EQ(*song.song->GetCorruptMessage(), u"Unsupported file: This file has a sampling rate greater than 96kHz");
    int32_t first = 0, end = 0;
    EXPECT_FALSE(cache.NextRangeToDecode(first, end));
    std::vector<float> left(100, 7.0f), right(100, 7.0f);
    bool released = false;
    // Returns true with silence although no block is present. A false here would mean audio still
    // to come, which a refused song will not provide.
    EXPECT_TRUE(cache.ReadSamples(left.data(), right.data(), 0, 100, 0, 0, false, released));
    EXPECT_EQ(left, std::vector<float>(100, 0.0f));
    // A 96 kHz song is accepted: 117 ms is 11232 frames, the block size.
    SongHolder fine(new CGeneratorSong(96000.0, 96000 * 5));
    // Replaces the refused song directly, without detaching it first. 96,000 Hz is the highest
    // accepted rate, since its blocks use the full 11232-frame storage.
    cache.SetSong(fine.song);
    EXPECT_FALSE(cache.IsSongRefused());
    EXPECT_EQ(cache.GetFramesPerBlock(), 11232);
    cache.SetSong(nullptr);
    // Delivers what applying the songs posted while both songs are still held.
    DeliverPostedMessages();
}

// When playback wraps, the reader may have decoded on past the end under continuing numbers. With
// n = 11, blocks 11 .. 13 become 0 .. 2: Recentre subtracts the song's block count and keeps the
// samples, so nothing has to be decoded again.
TEST(DecodedAudioCacheTest, RecentreMovesAWrappedRunBackOneSongLength)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 10 * 5159 + 5)); // blocks 0 .. 10, n = 11
    cache.SetSong(song.song);
    for (int32_t k = 11; k < 14; ++k)
        PutBlock(cache, k); // the same audio as blocks 0 .. 2, one song length on
    // The renumbering depends on the play position, so the test first makes sure that it is at
    // block 0.
    ASSERT_EQ(cache.GetCurrentBlock(), 0);
    cache.Recentre();
    for (int32_t k = 0; k < 3; ++k) {
        const CDecodedBlock* block = cache.RingBlock(k);
        ASSERT_TRUE(block->Holds(k)) << k;
        // For k = 0 the sample is still that of frame 11 x 5159 = 56749, which shows that the
        // block was moved under a new number and not refilled.
        EXPECT_EQ(block->left[0], FrameValue((k + 11) * 5159)) << k; // the block kept its data
    }
    cache.SetSong(nullptr);
}

// Analysis frames are numbered through the song at 28 per block, so frame 33 is block 1, record 5.
// A marker at the same record of each block, with a value that depends on the block, shows where a
// copied record came from.
TEST(DecodedAudioCacheTest, ViewsCopyRecordsOfDecodedBlocksOnly)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    SongHolder song(new CGeneratorSong(44100.0, 10 * 5159));
    cache.SetSong(song.song);
    for (int32_t k = 0; k < 3; ++k) {
        PutBlock(cache, k);
        cache.RingBlock(k)->frameRecordsA[5].zeroCrossing = 100 + k;
        cache.RingBlock(k)->frameRecordsB[5].onsetDistance = 200 + k;
        cache.RingBlock(k)->histograms[10].counts[3] = static_cast<uint16_t>(300 + k);
    }
    cache.DecodedRun();
    std::vector<CSpectralRecord> a(56);
    int32_t count = -1;
    // Frames 28 .. 83 are blocks 1 and 2. Index 5 is therefore frame 33 in block 1, value 101, and
    // index 33 is frame 61 in block 2, value 102.
    ASSERT_TRUE(cache.CopyFrameRecords(28, 84, a.data(), count));
    EXPECT_EQ(count, 56);
    EXPECT_EQ(a[5].zeroCrossing, 101);
    EXPECT_EQ(a[33].zeroCrossing, 102);
    // Part of this range, frames 70 .. 83, is available, yet the copy fails as a whole and reports
    // a count of 0.
    EXPECT_FALSE(cache.CopyFrameRecords(70, 100, a.data(), count)); // block 3 missing
    EXPECT_EQ(count, 0);
    // Padded: frames before the song are zero records.
    std::vector<CFluxRecord> b(40);
    // Frames -10 .. 29 give 40 records, so index 10 is frame 0 and index 15 is record 5 of block
    // 0, value 200.
    ASSERT_TRUE(cache.CopyFrameRecordsPadded(-10, 30, b.data(), count));
    EXPECT_EQ(count, 40);
    EXPECT_EQ(b[0].onsetDistance, 0);
    EXPECT_EQ(b[15].onsetDistance, 200);
    EXPECT_EQ(b[10 + 28 + 1].onsetDistance, 0); // frame 29: block 1 frame 1
    std::vector<CAmplitudeHistogram> h;
    // There are two histograms per analysis frame: 28 frames return 56, and the two frames of the
    // shorter copy below return 4.
    ASSERT_TRUE(cache.CopyWaveformRecords(28, 56, h));
    ASSERT_EQ(h.size(), 56u);
    EXPECT_EQ(h[10].counts[3], 301);
    // The caller's buffer is reused: a shorter copy keeps its storage.
    const CAmplitudeHistogram* storage = h.data();
    ASSERT_TRUE(cache.CopyWaveformRecords(28, 30, h));
    EXPECT_EQ(h.size(), 4u);
    EXPECT_EQ(h.data(), storage);
    // Block 3 is not decoded. The failed copy empties the vector, so no histograms from the
    // previous call can be mistaken for new ones.
    EXPECT_FALSE(cache.CopyWaveformRecords(84, 90, h));
    EXPECT_TRUE(h.empty());
    cache.SetSong(nullptr);
}

namespace {

// The VmFlags line of the mapping that holds `address`, from the system's
// own account of this process; empty when not found.
std::string MappingFlags(const void* address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        unsigned long long low = 0, high = 0;
        // Tells a mapping's header line from the field lines under it. A header starts with the
        // hexadecimal address range and has its first space before its first colon; a field line
        // such as "Size: 4 kB" has the colon first.
        if (std::sscanf(line.c_str(), "%llx-%llx ", &low, &high) == 2 && line.find(':') > line.find(' ')) {
            // The upper address is exclusive. A header that does not cover the address switches
            // the flag off again, so flags of a later mapping are not returned.
            inside = a >= low && a < high;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

} // namespace

// Every song fills all of a block's analysis records, so a deck's cache
// keeps the records of all its blocks together in memory that may take
// large pages; the channels, which a song fills only up to its rate, keep
// small ones.
TEST(DecodedAudioCacheTest, RecordsOfAllBlocksMayTakeLargePagesAndChannelsDoNot)
{
    if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
        GTEST_SKIP() << "the system has no large pages";
    CBufferParameters parameters = CBufferParameters::ForDeck();
    VAdariroDodAzadoz cache(&parameters);
    // Two neighbouring blocks from the middle of the ring are examined, so there are records of
    // other blocks on both sides.
    const int32_t middle = cache.GetBlockCount() / 2;
    const CDecodedBlock* block = cache.RingBlock(middle);
    const CDecodedBlock* next = cache.RingBlock(middle + 1);
    // Side by side: one block's records end where the next block's begin.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(next->histograms.data()),
              reinterpret_cast<const uint8_t*>(block->frameRecordsB.data() + block->frameRecordsB.size()) +
                  (CZeroPageArena::kAlignment -
                   block->frameRecordsB.size() * sizeof(CFluxRecord) % CZeroPageArena::kAlignment) %
                      CZeroPageArena::kAlignment);
    // In a VmFlags line, hg marks a mapping advised to use huge pages. The leading space in the
    // search ties the match to the start of a two-letter flag.
    for (const void* records : {static_cast<const void*>(block->histograms.data()),
                                static_cast<const void*>(block->frameRecordsA.data()),
                                static_cast<const void*>(next->frameRecordsB.data())})
        EXPECT_NE(MappingFlags(records).find(" hg"), std::string::npos) << MappingFlags(records);
    for (const void* channel : {static_cast<const void*>(block->left.data()), static_cast<const void*>(next->right.data())}) {
        const std::string flags = MappingFlags(channel);
        // An address that was not found gives an empty line, which would also pass the check that
        // hg is absent, so the lookup itself is verified first.
        EXPECT_FALSE(flags.empty());
        EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
    }
}

// A thread that waits for the reader's next block wakes when one is stored
// (the wait's bound is far beyond the test's time), and a wait with nothing
// stored ends at its bound.
TEST(DecodedAudioCacheTest, WaitForStoredBlockWakesWhenABlockIsStored)
{
    CBufferParameters parameters = CBufferParameters::ForDeck();
    VAdariroDodAzadoz cache(&parameters);
    for (int round = 0; round < 20; ++round) {
        // Taken before the thread starts. A block stored before the wait begins then already
        // differs from this count, so that wake cannot be missed.
        const uint64_t seen = cache.StoredBlockCount();
        std::thread reader([&] { PutBlock(cache, round); });
        const auto started = std::chrono::steady_clock::now();
        // The count decides, not the return from the wait, so waking without a stored block just
        // loops again. The two-minute limit keeps a missing store from hanging the test.
        while (cache.StoredBlockCount() == seen && std::chrono::steady_clock::now() - started < std::chrono::minutes(2))
            cache.WaitForStoredBlock(seen, std::chrono::minutes(1));
        reader.join();
        ASSERT_GT(cache.StoredBlockCount(), seen) << round;
        // A missed wake would sit out the wait's full one-minute bound, so finishing sooner shows
        // that the store ended the wait.
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1)) << round;
    }
    const uint64_t seen = cache.StoredBlockCount();
    cache.WaitForStoredBlock(seen, std::chrono::milliseconds(1));
    EXPECT_EQ(cache.StoredBlockCount(), seen);
}

// The reader leaves a wake alone while the change count stands where its
// last step found nothing to do; that is only sound when every change to
// what the step reads is counted, from whichever thread makes it, and the
// audio thread's reads that change nothing leave the count alone.
TEST(DecodedAudioCacheTest, EveryChangeToWhatTheReaderReadsIsCounted)
{
    // A fresh cache, song and reader for one case. The reader is declared last of the three and is
    // therefore destroyed before the song and the cache it was given.
    struct Rig {
        CBufferParameters parameters = CBufferParameters::ForSampleSlot();
        VAdariroDodAzadoz cache{&parameters};
        SongHolder song{new CGeneratorSong(44100.0, 44100 * 30)}; // blocks 0 .. 256
        testsupport::CGeneratorReader reader{song.song, &cache, false};
        std::vector<float> left = std::vector<float>(64);
        std::vector<float> right = std::vector<float>(64);
        Rig()
        {
            CSongMarker* cue = song.song->GetCuePoint(0);
            // 10000 / 117 = 85, so the window covers blocks 68 .. 101. Cases that use block 85
            // rely on it lying inside.
            cue->start = 10000; // a window around block 85
            cue->kind = CSongMarker::kCue;
            cache.SetSong(song.song);
        }
        ~Rig() { cache.SetSong(nullptr); }
        void Read(int32_t frame)
        {
            bool released = false;
            cache.ReadSamples(left.data(), right.data(), frame, frame + 32, frame, frame, false, released);
        }
    };
    struct Case {
        const char* what;
        // Brings the rig into the state the case starts from; the count is sampled after it has
        // run.
        std::function<void(Rig&)> before; // not counted against the case
        std::function<void(Rig&)> change;
        bool counted;
    };
    const auto nothing = [](Rig&) {};
    // Cases come largely in pairs, one where the state really changes and one where the same call
    // finds nothing to do. A read in block 5 counts when play was in block 0 but not when it was
    // already in block 5. Block 257 is block 0 one song length on, as blocks 0 .. 256 make 257, so
    // Recentre has something to move.
    const Case cases[] = {
        {"a read in the play block", nothing, [](Rig& r) { r.Read(100); }, false},
        {"a read past the play block", nothing, [](Rig& r) { r.Read(5 * 5159 + 3); }, true},
        {"a read back in the old block", [](Rig& r) { r.Read(5 * 5159); }, [](Rig& r) { r.Read(5 * 5159 + 900); }, false},
        {"the same direction", nothing, [](Rig& r) { r.cache.SetForward(true); }, false},
        {"the other direction", nothing, [](Rig& r) { r.cache.SetForward(false); }, true},
        {"a stored block", [](Rig& r) { r.cache.ReleaseBlock(r.cache.RingBlock(3)); },
         [](Rig& r) { r.cache.StoreBlock(3, r.cache.RingBlock(3)); }, true},
        {"an emptied block", [](Rig& r) { PutBlock(r.cache, 3); }, [](Rig& r) { r.cache.ReleaseBlock(r.cache.RingBlock(3)); }, true},
        {"a mirror with nothing to copy", nothing, [](Rig& r) { r.cache.MirrorBlock(85); }, false},
        {"a mirror from a window",
         [](Rig& r) {
             // PutBlock also copies block 85 into the cue window. Releasing the ring's copy then
             // leaves the window as the one source, which gives MirrorBlock something to copy.
             PutBlock(r.cache, 85);
             r.cache.ReleaseBlock(r.cache.RingBlock(85));
         },
         [](Rig& r) { r.cache.MirrorBlock(85); }, true},
        {"a recentre that moves nothing", nothing, [](Rig& r) { r.cache.Recentre(); }, false},
        {"a recentre that moves the run", [](Rig& r) { PutBlock(r.cache, 257); }, [](Rig& r) { r.cache.Recentre(); }, true},
        {"a range query and the run", nothing,
         [](Rig& r) {
             // These are queries a reader makes while working out its next step. If they raised
             // the count, the reader's own step would look like a change and it could not leave
             // the next wake alone.
             int32_t first = 0, end = 0;
             r.cache.NextRangeToDecode(first, end);
             r.cache.DecodedRun();
             r.cache.GetFillRatio();
         },
         false},
        {"a block stored in the windows", nothing, [](Rig& r) { r.cache.StoreBlockInChunks(85, r.cache.RingBlock(85)); },
         true},
        {"everything emptied", nothing, [](Rig& r) { r.cache.InvalidateAll(); }, true},
        {"the cue windows placed again", nothing, [](Rig& r) { r.cache.UpdateCueWindows(); }, true},
        {"a loop window chosen", nothing, [](Rig& r) { r.cache.SelectLoopWindow(10); }, true},
        {"no playing loop, none followed", nothing, [](Rig& r) { r.cache.FollowPlayingLoop(-1, -1); }, false},
        {"a playing loop followed", nothing, [](Rig& r) { r.cache.FollowPlayingLoop(20000, 21000); }, true},
        {"the same playing loop", [](Rig& r) { r.cache.FollowPlayingLoop(20000, 21000); },
         [](Rig& r) { r.cache.FollowPlayingLoop(20000, 21000); }, false},
        {"the playing loop ended", [](Rig& r) { r.cache.FollowPlayingLoop(20000, 21000); },
         [](Rig& r) { r.cache.FollowPlayingLoop(-1, -1); }, true},
        {"the engine's first loop report", nothing, [](Rig& r) { r.reader.ReportLoop(-1, 88200, false); }, true},
        {"the same loop report", [](Rig& r) { r.reader.ReportLoop(44100, 88200, true); },
         [](Rig& r) { r.reader.ReportLoop(44100, 88200, true); }, false},
        {"a loop report turned off", [](Rig& r) { r.reader.ReportLoop(44100, 88200, true); },
         [](Rig& r) { r.reader.ReportLoop(44100, 88200, false); }, true},
        {"a loop report moved", [](Rig& r) { r.reader.ReportLoop(44100, 88200, true); },
         [](Rig& r) { r.reader.ReportLoop(44100, 88201, true); }, true},
        {"position reports", nothing,
         [](Rig& r) {
             // Positions are reported constantly during playback without altering which blocks are
             // needed, so they must not look like work for the reader.
             r.reader.ReportPlayPosition(5, 1.0, 1.0);
             r.reader.ReportDisplayPosition(5, 1.0, 1.0);
         },
         false},
        {"the song taken off", nothing, [](Rig& r) { r.cache.SetSong(nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so blocks, direction and loop reports from one case cannot
        // decide the outcome of the next.
        Rig rig;
        c.before(rig);
        const uint64_t before = rig.cache.ChangeCount();
        c.change(rig);
        // Tests for a difference and not for an increase of one, since a single call may count
        // more than one change.
        EXPECT_EQ(rig.cache.ChangeCount() != before, c.counted);
    }
}
