// The sample player through the real mixer: a slot plays a sox-made file
// into the default ALSA output (a file PCM) on the common output bus, and
// the captured master carries it as sox decodes the file (a linear,
// gapless chain: coherent with the decode across the band), and a slot in
// synced start/stop mode starts on the beat of a playing deck.
#include "audio/NativeMixer.h"
#include "core/BigRect.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncManager.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "formats/SongFormats.h"
#include "library/songs/SongInfo.h"
#include "tests/app/ClickTracks.h"
#include "tests/app/DeckMixerFixture.h"
#include "tests/audio/LinearChainCheck.h"
#include "tests/support/DeckDecoding.h"

#include <chrono>
#include <filesystem>
#include <thread>


namespace {

class SamplePlayerMixerTest : public DeckMixerSoundTest {
protected:
    // The mixer again, now with the sample player's buses.
    void SetUp() override
    {
        DeckMixerSoundTest::SetUp();
        DestroyNativeMixer();
        m_player = std::make_unique<CSamplePlayerManager>();
        SetSamplePlayerManager(m_player.get());
        m_player->StartUp();
        CreateNativeMixer(gDeckManager, m_player->GetBusSource());
    }
    void TearDown() override
    {
        DeckMixerSoundTest::TearDown();
        SetSamplePlayerManager(nullptr);
        m_player.reset();
        if (m_song)
            m_song->Release();
    }

    std::unique_ptr<CSamplePlayerManager> m_player;
    CSongInfo* m_song = nullptr;
};

TEST_F(SamplePlayerMixerTest, ASlotPlaysThroughTheMixerAsSoxDecodesTheFile)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL(testsupport::SystemPython());
    const std::string wav = (m_scratch.Path() / "noise.wav").string();
    const std::string reference = (m_scratch.Path() / "noise.f32").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3",
                                       "pinknoise", "gain", "-12"})
                  .status,
              0);
    ASSERT_EQ(testsupport::RunCommand({"sox", wav, "-t", "f32", "-e", "floating-point", reference}).status, 0);
    m_song = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(m_song, nullptr);
    m_song->AddRef();
    ASSERT_EQ(m_player->LoadSongToSlot(m_song, 0), CSamplePlayerComponent::kLoaded);
    CSamplePlayerComponent* slot = m_player->GetSlot(0);
    // The whole file decoded first: the file PCM does not pace the callback.
    ASSERT_TRUE(
        TickUntil([&] { return testsupport::IsWhollyDecoded(slot->GetEngine(), testsupport::ELastBlock::kLeftOut); }));
    m_player->SetSlotStartStopMode(0);
    m_player->TriggerSlot(true, 0);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    EXPECT_EQ(slot->GetEngine()->GetOutputSampleRate(), SoundDevice().SampleRate());
    const std::filesystem::path captured = Home() / "out2.raw";
    ASSERT_TRUE(TickUntil([&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(captured, error);
        return !error && size >= 8u * 44100u * 3u;
    }));
    Disconnect();
    Numpy(soundtest::kLinearChainCheck + R"PY(
import sys
cap = np.fromfile(sys.argv[1], dtype='<i4').astype(np.float64).reshape(-1, 2) / 2**31
ref = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2)
check_linear_chain(cap, ref, 4096, 2 * 44100)
)PY",
          {captured.string(), reference});
}

// The sync coordinator runs as the mixer callback's sync step, as in the
// program, and songs keep their grids.
class SyncedSamplePlayerMixerTest : public SamplePlayerMixerTest {
protected:
    void SetUp() override
    {
        InstallSongBeatGridHolders();
        gSyncManager = &m_sync;
        SetSyncCoordinator(&m_sync);
        CNativeMixer::SetSyncStepHook(&StepSyncManager);
        SamplePlayerMixerTest::SetUp();
        // The slot is triggered a moment after the deck starts: off its
        // beat only if the music moves at its own speed meanwhile.
        PaceLikeASoundCard();
    }
    void TearDown() override
    {
        SamplePlayerMixerTest::TearDown();
        CNativeMixer::SetSyncStepHook(nullptr);
        SetSyncCoordinator(nullptr);
        gSyncManager = nullptr;
    }

    CSyncManager m_sync;
};

// A slot in synced start/stop mode, started while a deck plays, follows
// the deck's tempo and beats: in the captured mix the slot's clicks
// (3 kHz, a 126 BPM sample of 6 beats, short enough for the slot's
// cache) fall on the deck's (1 kHz, 120 BPM).
TEST_F(SyncedSamplePlayerMixerTest, ASyncedSlotClicksOnTheBeatsOfThePlayingDeck)
{
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL(testsupport::SystemPython());
    CSongInfo* deckSong = CreateSongInfoForPath(0, Utf8ToWide(clicktest::MakeClickTrack(m_scratch.Path(), "deck", "1000", "0.49", "120", 26)).c_str(), false);
    ASSERT_NE(deckSong, nullptr);
    deckSong->AddRef();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, deckSong, nullptr, true, nullptr));
    deckSong->Release();
    CTurntableDecoder* deck = gDeckManager->GetEngine(0);
    ASSERT_NE(deck, nullptr);
    m_song = CreateSongInfoForPath(0, Utf8ToWide(clicktest::MakeClickTrack(m_scratch.Path(), "slot", "3000", "0.466190476", "126", 6)).c_str(), false);
    ASSERT_NE(m_song, nullptr);
    m_song->AddRef();
    ASSERT_EQ(m_player->LoadSongToSlot(m_song, 0), CSamplePlayerComponent::kLoaded);
    CSamplePlayerComponent* slot = m_player->GetSlot(0);
    ASSERT_TRUE(TickUntil([&] { return testsupport::IsWhollyDecoded(deck); }));
    ASSERT_TRUE(TickUntil([&] { return testsupport::IsWhollyDecoded(slot->GetEngine(), testsupport::ELastBlock::kLeftOut); }));
    m_player->SetSlotStartStopMode(0);
    slot->SetPlayMode(CSamplePlayerComponent::kSyncedStartStopMode);
    ASSERT_EQ(slot->GetPlayMode(), CSamplePlayerComponent::kSyncedStartStopMode) << "the slot's track has a tempo";

    deck->TogglePlay(EPlay::kPlay, ERamp::kCut);
    SendInt(kCrossfaderAssignA, 0, 1);
    Connect(846);
    ASSERT_TRUE(SoundDevice().IsOpen());
    ASSERT_TRUE(TickUntil([&] { return deck->HasBeatGrid() && slot->GetEngine()->HasBeatGrid(); }));
    deck->EnableSync();
    // Started off the deck's beat: the sync brings it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    m_player->TriggerSlot(true, 0);
    ASSERT_TRUE(slot->IsPlaying());
    ASSERT_EQ(slot->GetEngine()->GetSyncMode(), CSyncableObject::kBeatSync);
    const std::filesystem::path captured = Home() / "out2.raw";
    ASSERT_TRUE(TickUntil([&] {
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(captured, error);
        return !error && size >= 8u * 44100u * 8u;
    }));
    Disconnect();
    EXPECT_EQ(m_sync.GetTempoMaster(), deck);
    // The analysed 8 s end on the deck's seventeenth beat, whose click falls
    // on the window's edge: the slot's clicks are taken up to a quarter beat
    // before it.
    const std::string out = Numpy(clicktest::kClickAlignmentScript, {captured.string(), "0", "7.875"});
    const clicktest::ClickAlignment clicks = clicktest::ParseClickAlignment(out);
    // The slot joins the deck's phase where it stands: the sample's first
    // beats may fall before the slot's start.
    EXPECT_GE(clicks.countB, 3.0) << out;
    EXPECT_LT(clicks.farthestMs, 5.0) << out;
    EXPECT_NEAR(clicks.tempo, 120.0, 0.2) << out;
}

} // namespace
