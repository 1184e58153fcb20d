// Two decks in sync through the real mixer: the coordinator runs as the
// mixer callback's sync step, the decks play click tracks at 120 and 126
// BPM (sox, oggenc, grids by tagdump) into the default ALSA output (a file
// PCM), and in the captured mix deck 1's clicks (3 kHz) fall on deck 0's
// (1 kHz).
#include "audio/NativeMixer.h"
#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/app/ClickTracks.h"
#include "tests/audio/SoundOutFixture.h"
#include "tests/support/DeckDecoding.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace soundtest;

namespace {

class SyncedMixerTest : public SoundOutTest {
protected:
    void SetUp() override
    {
        SoundOutTest::SetUp();
        DestroyNativeMixer();
        InstallSongBeatGridHolders(); // as the program does at start: songs keep their grids
        gSyncManager = &m_sync;
        SetSyncCoordinator(&m_sync);
        CNativeMixer::SetSyncStepHook(&StepSyncManager);
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        CreateNativeMixer(gDeckManager, nullptr);
    }
    void TearDown() override
    {
        if (gDeckManager)
            gDeckManager->EjectAllDecks();
        DeliverPostedMessages();
        DestroyNativeMixer();
        DestroyDeckManager();
        CNativeMixer::SetSyncStepHook(nullptr);
        SetSyncCoordinator(nullptr);
        gSyncManager = nullptr;
        SoundOutTest::TearDown();
    }

    template <typename Condition>
    static bool TickUntil(Condition condition)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            DeliverPostedMessages();
            RunDueTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Clicks of `frequency` Hz every 60 / bpm s for 12.5 s, with its grid.
    std::string MakeTrack(const char* name, const char* frequency, const char* pad, const char* bpm)
    {
        return clicktest::MakeClickTrack(m_scratch.Path(), name, frequency, pad, bpm, 26);
    }

    // Loads the track on the deck and waits until all of it is decoded: the
    // file PCM does not pace the callback.
    CTurntableDecoder* LoadDecoded(int deck, const std::string& path)
    {
        CSongInfo* song = CreateSongInfoForPath(0, Utf8ToWide(path).c_str(), false);
        if (!song)
            return nullptr;
        song->AddRef();
        const bool loaded = gDeckManager->LoadSongToDeck(deck, song, nullptr, true, nullptr);
        song->Release();
        CTurntableDecoder* engine = gDeckManager->GetEngine(deck);
        if (!loaded || !engine)
            return nullptr;
        const bool decoded = TickUntil([&] { return testsupport::IsWhollyDecoded(engine); });
        return decoded ? engine : nullptr;
    }

    CSyncManager m_sync;
};

TEST_F(SyncedMixerTest, BeatSyncedDecksClickTogetherInTheCapturedMix)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL(testsupport::SystemPython());
    CTurntableDecoder* a = LoadDecoded(0, MakeTrack("a", "1000", "0.49", "120"));
    CTurntableDecoder* b = LoadDecoded(1, MakeTrack("b", "3000", "0.466190476", "126"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    b->SeekToMs(200.0, ESeekRamps::kClear); // off deck 0's beat
    a->TogglePlay(EPlay::kPlay, ERamp::kCut);
    b->TogglePlay(EPlay::kPlay, ERamp::kCut);
    // Both decks off the crossfader; a two-deck controller row.
    SendInt(kCrossfaderAssignA, 0, 1);
    SendInt(kCrossfaderAssignA, 1, 1);
    // Sync is pressed a moment after the decks start: within the first
    // seconds of the music only if it moves at its own speed meanwhile.
    PaceLikeASoundCard();
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    // The callback has taken the registrations and the grids in: sync is
    // pressed while the decks play.
    ASSERT_TRUE(TickUntil([&] { return m_sync.GetActiveCount() == 4; })) << m_sync.GetActiveCount() << " active, "
                                                                           << m_sync.GetPendingCount() << " pending";
    ASSERT_TRUE(TickUntil([&] { return a->HasBeatGrid() && b->HasBeatGrid(); }));
    m_sync.SyncDecks(0, 1);
    a->EnableSync();
    b->EnableSync();
    ASSERT_EQ(b->GetSyncMode(), CSyncableObject::kBeatSync);
    const std::filesystem::path captured = Home() / "out2.raw";
    ASSERT_TRUE(TickUntil([&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(captured, error);
        return !error && size >= 8u * 44100u * 8u;
    }));
    Disconnect();
    EXPECT_EQ(m_sync.GetTempoMaster(), a);
    const std::string out = Numpy(clicktest::kClickAlignmentScript, {captured.string(), "3.0", "7.5"});
    const clicktest::ClickAlignment clicks = clicktest::ParseClickAlignment(out);
    EXPECT_GE(clicks.countB, 6.0) << out;
    EXPECT_LT(clicks.farthestMs, 5.0) << out;
    EXPECT_NEAR(clicks.tempo, 120.0, 0.2) << out;
}

} // namespace
