// Test label: threads (a started reader decodes on its own thread)
#include "formats/BufferReader.h"

#include "deck/cache/VAdariroDodAzadoz.h"
#include "platform/Clock.h"
#include "tests/support/GeneratorFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using testsupport::CGeneratorReader;
using testsupport::CGeneratorSong;
using testsupport::GeneratorFrameOf;

namespace {

constexpr int32_t kFpb = 5159; // 117 ms at 44,100 Hz

// A sample slot's cache (64 blocks) with a generator song; samples are
// stored unfiltered so that each one tells its frame.
struct ReaderFixture {
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache{&parameters};
    CGeneratorSong* song;
    CGeneratorReader* reader; // owned by the cache once handed over
    bool handed = false;

    explicit ReaderFixture(int64_t frames, bool stereo = true, bool planar = false)
        : song(new CGeneratorSong(44100.0, frames, stereo))
    {
        cache.SetFilterBypassForTesting(true);
        cache.SetSong(song);
        reader = new CGeneratorReader(song, &cache, false, planar);
    }
    ~ReaderFixture()
    {
        if (handed)
            cache.SetReader(nullptr);
        else
            delete reader;
        cache.SetSong(nullptr);
        song->Drop();
    }
    CDecodedBlock* Fill(int32_t index)
    {
        CDecodedBlock* block = cache.RingBlock(index);
        EXPECT_TRUE(reader->FillBlock(block, index));
        cache.StoreBlock(index, block);
        return block;
    }
};

int64_t FramesAskedBefore(const std::vector<std::pair<int32_t, int32_t>>& requests, int32_t blockFirst)
{
    int64_t total = 0;
    for (const auto& r : requests)
        if (r.first < blockFirst)
            total += r.second;
    return total;
}

uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

struct FakeClockScope {
    explicit FakeClockScope(uint32_t start)
    {
        g_now = start;
        platform::SetMillisecondSourceForTesting(&FakeClock);
    }
    ~FakeClockScope() { platform::SetMillisecondSourceForTesting(nullptr); }
};

} // namespace

TEST(BufferReaderTest, BlockIndexWrapsOverTheSong)
{
    ReaderFixture f(10 * kFpb + 1000); // blocks 0 .. 10
    ASSERT_EQ(f.cache.GetLastBlock(), 10);
    CDecodedBlock* block = f.Fill(11); // one song length on: frames 0 ..
    EXPECT_EQ(GeneratorFrameOf(block->left[0]), 0);
    EXPECT_EQ(GeneratorFrameOf(block->left[kFpb - 1]), kFpb - 1);
    EXPECT_EQ(GeneratorFrameOf(-block->right[17]), 17);
    block = f.Fill(-1); // the last block
    EXPECT_EQ(GeneratorFrameOf(block->left[0]), 10 * kFpb);
    block = f.Fill(-11); // -11 mod 11 = 0
    EXPECT_EQ(GeneratorFrameOf(block->left[5]), 5);
}

TEST(BufferReaderTest, LastBlockIsZeroPaddedAndComplete)
{
    ReaderFixture f(10 * kFpb + 1000);
    CDecodedBlock* block = f.Fill(10);
    EXPECT_FALSE(block->IsPartial());
    EXPECT_EQ(block->framesRead, 1000);
    EXPECT_EQ(GeneratorFrameOf(block->left[999]), 10 * kFpb + 999);
    for (int32_t i = 1000; i < kFpb; ++i) {
        ASSERT_EQ(block->left[i], 0.0f) << i;
        ASSERT_EQ(block->right[i], 0.0f) << i;
    }
    // The reader asked the source only for the frames that exist.
    const auto requests = f.reader->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), std::make_pair(10 * kFpb, 1000));
}

TEST(BufferReaderTest, ShortReadMarksThePartialBlock)
{
    ReaderFixture f(20 * kFpb);
    f.song->failFrom = 2 * kFpb + 300;
    f.Fill(1);
    CDecodedBlock* block = f.Fill(2);
    EXPECT_TRUE(block->IsPartial());
    EXPECT_EQ(block->framesRead, 300);
    EXPECT_EQ(block->left[300], 0.0f); // what did not arrive is silence
    // A partial block is decoded again when wanted.
    f.song->failFrom = INT64_MAX;
    block = f.Fill(2);
    EXPECT_FALSE(block->IsPartial());
    EXPECT_EQ(block->framesRead, kFpb);
}

TEST(BufferReaderTest, PreRollBeforeADiscontinuityOnly)
{
    ReaderFixture f(20 * kFpb);
    f.Fill(5);
    f.reader->ClearRequests();
    f.Fill(9); // a jump: up to 11,520 frames before block 9 are read first
    auto requests = f.reader->Requests();
    EXPECT_EQ(FramesAskedBefore(requests, 9 * kFpb), 11520);
    EXPECT_EQ(requests.front().first, 9 * kFpb - 11520);
    EXPECT_EQ(requests.back(), std::make_pair(9 * kFpb, kFpb));

    f.reader->ClearRequests();
    f.Fill(10); // continuous: only the block itself
    requests = f.reader->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], std::make_pair(10 * kFpb, kFpb));

    f.reader->ClearRequests();
    f.Fill(1); // near the start: the pre-roll is what exists before it
    EXPECT_EQ(FramesAskedBefore(f.reader->Requests(), kFpb), kFpb);
}

TEST(BufferReaderTest, MonoReachesBothChannels)
{
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        ReaderFixture f(4 * kFpb, false, planar);
        CDecodedBlock* block = f.Fill(1);
        for (int32_t i = 0; i < kFpb; ++i) {
            ASSERT_EQ(block->left[i], block->right[i]) << i;
            ASSERT_EQ(GeneratorFrameOf(block->left[i]), kFpb + i) << i;
        }
    }
}

TEST(BufferReaderTest, LeadInCountsSilentBlocksUpToTheFirstSound)
{
    ReaderFixture f(30 * kFpb);
    const int64_t firstSound = 3 * kFpb + 100;
    f.song->signal = [firstSound](int64_t frame, int) { return frame >= firstSound ? 0.5f : 0.0f; };
    f.reader->ArmLeadInMeasurement();
    for (int step = 0; step < 4; ++step)
        f.reader->DoWork(); // forward from nothing: two blocks per step
    EXPECT_TRUE(f.reader->IsLeadInFound());
    EXPECT_FALSE(f.reader->IsMeasuringLeadIn());
    EXPECT_EQ(f.reader->GetLeadInFrames(), 3 * kFpb + 100);
    EXPECT_EQ(f.cache.RingBlock(3)->silenceKind, SilenceKind::kSound);
    EXPECT_EQ(f.cache.RingBlock(3)->firstSoundFrame, 100);
    EXPECT_EQ(f.cache.RingBlock(2)->silenceKind, SilenceKind::kSilent);
}

TEST(BufferReaderTest, WorkStepDecodesWhatTheCacheWants)
{
    ReaderFixture f(30 * kFpb);
    f.reader->DoWork();
    EXPECT_TRUE(f.cache.RingBlock(0)->Holds(0));
    EXPECT_TRUE(f.cache.RingBlock(1)->Holds(1));
    EXPECT_FALSE(f.cache.RingBlock(2)->Holds(2));
    std::vector<float> left(kFpb * 2), right(kFpb * 2);
    bool released = false;
    ASSERT_TRUE(f.cache.ReadSamples(left.data(), right.data(), 0, 2 * kFpb, 0, 0, false, released));
    for (int32_t i = 0; i < 2 * kFpb; ++i)
        ASSERT_EQ(GeneratorFrameOf(left[i]), i);
}

// A run filled as the worker fills it (the next block decoding while the one
// before is analysed) leaves every block, record and lead-in exactly as one
// block after the other would: through the check filter, across a run that
// starts mid-song, and across the song's end (a discontinuity inside the run).
TEST(BufferReaderTest, ARunFilledBesideItsAnalysisEqualsOneBlockAfterTheOther)
{
    // Silence, then from frame 12898 a tone over noise, never near 0.
    constexpr int64_t kFirstSound = 2 * kFpb + 2580;
    auto signal = [](int64_t frame, int channel) {
        if (frame < kFirstSound)
            return 0.0f;
        const double t = frame / 44100.0;
        const double noise = static_cast<double>((frame * 2654435761u + channel * 97u) % 1000) / 1000.0 - 0.5;
        return static_cast<float>(0.25 * (1.0 + 0.5 * std::sin(2 * 3.14159265 * (220 + 330 * channel) * t)) +
                                  0.05 * noise);
    };
    ReaderFixture run(30 * kFpb), sequence(30 * kFpb);
    for (ReaderFixture* f : {&run, &sequence}) {
        f->cache.SetFilterBypassForTesting(false);
        f->song->signal = signal;
        f->reader->ArmLeadInMeasurement();
    }
    const std::pair<int32_t, int32_t> runs[] = {{0, 12}, {17, 19}, {24, 34}};
    for (const auto& r : runs) {
        run.reader->FillBlocks(r.first, r.second);
        // Runs of one: one block after the other on this thread.
        for (int32_t i = r.first; i < r.second; ++i)
            sequence.reader->FillBlocks(i, i + 1);
    }
    auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(*a.data())) == 0;
    };
    // Records field by field (their padding is not theirs to compare).
    auto sameRecords = [](const CZeroedSpan<CAnalysisFrameRecord>& a, const CZeroedSpan<CAnalysisFrameRecord>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t j = 0; j < a.size(); ++j)
            if (std::memcmp(a[j].left, b[j].left, sizeof a[j].left) != 0 ||
                std::memcmp(a[j].right, b[j].right, sizeof a[j].right) != 0 || a[j].onset != b[j].onset ||
                a[j].onsetDistance != b[j].onsetDistance || a[j].onsetStrength != b[j].onsetStrength ||
                a[j].zeroCrossing != b[j].zeroCrossing)
                return false;
        return true;
    };
    for (const auto& r : runs)
        for (int32_t i = r.first; i < r.second; ++i) {
            const CDecodedBlock& a = *run.cache.RingBlock(i);
            const CDecodedBlock& b = *sequence.cache.RingBlock(i);
            ASSERT_TRUE(a.Holds(i)) << i;
            EXPECT_TRUE(same(a.left, b.left) && same(a.right, b.right)) << i;
            EXPECT_TRUE(sameRecords(a.frameRecordsA, b.frameRecordsA)) << i;
            EXPECT_TRUE(sameRecords(a.frameRecordsB, b.frameRecordsB)) << i;
            EXPECT_TRUE(same(a.histograms, b.histograms)) << i;
            EXPECT_EQ(a.silenceKind, b.silenceKind) << i;
            EXPECT_EQ(a.firstSoundFrame, b.firstSoundFrame) << i;
        }
    EXPECT_TRUE(run.reader->IsLeadInFound());
    EXPECT_EQ(run.reader->GetLeadInFrames(), kFirstSound);
    EXPECT_EQ(sequence.reader->GetLeadInFrames(), kFirstSound);
}

TEST(BufferReaderTest, PriorityAndWaitTimeFollowTheFillRatio)
{
    FakeClockScope clock(5000);
    ReaderFixture f(30 * kFpb);
    // Not handed to a cache's thread: no wake pending, nothing decoded.
    EXPECT_EQ(f.cache.GetFillRatio(), 0.0f);
    EXPECT_EQ(f.reader->GetWaitTimeout(), 10u); // (q - 20) x 0 + 10
    f.reader->DoWork(); // blocks 0 and 1: ahead 2 of 25
    f.cache.DecodedRun(); // the run as the next range query sees it
    const float fill = 2.0f / 25.0f;
    EXPECT_FLOAT_EQ(f.cache.GetFillRatio(), fill);
    // q = 7500 / 64 = 117 ms per block.
    EXPECT_EQ(f.reader->GetWaitTimeout(), static_cast<uint32_t>(97.0f * fill * fill + 10.0f));
    f.reader->startTime = 5000;
    EXPECT_FLOAT_EQ(f.reader->GetPriority(7000), 10.0f / (4.0f * fill + 1.0f) * 2.0f);
    EXPECT_FLOAT_EQ(f.reader->GetPriority(5000), 0.0f);
    // Full ahead: fill 1, wait (117 - 20) + 10.
    for (int32_t k = 2; k < 25; ++k)
        f.Fill(k);
    f.cache.DecodedRun();
    EXPECT_FLOAT_EQ(f.cache.GetFillRatio(), 1.0f);
    EXPECT_EQ(f.reader->GetWaitTimeout(), 107u);
    EXPECT_FLOAT_EQ(f.reader->GetPriority(6000), 10.0f / 5.0f * 1.0f);
    // A pending wake gives 0.
    f.reader->Wake();
    EXPECT_EQ(f.reader->GetPriority(9000), 0.0f);
}

TEST(BufferReaderTest, PriorityAndWaitTimeWithoutAReadySong)
{
    CGeneratorSong* song = new CGeneratorSong(44100.0, 44100 * 10, true, false);
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    VAdariroDodAzadoz cache(&parameters);
    {
        CGeneratorReader reader(song, &cache, false);
        EXPECT_EQ(reader.GetPriority(100000), 0.0f);
        EXPECT_EQ(reader.GetWaitTimeout(), 100u);
        CGeneratorReader noCache(song, nullptr, false);
        EXPECT_EQ(noCache.GetPriority(100000), 0.0f);
        EXPECT_EQ(noCache.GetWaitTimeout(), 100u);
        EXPECT_EQ(noCache.GetName(), u"CBufferReader");
    }
    song->Drop();
}

TEST(BufferReaderTest, PlayPositionExtrapolatesBetweenReports)
{
    FakeClockScope clock(1000);
    ReaderFixture f(30 * kFpb);
    EXPECT_EQ(f.reader->GetPlayPositionSamples(), 0.0);
    f.reader->ReportPlayPosition(1000, 2.0, 1.0);
    EXPECT_DOUBLE_EQ(f.reader->GetPlayPositionSamples(), 2.0 * 44100.0);
    g_now = 1500;
    EXPECT_DOUBLE_EQ(f.reader->GetPlayPositionSamples(), 2.5 * 44100.0);
    f.reader->ReportPlayPosition(1500, 2.5, -0.5); // reverse, half speed
    g_now = 2500;
    EXPECT_DOUBLE_EQ(f.reader->GetPlayPositionSamples(), 2.0 * 44100.0);
    // The display report wins while it holds a position.
    EXPECT_DOUBLE_EQ(f.reader->GetDisplayPositionSamples(), 2.0 * 44100.0);
    f.reader->ReportDisplayPosition(2500, 3.0, 0.0);
    EXPECT_DOUBLE_EQ(f.reader->GetDisplayPositionSamples(), 3.0 * 44100.0);
}

namespace {

// What a work step may change: the ring's indices and partial flags, each
// window's place and indices, the decoded run and the loop the cache follows.
std::vector<int64_t> CacheState(VAdariroDodAzadoz& cache)
{
    std::vector<int64_t> state;
    for (int32_t s = 0; s < cache.GetBlockCount(); ++s)
        state.insert(state.end(), {cache.RingBlock(s)->Index(), cache.RingBlock(s)->IsPartial()});
    for (int n = 0; n < VAdariroDodAzadoz::kCueSlotCount; ++n) {
        for (const CDynBufferWindow* window : {&cache.GetCueSlot(n)->windowA, &cache.GetCueSlot(n)->windowB}) {
            state.push_back(window->FirstBlock());
            for (int32_t p = 0; p < window->BlockCount(); ++p)
                state.push_back(window->BlockAtPlace(p)->Index());
        }
    }
    state.insert(state.end(), {cache.GetRunStart(), cache.GetRunEnd(), cache.IsFollowingPlayingLoop()});
    return state;
}

} // namespace

// A reader that found nothing to do is idle until something it reads
// changes: a step then returns at once. Through a walk of plays, scratches,
// seeks, loop reports and moved windows, after each the steps decode what
// the new place wants and then fall idle; a full step at that point (forced
// by a change that changes nothing) must find nothing to do and change
// nothing, else an idle reader would leave work undone.
TEST(BufferReaderTest, AnIdleReaderSkipsOnlyStepsThatWouldDoNothing)
{
    constexpr int64_t kSongFrames = 60 * 44100; // blocks 0 .. 512
    ReaderFixture f(kSongFrames);
    CBufferReader& reader = *f.reader;
    std::mt19937 random(98);
    auto below = [&random](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    int64_t position = 0;
    bool loopActive = false;
    std::vector<float> left(64), right(64);
    for (int event = 0; event < 120; ++event) {
        SCOPED_TRACE(event);
        bool forward = true;
        switch (below(7)) {
        case 0: // plays on
            position = std::min(position + below(3 * kFpb), kSongFrames - 33);
            break;
        case 1: // a scratch back
            forward = false;
            position = std::max<int64_t>(0, position - below(2 * kFpb));
            break;
        case 2: // a seek
            position = below(kSongFrames - 33);
            break;
        case 3: { // the engine's loop
            loopActive = below(3) != 0;
            const int64_t in = below(kSongFrames - 3 * 44100);
            reader.ReportLoop(in, in + 441 + below(3 * 44100), loopActive); // 10 ms at least
            break;
        }
        case 4:
            f.cache.SelectLoopWindow(static_cast<int32_t>(below(2)) == 0 ? 0 : 10);
            break;
        case 5: { // a cue moved
            CSongMarker* cue = f.song->GetCuePoint(static_cast<int>(below(2)));
            cue->start = static_cast<int32_t>(below(59000));
            cue->kind = CSongMarker::kCue;
            f.cache.UpdateCueWindows();
            break;
        }
        default:
            if (below(10) == 0)
                f.cache.InvalidateAll();
            break;
        }
        // As the engine renders a block: direction, then the read.
        f.cache.SetForward(forward);
        bool released = false;
        const int32_t frame = static_cast<int32_t>(position);
        f.cache.ReadSamples(left.data(), right.data(), frame, frame + 32, frame, frame, false, released);

        int steps = 0;
        for (; steps < 200 && !reader.IsIdle(); ++steps)
            reader.DoWork();
        ASSERT_TRUE(reader.IsIdle()) << "still working after " << steps << " steps";
        // What the new place wants is there: the play block, with its audio.
        const int32_t current = f.cache.GetCurrentBlock();
        const CDecodedBlock* block = f.cache.FindBlock(current);
        ASSERT_NE(block, nullptr) << "block " << current;
        EXPECT_EQ(GeneratorFrameOf(block->left[0]), static_cast<int64_t>(current) * kFpb % 1048576);
        EXPECT_EQ(f.cache.IsFollowingPlayingLoop(), loopActive);
        int32_t missing = 0;
        if (f.cache.GetFillRatio() > 0.25f) {
            EXPECT_FALSE(f.cache.FindMissingBlock(missing)) << "window block " << missing;
        }

        f.reader->ClearRequests();
        const std::vector<int64_t> state = CacheState(f.cache);
        f.cache.NoteChange(); // a change that changes nothing
        ASSERT_FALSE(reader.IsIdle());
        const uint64_t count = f.cache.ChangeCount();
        reader.DoWork();
        EXPECT_TRUE(reader.IsIdle());
        EXPECT_EQ(f.cache.ChangeCount(), count);
        EXPECT_TRUE(f.reader->Requests().empty());
        EXPECT_EQ(CacheState(f.cache), state);
    }
}

TEST(BufferReaderThreadTest, StartedReaderDecodesOnWakeAndJoinsWhenStopped)
{
    ReaderFixture f(30 * kFpb);
    f.cache.SetReader(f.reader);
    f.handed = true;
    EXPECT_FALSE(f.reader->IsStopped());
    f.reader->Wake();
    // Wait (bounded) for the worker to serve the wake.
    for (int i = 0; i < 5000 && !f.cache.RingBlock(1)->Holds(1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(f.cache.RingBlock(1)->Holds(1));

    // Stopping signals the worker's wake event itself: the join does not
    // wait for any time-out. Bounded generously so a loaded machine never
    // fails it; the design figure is well under 100 ms.
    auto stopped = std::async(std::launch::async, [&f] { f.cache.SetReader(nullptr); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopped.get();
    f.handed = false;
    f.reader = new CGeneratorReader(f.song, &f.cache, false); // for the fixture's cleanup
}

TEST(BufferReaderThreadTest, ReaderDrivingASongScanStopsToo)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
    CGeneratorSong* song = new CGeneratorSong(44100.0, 44100 * 10, true, false); // never ready
    cache->SetSong(song);
    cache->SetReader(new CGeneratorReader(song, cache.get(), true));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto stopped = std::async(std::launch::async, [&cache] { cache->SetReader(nullptr); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopped.get();
    cache->SetSong(nullptr);
    cache.reset();
    song->Drop();
}

namespace {

// Waits (bounded, for a loaded machine) until `done` holds, letting the
// worker run; `tick` runs between looks.
template <typename Done, typename Tick>
bool Eventually(Done done, Tick tick)
{
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A song whose information a scan of ten steps on the reader thread makes
// ready, each step moving the scan progress on.
class CScannedSong : public CGeneratorSong {
public:
    CScannedSong() : CGeneratorSong(44100.0, 30 * kFpb, true, false) {}
    void Run() override
    {
        const int step = ++steps;
        SetScanProgress(static_cast<float>(step) / 10.0f);
        if (step == 10)
            SetInformationReady(true);
    }
    std::atomic<int> steps{0};
};

} // namespace

// A song that never becomes ready (its information is read elsewhere, or
// never): each wake costs the worker one pass, and between wakes it waits.
TEST(BufferReaderThreadTest, AReaderWhoseSongNeverBecomesReadyPassesOncePerWake)
{
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
    CGeneratorSong* song = new CGeneratorSong(44100.0, 44100 * 10, true, false);
    cache->SetSong(song);
    auto* reader = new CGeneratorReader(song, cache.get(), false);
    reader->SetNotReadyWait(600000); // only wakes end a wait in this test
    cache->SetReader(reader);
    auto passes = [reader] { return reader->GetNotReadyPassCount(); };
    ASSERT_TRUE(Eventually([&] { return passes() >= 1; }, [] {}));
    for (uint32_t wake = 1; wake <= 5; ++wake) {
        reader->Wake();
        ASSERT_TRUE(Eventually([&] { return passes() >= 1 + wake; }, [] {}));
    }
    // The GUI tick does not wake a reader whose song is not ready.
    RunDueTasks();
    reader->Stop(); // its signal ends the wait; the loop ends without a pass
    EXPECT_EQ(passes(), 6u);
    EXPECT_TRUE(reader->Requests().empty());
    cache->SetReader(nullptr);
    cache->SetSong(nullptr);
    cache.reset();
    song->Drop();
}

// A song scanned step by step on the reader thread: the steps follow each
// other without a wake, and once the song is ready the GUI tick alone (no
// audio thread waking the reader) gets its blocks decoded.
TEST(BufferReaderThreadTest, AScannedSongBecomesReadyAndGuiTicksAloneFillTheCache)
{
    ASSERT_TRUE(GetTaskList().IsOwnerThread());
    CBufferParameters parameters = CBufferParameters::ForSampleSlot();
    auto cache = std::make_unique<VAdariroDodAzadoz>(&parameters);
    cache->SetFilterBypassForTesting(true);
    auto* song = new CScannedSong();
    cache->SetSong(song);
    auto* reader = new CGeneratorReader(song, cache.get(), false);
    reader->SetNotReadyWait(600000);
    cache->SetReader(reader);
    EXPECT_TRUE(reader->IsTicked());

    ASSERT_TRUE(Eventually([&] { return song->IsInformationReady(); }, [] {}));
    EXPECT_EQ(song->steps.load(), 10);
    EXPECT_EQ(reader->GetNotReadyPassCount(), 10u);

    ASSERT_TRUE(Eventually([&] { return cache->RingBlock(1)->Holds(1); }, [] { RunDueTasks(); }));
    const int64_t frame = static_cast<int64_t>(kFpb) + 7;
    EXPECT_EQ(GeneratorFrameOf(cache->RingBlock(1)->left[7]), frame);

    // Stopped and deleted off the GUI thread: no later tick touches it.
    auto stopped = std::async(std::launch::async, [&cache] { cache->SetReader(nullptr); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopped.get();
    for (int i = 0; i < 3; ++i)
        RunDueTasks();
    cache->SetSong(nullptr);
    cache.reset();
    song->Drop();
}

// With the worker running, only GUI ticks wake the reader (as between the
// audio thread's wakes), and an audio thread reads as an engine does. An
// idle reader is not woken by the ticks; a seek, a loop report and a
// scratch each get their blocks decoded by the ticks that follow.
TEST(BufferReaderThreadTest, TicksLeaveAnIdleReaderAsleepAndDecodeASeekALoopAndAScratch)
{
    ASSERT_TRUE(GetTaskList().IsOwnerThread());
    constexpr int32_t kSongFrames = 60 * 44100;
    ReaderFixture f(kSongFrames);
    CBufferReader* reader = f.reader;
    std::atomic<int32_t> head{0};     // the frame the audio thread reads at
    std::atomic<int32_t> swing{0};    // frames it moves back and forth (a scratch)
    std::atomic<bool> running{true};
    std::thread audio([&] {
        std::vector<float> left(32), right(32);
        for (int32_t turn = 0; running.load(); ++turn) {
            const int32_t back = (turn / 8) % 2 == 1 ? swing.load() * (turn % 8) / 8 : 0;
            const int32_t frame = std::max(0, head.load() - back);
            f.cache.SetForward(back == 0);
            bool released = false;
            f.cache.ReadSamples(left.data(), right.data(), frame, frame + 32, frame, frame, false, released);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    f.cache.SetReader(f.reader);
    f.handed = true;
    auto held = [&f](int32_t frame) { return f.cache.FindBlock(frame / kFpb) != nullptr; };
    auto tickUntil = [&](auto done) { return Eventually(done, [] { RunDueTasks(); }); };

    ASSERT_TRUE(tickUntil([&] { return held(0) && reader->IsIdle(); }));
    // Idle: ticks leave it asleep (no wake stamps its start time).
    const uint32_t stamped = reader->startTime.load();
    f.reader->ClearRequests();
    for (int i = 0; i < 30; ++i) {
        RunDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(reader->startTime.load(), stamped);
    EXPECT_TRUE(f.reader->Requests().empty());

    // A seek far ahead.
    head = 40 * 44100 + 123;
    ASSERT_TRUE(tickUntil([&] { return held(head.load()) && held(head.load() + 4 * kFpb); }));
    const CDecodedBlock* block = f.cache.FindBlock(head.load() / kFpb);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(GeneratorFrameOf(block->left[0]), static_cast<int64_t>(head.load() / kFpb) * kFpb % 1048576);

    // A loop elsewhere: its start and end are decoded in the loop window.
    const int32_t loopIn = 12 * 44100;
    const int32_t loopOut = 14 * 44100;
    reader->ReportLoop(loopIn, loopOut, true);
    ASSERT_TRUE(tickUntil([&] { return held(loopIn) && held(loopOut); }));

    // A scratch back over a second and a half: the blocks behind come in.
    swing = 66150;
    ASSERT_TRUE(tickUntil([&] { return held(head.load() - swing.load()); }));

    running = false;
    audio.join();
    reader->ReportLoop(-1, -1, false);
}
