// Loops, auto loops, loop slots and the deck engine's messages, on the decks
// of a deck manager: halving and doubling limits, the marker follow, the
// eighth-beat rounding, the loop tempo, slot saving and the A/B messages.
#include "deck/LoopControl.h"

#include "deck/AutoLoopManager.h"

#include "deck/beatgrid/BeatGrid.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "gui/toolkit/GUIButton.h"
#include "core/StatusBarManager.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongMarker.h"
#include "platform/Clock.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/RecordingStatusBar.h"

#include <cmath>
#include <string>
#include <vector>

using namespace decktest;

namespace {

constexpr double kBlockMs = 32.0 / kRate * 1000.0;

using testsupport::RecordingStatusBar;

class LoopControlTest : public DeckRigTest {
protected:
    // Loads the song on deck d and waits for its information.
    void Load(int d, CSongInfo* song)
    {
        ASSERT_TRUE(Deck(d).LoadSongIntoBuffer(song, nullptr));
        ASSERT_TRUE(PumpUntil([&] { return song->IsInformationReady(); }));
        Engine(d).SeekToMs(0.0, ESeekRamps::kClear);
    }
    // Stores a loop in slot n of the song and makes it deck d's loop.
    void UseSlot(int d, CSongInfo* song, int n, int32_t start, int32_t end)
    {
        CSongMarker* slot = song->GetLoop(n);
        slot->start = start;
        slot->end = end;
        slot->kind = CSongMarker::kLoop;
        ASSERT_TRUE(Deck(d).SelectLoopSlot(n));
        Engine(d).LoadLoopSlot();
    }
    void Deliver()
    {
        DeliverPostedMessages();
        DeliverPostedMessages();
    }
};

TEST_F(LoopControlTest, HalvingAndDoublingKeepTheirLimits)
{
    SongRef song(30.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);

    UseSlot(0, song.get(), 0, 1000, 1009);
    engine.HalveLoop(); // 4.5 ms is not above 5 ms
    EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), 1009.0);
    UseSlot(0, song.get(), 0, 1000, 1011);
    engine.HalveLoop(); // 5.5 ms is
    EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), 1005.5);

    struct Case {
        int32_t in, out;
        double expectedOut;
    };
    // The track is 30 s long: 10 s remain after 20 s.
    for (const Case& c : {Case{20000, 26000, 26000.0}, Case{20000, 24000, 28000.0}, Case{20000, 25000, 25000.0}}) {
        UseSlot(0, song.get(), 0, c.in, c.out);
        engine.DoubleLoop();
        EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), c.expectedOut) << c.in << ".." << c.out;
    }
}

TEST_F(LoopControlTest, SlotStartFollowsTheAdjustedLoopOnlyBeyond500Ms)
{
    struct Case {
        double adjustMs;
        int32_t storedStart;
    };
    for (const Case& c : {Case{500.0, 1000}, Case{501.0, 1501}, Case{-501.0, 499}}) {
        SongRef song(30.0);
        Load(0, song.get());
        CTurntableDecoder& engine = Engine(0);
        UseSlot(0, song.get(), 0, 1000, 3000);
        engine.SetLoopEnabled(true, false);
        engine.SetLoopInAdjust(true);
        Deliver();
        const int writesBefore = writer.markerWrites[song.get()];
        engine.AdjustLoopPoint(c.adjustMs);
        Render(0, 1);
        Deliver();
        EXPECT_DOUBLE_EQ(engine.GetLoopInMs(), 1000.0 + c.adjustMs);
        EXPECT_EQ(song->GetLoop(0)->start, c.storedStart) << c.adjustMs;
        EXPECT_EQ(writer.markerWrites[song.get()] - writesBefore, c.storedStart == 1000 ? 0 : 1) << c.adjustMs;
        engine.SetLoopInAdjust(false);
        ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    }
}

// A grid whose beats lie 10 ms off the eighths: only a grid-locked song with
// a request of at least 1/8 beat has its end rounded to an eighth (62.5 ms
// at 120 BPM, half rounding down).
TEST_F(LoopControlTest, AutoLoopEndIsRoundedToEighthsOnlyFromAnEighthOnGridLockedSongs)
{
    struct Case {
        double beats;
        bool gridLocked;
        double expectedOutMs;
    };
    for (const Case& c : {Case{0.1, true, 560.0}, Case{0.125, true, 562.5}, Case{0.125, false, 572.5},
                          Case{1.0, true, 1000.0}}) {
        SongRef song(30.0);
        song->SetBpm(120.0);
        song->SetBeatGridLocked(c.gridLocked, false);
        GetSongBeatGridHolder(song.get())->SetStoredMarkers({CBeatGridEntry::Last(0.01f, 120.0f)});
        Load(0, song.get());
        ASSERT_TRUE(PumpUntil([&] { return !GetSongBeatGridHolder(song.get())->IsEmpty(); }));
        CTurntableDecoder& engine = Engine(0);
        engine.SeekToMs(560.0, ESeekRamps::kClear); // nearest beat: 510 ms
        engine.StartAutoLoop(c.beats);
        Render(0, 1);
        EXPECT_NEAR(engine.GetLoopInMs(), 510.0, 1e-3) << c.beats;
        EXPECT_NEAR(engine.GetLoopOutMs(), c.expectedOutMs, 1e-3) << c.beats;
        EXPECT_TRUE(engine.IsLoopActive());
        EXPECT_DOUBLE_EQ(engine.GetAutoLoopBeats(), c.beats);
        ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    }
}

TEST_F(LoopControlTest, LoopTempoFoldsIntoTheWindowAroundTheSongTempo)
{
    struct Case {
        double bpm;
        int32_t lengthMs;
        double tempo;
    };
    // With a BPM B the window is (2B/3, 4B/3]; without one (75, 150].
    const std::vector<Case> cases = {
        {120.0, 500, 120.0}, {120.0, 250, 120.0}, {120.0, 1000, 120.0}, {120.0, 2000, 120.0},
        {120.0, 375, 160.0}, {120.0, 750, 160.0}, {0.0, 400, 150.0},    {0.0, 800, 150.0},
        {0.0, 1000, 120.0},  {120.0, 99, 0.0},
    };
    for (const Case& c : cases) {
        SongRef song(30.0);
        song->SetBpm(c.bpm);
        Load(0, song.get());
        CTurntableDecoder& engine = Engine(0);
        UseSlot(0, song.get(), 0, 10000, 10000 + c.lengthMs);
        engine.SetLoopEnabled(true, false);
        engine.SeekToMs(10000.0 + c.lengthMs / 2.0, ESeekRamps::kClear);
        EXPECT_NEAR(engine.GetLoopTempo(), c.tempo, 1e-9) << c.bpm << " BPM, " << c.lengthMs << " ms";
        // The pitched BPM reads the loop's tempo while looping.
        EXPECT_NEAR(engine.GetPitchedBPM(), c.tempo > 0.0 ? c.tempo : c.bpm, 1e-9);
        engine.SeekToMs(9000.0, ESeekRamps::kClear);
        EXPECT_EQ(engine.GetLoopTempo(), 0.0); // outside the loop
        ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    }
}

TEST_F(LoopControlTest, AutoLoopWithoutTempoShowsTheStatusTextAndChangesNothing)
{
    std::vector<std::u16string> shown;
    CStatusBarManager statusBar(std::make_unique<RecordingStatusBar>(shown));
    gStatusBarManager = &statusBar;
    SongRef song(30.0);
    Load(0, song.get());
    static uint32_t now = 500000;
    platform::SetMillisecondSourceForTesting([] { return now; });
    Engine(0).StartAutoLoop(4.0);
    Render(0, 4);
    EXPECT_EQ(statusBar.QueuedCount(), 1u);
    statusBar.Run();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Cannot Autoloop without a set BPM.");
    // Shown for 3000 ms.
    now += 2990;
    statusBar.Run();
    EXPECT_EQ(statusBar.DisplayedText(), u"Cannot Autoloop without a set BPM.");
    now += 20;
    statusBar.Run();
    EXPECT_EQ(statusBar.DisplayedText(), u"");
    platform::SetMillisecondSourceForTesting(nullptr);
    gStatusBarManager = nullptr;
    EXPECT_FALSE(Engine(0).IsLoopActive());
    EXPECT_EQ(Engine(0).GetLoopInMs(), -1.0);
}

TEST_F(LoopControlTest, ForwardPlayWrapsAtLoopOutAndReversePlayAtLoopIn)
{
    SongRef song(30.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    UseSlot(0, song.get(), 0, 2000, 2500);
    engine.SetLoopEnabled(true, false);
    engine.SeekToMs(2400.0, ESeekRamps::kClear);
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    double lowest = 1e9, highest = 0.0;
    for (int b = 0; b < 2000; ++b) {
        Render(0, 1);
        lowest = std::min(lowest, engine.GetPlayPosition() * 1000.0);
        highest = std::max(highest, engine.GetPlayPosition() * 1000.0);
    }
    EXPECT_GE(lowest, 2000.0);
    EXPECT_LE(highest, 2500.0);
    EXPECT_LT(lowest, 2000.0 + kBlockMs);
    EXPECT_GT(highest, 2500.0 - kBlockMs);

    // Backwards: across loop in the position comes back from loop out.
    engine.GetVelocityManager().SetReverse(true);
    engine.SetOwnerVelocity(-1.0);
    engine.SeekToMs(2100.0, ESeekRamps::kClear);
    double previous = 2100.0;
    int wraps = 0;
    for (int b = 0; b < 2000; ++b) {
        engine.SetOwnerVelocity(-1.0);
        Render(0, 1);
        const double ms = engine.GetPlayPosition() * 1000.0;
        EXPECT_GE(ms, 2000.0);
        EXPECT_LE(ms, 2500.0);
        if (ms > previous + 100.0)
            ++wraps;
        previous = ms;
    }
    EXPECT_GE(wraps, 2);
}

TEST_F(LoopControlTest, SavingALoopFillsTheFirstFreeSlotAndSchedulesOneTagWrite)
{
    SongRef song(30.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    MessageLog current(kSetCurrentLoopDeckA);
    CTurntableDecoder& engine = Engine(0);
    engine.SeekToMs(4000.0, ESeekRamps::kClear);
    engine.StartAutoLoop(2.0);
    Render(0, 1);
    Deliver();
    ASSERT_TRUE(engine.IsLoopActive());
    const int before = writer.markerWrites[song.get()];

    SendInternalMessage(kSaveLoopA, nullptr, nullptr);
    const CSongMarker* slot = song->GetLoop(0);
    EXPECT_EQ(slot->start, 4000);
    EXPECT_EQ(slot->end, 5000);
    EXPECT_EQ(slot->colour, CLoopControl::kLoopColour);
    EXPECT_EQ(slot->kind, CSongMarker::kLoop);
    EXPECT_EQ(writer.markerWrites[song.get()] - before, 1);
    EXPECT_EQ(Deck(0).GetSelectedLoopSlot(), 0);
    ASSERT_EQ(current.entries.size(), 1u);
    EXPECT_EQ(current.LastInt(), 0);
    EXPECT_TRUE(engine.IsCurrentLoopSaved());
    // Deck B's save button leaves deck 0 alone.
    SendInternalMessage(kSaveLoopB, nullptr, nullptr);
    EXPECT_FALSE(song->GetLoop(1)->IsSet());
}

TEST_F(LoopControlTest, AnotherSlotPressedDuringALoopTakesOverWhenTheLoopEnds)
{
    SongRef song(30.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    CSongMarker* second = song->GetLoop(3);
    second->start = 8000;
    second->end = 8200;
    second->kind = CSongMarker::kLoop;
    UseSlot(0, song.get(), 0, 2000, 2300);
    engine.SetLoopEnabled(true, false);
    engine.SeekToMs(2200.0, ESeekRamps::kClear);
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    engine.TriggerLoopSlot(3);
    EXPECT_EQ(engine.Loops().GetQueuedSlot(), 3);
    EXPECT_EQ(Deck(0).GetSelectedLoopSlot(), 0); // until the loop ends
    Render(0, 200); // 145 ms: past 2300
    Deliver();
    EXPECT_EQ(Deck(0).GetSelectedLoopSlot(), 3);
    EXPECT_DOUBLE_EQ(engine.GetLoopInMs(), 8000.0);
    EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), 8200.0);
    const double ms = engine.GetPlayPosition() * 1000.0;
    EXPECT_GE(ms, 8000.0);
    EXPECT_LE(ms, 8200.0);
    // Pressing the active slot again ends the loop.
    engine.TriggerLoopSlot(3);
    EXPECT_FALSE(engine.IsLoopActive());
}

TEST_F(LoopControlTest, AutoLoopManagerScalesWithinAThirtySecondToThirtyTwoBeats)
{
    SongRef song(60.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    CAutoLoopManager& autoLoop = *manager->GetAutoLoopManager(0);
    EXPECT_DOUBLE_EQ(autoLoop.GetLoopBeats(), 1.0);

    // No loop running: halving only changes the stored length.
    autoLoop.ScaleAutoLoop(0.5);
    EXPECT_DOUBLE_EQ(autoLoop.GetLoopBeats(), 0.5);
    Render(0, 1);
    EXPECT_FALSE(engine.IsLoopActive());

    struct Case {
        double running, factor, stored, runningAfter;
    };
    // 32 doubled stays 32 and is not restarted; 1/32 halved likewise; 4
    // halved restarts at 2.
    for (const Case& c : {Case{32.0, 2.0, 32.0, 32.0}, Case{1.0 / 32.0, 0.5, 1.0 / 32.0, 1.0 / 32.0},
                          Case{4.0, 0.5, 2.0, 2.0}}) {
        engine.SetLoopEnabled(false, false);
        engine.SeekToMs(8000.0, ESeekRamps::kClear);
        autoLoop.SetLoopBeats(c.running);
        autoLoop.StartAutoLoop();
        Render(0, 1);
        ASSERT_TRUE(autoLoop.IsAutoLoopActive()) << c.running;
        const double outBefore = engine.GetLoopOutMs();
        autoLoop.ScaleAutoLoop(c.factor);
        Render(0, 1);
        EXPECT_DOUBLE_EQ(autoLoop.GetLoopBeats(), c.stored) << c.running;
        EXPECT_DOUBLE_EQ(engine.GetAutoLoopBeats(), c.runningAfter) << c.running;
        if (c.runningAfter == c.running) {
            EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), outBefore);
        }
    }
    autoLoop.StopAutoLoop();
    EXPECT_FALSE(autoLoop.IsAutoLoopActive());
}

// Clicks every half second: a marked loop in moves onto the click before it,
// a marked loop out onto the click it is near.
TEST_F(LoopControlTest, MarkedLoopPointsSnapToNearbyOnsets)
{
    SongRef song(10.0);
    song->signal = [](int64_t frame, int) {
        const int64_t phase = frame % 22050;
        return phase < 441 ? 0.7f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * phase / kRate)) : 0.0f;
    };
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    ASSERT_TRUE(PumpUntil([&] {
        double onset = 0.0;
        Deck(0).GetReader()->Wake();
        return engine.GetCache()->FindNearbyOnset(0.1, 1.03, onset) &&
               engine.GetCache()->FindNearbyOnset(0.1, 2.04, onset);
    }));
    engine.SeekToMs(1030.0, ESeekRamps::kClear);
    engine.MarkLoopIn();
    Render(0, 1);
    // The analysis finds onsets to its frame of 1/240 s, a little early.
    EXPECT_NEAR(engine.GetLoopInMs(), 1000.0, 15.0);
    engine.SeekToMs(2040.0, ESeekRamps::kClear);
    engine.MarkLoopOut();
    Render(0, 1);
    EXPECT_NEAR(engine.GetLoopOutMs(), 2000.0, 15.0);
    EXPECT_TRUE(engine.IsLoopActive());
}

TEST_F(LoopControlTest, DeckMessagesActOnTheirOwnDeck)
{
    // Knob value 1.0: a start of 0.05 s and a brake of 0.085 s, on deck A or B only.
    float one = 1.0f;
    const double brakeB = Engine(1).GetBrakeTime();
    SendInternalMessage(kStartTimeKnobA, &one, nullptr);
    SendInternalMessage(kBrakingKnobA, &one, nullptr);
    EXPECT_DOUBLE_EQ(Engine(0).GetStartTime(), 0.05);
    EXPECT_DOUBLE_EQ(Engine(0).GetBrakeTime(), 0.085);
    EXPECT_DOUBLE_EQ(Engine(1).GetBrakeTime(), brakeB);
    SendInternalMessage(kStartTimeKnobB, &one, nullptr);
    EXPECT_DOUBLE_EQ(Engine(1).GetStartTime(), 0.05);

    // The platter hold counter reaches 60000 and stays there.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(SendInternalMessage(kResetHIDStickerSlip, nullptr, nullptr));
    for (int d = 0; d < 4; ++d)
        EXPECT_EQ(Engine(d).GetPlatterHoldCounter(), 60000);

    // Next loop with the auto-loop slot 9 active selects slot 0.
    SongRef song(30.0);
    Load(0, song.get());
    ASSERT_EQ(Deck(0).GetSelectedLoopSlot(), 9);
    SendInternalMessage(kNextLoopA, nullptr, nullptr);
    EXPECT_EQ(Deck(0).GetSelectedLoopSlot(), 0);
}

TEST_F(LoopControlTest, JogWheelLoopMessagesPairTheOppositeDecks)
{
    SongRef a(30.0), b(30.0);
    Load(0, a.get());
    Load(1, b.get());
    UseSlot(0, a.get(), 0, 1000, 2000);
    UseSlot(1, b.get(), 0, 1000, 2000);
    struct Case {
        int32_t id;
        int endsDeck;
    };
    for (const Case& c : {Case{kJogWheelInA, 1}, Case{kJogWheelOutA, 1}, Case{kJogWheelInB, 0}, Case{kJogWheelOutB, 0}}) {
        Engine(0).SetLoopOutAdjust(true);
        Engine(1).SetLoopOutAdjust(true);
        FreePostedMessages();
        SendInternalMessage(c.id, reinterpret_cast<void*>(1), nullptr);
        EXPECT_FALSE(Engine(c.endsDeck).IsLoopOutAdjust()) << c.id;
        EXPECT_TRUE(Engine(1 - c.endsDeck).IsLoopOutAdjust()) << c.id;
    }
    // From the engine itself, or with data 0, nothing ends.
    Engine(1).SetLoopOutAdjust(true);
    SendInternalMessage(kJogWheelInA, nullptr, nullptr);
    SendInternalMessage(kJogWheelInA, reinterpret_cast<void*>(1), &Engine(1));
    EXPECT_TRUE(Engine(1).IsLoopOutAdjust());
}

TEST_F(LoopControlTest, SyncStateIsTheOnlyPublishedValue)
{
    Engine(0).SetSyncMode(CSyncableObject::kTempoSync, true);
    UserIO_MessageData* message = Engine(0).MakeOutputMessage(nullptr, kDeckSyncState, 0, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->kind, kUserIOIntKind);
    EXPECT_EQ(static_cast<UserIO_IntMessageData*>(message)->value, CSyncableObject::kTempoSync);
    delete message;
    EXPECT_EQ(Engine(0).MakeOutputMessage(nullptr, kDeckSyncState + 1, 0, 0), nullptr);

    // Through the hub, to a receiver bound to deck 1's sync state.
    struct Receiver : CUserOutputMessageReceiver {
        void OnUserOutput(const UserIO_MessageData& m) override { values.push_back(m.GetInt()); }
        std::vector<int32_t> values;
    } receiver;
    RegisterUserOutputReceiver(kDeckSyncState, &receiver, 1, kDefaultDecks);
    Engine(1).SetSyncMode(CSyncableObject::kBeatSync, true);
    FlushUserOutputUpdates();
    ASSERT_FALSE(receiver.values.empty());
    EXPECT_EQ(receiver.values.back(), CSyncableObject::kBeatSync);
    UnregisterUserOutputReceiver(kDeckSyncState, &receiver, 1, kDefaultDecks);
}

// The screen sends the three check boxes' messages without data: the engine
// reads each check box itself.
TEST_F(LoopControlTest, CheckBoxMessagesReadTheirCheckBoxes)
{
    CGUIButton vinyl, abs, cue;
    TestLayout()[u"Adjust Loops With Vinyl"] = &vinyl;
    TestLayout()[u"Drop to Abs"] = &abs;
    TestLayout()[u"Drop to Cue"] = &cue;
    struct Case {
        bool vinylOn, absOn, cueOn;
        int32_t id;
        bool vinyl, abs, cue;
    };
    for (const Case& c : {Case{true, false, false, kAdjustLoopsWithVinylButton, true, false, false},
                          Case{false, false, false, kAdjustLoopsWithVinylButton, false, false, false},
                          Case{false, true, false, kDropToAbs, false, true, false},
                          Case{false, false, true, kDropToCue, false, false, true},
                          Case{false, true, true, kDropToCue, false, false, true}}) {
        vinyl.SetOn(c.vinylOn);
        abs.SetOn(c.absOn);
        cue.SetOn(c.cueOn);
        SendInternalMessage(c.id, nullptr, nullptr);
        for (int d = 0; d < 4; ++d) {
            EXPECT_EQ(Engine(d).IsAdjustLoopsWithVinyl(), c.vinyl) << c.id;
            EXPECT_EQ(Engine(d).IsDropToAbs(), c.abs) << c.id;
            EXPECT_EQ(Engine(d).IsDropToCue(), c.cue) << c.id;
        }
    }
}

// Stop at loop end: a deck in internal mode reaching its loop's end stands
// at the loop's start and kSongHasCrossedLoopEndPoint names the deck;
// playing backwards the crossing is posted and the deck plays on.
TEST_F(LoopControlTest, StopAtLoopEndPausesAtTheLoopStartAndPosts)
{
    struct Case {
        bool option, internal, reverse;
        bool pauses;
        size_t posts;
    };
    for (const Case& c : {Case{true, true, false, true, 1}, Case{false, true, false, false, 0},
                          Case{true, false, false, false, 0}, Case{true, true, true, false, 1}}) {
        SongRef song(30.0);
        Load(1, song.get());
        CTurntableDecoder& engine = Engine(1);
        UseSlot(1, song.get(), 0, 2000, 2500);
        engine.SetLoopEnabled(true, false);
        engine.SetStopAtLoopEnd(c.option);
        engine.SetInternalMode(c.internal);
        engine.SetRelativeMode(!c.internal);
        engine.GetVelocityManager().SetReverse(c.reverse);
        engine.SetOwnerVelocity(c.reverse ? -1.0 : 1.0);
        engine.SeekToMs(c.reverse ? 2050.0 : 2450.0, ESeekRamps::kClear);
        engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
        MessageLog crossed(kSongHasCrossedLoopEndPoint);
        Render(1, 80); // 58 ms: one crossing
        DeliverPostedMessages();
        EXPECT_EQ(engine.IsPaused(), c.pauses) << c.option << c.internal << c.reverse;
        ASSERT_EQ(crossed.entries.size(), c.posts) << c.option << c.internal << c.reverse;
        if (c.posts > 0) {
            EXPECT_EQ(crossed.LastInt(), 1);
            EXPECT_EQ(crossed.entries.back().sender, &engine);
        }
        if (c.pauses) {
            const double stood = engine.GetPlayPosition() * 1000.0;
            EXPECT_GE(stood, 2000.0);
            EXPECT_LT(stood, 2000.0 + kBlockMs);
            Render(1, 10);
            EXPECT_DOUBLE_EQ(engine.GetPlayPosition() * 1000.0, stood);
        }
        engine.GetVelocityManager().SetReverse(false);
        engine.SetOwnerVelocity(1.0);
        engine.SetInternalMode(true);
        engine.SetRelativeMode(false);
        ASSERT_TRUE(Deck(1).LoadSongIntoBuffer(nullptr, nullptr));
    }
}

// Re-quantise at 120 BPM: the loop is set again over the two beats (1 s)
// before the block, or over the running auto loop's beats from there.
TEST_F(LoopControlTest, RequantiseSetsTheLoopOverTheTwoBeatsBefore)
{
    struct Case {
        double autoBeats;
        double in, out;
    };
    for (const Case& c : {Case{0.0, 4000.0, 5000.0}, Case{4.0, 4000.0, 6000.0}}) {
        SongRef song(30.0);
        song->SetBpm(120.0);
        song->signal = [](int64_t, int) { return 0.0f; }; // no onsets to snap to
        Load(0, song.get());
        CTurntableDecoder& engine = Engine(0);
        if (c.autoBeats > 0.0) {
            engine.SeekToMs(4500.0, ESeekRamps::kClear);
            engine.StartAutoLoop(c.autoBeats);
            Render(0, 1);
        }
        engine.SeekToMs(5000.0, ESeekRamps::kClear);
        engine.RequestRequantise();
        Render(0, 1);
        EXPECT_NEAR(engine.GetLoopInMs(), c.in, 1e-6) << c.autoBeats;
        EXPECT_NEAR(engine.GetLoopOutMs(), c.out, 1e-6) << c.autoBeats;
        EXPECT_TRUE(engine.IsLoopActive());
        ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
    }
    // Without a tempo there are no beats to go back: nothing changes.
    SongRef song(30.0);
    Load(0, song.get());
    Engine(0).SeekToMs(5000.0, ESeekRamps::kClear);
    Engine(0).RequestRequantise();
    Render(0, 1);
    EXPECT_FALSE(Engine(0).IsLoopActive());
    EXPECT_EQ(Engine(0).GetLoopInMs(), -1.0);
}

// A 1-beat roll at 120 BPM halving after 2 passes: 500 ms twice, then
// 250 ms four times, then 125 ms; when it ends the deck plays on where
// straight play would be.
TEST_F(LoopControlTest, RollHalvesAfterItsPassesAndEndsWhereStraightPlayWouldBe)
{
    SongRef song(60.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    engine.SeekToMs(4000.0, ESeekRamps::kClear); // on a beat
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    engine.StartRoll(1.0, 2);
    std::vector<double> lengths;
    const int blocks = static_cast<int>(std::lround(2.2 / (kBlockMs / 1000.0)));
    for (int b = 0; b < blocks; ++b) {
        Render(0, 1);
        ASSERT_TRUE(engine.IsRollActive());
        const double length = engine.GetLoopOutMs() - engine.GetLoopInMs();
        if (lengths.empty() || lengths.back() != length)
            lengths.push_back(length);
        const double ms = engine.GetPlayPosition() * 1000.0;
        ASSERT_GE(ms, 4000.0);
        ASSERT_LE(ms, 4500.0);
    }
    ASSERT_EQ(lengths.size(), 3u);
    EXPECT_NEAR(lengths[0], 500.0, 1e-6);
    EXPECT_NEAR(lengths[1], 250.0, 1e-6);
    EXPECT_NEAR(lengths[2], 125.0, 1e-6);
    engine.EndRoll();
    EXPECT_FALSE(engine.IsRollActive());
    EXPECT_FALSE(engine.IsLoopActive());
    EXPECT_NEAR(engine.GetPlayPosition() * 1000.0, 4000.0 + blocks * kBlockMs, 1e-3);
    Render(0, 10);
    EXPECT_NEAR(engine.GetPlayPosition() * 1000.0, 4000.0 + (blocks + 10) * kBlockMs, 1e-3);
}

// Loop adjust by the platter ("Adjust Loops With Vinyl" on a relative deck)
// and by the jog: the platter's movement between blocks moves the point, a
// jump of more than 1.8 s moves nothing, and a point taken past the other
// one ends the loop.
TEST_F(LoopControlTest, PlatterAndJogMoveTheAdjustedLoopPoint)
{
    CGUIButton vinyl;
    vinyl.SetOn(true);
    TestLayout()[u"Adjust Loops With Vinyl"] = &vinyl;
    SendInternalMessage(kAdjustLoopsWithVinylButton, nullptr, nullptr);
    SongRef song(30.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    UseSlot(0, song.get(), 0, 2000, 4000);
    engine.SetLoopEnabled(true, false);
    engine.SetInternalMode(false);
    engine.SetRelativeMode(true);
    MessageLog internal(kInternalModeA);
    engine.SetPlatterPosition(10.0);
    SendInternalMessage(kInAdjustButtonA, nullptr, nullptr);
    ASSERT_TRUE(engine.IsLoopInAdjust());
    EXPECT_TRUE(engine.Loops().IsVinylAdjust());
    EXPECT_EQ(internal.entries.size(), 1u); // the deck goes internal first
    engine.SetInternalMode(true);
    engine.SetRelativeMode(false);
    Render(0, 1);
    EXPECT_DOUBLE_EQ(engine.GetLoopInMs(), 2000.0); // no movement yet

    struct Step {
        double platter;
        double in;
    };
    // Forward 0.25 s, back 0.1 s, a jump of 2 s (nothing), forward 1 s.
    for (const Step& step : {Step{10.25, 2250.0}, Step{10.15, 2150.0}, Step{12.15, 2150.0}, Step{13.15, 3150.0}}) {
        engine.SetPlatterPosition(step.platter);
        Render(0, 1);
        EXPECT_NEAR(engine.GetLoopInMs(), step.in, 1e-6) << step.platter;
    }
    // The jog's move adds to it; loop in stays 10 ms before loop out.
    engine.Loops().AddJogAdjustment(ELoopPoint::kIn, 100.0);
    Render(0, 1);
    EXPECT_NEAR(engine.GetLoopInMs(), 3250.0, 1e-6);
    engine.Loops().AddJogAdjustment(ELoopPoint::kIn, 5000.0);
    Render(0, 1);
    EXPECT_NEAR(engine.GetLoopInMs(), 3990.0, 1e-6);
    // The platter past loop out: the loop is gone.
    engine.SetPlatterPosition(14.5);
    Render(0, 1);
    EXPECT_FALSE(engine.HasLoop());
    EXPECT_FALSE(engine.IsLoopActive());

    // Ending the adjustment ends the platter's part in it.
    UseSlot(0, song.get(), 0, 2000, 4000);
    engine.SetLoopEnabled(true, false);
    engine.SetLoopInAdjust(false);
    EXPECT_FALSE(engine.Loops().IsVinylAdjust());
    engine.SetPlatterPosition(15.5);
    Render(0, 2);
    EXPECT_DOUBLE_EQ(engine.GetLoopInMs(), 2000.0);
    // A jog move of loop out is taken without an adjust mode.
    engine.Loops().AddJogAdjustment(ELoopPoint::kOut, -300.0);
    Render(0, 1);
    EXPECT_NEAR(engine.GetLoopOutMs(), 3700.0, 1e-6);
}

// Fader start: opening plays from where the deck stands, closing stops it
// back at the main cue; each time the sync mode follows the play state.
TEST_F(LoopControlTest, FaderStartPlaysAndStopsAndRearmsSync)
{
    SongRef song(30.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    engine.SetFaderStartOption(true);
    engine.SetMainCueMs(1500.0);
    struct Case {
        int32_t modeBefore;
        bool open;
        int32_t modeAfter;
    };
    for (const Case& c : {Case{CSyncableObject::kBeatSyncArmed, true, CSyncableObject::kBeatSync},
                          Case{CSyncableObject::kBeatSync, false, CSyncableObject::kBeatSyncArmed},
                          Case{CSyncableObject::kTempoSyncArmed, true, CSyncableObject::kTempoSync},
                          Case{CSyncableObject::kTempoSync, false, CSyncableObject::kTempoSyncArmed},
                          Case{CSyncableObject::kSyncOff, true, CSyncableObject::kSyncOff}}) {
        engine.SeekToMs(3000.0, ESeekRamps::kClear);
        engine.TogglePlay(c.open ? EPlay::kPause : EPlay::kPlay, ERamp::kCut);
        engine.SetSyncMode(c.modeBefore, true);
        engine.FaderStart(c.open);
        EXPECT_EQ(engine.IsPaused(), !c.open) << c.modeBefore;
        EXPECT_EQ(engine.IsPlayRequested(), c.open) << c.modeBefore;
        EXPECT_DOUBLE_EQ(engine.GetPlayPosition() * 1000.0, c.open ? 3000.0 : 1500.0);
        EXPECT_EQ(engine.GetSyncMode(), c.modeAfter) << c.modeBefore;
    }
    // Without the option the fader does nothing.
    engine.SetFaderStartOption(false);
    engine.TogglePlay(EPlay::kPause, ERamp::kCut);
    engine.FaderStart(true);
    EXPECT_TRUE(engine.IsPaused());
}

// A 65-second loop that no slot holds: the cache's ring keeps half a minute
// behind the play position, so near loop out the loop's start lies outside
// it; the reader, told of the loop by the render, keeps the start decoded in
// the loop window, and the wrap sounds at once.
TEST_F(LoopControlTest, ThePlayingLoopStaysDecodedBeyondTheRing)
{
    SongRef song(120.0);
    song->signal = [](int64_t frame, int) { return 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * frame / kRate)); };
    Load(0, song.get());
    CTurntableDecoder& engine = Engine(0);
    ASSERT_EQ(Deck(0).GetSelectedLoopSlot(), CLoopControl::kAutoLoopSlot); // no slot is written
    engine.SeekToMs(5000.0, ESeekRamps::kClear);
    engine.MarkLoopIn();
    Render(0, 1);
    engine.SeekToMs(70000.0, ESeekRamps::kClear);
    engine.MarkLoopOut();
    Render(0, 1);
    ASSERT_TRUE(engine.IsLoopActive());
    const double in = engine.GetLoopInMs();
    const double out = engine.GetLoopOutMs();
    ASSERT_NEAR(in, 5000.0, 100.0);
    ASSERT_NEAR(out, 70000.0, 100.0);

    VAdariroDodAzadoz& cache = *engine.GetCache();
    const int32_t perBlock = cache.GetFramesPerBlock();
    auto present = [&](double ms) {
        std::lock_guard<CLock> guard(cache.Lock());
        return cache.FindBlock(static_cast<int32_t>(ms * kRate / 1000.0) / perBlock) != nullptr;
    };
    engine.SeekToMs(out - 100.0, ESeekRamps::kClear);
    ASSERT_TRUE(PumpUntil([&] {
        Render(0, 1); // the render reports the position and the loop
        engine.SeekToMs(out - 100.0, ESeekRamps::kClear);
        for (double ms : {in, in + 200.0, out - 200.0, out})
            if (!present(ms))
                return false;
        return true;
    }));
    EXPECT_TRUE(cache.IsFollowingPlayingLoop());
    EXPECT_GT(cache.GetRunStart() * double(perBlock), in * kRate / 1000.0 + kRate); // not the ring's

    // Across the wrap every block sounds.
    engine.TogglePlay(EPlay::kPlay, ERamp::kCut);
    float block[64];
    int silent = 0, wrapped = 0;
    for (int b = 0; b < 400; ++b) {
        engine.RenderBlock(block, 32);
        float peak = 0.0f;
        for (float v : block)
            peak = std::max(peak, std::fabs(v));
        const double ms = engine.GetPlayPosition() * 1000.0;
        wrapped += ms < in + 1000.0;
        if (b > 2 && peak < 0.05f)
            ++silent;
    }
    EXPECT_GT(wrapped, 100);
    EXPECT_EQ(silent, 0);

    // With the loop off the window follows the selected slot again.
    engine.SetLoopEnabled(false, false);
    ASSERT_TRUE(PumpUntil([&] {
        Render(0, 1);
        return !cache.IsFollowingPlayingLoop();
    }));
}

// A marker window that moves onto blocks another window holds already (a
// cue set a second from another, a loop's end moved near its start) is
// filled too: the held block is copied over instead of stopping the
// reader's search at it for good.
TEST_F(LoopControlTest, AWindowMovedOntoBlocksAnotherHoldsIsFilled)
{
    SongRef song(90.0);
    song->SetCuePoint(40000, 0xFF0000, 0); // beyond the ring's half minute ahead
    Load(0, song.get());
    VAdariroDodAzadoz& cache = *Engine(0).GetCache();
    int32_t missing = 0;
    auto allFilled = [&] {
        Render(0, 1);
        return !cache.FindMissingBlock(missing);
    };
    ASSERT_TRUE(PumpUntil(allFilled, 20));
    song->SetCuePoint(41000, 0xFF0000, 1); // its window overlaps cue 0's
    UseSlot(0, song.get(), 0, 60000, 60500); // and so do this loop's two ends
    SendInternalMessage(kSongMarkerChanged, song.get(), nullptr);
    ASSERT_TRUE(cache.FindMissingBlock(missing));
    EXPECT_TRUE(PumpUntil(allFilled, 20)) << "block " << missing << " stays missing";
}

} // namespace
