// The hot cue, loop and tap tempo controllers of real decks, driven through
// the UserIO hub as a controller's mapping drives them, on a test clock:
// cues stored, coloured, triggered and deleted; the cue-point mode, the
// pad-bank offset and the record light; loop lengths, slots and roll pads;
// taps measured, folded, halved, doubled and stored.
#include "control/UserIOCuePointControl.h"
#include "control/UserIOLoopingController.h"
#include "control/UserIOPlayers.h"
#include "control/UserIOTapTempoControl.h"
#include "core/StatusBarManager.h"
#include "core/UserIOMessageData.h"
#include "deck/Deck.h"
#include "deck/TurntableDecoder.h"
#include "deck/beatgrid/BeatGrid.h"
#include "library/songs/SongMarker.h"
#include "tests/deck/DeckTestRig.h"
#include "tests/support/RecordingStatusBar.h"

#include <cmath>
#include <string>
#include <vector>

using namespace decktest;

namespace {

// The fake time in milliseconds that taps, blinks and pauses in these tests are measured against.
// It moves only where a test or helper below assigns or adds to it, so intervals are exact and
// nothing has to sleep. It is a global because TestNow is a plain function with no fixture to read
// from, and SetUp puts it back to 100000 so that one test's advances don't carry into the next.
uint32_t gNow = 100000;
uint32_t TestNow()
{
    return gNow;
}

// A light bound to one output of one deck and property, as a mapping's
// output rule is.
struct Light : CUserOutputMessageReceiver {
    // The inherited property can't go in the initialiser list, and the parameter hides it, hence
    // the assignment through this. It is set before the registration so that the receiver is
    // complete from the first output it may get.
    Light(int32_t id, int32_t deck, int32_t property) : id(id), deck(deck)
    {
        this->property = property;
        RegisterUserOutputReceiver(id, this, deck, kDefaultDecks);
    }
    // Unregisters with the same id, deck and deck count as the registration. Output puts lights on
    // the stack, so a registration left behind would point at a dead object.
    ~Light() override { UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks); }
    void OnUserOutput(const UserIO_MessageData& message) override
    {
        value = message.GetFloat();
        ++changes;
    }
    int32_t id, deck;
    // Stays -1 until an output arrives, which tells a light that was sent 0 from one that was sent
    // nothing. A test expecting 0.0f therefore fails if no output came.
    float value = -1.0f;
    int changes = 0;
};

// Records the UserIO messages of some ids on one deck.
struct UserIOLog : CUserIOMessageReceiver {
    UserIOLog(std::vector<int32_t> ids, int32_t deck) : ids(std::move(ids)), deck(deck)
    {
        // The loop has to read the member through this: the parameter of the same name has been
        // moved from by now, and looping over it could register nothing.
        for (int32_t id : this->ids)
            RegisterUserIOReceiver(id, this, deck, kDefaultDecks);
    }
    ~UserIOLog() override
    {
        for (int32_t id : ids)
            UnregisterUserIOReceiver(id, this, deck, kDefaultDecks);
    }
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override
    {
        // Keeps id and value in order of arrival, because the tests compare the whole sequence and
        // so also notice a missing, extra or swapped message.
        seen.emplace_back(id, message.GetInt());
        return false;
    }
    std::vector<int32_t> ids;
    int32_t deck;
    std::vector<std::pair<int32_t, int32_t>> seen;
};

class DeckPadControlsTest : public DeckRigTest {
protected:
    void SetUp() override
    {
        DeckRigTest::SetUp();
        // Each test starts from the same time, and the clock is installed only after the rig is
        // up. Tests that need a phase or a pause count from here by changing gNow.
        gNow = 100000;
        SetUserIOClockForTesting(&TestNow);
    }
    void TearDown() override
    {
        // The clock hook outlives the fixture, so it is taken out here. Otherwise tests of other
        // fixtures in the same program would go on reading gNow, which stands still outside this
        // file.
        SetUserIOClockForTesting(nullptr);
        DeckRigTest::TearDown();
    }

    // Loads a song and leaves the deck at 0 ms with the song's information ready, the state the
    // tests count from. The wait is needed because the information arrives during the pumped
    // ticks, not with the load call. A failed ASSERT here returns from this helper alone; the
    // calling test carries on with its next line.
    void Load(int d, CSongInfo* song)
    {
        ASSERT_TRUE(Deck(d).LoadSongIntoBuffer(song, nullptr));
        ASSERT_TRUE(PumpUntil([&] { return song->IsInformationReady(); }));
        Engine(d).SeekToMs(0.0, ESeekRamps::kClear);
    }
    // Builds one message as a mapping would and sends it through the hub. With absolute false the
    // value may be read as a step within range, as in 127 of 127 for one step back; with absolute
    // true it is an explicit choice. Property comes before deck, so a call for deck 1 has to spell
    // out property 0 as well.
    static void Send(int32_t id, int32_t value, int32_t property = 0, int32_t deck = 0, bool absolute = false,
                     int32_t range = 1)
    {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
        message->isAbsolute = absolute;
        message->range = range;
        SendUserIOMessage(id, message);
    }
    // A full push of a button, value 1 and then 0. Controls that care about being held see both
    // edges; a test that needs something to happen in between calls Send for each edge itself.
    static void Press(int32_t id, int32_t property = 0, int32_t deck = 0)
    {
        Send(id, 1, property, deck);
        Send(id, 0, property, deck);
    }
    // The output value of (id, deck, property) after a GUI tick.
    static float Output(int32_t id, int32_t property = 0, int32_t deck = 0)
    {
        // A new light is registered for each query and the queue is drained while it is alive, so
        // the value is the one current now and not one left from an earlier check. The result is
        // -1 if the drain brought no output for this id, deck and property.
        Light light(id, deck, property);
        DrainUserIOQueue();
        return light.value;
    }
    // The deck's controller of that class, or null.
    template <class T>
    T* Controller(int d)
    {
        // Relies on the deck's controllers being indexed without gaps: the first null ends the
        // search. If several match the class, the first is returned.
        for (size_t i = 0; Deck(d).GetController(i) != nullptr; ++i)
            if (auto* found = dynamic_cast<T*>(Deck(d).GetController(i)))
                return found;
        return nullptr;
    }
    static int32_t CueStart(CSongInfo* song, int n) { return song->GetCuePoint(n)->start; }
};

// ---- Hot cues --------------------------------------------------------------

TEST_F(DeckPadControlsTest, AnUnsetCueTriggeredWhilePlayingIsStoredThereInItsColourAndThenPlays)
{
    SongRef song(60.0);
    Load(0, song.get());
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    const uint32_t colours[] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00};
    for (int n = 0; n < 5; ++n) {
        // The amounts differ, 200, 237, 274, 311 and 348, so the five cues lie at uneven distances
        // and a cue stored at a wrong or stale position would show.
        Render(0, 200 + 37 * n);
        const double seconds = Engine(0).GetPlayPosition();
        Press(kCuePoint, n);
        const CSongMarker* cue = song->GetCuePoint(n);
        // The start is held in whole milliseconds, rounded down: a press at 1.2349 s is stored as
        // 1234, not 1235.
        EXPECT_EQ(cue->start, static_cast<int32_t>(std::floor(seconds * 1000.0))) << n;
        EXPECT_EQ(cue->colour, colours[n]) << n;
        EXPECT_EQ(cue->kind, CSongMarker::kCue) << n;
        EXPECT_EQ(Output(kCuePoint, n), 1.0f) << n;
    }
    EXPECT_GE(writer.markerWrites[song.get()], 1);
    // Set now, the pad plays the cue.
    Render(0, 300);
    Press(kCuePoint, 2);
    // The tolerance of 1 ms covers the fraction that was cut off when the cue was stored.
    EXPECT_NEAR(Engine(0).GetPlayPosition() * 1000.0, CueStart(song.get(), 2), 1.0);
    EXPECT_EQ(Output(kCuePoint, 3, 1), 0.0f) << "deck 1 has no song";
}

TEST_F(DeckPadControlsTest, CueIndexesBeyondTheEighthKeepTheEightDigitColour)
{
    // Indexes 5 to 7 follow the five colours checked in the test above. From 8 on there is no
    // colour of its own per index, so 8 and 31 give the same value.
    const std::pair<int32_t, uint32_t> cases[] = {
        {5, 0xCC00CC}, {6, 0x00CCCC}, {7, 0x8800CC}, {8, 0xCCCCCCCC}, {31, 0xCCCCCCCC}};
    for (const auto& [index, colour] : cases)
        EXPECT_EQ(CUserIOCuePointControl::DefaultColour(index), colour) << index;
    // Set through kCuePointSet, a later slot takes it.
    SongRef song(30.0);
    Load(0, song.get());
    Engine(0).SeekToMs(12500.0, ESeekRamps::kClear);
    Press(kCuePointSet, 9);
    EXPECT_EQ(CueStart(song.get(), 9), 12500);
    EXPECT_EQ(song->GetCuePoint(9)->colour, 0xCCCCCCCCu);
}

TEST_F(DeckPadControlsTest, CuePointModeStaysOnUnlessAPadWasUsedWhileItsButtonWasHeld)
{
    SongRef song(30.0);
    Load(0, song.get());
    // Pressed and released alone: on, and again: off.
    Press(kCuePointMode);
    EXPECT_TRUE(Controller<CUserIOCuePointControl>(0)->IsCuePointMode());
    EXPECT_EQ(Output(kCuePointMode), 1.0f);
    Press(kCuePointMode);
    EXPECT_EQ(Output(kCuePointMode), 0.0f);
    // Held while a pad deletes its cue: off at the release.
    song->SetCuePoint(4000, 0x00CC00, 2);
    // The button is pressed and not yet released. The mode already counts from the press, which is
    // why the pad light reads 2 at once and the pad deletes its cue instead of playing it. Using
    // the pad is remembered, and the release then ends the mode instead of leaving it on.
    Send(kCuePointMode, 1);
    EXPECT_EQ(Output(kCuePointNumark, 2), 2.0f) << "set, in cue-point mode";
    Press(kCuePointNumark, 2);
    // A start of -1 marks an empty cue, so this shows the cue was deleted and not moved.
    EXPECT_EQ(CueStart(song.get(), 2), -1);
    Send(kCuePointMode, 0);
    EXPECT_FALSE(Controller<CUserIOCuePointControl>(0)->IsCuePointMode());
    EXPECT_EQ(Output(kCuePointMode), 0.0f);
}

TEST_F(DeckPadControlsTest, ThePadBankOffsetStaysWithinZeroToThree)
{
    struct Step {
        int32_t property; // 1 up, anything else down
        int presses;
        float offset;
    };
    // The steps build on each other: 0 + 2 gives 2, five more stop at 3, one down gives 2, nine
    // down stop at 0, and one up gives 1. The step after each stop shows that surplus presses are
    // not stored up; otherwise one down from 7 would give 6. No song is loaded, so the offset
    // doesn't depend on one.
    const Step steps[] = {{1, 2, 2.0f}, {1, 5, 3.0f}, {0, 1, 2.0f}, {7, 9, 0.0f}, {1, 1, 1.0f}};
    for (const Step& step : steps) {
        for (int i = 0; i < step.presses; ++i)
            Press(kCuePointOffset, step.property);
        EXPECT_EQ(Output(kCuePointOffset), step.offset) << step.property << " x" << step.presses;
    }
}

TEST_F(DeckPadControlsTest, RecordModeBlinksEvery600MillisecondsHalfOn)
{
    SongRef song(30.0);
    Load(0, song.get());
    const uint32_t start = gNow;
    Press(kRecMode);
    // The phase is the time since the press modulo 600, lit below 300. So 299 is on and 300 off,
    // 600 starts a new period, and 1250 is 50 ms into the third.
    const std::pair<uint32_t, float> phases[] = {{0, 1.0f},   {299, 1.0f}, {300, 0.0f},
                                                 {599, 0.0f}, {600, 1.0f}, {1250, 1.0f}};
    for (const auto& [after, lit] : phases) {
        gNow = start + after;
        EXPECT_EQ(Output(kRecMode), lit) << after << " ms";
    }
    Send(kRecModeOff, 1);
    // 1200 is a multiple of 600, a moment at which a blinking light would be on. Reading 0 here
    // therefore shows that the mode has ended and not just a dark half.
    gNow = start + 1200;
    EXPECT_EQ(Output(kRecMode), 0.0f);
    // Without a song the button does nothing.
    Press(kRecMode, 0, 1);
    EXPECT_FALSE(Controller<CUserIOCuePointControl>(1)->IsRecordMode());
}

TEST_F(DeckPadControlsTest, ACueOutWithTheSavedLoopSlotsFullSelectsTheCuesOwnLoop)
{
    SongRef song(60.0);
    Load(0, song.get());
    song->SetCuePoint(1000, 0xCC0000, 0);
    // Fills slots 0 to 8, which leaves no room for a new saved loop. Slot 9 is the auto loop and
    // doesn't count as free. The loops start at 20 s, well away from the cue at 1 s.
    for (int n = 0; n < 9; ++n) {
        CSongMarker* loop = song->GetLoop(n);
        loop->start = 20000 + 1000 * n;
        loop->end = loop->start + 500;
        loop->kind = CSongMarker::kLoop;
    }
    // The out point is taken from the play position, so it has to lie after the cue: cue 0 at 1000
    // ms and the position at 2000 ms.
    Engine(0).SeekToMs(2000.0, ESeekRamps::kClear);
    Send(kCuePointOut, 1, 0);
    EXPECT_EQ(manager->GetLoopSlot(0), 10) << "cue 0 + 10";

    // With slot 4 free the cue takes it as its loop, starting at the cue.
    song->GetLoop(4)->Clear();
    // Puts the selection back to 9, so that the 4 expected below can only come from the second
    // press, and the press starts from the same selection as the first one did.
    Deck(0).ResetLoopSlot();
    Send(kCuePointOut, 1, 0);
    EXPECT_EQ(manager->GetLoopSlot(0), 4);
    EXPECT_EQ(song->GetLoopLink(0), 4);
    EXPECT_EQ(song->GetLoop(4)->start, 1000);
}

// ---- Loops -----------------------------------------------------------------

TEST_F(DeckPadControlsTest, AutoLoopLengthsStayWithinOneToEightBeats)
{
    SongRef song(60.0);
    // At 120 BPM a beat lasts 60000 / 120 = 500 ms, the figure behind the loop length checked at
    // the end.
    song->SetBpm(120.0);
    Load(0, song.get());
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Render(0, 50);
    // Pad property p gives 2^p / 16 beats: 4 is one beat, and its light
    // carries property 4.
    Press(kAutoLoopSpecific, 4);
    Render(0, 4);
    EXPECT_EQ(Engine(0).GetAutoLoopBeats(), 1.0);
    EXPECT_EQ(Output(kAutoloopOne, 4), 1.0f);
    EXPECT_EQ(Output(kAutoloopTwo, 5), 0.0f);
    Press(kAutoLoopEnable); // a running loop: the button ends it
    EXPECT_FALSE(Engine(0).IsLoopActive());

    // 2^7 / 16 is 8, the longest length allowed, so both doubling buttons are tried right at the
    // limit.
    Press(kAutoLoopSpecific, 7); // 8 beats
    Render(0, 4);
    ASSERT_EQ(Engine(0).GetAutoLoopBeats(), 8.0);
    // Kept to show that the refused doubling leaves the loop itself alone as well as the reported
    // length.
    const double out = Engine(0).GetLoopOutMs();
    Press(kLoopDouble);
    Render(0, 4);
    EXPECT_EQ(Engine(0).GetAutoLoopBeats(), 8.0) << "kLoopDouble refuses 16";
    EXPECT_EQ(Engine(0).GetLoopOutMs(), out);
    Press(kAutoLoopDouble);
    Render(0, 4);
    EXPECT_EQ(Engine(0).GetAutoLoopBeats(), 8.0) << "kAutoLoopDouble clamps to 8";
    EXPECT_EQ(Output(kAutoLoopLength), 8.0f);
    Press(kAutoLoopHalf);
    Render(0, 4);
    // Half of 8 gives 4. Had the clamped doubling kept 16 somewhere, halving would give 8 here.
    // Four beats of 500 ms are the 2000 ms between the loop points.
    EXPECT_EQ(Engine(0).GetAutoLoopBeats(), 4.0);
    EXPECT_NEAR(Engine(0).GetLoopOutMs() - Engine(0).GetLoopInMs(), 2000.0, 1.0);
}

TEST_F(DeckPadControlsTest, LoopSlotsWrapBetweenNineAndZero)
{
    SongRef song(30.0);
    Load(0, song.get());
    ASSERT_EQ(manager->GetLoopSlot(0), 9);
    Press(kLoopNext);
    EXPECT_EQ(manager->GetLoopSlot(0), 0) << "9 next";
    Press(kLoopPrevious);
    EXPECT_EQ(manager->GetLoopSlot(0), 9) << "0 previous";

    // A relative -1 (127 of 127) from slot 0 selects 9 and starts nothing.
    CSongMarker* loop = song->GetLoop(0);
    loop->start = 1000;
    loop->end = 3000;
    loop->kind = CSongMarker::kLoop;
    Send(kLoopSlotSelect, 1, 0, 0, true); // explicit: slot 0, looping at once
    EXPECT_EQ(manager->GetLoopSlot(0), 0);
    EXPECT_TRUE(Engine(0).IsLoopActive());
    // Ends the loop that the explicit selection started. Without this the last check could not
    // tell whether the relative step started a loop or the old one was still running.
    Engine(0).SetLoopEnabled(false, false);
    Send(kLoopSlotSelect, 127, 0, 0, false, 127);
    EXPECT_EQ(manager->GetLoopSlot(0), 9);
    EXPECT_FALSE(Engine(0).IsLoopActive());
}

TEST_F(DeckPadControlsTest, DuringARollTheSlotPadsHalveDoubleAndShiftAndSendTheirRelease)
{
    SongRef song(60.0);
    song->SetBpm(120.0);
    Load(0, song.get());
    Engine(0).TogglePlay(EPlay::kPlay, ERamp::kCut);
    Render(0, 50);
    Engine(0).StartRoll(1.0);
    Render(0, 4);
    ASSERT_TRUE(Engine(0).IsRollActive());
    UserIOLog log({kLoopHalf, kLoopDouble, kLoopShiftLeft, kLoopShiftRight}, 0);
    const int32_t pads[] = {kLoopHalf, kLoopDouble, kLoopShiftLeft, kLoopShiftRight};
    // While a roll runs, the pad's property is the index into pads: 0 halves, 1 doubles, 2 shifts
    // left and 3 shifts right. Both edges have to be passed on, because a receiver that saw just
    // the 1 would take the button as still held. The log is cleared for each pad, so a message
    // meant for another pad would break the comparison.
    for (int32_t property = 0; property < 4; ++property) {
        log.seen.clear();
        Send(kLoopSlotSelect, 1, property);
        Send(kLoopSlotSelect, 0, property);
        const std::vector<std::pair<int32_t, int32_t>> expected = {{pads[property], 1}, {pads[property], 0}};
        EXPECT_EQ(log.seen, expected) << "pad " << property;
    }
    EXPECT_EQ(manager->GetLoopSlot(0), 9) << "no slot was selected";
}

TEST_F(DeckPadControlsTest, AnAutoLoopWithoutATempoShowsTheNotice)
{
    // Declared before the status bar that writes to it, so it is destroyed after it.
    std::vector<std::u16string> shown;
    CStatusBarManager statusBar(std::make_unique<testsupport::RecordingStatusBar>(shown));
    gStatusBarManager = &statusBar;
    SongRef song(30.0);
    Load(0, song.get());
    Press(kAutoLoopEnable);
    statusBar.Run();
    // The global is cleared before the first check, because a failing ASSERT leaves the test at
    // once and would leave it pointing at the local status bar.
    gStatusBarManager = nullptr;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Cannot Autoloop without a set BPM.");
    Render(0, 4);
    EXPECT_FALSE(Engine(0).IsLoopActive());
}

// ---- Tap tempo -------------------------------------------------------------

class DeckTapTempoTest : public DeckPadControlsTest {
protected:
    void SetUp() override
    {
        // Tap tempo works in this way only with beat grids off; the last test shows what a tap
        // does with them on. The switch is global, so its old state is kept and put back in
        // TearDown for the tests that follow.
        DeckPadControlsTest::SetUp();
        m_gridsWere = IsBeatGridEnabled();
        SetBeatGridEnabled(false);
    }
    void TearDown() override
    {
        SetBeatGridEnabled(m_gridsWere);
        DeckPadControlsTest::TearDown();
    }
    // `count` taps `interval` ms apart, the first at once, the clock left
    // at the last.
    void Taps(int count, uint32_t interval, int deck = 0)
    {
        for (int i = 0; i < count; ++i) {
            // A count of taps gives one interval fewer: four taps at 500 ms move the clock by
            // 1500, not 2000. The next advance is therefore measured from the last tap.
            if (i > 0)
                gNow += interval;
            Press(kTapTempo, 0, deck);
        }
    }
    // One more tap `after` ms after the last.
    void TapAfter(uint32_t after)
    {
        gNow += after;
        Press(kTapTempo);
    }
    bool m_gridsWere = true;
};

TEST_F(DeckTapTempoTest, TheFirstIntervalChoosesTheFoldWindowAndTheTapsGiveTheTempo)
{
    struct Case {
        uint32_t interval;
        int32_t upper, lower;
        double bpm;
    };
    // In each row the upper bound is twice the lower, so halving or doubling can bring an interval
    // into the window. The tempo is 60000 divided by the interval: 300 ms gives 200 BPM.
    const Case cases[] = {{1000, 1500, 750, 60.0}, {300, 500, 250, 200.0}, {500, 750, 375, 120.0},
                          {700, 1000, 500, 60000.0 / 700.0}};
    SongRef song(30.0);
    Load(0, song.get());
    CUserIOTapTempoControl* tap = Controller<CUserIOTapTempoControl>(0);
    ASSERT_NE(tap, nullptr);
    for (const Case& c : cases) {
        // Drops the taps of the case before. Otherwise the old window would stay, and the new
        // intervals would be folded into it and averaged with the old ones.
        Press(kTapTempoCancel);
        Taps(4, c.interval);
        int32_t upper = 0, lower = 0;
        tap->GetFoldWindow(upper, lower);
        EXPECT_EQ(upper, c.upper) << c.interval;
        EXPECT_EQ(lower, c.lower) << c.interval;
        EXPECT_NEAR(Output(kTapTempoBPM), c.bpm, 1e-3) << c.interval;
        EXPECT_EQ(Output(kTapTempoState), 3.0f);
    }
    // A later tap twice as far folds back into the window.
    gNow += 1400;
    // 1400 ms lies outside the window of 500 to 1000, so it counts as 700, and the tempo stays at
    // 60000 / 700, about 85.7 BPM. Taken as it is, it would pull the tempo down.
    Press(kTapTempo);
    EXPECT_NEAR(tap->GetTappedTempo(), 60000.0 / 700.0, 1e-3);
}

TEST_F(DeckTapTempoTest, HalfAndDoubleStopAtThirtyAndThreeHundred)
{
    struct Case {
        double songBpm;
        int32_t id;
        double tapped;
    };
    // The limit is checked against the tempo before the change, not the result: 31 is still
    // halved, to 15.5, while 25 stays. In the same way 310 is not doubled, and 120 becomes 240.
    const Case cases[] = {{25.0, kTapTempoHalf, 25.0},   {31.0, kTapTempoHalf, 15.5},
                          {310.0, kTapTempoDouble, 310.0}, {120.0, kTapTempoDouble, 240.0}};
    for (const Case& c : cases) {
        SongRef song(30.0);
        Load(0, song.get());
        song->SetBpm(c.songBpm);
        Press(kTapTempoCancel); // nothing tapped: the song's tempo is the base
        Press(c.id);
        EXPECT_NEAR(Output(kTapTempoBPM), c.tapped, 1e-3) << c.songBpm;
        // The song ends with this pass of the loop, so the deck lets go of it first, and messages
        // posted by the unload are handled while it still exists.
        ASSERT_TRUE(Deck(0).LoadSongIntoBuffer(nullptr, nullptr));
        DeliverPostedMessages();
    }
}

TEST_F(DeckTapTempoTest, AfterTheFifthPressAPauseOfMoreThanFiveBeatsStoresTheTempoOnce)
{
    SongRef song(30.0);
    Load(0, song.get());
    Taps(2, 500);
    EXPECT_EQ(Output(kTapTempoState), 2.0f) << "armed, then timing";
    TapAfter(500);
    TapAfter(500);
    EXPECT_EQ(Output(kTapTempoState), 3.0f);
    TapAfter(500); // the fifth press: the third interval
    EXPECT_EQ(Output(kTapTempoState), 4.0f);
    EXPECT_TRUE(CUserIOTapTempoControl::IsTapTempoDeckSelected());
    RunDueTasks();
    // The limit is 5 x 500 = 2500 ms, and the pause has to be longer. Two passes exactly at the
    // limit store nothing, so the tempo is still 0, meaning unset; one more millisecond is enough.
    gNow += 2500; // five beats of 120 BPM: not more
    RunDueTasks();
    RunDueTasks();
    EXPECT_EQ(song->GetBpm(), 0.0);
    gNow += 1;
    RunDueTasks();
    EXPECT_NEAR(song->GetBpm(), 120.0, 1e-9);
    EXPECT_EQ(writer.fullWrites[song.get()], 1);
    EXPECT_EQ(Output(kTapTempoState), 0.0f);
    EXPECT_FALSE(CUserIOTapTempoControl::IsTapTempoDeckSelected());
    // A long further pause must not store again, since the state went back to 0 with the first
    // store.
    gNow += 10000;
    RunDueTasks();
    EXPECT_EQ(writer.fullWrites[song.get()], 1) << "stored once";
}

// A controller's tap button applies the tapped tempo through the bus:
// kTapTempoSetA to deck A, kTapTempoSetB to the other decks; a deck with
// nothing tapped keeps its tempo.
TEST_F(DeckTapTempoTest, TheHardwareTapButtonsApplyTheTappedTempo)
{
    SongRef first(30.0), second(30.0);
    Load(0, first.get());
    Load(1, second.get());
    first->SetBpm(90.0);
    second->SetBpm(95.0);
    Taps(4, 500, 0); // armed, then three intervals of 500 ms
    EXPECT_EQ(Output(kTapTempoState), 3.0f);
    // The false result says that no deck took the message. Both tempos are checked afterwards,
    // because deck A does have taps waiting and must not be changed by the message for deck B.
    EXPECT_FALSE(SendInternalMessage(kTapTempoSetB, nullptr, nullptr)) << "nothing tapped on deck B";
    EXPECT_EQ(second->GetBpm(), 95.0);
    EXPECT_EQ(first->GetBpm(), 90.0);
    EXPECT_TRUE(SendInternalMessage(kTapTempoSetA, nullptr, nullptr));
    EXPECT_NEAR(first->GetBpm(), 120.0, 1e-9);
    EXPECT_EQ(writer.fullWrites[first.get()], 1);
    EXPECT_EQ(Output(kTapTempoState), 0.0f);

    // 60000 / 400 = 150 BPM for deck B. Deck A has to stay at the 120 it was given above.
    Taps(4, 400, 1);
    EXPECT_TRUE(SendInternalMessage(kTapTempoSetB, nullptr, nullptr));
    EXPECT_NEAR(second->GetBpm(), 150.0, 1e-9);
    EXPECT_NEAR(first->GetBpm(), 120.0, 1e-9);
}

TEST_F(DeckTapTempoTest, WithBeatGridsATapEditsTheGridInstead)
{
    SetBeatGridEnabled(true);
    SongRef song(30.0);
    Load(0, song.get());
    UserIOLog log({kGridEditMode, kGridTap}, 0);
    Press(kTapTempo);
    // Edit mode has to be on before the tap arrives, so the order matters. Press also sends a
    // release, and the absence of any 0 here shows that the release passes nothing on.
    const std::vector<std::pair<int32_t, int32_t>> expected = {{kGridEditMode, 1}, {kGridTap, 1}};
    EXPECT_EQ(log.seen, expected);
    EXPECT_EQ(Output(kTapTempoState), 0.0f);
}

} // namespace
