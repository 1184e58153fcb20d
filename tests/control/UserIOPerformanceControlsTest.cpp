// The jog wheel, slicer and beat-grid edit controls over players a test
// sets up: what each controller message asks of the deck, on a test clock.
// The grid-edit cases work on a real song record's beat grid.
#include "control/ControllerState.h"
#include "control/UserIOGridEditControl.h"
#include "control/UserIOPlatterController.h"
#include "control/UserIOPlayers.h"
#include "control/UserIOSlicerControl.h"
#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOMessageData.h"
#include "deck/beatgrid/BeatGrid.h"
#include "deck/beatgrid/BeatGridHolder.h"
#include "library/songs/SongInfo.h"
#include "tests/control/StubUserIOPlayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Players whose state the test sets, with the calls the controls made.
class FakePlayers : public CStubUserIOPlayers {
public:
    // A player exists only if the test put an entry in the map. Using find keeps a mere lookup
    // from creating one, which operator[] would do.
    bool ReadPlayer(CVirtualPlayerManager*, int32_t player, SUserIOPlayerState& state) override
    {
        auto found = players.find(player);
        if (found == players.end())
            return false;
        state = found->second;
        return true;
    }
    // The count check comes first for the same reason: indexing an absent player would insert a
    // null song. The pointer stays owned by the fixture that set it.
    CSongInfo* GetSong(CVirtualPlayerManager*, int32_t player) override
    {
        return songs.count(player) != 0 ? songs[player] : nullptr;
    }
    // The new position is written back, so the next relative seek starts from it. The value is
    // stored unclamped, which means a stop at 0 has to come from the control.
    void SeekFromStrip(CVirtualPlayerManager*, int32_t p, double seconds) override
    {
        seeks.push_back(seconds);
        players[p].positionSeconds = seconds;
    }
    bool AreBeatGridsDisabled() override { return gridsDisabled; }

    // Jog wheels: the engine's scratch flag follows touch and release.
    void BeginScratch(CVirtualPlayerManager*, int32_t p) override
    {
        ++scratchBegins;
        players[p].scratching = true;
    }
    void ScratchMove(CVirtualPlayerManager*, int32_t, double revolutions) override
    {
        scratchMoves.push_back(revolutions);
    }
    void EndScratch(CVirtualPlayerManager*, int32_t p) override
    {
        ++scratchEnds;
        players[p].scratching = false;
    }
    void JogNudge(CVirtualPlayerManager*, int32_t, double seconds) override { nudges.push_back(seconds); }
    void AdjustLoopPoint(CVirtualPlayerManager*, int32_t, double ms) override { loopAdjusts.push_back(ms); }

    // One slicer state serves all players. The player number decides only whether the call
    // succeeds, through the same map as ReadPlayer.
    bool ReadSlicer(CVirtualPlayerManager*, int32_t player, SUserIOSlicerState& state) override
    {
        if (players.count(player) == 0)
            return false;
        state = slicer;
        return true;
    }
    void SetSlicerLoop(CVirtualPlayerManager*, int32_t, bool on) override { slicer.loop = on; }
    void SetSlicerFollow(CVirtualPlayerManager*, int32_t, bool on) override { slicer.follow = on; }
    void SetSlicerQuantization(CVirtualPlayerManager*, int32_t, int32_t steps) override
    {
        slicer.quantization = steps;
    }
    void SetSlicerDomainSize(CVirtualPlayerManager*, int32_t, int32_t beats) override
    {
        // The request is recorded before it is limited to 2..64, so a test can tell what the
        // control asked for (128) from what the slicer kept (64).
        domainSizes.push_back(beats);
        slicer.domainSize = std::min(std::max(beats, 2), 64);
    }
    void PressSlice(CVirtualPlayerManager*, int32_t, int32_t slice) override { slices.push_back(slice); }

    CBeatGridHolder* GetGridHolder(CVirtualPlayerManager*, int32_t player) override
    {
        return GetSongBeatGridHolder(GetSong(nullptr, player));
    }
    void SetGridMarker(CVirtualPlayerManager*, int32_t player, double seconds) override
    {
        CBeatGridHolder* holder = GetGridHolder(nullptr, player);
        // Unlock belongs inside the branch, since a null grid means nothing was locked. The marker
        // position is in grid units, hence the division by the seconds per unit, and the change is
        // marked while the lock is still held.
        if (CBeatGrid* grid = holder->Lock()) {
            grid->InsertMarker(seconds / grid->GetSecondsPerUnit(), 120.0);
            holder->MarkLiveChanged();
            holder->Unlock();
        }
    }
    void ClearGridMarkers(CVirtualPlayerManager*, int32_t player) override
    {
        GetGridHolder(nullptr, player)->ClearAllMarkersKeepSource();
    }
    // Nothing is stored here. The list keeps the player numbers in call order, which is how a test
    // sees whose edit was accepted first.
    void CommitGrid(CVirtualPlayerManager*, int32_t player) override { commits.push_back(player); }
    void RequestSyncReevaluation(CVirtualPlayerManager*, int32_t) override {}

    std::map<int32_t, SUserIOPlayerState> players;
    std::map<int32_t, CSongInfo*> songs;
    SUserIOSlicerState slicer;
    bool gridsDisabled = false;
    int scratchBegins = 0, scratchEnds = 0;
    std::vector<double> scratchMoves, nudges, loopAdjusts, seeks;
    std::vector<int32_t> domainSizes, slices, commits;
};

// Playing and paused are set as opposites, and every other field keeps its default. Assigning the
// result to a player therefore also clears its scratching and loopAdjusting flags.
SUserIOPlayerState Playing(bool playing, double position = 10.0)
{
    SUserIOPlayerState s;
    s.hasEngine = true;
    s.hasSong = true;
    s.playRequested = playing;
    s.paused = !playing;
    s.positionSeconds = position;
    return s;
}

// The clock hook takes a plain function pointer, so the time has to live in a global. It counts
// milliseconds and moves only when a test adds to it, which makes the 100 ms limits exact.
uint32_t gNow = 1000;
uint32_t TestNow()
{
    return gNow;
}

// The tests check the fake right after a Send without draining the queue, so the message must be
// handled before this returns. With the default range of 127, a relative wheel value in the upper
// half is a backward step: 127 is -1 and 68 is 68 - 128 = -60.
void Send(int32_t id, int32_t value, int32_t deck = 0, int32_t range = 127, bool absolute = false)
{
    UserIO_IntMessageData* m = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
    m->range = range;
    m->isAbsolute = absolute;
    SendUserIOMessage(id, m, true);
}

void SendFloat(int32_t id, float value, int32_t deck = 0)
{
    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, deck, value, 0), true);
}

// The value a controller publishes now for (id, deck); -1 for none.
float Output(CUserOutputController& controller, int32_t id, int32_t deck = 0)
{
    // The caller owns the message and deletes it after copying the value out; deleting null does
    // nothing. The -1 cannot be mistaken for a real value here, since the values the tests expect
    // are 0 or more.
    UserIO_MessageData* message = controller.MakeOutputMessage(nullptr, id, deck, 0);
    const float value = message != nullptr ? message->GetFloat() : -1.0f;
    delete message;
    return value;
}

class PerformanceControlsTest : public ::testing::Test {
protected:
    // The hub, bus and task list are renewed before the fake players and clock go in, so a test
    // begins with no receiver or pending task from an earlier one.
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitMessageBus();
        InitTaskList();
        SetUserIOPlayers(&players);
        SetUserIOClockForTesting(&TestNow);
        gNow = 1000;
        gCurrentHardwareController = nullptr;
        // The scratch toggle and the grid-edit deck are shared by all controls rather than held by
        // one, so a value left by an earlier test would carry over without these two calls.
        CUserIOPlatterController::SetScratchNudgeOn(false);
        SetGridEditDeck(-1);
    }
    void TearDown() override
    {
        // The hook holds a raw pointer to a member of this fixture, so it must be cleared before
        // the fixture is destroyed.
        SetUserIOPlayers(nullptr);
        SetUserIOClockForTesting(nullptr);
        gCurrentHardwareController = nullptr;
        FreeTaskList();
        ResetUserIOHubForTesting();
        SetGridEditDeck(-1);
    }
    FakePlayers players;
};

// ---- Jog wheels

// A touched wheel in vinyl mode turns the record by each step of the
// wrapping position (resolution 5000 ticks a turn).
TEST_F(PerformanceControlsTest, AWrappingWheelStepsAcrossItsEnd)
{
    struct Case {
        std::vector<int32_t> positions;
        double ticks; // the last message's step
    };
    // Positions run from 0 to 127, and the shorter way round wins: 126 to 1 is -125, plus 128
    // gives 3, while 1 to 126 is 125, minus 128 gives -3. A lone position has nothing to be
    // compared with and steps 0.
    const Case cases[] = {
        {{126, 1}, 3.0}, {{1, 126}, -3.0}, {{10, 20}, 10.0}, {{20, 10}, -10.0}, {{50}, 0.0}, {{0, 127}, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.positions.front() << " then " << c.positions.back());
        players.players[0] = Playing(true);
        players.scratchMoves.clear();
        // A new wheel for each case, so the last position of one case cannot serve as the starting
        // point of the next.
        CUserIOPlatterController wheel(kDefaultDecks, 0, nullptr);
        Send(kPlatterTouch, 1);
        for (int32_t p : c.positions)
            Send(kPlatterWrapping, p);
        // Each position message causes one scratch move, including the first, whose step is 0. The
        // moves are in turns, so multiplying by 5000 gives ticks.
        ASSERT_EQ(players.scratchMoves.size(), c.positions.size());
        EXPECT_DOUBLE_EQ(players.scratchMoves.back() * 5000.0, c.ticks);
        Send(kPlatterTouch, 0);
    }
}

TEST_F(PerformanceControlsTest, AReleasedWheelEndsTheScratchAfterStandingStillFor100Ms)
{
    players.players[0] = Playing(true);
    CUserIOPlatterController wheel(kDefaultDecks, 0, nullptr);
    Send(kPlatterTouch, 1);
    EXPECT_EQ(players.scratchBegins, 1);
    Send(kPlatterRelative, 5);
    // The last move was at 1000 and the release comes at 1050. On the first pass below the time is
    // 1110, which is 110 ms after the move but 60 ms after the release, so the wait must count
    // from the release.
    gNow += 50;
    Send(kPlatterTouch, 0); // let go while it still turns
    // Turning on after the release keeps the scratch alive.
    for (int i = 0; i < 4; ++i) {
        gNow += 60;
        RunDueTasks();
        Send(kPlatterRelative, 3);
        EXPECT_EQ(players.scratchEnds, 0) << i;
    }
    // One move while touched and four after the release. The loop spans 240 ms, so without each
    // move restarting the wait the scratch would have ended midway.
    EXPECT_EQ(players.scratchMoves.size(), 5u);
    // The last move was at 1290. At 1390 the scratch still holds and at 1391 it ends, so the limit
    // is more than 100 ms, not 100 ms or more.
    gNow += 100; // exactly 100 ms: not yet
    RunDueTasks();
    EXPECT_EQ(players.scratchEnds, 0);
    EXPECT_TRUE(wheel.IsScratchingByWheel());
    gNow += 1;
    RunDueTasks();
    EXPECT_EQ(players.scratchEnds, 1);
    EXPECT_FALSE(players.players[0].scratching);
    EXPECT_FALSE(wheel.IsScratchingByWheel());
    EXPECT_FALSE(wheel.IsActive());
    // A wheel held still keeps the deck held.
    Send(kPlatterTouch, 1);
    // The wait applies only to a released wheel. Ten times the limit passes under a touch, and the
    // count stays at the 1 from before.
    gNow += 1000;
    RunDueTasks();
    EXPECT_EQ(players.scratchEnds, 1);
}

TEST_F(PerformanceControlsTest, TheModeOfAMovementDependsOnTheDeckAndTheButtons)
{
    CUserIOPlatterController wheel(kDefaultDecks, 0, nullptr);
    // The default message is not absolute, so a press flips the mode. The absolute one further
    // down sets the mode from its value instead.
    Send(kSetScratchMode, 1); // a press: vinyl -> jog (nudge)
    EXPECT_EQ(wheel.GetPlatterMode(), CUserIOPlatterController::kNudge);
    EXPECT_EQ(Output(wheel, kSetScratchMode), 0.0f);
    // This output tells three modes apart: 0 is nudge, 1 is vinyl and 2 is scrub, as the later
    // checks in this test show.
    EXPECT_EQ(Output(wheel, kScratchScrubMode), 0.0f);

    // Playing in nudge mode: untouched or touched, a turn nudges the deck
    // by 1.8 s of audio per turn.
    players.players[0] = Playing(true);
    Send(kPlatterTouch, 1);
    Send(kPlatterRelative, 50);
    Send(kPlatterTouch, 0);
    EXPECT_EQ(players.scratchBegins, 0);
    ASSERT_EQ(players.nudges.size(), 1u);
    // 50 ticks are a hundredth of a turn, so the deck is nudged by 0.018 s. The touch started no
    // scratch, because the deck plays in nudge mode.
    EXPECT_NEAR(players.nudges[0], 1.8 * 50 / 5000.0, 1e-12);

    // Paused in nudge mode: the wheel scratches (vinyl).
    players.players[0] = Playing(false);
    Send(kPlatterTouch, 1);
    Send(kPlatterRelative, 127); // -1
    EXPECT_EQ(players.scratchBegins, 1);
    ASSERT_EQ(players.scratchMoves.size(), 1u);
    EXPECT_DOUBLE_EQ(players.scratchMoves[0], -1.0 / 5000.0);
    Send(kPlatterTouch, 0);

    // Scrub: four times the turn, even on a playing deck.
    players.players[0] = Playing(true);
    // Scrub lies on top of the nudge mode chosen earlier and does not replace it. That is why the
    // mode is still kNudge once scrub has ended.
    Send(kSetScrubMode, 1);
    EXPECT_EQ(Output(wheel, kScratchScrubMode), 2.0f);
    Send(kPlatterTouch, 1);
    Send(kPlatterRelative, 10);
    ASSERT_EQ(players.scratchMoves.size(), 2u);
    // 10 ticks times 4 make 40 of 5000, or 0.008 turns.
    EXPECT_DOUBLE_EQ(players.scratchMoves[1], 4.0 * 10 / 5000.0);
    Send(kPlatterTouch, 0);
    gNow += 101;
    RunDueTasks();
    EXPECT_FALSE(players.players[0].scratching);
    // While scrub is on, this press is used up by leaving it. If it also flipped the mode below,
    // the wheel would now be in vinyl.
    Send(kSetScratchMode, 1); // ends scrub only
    EXPECT_FALSE(wheel.IsScrubMode());
    EXPECT_EQ(wheel.GetPlatterMode(), CUserIOPlatterController::kNudge);
    Send(kSetScratchMode, 1, 0, 1, true); // explicit on: vinyl
    EXPECT_EQ(Output(wheel, kSetScratchMode), 1.0f);
    EXPECT_EQ(Output(wheel, kScratchScrubMode), 1.0f);

    // Adjusting a loop point: 200 ms per turn.
    players.players[0].loopAdjusting = true;
    // 25 of 5000 ticks at 200 ms a turn move the loop point by 1 ms. The untouched wheel of a
    // playing deck would otherwise nudge.
    Send(kPlatterRelative, 25);
    ASSERT_EQ(players.loopAdjusts.size(), 1u);
    EXPECT_DOUBLE_EQ(players.loopAdjusts[0], 200.0 * 25 / 5000.0);
    players.players[0].loopAdjusting = false;

    // A wheel without a touch sensor scratches while the shared toggle is on.
    const size_t moves = players.scratchMoves.size();
    Send(kToggleScratchNudgeMode, 1);
    EXPECT_TRUE(CUserIOPlatterController::IsScratchNudgeOn());
    // No touch message comes first, so the movement itself has to begin the scratch. Standing
    // still for 101 ms then ends it, as after a release.
    Send(kPlatterRelativeForNoPlatterTouch, 2);
    EXPECT_EQ(players.scratchMoves.size(), moves + 1);
    EXPECT_TRUE(players.players[0].scratching);
    gNow += 101;
    RunDueTasks();
    EXPECT_FALSE(players.players[0].scratching);
}

TEST_F(PerformanceControlsTest, OneShuttleTurnMovesTwentyFiveSeconds)
{
    players.players[0] = Playing(true, 30.0);
    CUserIOPlatterController wheel(kDefaultDecks, 0, nullptr);
    // A controller with 600 ticks a turn.
    for (size_t i = 0; i < kHardwareControllerCount; ++i)
        if (HardwareControllerRow(i).platterResolution == 600)
            gCurrentHardwareController = &HardwareControllerRow(i);
    // The loop keeps the last row with 600 ticks. The sums below depend on that resolution, so the
    // test stops here if no row has it.
    ASSERT_NE(gCurrentHardwareController, nullptr);
    // The wheel was built before the row was chosen. This message announces the change, and the
    // new resolution is checked after it.
    SendInternalMessage(kConnectedMode, nullptr, nullptr);
    EXPECT_EQ(wheel.GetJogResolution(), 600);

    Send(kPlatterShuttle, 60); // the first step moves at once
    ASSERT_EQ(players.seeks.size(), 1u);
    // 60 of 600 ticks are a tenth of a turn, so the position goes from 30.0 to 32.5.
    EXPECT_NEAR(players.seeks[0], 30.0 + 25.0 * 60 / 600, 1e-9);
    // Steps within 100 ms gather; the next one after that moves them all.
    for (int i = 0; i < 9; ++i) {
        // Nine steps take 90 ms and stay within the limit, so 540 ticks wait. The step after the
        // pause adds 60, and 600 ticks make one full turn: 25 s, from 32.5 to 57.5.
        gNow += 10;
        Send(kPlatterShuttle, 60);
    }
    EXPECT_EQ(players.seeks.size(), 1u);
    gNow += 100;
    Send(kPlatterShuttle, 60);
    ASSERT_EQ(players.seeks.size(), 2u);
    EXPECT_NEAR(players.seeks[1] - players.seeks[0], 25.0, 1e-9);
    // Backwards it stops at the start.
    gNow += 200;
    // The first step back comes 200 ms after the last seek and moves at once, to 55.0. The other
    // 29 arrive at the same clock time and are gathered.
    for (int i = 0; i < 30; ++i)
        Send(kPlatterShuttle, 127 - 59); // -60
    gNow += 200;
    // A step of 0 adds no movement but lets the gathered 29 steps through. They amount to -72.5 s,
    // which from 55.0 would end at -17.5, so the seek is held at 0.
    Send(kPlatterShuttle, 0);
    EXPECT_EQ(players.seeks.back(), 0.0);
}

// ---- Slicer

TEST_F(PerformanceControlsTest, SlicePadsQuantisationAndDomainReachTheSlicer)
{
    players.players[0] = Playing(true);
    players.slicer.sliceCount = 4;
    players.slicer.domainSize = 8;
    players.slicer.quantization = 12;
    CUserIOSlicerControl slicer(kDefaultDecks, 0, nullptr);

    Send(kSlice7, 1); // pad 6 of four slices: slice 2
    Send(kSlice7, 0);
    Send(kSlice2, 1);
    // The -1 in the middle comes from releasing the pad. Pads beyond the slice count wrap round:
    // index 6 modulo 4 is 2.
    EXPECT_EQ(players.slices, (std::vector<int32_t>{2, -1, 1}));

    // Each edge lies midway between two published values: 3/24 and 6/24 are 0.125 and 0.25, so the
    // change comes at 0.1875. A value right on the edge goes to the larger step count.
    struct Knob {
        float value;
        int32_t steps;
    };
    for (const Knob& k : {Knob{0.0f, 3}, Knob{0.1874f, 3}, Knob{0.1875f, 6}, Knob{0.374f, 6}, Knob{0.375f, 12},
                          Knob{0.749f, 12}, Knob{0.75f, 24}, Knob{1.0f, 24}}) {
        SendFloat(kSliceQuantization, k.value);
        EXPECT_EQ(players.slicer.quantization, k.steps) << k.value;
        EXPECT_FLOAT_EQ(Output(slicer, kSliceQuantization), k.steps / 24.0f);
    }
    Send(kSliceQuantization6, 1);
    EXPECT_EQ(players.slicer.quantization, 6);
    // The buttons light only while the slicer runs.
    EXPECT_EQ(Output(slicer, kSliceQuantization6), 0.0f);
    players.slicer.running = true;
    EXPECT_EQ(Output(slicer, kSliceQuantization6), 1.0f);
    EXPECT_EQ(Output(slicer, kSliceQuantization12), 0.0f);

    // The domain knob: 0 gives 2 beats, 1.0 gives 128, which the slicer
    // keeps at 64; an unchanged size is not sent again.
    for (float v : {0.0f, 0.5f, 1.0f, 1.0f})
        SendFloat(kSliceDomainSize, v);
    // Four turns give three requests. The slicer kept 64 after the first 1.0, so comparing the
    // knob's 128 with the kept size would wrongly see a change and send it again.
    EXPECT_EQ(players.domainSizes, (std::vector<int32_t>{2, 16, 128}));
    // The sizes tested fit 2 to the power 1 + 6v, with the exponent rounded: 0.25 gives 2.5,
    // rounded up to 3, hence 8 beats.
    EXPECT_EQ(CUserIOSlicerControl::DomainSizeOfKnob(0.25f), 8);
    // This output is the size kept, in beats, and not a knob position between 0 and 1.
    EXPECT_FLOAT_EQ(Output(slicer, kSliceDomainSize), 64.0f);

    Send(kSlicerToggleLooped, 1);
    Send(kSlicerToggleFollow, 1);
    // The release must be ignored. If it toggled as well, follow would be off again at the check
    // below.
    Send(kSlicerToggleFollow, 0);
    EXPECT_TRUE(players.slicer.loop);
    EXPECT_TRUE(players.slicer.follow);

    // The pad of the slice being played lights.
    players.slicer.currentSlice = 2;
    // Slices count from 0, so slice 2 belongs to the third pad. Pressing pad 7 also plays slice 2,
    // but its light stays off, since lights do not wrap round as presses do.
    EXPECT_EQ(Output(slicer, kSlice3), 1.0f);
    EXPECT_EQ(Output(slicer, kSlice7), 0.0f);
    EXPECT_EQ(Output(slicer, kSlice1, 1), -1.0f); // no such deck: no value
}

// ---- Beat-grid editing

class GridEditTest : public PerformanceControlsTest {
protected:
    // The base goes first, since the controls need the hub and the fake players. The holders are
    // installed before the songs are made, because each song's holder is used straight away to
    // create its grids.
    void SetUp() override
    {
        PerformanceControlsTest::SetUp();
        InstallSongBeatGridHolders();
        for (int32_t deck : {0, 1}) {
            CSongInfo* song = new CSongInfo(0, deck == 0 ? u"/music/a.mp3" : u"/music/b.mp3", false);
            // This reference belongs to the songs map and is given back in TearDown. The map
            // itself holds bare pointers and frees nothing.
            song->AddRef();
            GetSongBeatGridHolder(song)->CreateGrids(CBeatGrid::kDefaultSecondsPerUnit);
            players.songs[deck] = song;
            players.players[deck] = Playing(true, 0.0);
            controls.push_back(std::make_unique<CUserIOGridEditControl>(kDefaultDecks, deck, nullptr));
        }
    }
    // The reverse of SetUp: the controls go while their songs and players still exist, then the
    // songs, then the holder factory, and the base last.
    void TearDown() override
    {
        controls.clear();
        for (auto& [deck, song] : players.songs)
            song->Release();
        SetBeatGridHolderFactory(nullptr);
        PerformanceControlsTest::TearDown();
    }
    // Returns with the grid locked. Each call needs a matching Unlock for the same deck before a
    // message is sent that edits the grid, and the pointer should not be used after that.
    CBeatGrid* Grid(int32_t deck) { return GetSongBeatGridHolder(players.songs[deck])->Lock(); }
    void Unlock(int32_t deck) { GetSongBeatGridHolder(players.songs[deck])->Unlock(); }
    // The first marker's tempo, 0 without markers.
    double Bpm(int32_t deck)
    {
        CBeatGrid* grid = Grid(deck);
        // The tempo is copied while the lock is held, because the marker may be changed or removed
        // once it is released.
        const double bpm = grid->First() != nullptr ? grid->First()->bpm : 0.0;
        Unlock(deck);
        return bpm;
    }
    // A tap is timed by the deck's position, not by the test clock, which stands still here. Two
    // taps at 3.0 and 3.5 are therefore half a second of audio apart.
    void TapAt(double seconds, int32_t deck = 0)
    {
        players.players[deck].positionSeconds = seconds;
        Send(kGridTap, 1, deck);
        Send(kGridTap, 0, deck);
    }
    std::vector<std::unique_ptr<CUserIOGridEditControl>> controls;
};

TEST_F(GridEditTest, TwoTapsOnAnEmptyGridSetItsTempo)
{
    struct Case {
        double interval;
        double bpm;
    };
    // One beat in 0.5 s is 120 BPM and in 0.4 s is 150. Over 1.5 s one beat would be 40 BPM, so
    // the interval is taken as two beats, giving 80.
    for (const Case& c : {Case{0.5, 120.0}, Case{1.5, 80.0}, Case{0.4, 150.0}}) {
        SCOPED_TRACE(c.interval);
        Send(kGridClearAll, 1);
        Send(kGridEditMode, 1);
        TapAt(3.0);
        EXPECT_EQ(Bpm(0), 0.0); // one tap makes no grid
        TapAt(3.0 + c.interval);
        EXPECT_NEAR(Bpm(0), c.bpm, 1e-6);
        CBeatGrid* grid = Grid(0);
        EXPECT_NEAR(grid->First()->time, 3.0, 0.005);
        Unlock(0);
        // Accepting ends the edit. Otherwise the next round's grid-edit press would count as a
        // second press and close the edit instead of opening one.
        Send(kGridEditAccept, 1);
    }
    // Taps on a paused deck count for nothing.
    Send(kGridClearAll, 1);
    players.players[0].paused = true;
    TapAt(1.0);
    TapAt(1.5);
    EXPECT_EQ(Bpm(0), 0.0);
}

TEST_F(GridEditTest, ATapJustAfterABarLinePullsTheLineOntoIt)
{
    CBeatGrid* grid = Grid(0);
    // At 120 BPM a beat lasts 0.5 s and a bar of four beats 2 s, so beat 20 starts out at 10.0 s,
    // on a bar line.
    grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.0, 120.0);
    Unlock(0);
    Send(kGridEditMode, 1);
    TapAt(7.0);                    // the first tap is only recorded
    TapAt(10.0 + 0.03 * 2.0);      // bar 5 (10 s) and 0.03 bar (60 ms)
    grid = Grid(0);
    // The tap came 60 ms after the line, so beat 20 has to move from 10.0 to the tapped 10.06.
    EXPECT_NEAR(grid->BeatToTime(20.0), 10.06, 1e-6);
    Unlock(0);
    // A tap 0.1 bar from any line moves nothing.
    TapAt(14.06 + 0.2);
    // 0.2 s is a tenth of a 2 s bar, too far from the line at 14.06 to pull it. Beat 20 staying at
    // 10.06 shows the grid was left alone.
    grid = Grid(0);
    EXPECT_NEAR(grid->BeatToTime(20.0), 10.06, 1e-6);
    Unlock(0);
}

TEST_F(GridEditTest, RejectRestoresTheGridAsItWasWhenEditingBegan)
{
    CBeatGrid* grid = Grid(0);
    grid->InitWithMarker(CBeatGrid::kDefaultSecondsPerUnit, 0.25, 126.0);
    Unlock(0);
    Send(kGridEditMode, 1);
    EXPECT_EQ(Output(*controls[0], kGridEditMode, 0), 1.0f);
    // The edits below are made 20 s into the song, far from the marker at 0.25 s.
    players.players[0].positionSeconds = 20.0;
    SendFloat(kGridAdjust, 0.05f);
    SendFloat(kGridSlip, 0.1f);
    Send(kGridSet, 1);
    EXPECT_EQ(Output(*controls[0], kGridSet, 0), 1.0f);
    Send(kGridSet, 0);
    // Makes sure the tempo really changed. Without this the restore check would pass even if the
    // edits had done nothing.
    EXPECT_NE(Bpm(0), 126.0);
    Send(kGridEditReject, 1);
    EXPECT_EQ(Output(*controls[0], kGridEditMode, 0), 0.0f);
    grid = Grid(0);
    // The count matters as well as the values: a marker added by kGridSet must be gone, not just
    // the first one put back.
    ASSERT_EQ(grid->GetMarkerCount(), 1);
    EXPECT_NEAR(grid->First()->time, 0.25, 1e-9);
    EXPECT_NEAR(grid->First()->bpm, 126.0, 1e-9);
    Unlock(0);
    EXPECT_EQ(GetSongBeatGridHolder(players.songs[0])->GetEditGrid(), nullptr);
}

// Grid edit pressed on deck 1 while deck 0 edits: deck 0's edit is
// accepted (committed, its copy dropped) and deck 1 begins its own.
TEST_F(GridEditTest, GridEditOnASecondDeckAcceptsTheFirstDecksEdit)
{
    Send(kGridEditMode, 1, 0);
    // The edit deck is one shared value, -1 for none, so two decks cannot both be editing.
    EXPECT_EQ(GetGridEditDeck(), 0);
    TapAt(1.0, 0);
    TapAt(1.5, 0);
    Send(kGridEditMode, 1, 1);
    EXPECT_EQ(GetGridEditDeck(), 1);
    EXPECT_EQ(players.commits, std::vector<int32_t>{0});
    CBeatGridHolder* first = GetSongBeatGridHolder(players.songs[0]);
    CBeatGridHolder* second = GetSongBeatGridHolder(players.songs[1]);
    {
        // The edit copy is looked at under the holder's edit lock. The block ends before Bpm is
        // called, so this lock is not held while the grid is locked there.
        std::lock_guard<CLock> hold(first->EditLock());
        EXPECT_EQ(first->GetEditGrid(), nullptr);
    }
    {
        std::lock_guard<CLock> hold(second->EditLock());
        EXPECT_NE(second->GetEditGrid(), nullptr);
    }
    // The taps half a second apart set 120 BPM. Had the edit been rejected instead of accepted,
    // the tempo would be back to 0.
    EXPECT_NEAR(Bpm(0), 120.0, 1e-6); // kept
    EXPECT_EQ(Output(*controls[0], kGridEditMode, 0), 0.0f);
    EXPECT_EQ(Output(*controls[1], kGridEditMode, 1), 1.0f);
    // A second press on the editing deck accepts and ends its edit.
    Send(kGridEditMode, 1, 1);
    EXPECT_EQ(GetGridEditDeck(), -1);
    // Deck 0 is not committed again: its edit was already closed when deck 1 took over.
    EXPECT_EQ(players.commits, (std::vector<int32_t>{0, 1}));
}

TEST_F(GridEditTest, ALockedGridRefusesEditsWithAMessage)
{
    Send(kGridLockToggle, 1);
    EXPECT_TRUE(players.songs[0]->IsBeatGridLocked());
    Send(kGridEditMode, 1);
    // The press is refused outright, so no deck is marked as editing and the taps that follow
    // leave the grid without a marker.
    EXPECT_EQ(GetGridEditDeck(), -1);
    TapAt(1.0);
    TapAt(1.5);
    EXPECT_EQ(Bpm(0), 0.0);
    EXPECT_EQ(std::u16string(CUserIOGridEditControl::LockedGridText()),
              u"Error: Cannot edit beat grid, beat grid is locked.");
    Send(kGridLockToggle, 1);
    EXPECT_FALSE(players.songs[0]->IsBeatGridLocked());
    // The same press that was refused above now opens the edit, which shows that the lock alone
    // was in the way.
    Send(kGridEditMode, 1);
    EXPECT_EQ(GetGridEditDeck(), 0);
}

} // namespace
