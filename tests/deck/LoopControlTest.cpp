// Loops, auto loops, loop slots and the deck engine's messages, on the decks
// of a deck manager: halving and doubling limits, the marker follow, the
// eighth-beat rounding, the loop tempo, slot saving and the A/B messages.
#include "deck/LoopControl.h"

#include "deck/AutoLoopManager.h"

#include "deck/beatgrid/BeatGrid.h"
#include "deck/cache/VAdariroDodAzadoz.h"
#include "formats/BufferReader.h"
#include "core/StatusBarManager.h"
#include "deck/TurntableDecoder.h"
#include "library/songs/SongMarker.h"
#include "tests/deck/DeckTestRig.h"

#include <cmath>
#include <string>
#include <vector>

using namespace decktest;

namespace {

constexpr double kBlockMs = 32.0 / kRate * 1000.0;

// Records what the status bar shows.
class RecordingStatusBar : public CStatusBarDisplay {
public:
    explicit RecordingStatusBar(std::vector<std::u16string>& texts) : m_texts(texts) {}
    void SetText(const std::u16string* text) override
    {
        if (text != nullptr)
            m_texts.push_back(*text);
    }
    void SetTextColour(uint32_t) override {}
    void ReadColours(uint32_t& text, uint32_t& fade) override { text = fade = 0; }

private:
    std::vector<std::u16string>& m_texts;
};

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
    Engine(0).StartAutoLoop(4.0);
    Render(0, 4);
    EXPECT_EQ(statusBar.QueuedCount(), 1u);
    statusBar.Run();
    gStatusBarManager = nullptr;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Cannot Autoloop without a set BPM.");
    EXPECT_EQ(CLoopControl::kStatusTextMs, 3000u);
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
        if (c.runningAfter == c.running)
            EXPECT_DOUBLE_EQ(engine.GetLoopOutMs(), outBefore);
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

} // namespace
