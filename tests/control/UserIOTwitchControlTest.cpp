// The Twitch's pads and touch strip of one deck: pad presses turned into
// the deck's messages in the mode each pad was pressed in, the slicer's
// held pads, the strip's delayed needle drop on the injected clock, pinch
// and shuttle scaling, and the loop-length strip.
#include "control/ControllerState.h"
#include "control/UserIOPlayers.h"
#include "control/UserIOTwitchControl.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"
#include "tests/control/MIDITestSupport.h"
#include "tests/control/StubUserIOPlayers.h"

#include <gtest/gtest.h>

#include <map>

using namespace miditest;

namespace {

// Players whose deck state the test sets.
class StubPlayers : public CStubUserIOPlayers {
public:
    bool ReadPlayer(CVirtualPlayerManager*, int32_t, SUserIOPlayerState& out) override
    {
        out = state;
        return true;
    }
    void SetLoopEnabled(CVirtualPlayerManager*, int32_t, bool on, bool) override { state.looping = on; }
    void SetSlicerDomainSize(CVirtualPlayerManager*, int32_t, int32_t beats) override { domains.push_back(beats); }
    void SetSlicerEngaged(CVirtualPlayerManager*, int32_t, bool on, int32_t variant) override
    {
        slicer.emplace_back(on, variant);
    }
    CSongInfo* GetSong(CVirtualPlayerManager*, int32_t) override { return song; }
    // The deck's loop slots as the deck keeps them: the song's markers.
    void RefreshLoopSlotState(CVirtualPlayerManager*, int32_t, int32_t slot) override
    {
        CSongMarker* loop = song->GetLoop(slot);
        loop->start = static_cast<int32_t>(state.loopInMs);
        loop->end = static_cast<int32_t>(state.loopOutMs);
    }
    void SetLoopSlot(CVirtualPlayerManager*, int32_t, int32_t slot) override
    {
        state.loopSlot = slot;
        state.loopInMs = song->GetLoop(slot)->start;
        state.loopOutMs = song->GetLoop(slot)->end;
    }
    void EngageLoadedLoop(CVirtualPlayerManager*, int32_t, EUserIOLoopStart) override { state.looping = true; }
    CBeatGridHolder* GetGridHolder(CVirtualPlayerManager*, int32_t) override { return grid; }

    SUserIOPlayerState state;
    std::vector<int32_t> domains;
    std::vector<std::pair<bool, int32_t>> slicer; // (on, variant) as the pad modes set it
    CSongInfo* song = nullptr;
    CBeatGridHolder* grid = nullptr;
};

float Light(CUserOutputController& controller, int32_t id, int32_t property)
{
    UserIO_MessageData* message = controller.MakeOutputMessage(nullptr, id, 1, property);
    const float value = message != nullptr ? message->GetFloat() : -1.0f;
    delete message;
    return value;
}

class TwitchControlTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        players.state.hasEngine = true;
        SetUserIOPlayers(&players);
        control = std::make_unique<CUserIOTwitchControl>(kDefaultDecks, 1, nullptr);
        TakeUserIO();
    }
    void TearDown() override
    {
        control.reset();
        SetUserIOPlayers(nullptr);
        MIDITest::TearDown();
    }
    // A UserIO message for deck 1, as the controller's mapping sends it.
    static void In(int32_t id, int32_t value, int32_t property = -1)
    {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 1, value, property));
    }
    static void InFloat(int32_t id, float value)
    {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, 1, value, -1));
    }
    // What the control and strip sent, in order, without the inputs the
    // test itself sent (those ids listed in `inputs`).
    static std::vector<SSent> Out(std::initializer_list<int32_t> ids)
    {
        std::vector<SSent> out;
        for (const SSent& sent : TakeUserIO())
            for (int32_t id : ids)
                if (sent.id == id)
                    out.push_back(sent);
        return out;
    }
    void Touch(bool on) { In(kNovationTouchstrip_Touch, on ? 1 : 0); }

    StubPlayers players;
    std::unique_ptr<CUserIOTwitchControl> control;
};

TEST_F(TwitchControlTest, TwoSlicerPadsHeldAndTheFirstReleasedPressesTheSecond)
{
    In(kTwitchMode2, 1);
    ASSERT_EQ(control->PadMode(), 1);
    EXPECT_EQ(control->StripMode(), 0);
    const int32_t slices[] = {kSlice1, kSlice2};
    struct Step {
        int32_t pad;
        int32_t value;
        std::vector<std::pair<int32_t, int32_t>> sent; // (slice id, value)
    };
    const Step steps[] = {
        {0, 1, {{kSlice1, 1}}},
        {1, 1, {{kSlice2, 1}}},
        {0, 0, {{kSlice2, 1}}}, // the second pad's slice again, no release
        {1, 0, {{kSlice2, 0}}},
        {1, 0, {}}, // nothing held
    };
    for (const Step& step : steps) {
        In(kTwitchGrid, step.value, step.pad);
        std::vector<std::pair<int32_t, int32_t>> sent;
        for (const SSent& s : Out({slices[0], slices[1]}))
            sent.emplace_back(s.id, s.value);
        EXPECT_EQ(sent, step.sent) << "pad " << step.pad << " value " << step.value;
    }
}

// A pad is released in the mode it was pressed in.
TEST_F(TwitchControlTest, AHotCuePadReleasedAfterAModeSwitchSendsTheCueRelease)
{
    ASSERT_EQ(control->PadMode(), 0);
    In(kTwitchGrid, 1, 3);
    In(kTwitchMode3, 1);
    ASSERT_EQ(control->PadMode(), 4);
    In(kTwitchGrid, 0, 3);
    const auto sent = Out({kCuePoint, kAutoLoopSpecific});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, kCuePoint);
    EXPECT_EQ(sent[0].value, 1);
    EXPECT_EQ(sent[0].property, 3);
    EXPECT_EQ(sent[1].id, kCuePoint);
    EXPECT_EQ(sent[1].value, 0);
    EXPECT_EQ(sent[1].property, 3);
    // A press in auto-loop mode: offset 2 + pad.
    In(kTwitchGrid, 1, 3);
    const auto loop = Out({kAutoLoopSpecific});
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_EQ(loop[0].property, 5);
}

// Slicer quantization strip (touch delay on): a position 100 ms after the
// touch is first sent 250 ms after it, then on every tick; lifted earlier,
// the task sends nothing.
TEST_F(TwitchControlTest, ANeedleDropWaitsForTheTouchDelay)
{
    In(kTwitchMode2, 1);
    ASSERT_TRUE(control->Strip().Config().touchDelay);
    auto& strip = control->Strip();
    Touch(true);
    gNow += 100;
    In(kNovationTouchstrip_NeedleDrop_PosHi, 1);
    In(kNovationTouchstrip_NeedleDrop_PosLo, 0x40); // 192
    EXPECT_TRUE(Out({kSliceQuantization}).empty()) << "100 ms";
    EXPECT_GT(strip.GetPriority(gNow), 0.0f) << "the delayed drop waits as a task";
    gNow += 100;
    strip.Run();
    EXPECT_TRUE(Out({kSliceQuantization}).empty()) << "200 ms";
    gNow += 50;
    strip.Run();
    auto sent = Out({kSliceQuantization});
    ASSERT_EQ(sent.size(), 1u) << "250 ms";
    EXPECT_FLOAT_EQ(sent[0].fraction, 192.0f / 512.0f);
    gNow += 16;
    strip.Run();
    EXPECT_EQ(Out({kSliceQuantization}).size(), 1u) << "every tick while touched";
    Touch(false);
    Out({kSliceQuantization}); // the release sends the last position once
    strip.Run();
    EXPECT_LT(strip.GetPriority(gNow), 0.0f);

    Touch(true);
    gNow += 100;
    In(kNovationTouchstrip_NeedleDrop_PosLo, 0x10);
    Touch(false);
    Out({kSliceQuantization});
    gNow += 300;
    strip.Run();
    strip.Run();
    EXPECT_TRUE(Out({kSliceQuantization}).empty()) << "lifted before 250 ms: the task sends nothing";
}

TEST_F(TwitchControlTest, PinchAndShuttleAreScaled)
{
    In(kTwitchMode2, 1); // strip mode 0: pinch kSliceDomainSize, scale 1
    struct PinchCase {
        int32_t pinch;
        float sent;
    };
    for (const PinchCase& c : {PinchCase{20, 0.0f}, PinchCase{127, 1.0f}, PinchCase{10, 0.0f}, PinchCase{74, 54.0f / 107.0f}}) {
        In(kNovationTouchstrip_NeedleDrop_Pinch, c.pinch);
        const auto sent = Out({kSliceDomainSize});
        ASSERT_EQ(sent.size(), 1u) << c.pinch;
        EXPECT_FLOAT_EQ(sent[0].fraction, c.sent) << c.pinch;
    }
    // Seek (configuration 33): nine signed bits, scale 1/64; the nudge
    // strip (16) ignores the shuttle.
    In(kTwitchDrop, 1);
    In(kTwitchDrop, 1);
    ASSERT_EQ(control->StripMode(), 4);
    ASSERT_EQ(control->Strip().Config().configuration, 33);
    struct ShuttleCase {
        int32_t high, low;
        float position;
    };
    for (const ShuttleCase& c : {ShuttleCase{3, 0x7F, -1.0f}, ShuttleCase{2, 0x00, -256.0f},
                                 ShuttleCase{1, 0x7F, 255.0f}, ShuttleCase{0, 0x05, 5.0f}}) {
        In(kNovationTouchstrip_Shuttle_PosHi, c.high);
        In(kNovationTouchstrip_Shuttle_PosLo, c.low);
        const auto sent = Out({kStripSeek});
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_FLOAT_EQ(sent[0].fraction, c.position / 64.0f) << c.high << " " << c.low;
    }
    In(kTwitchSwipe, 1); // seek -> the slicer's default (quantization)
    In(kTwitchSwipe, 1); // -> nudge
    ASSERT_EQ(control->Strip().Config().configuration, 16);
    In(kNovationTouchstrip_Shuttle_PosHi, 3);
    In(kNovationTouchstrip_Shuttle_PosLo, 0x7F);
    EXPECT_TRUE(Out({kStripSeek, kStripNudge, kStripScratch}).empty());
}

TEST_F(TwitchControlTest, MovingTheLoopLengthStripDoublesOncePerStep)
{
    In(kTwitchMode3, 1); // auto loops: strip mode 6
    ASSERT_EQ(control->StripMode(), 6);
    players.state.looping = true;
    for (float v : {0.1f, 0.15f, 0.5f})
        InFloat(kTwitchAdjustLoopLength, v);
    auto sent = Out({kAutoLoopDouble, kAutoLoopHalf});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kAutoLoopDouble);
    InFloat(kTwitchAdjustLoopLength, 0.0f);
    sent = Out({kAutoLoopDouble, kAutoLoopHalf});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, kAutoLoopHalf);
    // Without a loop the position is only stored.
    players.state.looping = false;
    InFloat(kTwitchAdjustLoopLength, 0.9f);
    EXPECT_TRUE(Out({kAutoLoopDouble, kAutoLoopHalf}).empty());
}

TEST_F(TwitchControlTest, StripModesFollowSwipeDropAndPadModes)
{
    struct Step {
        int32_t id;
        int32_t padMode;
        int32_t stripMode;
        int32_t configuration;
    };
    const Step steps[] = {
        {kTwitchSwipe, 0, 2, 16},  // 1 -> 2 (scratch)
        {kTwitchSwipe, 0, 1, 16},  // the pad mode's default -> nudge
        {kTwitchDrop, 0, 3, 0},    // needle drop
        {kTwitchDrop, 0, 4, 33},   // seek
        {kTwitchDrop, 0, 3, 0},    // hot cues: back to needle drop
        {kTwitchMode4, 7, 6, 1},   // loop roll: loop length
        {kTwitchMode1, 0, 2, 16},  // back to hot cues: scratch
        {kTwitchMode3Shift, 5, 6, 1},
    };
    for (const Step& step : steps) {
        In(step.id, 1);
        if (step.id == kTwitchDrop)
            In(step.id, 0);
        EXPECT_EQ(control->PadMode(), step.padMode) << step.id;
        EXPECT_EQ(control->StripMode(), step.stripMode) << step.id;
        EXPECT_EQ(control->Strip().Config().configuration, step.configuration) << step.id;
    }
}

// The deck's slicer is on in the two slicer pad modes, with the second
// variant in the second, and off in every other mode.
TEST_F(TwitchControlTest, TheSlicerFollowsThePadModeWithItsVariant)
{
    In(kTwitchMode2, 1); // hot cues -> slicer
    In(kTwitchMode2, 1); // -> second slicer
    In(kTwitchMode3, 1); // auto loop
    players.state.looping = true;
    In(kTwitchMode2, 1); // a playing loop turned into slices
    In(kTwitchMode1, 1);
    const std::vector<std::pair<bool, int32_t>> expected = {{true, 0}, {true, 1}, {false, 0}, {true, 1}, {false, 0}};
    EXPECT_EQ(players.slicer, expected);
    EXPECT_FALSE(players.state.looping);
}

// Saved-loop pads (pad = slot): a stored loop plays, stops or is recalled;
// an empty slot stores the deck's loop once; the lights show empty,
// stored and playing slots, and the hot-cue mode shows stored cues.
TEST_F(TwitchControlTest, SavedLoopPadsPlayStopRecallAndStoreAndLightTheirSlots)
{
    CSongInfo* song = new CSongInfo(0, u"/music/a.mp3", false);
    song->AddRef();
    players.song = song;
    song->GetLoop(0)->start = 1000;
    song->GetLoop(0)->end = 2000;
    song->SetCuePoint(44100, 0xFF0000, 1);
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 1), 79.0f / 127.0f) << "a stored hot cue";
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 2), 0.0f);

    players.state.loopInMs = 5000;
    players.state.loopOutMs = 6000;
    players.state.looping = true;
    In(kTwitchMode3Shift, 1);
    ASSERT_EQ(control->PadMode(), 5);
    struct Step {
        const char* what;
        int32_t pad;
        bool loopingBefore;
        int32_t slot; // selected afterwards
        bool looping; // afterwards
    };
    const Step steps[] = {
        {"an empty slot stores the playing loop", 2, true, 2, true},
        {"a loop already stored is not stored twice", 3, true, 2, true},
        {"the playing slot stops", 2, true, 2, false},
        {"a stored slot is recalled without playing", 0, false, 0, false},
        {"with a loop playing another slot plays at once", 2, true, 2, true},
    };
    for (const Step& step : steps) {
        players.state.looping = step.loopingBefore;
        In(kTwitchGrid, 1, step.pad);
        In(kTwitchGrid, 0, step.pad);
        EXPECT_EQ(players.state.loopSlot, step.slot) << step.what;
        EXPECT_EQ(players.state.looping, step.looping) << step.what;
    }
    EXPECT_EQ(song->GetLoop(2)->start, 5000);
    EXPECT_EQ(song->GetLoop(2)->end, 6000);
    EXPECT_FALSE(song->GetLoop(3)->start < song->GetLoop(3)->end) << "slot 3 stays empty";
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 2), 1.0f) << "the selected slot of the playing loop";
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 0), 115.0f / 127.0f);
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 3), 0.0f);
    players.state.looping = false;
    EXPECT_FLOAT_EQ(Light(*control, kTwitchGrid, 2), 115.0f / 127.0f);
    EXPECT_TRUE(Out({kCuePoint, kAutoLoopSpecific}).empty()) << "saved-loop pads send no other pad's message";
    players.song = nullptr;
    song->Release();
}

// The platter LED (nudge and scratch strips, slicer off) turns at 33 1/3
// per minute and rests on the beat-grid marker for the play position.
TEST_F(TwitchControlTest, ThePlatterLedTurnsFromTheGridMarker)
{
    ASSERT_EQ(control->Strip().Config().configuration, 16);
    players.state.positionSeconds = 1.2;
    // No grid: from the song's start, 1.2 s = 2/3 of a turn back.
    EXPECT_NEAR(Light(control->Strip(), kNovationTouchstrip_LED, -1), 2.0f / 3.0f, 1e-4);
    CBeatGridHolder holder;
    holder.CreateGrids(0.001);
    {
        CBeatGrid* grid = holder.Lock();
        ASSERT_NE(grid, nullptr);
        grid->InitWithMarker(0.001, 0.3, 120.0);
        holder.Unlock();
    }
    players.grid = &holder;
    // The marker at 0.3 s: 0.9 s = half a turn.
    EXPECT_NEAR(Light(control->Strip(), kNovationTouchstrip_LED, -1), 0.5f, 1e-4);
    players.grid = nullptr;
}

} // namespace
