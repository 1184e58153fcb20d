// Two decks of a deck manager under the sync coordinator, stepped before
// every block as the mixer's callback does: tracks at 120 and 126 BPM with
// grids; beat sync brings deck 1 onto deck 0's tempo and bar phase, tempo
// sync only onto its tempo.
#include "deck/SyncManager.h"

#include "control/UserIOSyncControls.h"
#include "core/StatusBarManager.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "core/TextConversion.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerDecoder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/beatgrid/BeatGrid.h"
#include "formats/SongFormats.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/DeckDecoding.h"
#include "tests/support/RecordingStatusBar.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <cmath>

using namespace decktest;

namespace {

// Points a process-wide pointer at `value` while it lives, then back at what
// it pointed at before.
template <typename T>
class ScopedGlobal {
public:
    ScopedGlobal(T*& global, T* value) : m_global(global), m_previous(global) { m_global = value; }
    ~ScopedGlobal() { m_global = m_previous; }
    ScopedGlobal(const ScopedGlobal&) = delete;
    ScopedGlobal& operator=(const ScopedGlobal&) = delete;

private:
    T*& m_global;
    T* m_previous;
};

// The engines as the players of the UserIO sync controls, as the program
// installs them at start-up, while it lives.
class ScopedSyncControlPlayers {
public:
    ScopedSyncControlPlayers() : m_previous(GetSyncControlPlayers()) { InstallSyncControlPlayers(); }
    ~ScopedSyncControlPlayers() { SetSyncControlPlayers(m_previous); }
    ScopedSyncControlPlayers(const ScopedSyncControlPlayers&) = delete;
    ScopedSyncControlPlayers& operator=(const ScopedSyncControlPlayers&) = delete;

private:
    CSyncControlPlayers* m_previous;
};

class SyncedDecksTest : public DeckRigTest {
protected:
    void SetUp() override
    {
        DeckRigTest::SetUp();
        SetSyncCoordinator(&coordinator);
        for (int d = 0; d < 2; ++d)
            Engine(d).Register();
    }
    void TearDown() override
    {
        for (int d = 0; d < 2; ++d)
            Engine(d).Unregister();
        SetSyncCoordinator(nullptr);
        DeckRigTest::TearDown();
    }
    // A track at `bpm` whose grid's first beat is at 0.
    void Load(int d, SongRef& song, double bpm)
    {
        song->SetBpm(bpm);
        song->SetBeatGridLocked(true, false);
        GetSongBeatGridHolder(song.get())->SetStoredMarkers({CBeatGridEntry::Last(0.0f, static_cast<float>(bpm))});
        ASSERT_TRUE(Deck(d).LoadSongIntoBuffer(song.get(), nullptr));
        ASSERT_TRUE(PumpUntil([&] {
            return song->IsInformationReady() && !GetSongBeatGridHolder(song.get())->IsEmpty();
        }));
    }
    // One mixer callback: the grid exchange and velocities, the sync step,
    // then both decks' blocks.
    void Callback()
    {
        CVelocityManager::ProcessAudioCallback();
        coordinator.Step();
        Render(0, 1);
        Render(1, 1);
    }
    // Where in its bar (seconds, -half..+half a bar of deck 0) deck 1 is
    // against deck 0.
    double BarOffsetSeconds(double bpm0, double bpm1)
    {
        const double bar0 = Engine(0).GetPlayPosition() * bpm0 / 60.0 / 4.0;
        const double bar1 = Engine(1).GetPlayPosition() * bpm1 / 60.0 / 4.0;
        double d = (bar1 - std::floor(bar1)) - (bar0 - std::floor(bar0));
        d -= std::floor(d + 0.5);
        return d * 4.0 * 60.0 / bpm0;
    }

    CSyncManager coordinator;
};

TEST_F(SyncedDecksTest, BeatSyncMatchesTempoAndBarPhaseTempoSyncOnlyTheTempo)
{
    struct Case {
        bool beat;
    };
    for (const Case& c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.beat ? "beat sync" : "tempo sync");
        SongRef a(30.0), b(30.0);
        Load(0, a, 120.0);
        Load(1, b, 126.0);
        Engine(0).SeekToMs(1000.0, ESeekRamps::kClear);
        Engine(1).SeekToMs(3300.0, ESeekRamps::kClear); // off the bar of deck 0
        Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
        Engine(1).TogglePlay(EPlay::kPlay, ERamp::kCut);
        Callback();
        const double offsetBefore = BarOffsetSeconds(120.0, 126.0);
        ASSERT_GT(std::fabs(offsetBefore), 0.05);

        coordinator.SyncDecks(0, 1); // deck 1 follows deck 0
        if (c.beat) {
            Engine(0).SetBeatSync();
            Engine(1).SetBeatSync();
        }
        const int blocks = static_cast<int>(2.0 * kRate / 32.0);
        for (int i = 0; i < blocks; ++i)
            Callback();
        EXPECT_EQ(coordinator.GetTempoMaster(), &Engine(0));
        EXPECT_NEAR(Engine(1).GetVelocity() * 126.0, 120.0, 0.1);
        EXPECT_NEAR(Engine(0).GetVelocity(), 1.0, 1e-9);
        const double offset = BarOffsetSeconds(120.0, 126.0);
        if (c.beat)
            EXPECT_LT(std::fabs(offset), 0.005) << offset;
        else
            EXPECT_GT(std::fabs(offset), 0.05) << offset; // the phase is left as it was
        for (int d = 0; d < 2; ++d) {
            Engine(d).SetSyncOff();
            Engine(d).TogglePlay(EPlay::kPause, ERamp::kCut);
            ASSERT_TRUE(Deck(d).LoadSongIntoBuffer(nullptr, nullptr));
        }
        coordinator.Step();
    }
}

// Sync pressed while deck 1 stands: no phase snap; once it plays it runs
// at deck 0's tempo from where it was.
TEST_F(SyncedDecksTest, TempoSyncPressedWhileStandingFollowsOncePlaying)
{
    SongRef a(30.0), b(30.0);
    Load(0, a, 120.0);
    Load(1, b, 126.0);
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Engine(1).SeekToMs(200.0, ESeekRamps::kClear);
    Callback();
    coordinator.SyncDecks(0, 1);
    EXPECT_FALSE(Engine(1).IsPhaseSnapRequested());
    for (int i = 0; i < 100; ++i)
        Callback();
    Engine(1).TogglePlay(EPlay::kPlay, ERamp::kRamped);
    for (int i = 0; i < 2000; ++i)
        Callback();
    EXPECT_EQ(Engine(1).GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_NEAR(Engine(1).GetVelocity() * 126.0, 120.0, 0.1);
}

// The deck's sync button (UserIO kBeatSync) without a controller: deck 1's
// press makes it follow the deck on the other side of the screen, deck 0;
// with a track without tempo the status bar says so and nothing changes.
TEST_F(SyncedDecksTest, TheSyncButtonMakesTheDeckFollowTheOtherSide)
{
    ScopedSyncControlPlayers players;
    ScopedGlobal<CSyncManager> syncManager(gSyncManager, &coordinator);
    std::vector<std::u16string> shown;
    CStatusBarManager statusBar(std::make_unique<testsupport::RecordingStatusBar>(shown));
    ScopedGlobal<CStatusBarManager> statusBarManager(gStatusBarManager, &statusBar);
    auto press = [](int deck) {
        SendUserIOMessage(kBeatSync, NewUserIOIntMessage(kBeatSync, kDefaultDecks, deck, 1, 0));
        SendUserIOMessage(kBeatSync, NewUserIOIntMessage(kBeatSync, kDefaultDecks, deck, 0, 0));
    };

    SongRef a(30.0), b(30.0), none(30.0);
    Load(0, a, 120.0);
    none->SetBpm(0.0);
    ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(none.get(), nullptr));
    ASSERT_TRUE(PumpUntil([&] { return none->IsInformationReady(); }));
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Engine(1).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Callback();
    press(1);
    statusBar.Run();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Sync requires tracks with bpm on both decks.");
    EXPECT_EQ(Engine(0).GetSyncMode(), CSyncableObject::kSyncOff);
    EXPECT_EQ(Engine(1).GetSyncMode(), CSyncableObject::kSyncOff);

    Engine(1).TogglePlay(EPlay::kPause, ERamp::kCut);
    Load(1, b, 126.0);
    Engine(1).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Callback();
    press(1);
    for (int i = 0; i < static_cast<int>(2.0 * kRate / 32.0); ++i)
        Callback();
    EXPECT_EQ(coordinator.GetTempoMaster(), &Engine(0));
    EXPECT_EQ(Engine(1).GetSyncMode(), CSyncableObject::kTempoSync);
    EXPECT_NEAR(Engine(1).GetEffectiveBPM(), 120.0, 0.1);
    EXPECT_NEAR(Engine(0).GetEffectiveBPM(), 120.0, 1e-6);

    for (int d = 0; d < 2; ++d) {
        Engine(d).SetSyncOff();
        Engine(d).TogglePlay(EPlay::kPause, ERamp::kCut);
        ASSERT_TRUE(Deck(d).LoadSongIntoBuffer(nullptr, nullptr));
    }
}

// A sample slot in synced start/stop mode started while deck 0 plays in
// beat sync: it runs at the deck's tempo with its beats on the deck's.
TEST_F(SyncedDecksTest, ASlotInSyncedStartStopModeStartsOnTheDecksBeat)
{
    REQUIRE_TOOL("sox");
    testsupport::TempDir files, settings;
    testsupport::ScopedEnvironment environment;
    environment.Set("XDG_CONFIG_HOME", settings.Path().string());
    CSamplePlayerManager player; // its slots register with the coordinator
    player.StartUp();
    const std::string wav = (files.Path() / "loop.wav").string();
    ASSERT_EQ(testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine",
                                       "440"})
                  .status,
              0);
    CSongInfo* sample = CreateSongInfoForPath(0, Utf8ToWide(wav).c_str(), false);
    ASSERT_NE(sample, nullptr);
    sample->AddRef();
    sample->SetBpm(126.0);
    GetSongBeatGridHolder(sample)->SetStoredMarkers({CBeatGridEntry::Last(0.0f, 126.0f)});
    ASSERT_EQ(player.LoadSongToSlot(sample, 0), CSamplePlayerComponent::kLoaded);
    CSamplePlayerDecoder* slot = player.GetSlot(0)->GetEngine();
    ASSERT_TRUE(PumpUntil([&] {
        return testsupport::IsWhollyDecoded(slot, testsupport::ELastBlock::kLeftOut) &&
               !GetSongBeatGridHolder(sample)->IsEmpty();
    }));

    SongRef a(30.0);
    Load(0, a, 120.0);
    Engine(0).SeekToMs(1130.0, ESeekRamps::kClear); // off a beat
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Engine(0).SetBeatSync();
    auto callback = [&] {
        Callback();
        player.GetInput().RenderPiece(32);
    };
    for (int i = 0; i < 50; ++i)
        callback();
    player.GetSlot(0)->SetPlayMode(CSamplePlayerComponent::kSyncedStartStopMode);
    player.TriggerSlot(true, 0);
    player.TriggerSlot(false, 0);
    ASSERT_TRUE(player.GetSlot(0)->IsPlaying());
    EXPECT_EQ(slot->GetSyncMode(), CSyncableObject::kBeatSync);
    for (int i = 0; i < static_cast<int>(1.5 * kRate / 32.0); ++i)
        callback();
    EXPECT_NEAR(slot->GetVelocity() * 126.0, 120.0, 0.1);
    // Beats (0.5 s at 120 BPM) of both, in seconds of the deck's time.
    auto beatPhase = [](double seconds, double bpm) {
        const double beats = seconds * bpm / 60.0;
        return beats - std::floor(beats);
    };
    double d = beatPhase(slot->GetPlayPosition(), 126.0) - beatPhase(Engine(0).GetPlayPosition(), 120.0);
    d -= std::floor(d + 0.5);
    EXPECT_LT(std::fabs(d * 0.5), 0.005) << d * 0.5 << " s between the beats";
    player.LoadSongToSlot(nullptr, 0);
    sample->Release();
    Engine(0).SetSyncOff();
    Engine(0).TogglePlay(EPlay::kPause, ERamp::kCut);
    ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
}

} // namespace
