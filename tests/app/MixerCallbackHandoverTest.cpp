// What the mixer callback hands over between the threads, with the real
// deck manager and mixer (built for a software-mixer controller without a
// device; the test thread is the audio thread): a beat grid published on
// the GUI side reaches the audio side's snapshot after one callback, a grid
// lock held elsewhere skips the copy without waiting, each player's
// position is read back from its engine's published position, and a
// thousand callbacks allocate nothing and make no blocking call. The
// ghost master keeps time in the full callback only, while a player with a
// song runs in sync.
#include "audio/AudioChannelRecord.h"
#include "audio/NativeMixer.h"
#include "audio/effects/EffectHelpers.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "platform/RealtimeThread.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HeldOnAnotherThread.h"
#include "tests/support/TestSupport.h"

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

// The ghost's clock through the real mixer: deck 0 plays a sox track in
// sync; each full callback (a software-mixer row) moves the ghost on by the
// callback's seconds at the ghost's tempo, the reduced callback (a
// hardware-mixer row) leaves it standing, as does a full callback once the
// deck is paused.
class MixerGhostClockTest : public DeckMixerSoundTest {
protected:
    void TearDown() override
    {
        DeckMixerSoundTest::TearDown();
        if (m_song)
            m_song->Release();
    }
    // Rebuilds the mixer for a controller row and runs ten callbacks;
    // returns how far the ghost moved.
    double TenCallbacksOn(int32_t modeMessage)
    {
        DestroyNativeMixer();
        CreateNativeMixer(gDeckManager, nullptr);
        EXPECT_TRUE(g_nativeMixer->BuildForOffline(modeMessage));
        AudioChannelRecord input;
        AudioChannelRecord output;
        input.Allocate(0, 0);
        output.Allocate(4, kFrames);
        CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
        const double before = ghost->GetPosition();
        platform::RealtimeScope audio;
        for (int i = 0; i < 10; ++i)
            g_nativeMixer->RenderAudio(kFrames, input, output);
        return ghost->GetPosition() - before;
    }
    static constexpr int kFrames = 128;
    CSongInfo* m_song = nullptr;
};

TEST_F(MixerGhostClockTest, TheGhostKeepsTimeInTheFullCallbackWhileASyncedDeckPlays)
{
    REQUIRE_TOOL("sox");
    const std::string path = (m_scratch.Path() / "synced.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "5",
                                       "sine", "440"})
                  .status,
              0);
    m_song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
    ASSERT_NE(m_song, nullptr);
    m_song->AddRef();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, m_song, nullptr, true));
    CTurntableDecoder* engine = gDeckManager->GetEngine(0);
    engine->TogglePlay(EPlay::kPlay, ERamp::kCut);
    engine->SetInheritedSync(true);
    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_NE(ghost, nullptr);
    ghost->SetPitch(1.25);
    ASSERT_EQ(StreamSampleRate(), 44100u);
    const double tenCallbacks = 10.0 * kFrames / 44100.0 * 1.25;

    EXPECT_NEAR(TenCallbacksOn(846), tenCallbacks, 1e-9); // full
    EXPECT_TRUE(ghost->IsSyncPlaying());
    EXPECT_EQ(TenCallbacksOn(851), 0.0); // reduced
    engine->SetPaused(true, ERamp::kCut);
    EXPECT_EQ(TenCallbacksOn(846), 0.0);
    EXPECT_FALSE(ghost->IsSyncPlaying());
    ghost->SetPitch(1.0);
}

} // namespace
