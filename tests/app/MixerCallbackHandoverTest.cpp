// What the mixer callback hands over between the threads, with the real
// deck manager and mixer (built for a software-mixer controller without a
// device; the test thread is the audio thread): a beat grid published on
// the GUI side reaches the audio side's snapshot after one callback, a grid
// lock held elsewhere skips the copy without waiting, each player's
// position is read back from its engine's published position, and a
// thousand callbacks allocate nothing and make no blocking call.
#include "audio/AudioChannelRecord.h"
#include "audio/NativeMixer.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "platform/RealtimeThread.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldOnAnotherThread.h"

#include <chrono>
#include <cstring>

using namespace soundtest;

namespace {

class MixerCallbackHandoverTest : public DeckMixerSoundTest {
protected:
    void SetUp() override
    {
        DeckMixerSoundTest::SetUp();
        // A software-mixer controller row: the full callback.
        ASSERT_TRUE(g_nativeMixer->BuildForOffline(846));
        m_input.Allocate(0, 0);
        m_output.Allocate(2, kFrames);
        m_wasEnabled = IsBeatGridEnabled();
        SetBeatGridEnabled(true);
    }
    void TearDown() override
    {
        SetBeatGridEnabled(m_wasEnabled);
        DeckMixerSoundTest::TearDown();
    }
    void Callback() { g_nativeMixer->RenderAudio(kFrames, m_input, m_output); }
    // Deck 0's grids (its own holder while no song is loaded), with a live
    // grid that differs from the snapshot.
    CBeatGridHolder& DeckZeroGrids()
    {
        CBeatGridHolder& holder = *gDeckManager->GetEngine(0)->GetVelocityManager().GetBeatGrid();
        holder.CreateGrids(CBeatGrid::kDefaultSecondsPerUnit);
        return holder;
    }
    static void PublishMarker(CBeatGridHolder& holder, double seconds, double bpm)
    {
        CBeatGrid* live = holder.Lock();
        live->InsertMarker(seconds / live->GetSecondsPerUnit(), bpm);
        holder.BumpVersion();
        holder.MarkLiveChanged();
        holder.Unlock();
    }
    static bool SnapshotEqualsLive(CBeatGridHolder& holder)
    {
        const std::unique_ptr<CBeatGrid> live = holder.CopyGrid();
        return live && std::memcmp(holder.GetSnapshotForAdjustment(), live.get(), sizeof(CBeatGrid)) == 0;
    }

    static constexpr int kFrames = 128;
    AudioChannelRecord m_input;
    AudioChannelRecord m_output;
    bool m_wasEnabled = true;
};

TEST_F(MixerCallbackHandoverTest, APublishedGridReachesTheSnapshotAfterOneCallback)
{
    // The whole grid record is compared (this build's CBeatGrid, not the
    // 10,256 bytes of the original record layout).
    CBeatGridHolder& holder = DeckZeroGrids();
    PublishMarker(holder, 0.5, 128.0);
    ASSERT_FALSE(SnapshotEqualsLive(holder));
    {
        platform::RealtimeScope audio;
        Callback();
    }
    EXPECT_TRUE(SnapshotEqualsLive(holder));
    EXPECT_FALSE(holder.IsLiveChanged());
}

TEST_F(MixerCallbackHandoverTest, AGridLockHeldElsewhereSkipsTheCopyWithoutWaiting)
{
    CBeatGridHolder& holder = DeckZeroGrids();
    PublishMarker(holder, 0.5, 128.0);
    {
        testsupport::HeldOnAnotherThread gui({[&holder] { holder.Lock(); }, [&holder] { holder.Unlock(); }});
        platform::ResetRealtimeBlockingCalls();
        const auto start = std::chrono::steady_clock::now();
        {
            platform::RealtimeScope audio;
            Callback();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
        EXPECT_TRUE(holder.IsLiveChanged()) << "nothing was copied";
    }
    {
        platform::RealtimeScope audio;
        Callback();
    }
    EXPECT_TRUE(SnapshotEqualsLive(holder)) << "the next callback with the lock free copies";
}

TEST_F(MixerCallbackHandoverTest, PlayersReadTheirPositionBackFromTheEnginesPublishedPosition)
{
    CTurntableDecoder* engine = gDeckManager->GetEngine(1);
    engine->SeekToMs(12345.0, ESeekRamps::kClear);
    ASSERT_DOUBLE_EQ(engine->GetPlayPosition(), 12.345);
    {
        platform::RealtimeScope audio;
        Callback();
    }
    EXPECT_DOUBLE_EQ(engine->GetVelocityManager().GetPosition(), engine->GetPlayPosition());
}

TEST_F(MixerCallbackHandoverTest, AThousandCallbacksAllocateNothingAndNeverBlock)
{
    CBeatGridHolder& holder = DeckZeroGrids();
    {
        platform::RealtimeScope audio;
        Callback(); // warm-up
    }
    testsupport::ResetRealtimeAllocations();
    platform::ResetRealtimeBlockingCalls();
    for (int i = 0; i < 1000; ++i) {
        if (i % 100 == 0)
            PublishMarker(holder, 0.5 + i / 1000.0, 120.0);
        platform::RealtimeScope audio;
        Callback();
    }
    EXPECT_EQ(testsupport::RealtimeAllocations(), 0u);
    EXPECT_EQ(platform::RealtimeBlockingCalls(), 0u);
    EXPECT_TRUE(SnapshotEqualsLive(holder));
}

} // namespace
