// The transport, alphabet jump, pitch, track load, library, layout and deck
// panel controllers over players and an application whose state a test
// sets, on a test clock.
#include "control/AlphabetJumpManager.h"
#include "control/ControllerState.h"
#include "control/CurrentHardwareController.h"
#include "control/UserIOConnectionControl.h"
#include "control/UserIOInfoDisplayController.h"
#include "control/UserIOLibraryControl.h"
#include "control/UserIOPitchControl.h"
#include "control/UserIOPlaybackControls.h"
#include "control/UserIOPlayers.h"
#include "control/UserIOSongLoadController.h"
#include "audio/HardwareControllerTable.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// Tests only move this forward and SetUp does not put it back, so the time carries over from one
// test to the next. Rely on differences, never on the starting value.
uint32_t gNow = 100000;
uint32_t FakeNow()
{
    return gNow;
}

// Players whose state the test sets; the calls change that state the way
// an engine would, so a second press sees the first one's result.
class FakePlayers : public CUserIOPlayers {
public:
    // Hands out a copy, so a control can change a player only through the calls below. An unknown
    // player gives false and leaves the state as it was.
    bool ReadPlayer(CVirtualPlayerManager*, int32_t player, SUserIOPlayerState& state) override
    {
        auto found = players.find(player);
        if (found == players.end())
            return false;
        state = found->second;
        return true;
    }
    CSongInfo* GetSong(CVirtualPlayerManager*, int32_t) override { return nullptr; }
    void Transport(CVirtualPlayerManager*, int32_t p, EUserIOTransport what) override
    {
        // The exact kind is recorded because the state below cannot tell it: anything other than
        // kPlay sets the same paused flags.
        transports.push_back(what);
        players[p].playRequested = what == EUserIOTransport::kPlay;
        players[p].paused = what != EUserIOTransport::kPlay;
    }
    // Only recorded: the position stays where it is, so a test that needs the deck elsewhere sets
    // it by hand.
    void PressCue(CVirtualPlayerManager*, int32_t, EUserIOCue what) override { cues.push_back(what); }
    void RequestCueStore(CVirtualPlayerManager*, int32_t) override { ++cueStores; }
    void SetCensor(CVirtualPlayerManager*, int32_t p, bool on) override { players[p].censorOn = on; }
    void SetReverse(CVirtualPlayerManager*, int32_t p, bool reverse) override { players[p].reversed = reverse; }
    void SetScrub(CVirtualPlayerManager*, int32_t, bool, bool) override {}
    void SeekFromStrip(CVirtualPlayerManager*, int32_t, double seconds) override { seeks.push_back(seconds); }
    void ToggleSlipMode(CVirtualPlayerManager*, int32_t p) override { players[p].slipActive = !players[p].slipActive; }
    // Counts the restart and also moves the deck to 0, so a test that goes on must set the
    // position it wants next.
    void ResetPlayPosition(CVirtualPlayerManager*, int32_t p) override
    {
        ++resets;
        players[p].positionSeconds = 0.0;
    }
    void PauseForEject(CVirtualPlayerManager*, int32_t) override {}
    void SetStartFromEnd(CVirtualPlayerManager*, int32_t) override { ++startsFromEnd; }
    void SetVelocity(CVirtualPlayerManager*, int32_t p, double v) override { players[p].velocity = v; }
    void AddVelocity(CVirtualPlayerManager*, int32_t p, double d) override { players[p].velocity += d; }
    void SetPitchTarget(CVirtualPlayerManager*, int32_t, double) override {}
    void SetQuartz(CVirtualPlayerManager*, int32_t p, bool on) override { players[p].quartz = on; }
    void SetKeyLock(CVirtualPlayerManager*, int32_t p, bool on) override { players[p].keyLock = on; }
    void SetPitchBend(CVirtualPlayerManager*, int32_t, bool, bool) override {}
    void RequestTempo(CVirtualPlayerManager*, int32_t, double) override {}
    void SetSyncOff(CVirtualPlayerManager*, int32_t) override {}
    void ClearWasSyncMaster(CVirtualPlayerManager*, int32_t) override {}
    bool LoadSongToDeck(int32_t, CSongInfo*, CSongListSource*) override { return true; }
    void DuplicateDeck(int32_t from, int32_t to) override { duplicates.emplace_back(from, to); }
    bool IsPlayingDeckLocked(int32_t) override { return false; }
    bool IsContinuousPlay(int32_t) override { return false; }
    void SetContinuousPlay(int32_t, bool) override {}
    bool GetDeckLayoutFlag(int32_t) override { return false; }
    // With partners on, decks pair as 0 with 2 and 1 with 3: (0 + 2) % 4 is 2 and (2 + 2) % 4 is
    // 0. Otherwise -1 says there is no such deck.
    int32_t GetControllerDeckOrder(int32_t deck) override { return partners ? (deck + 2) % 4 : -1; }
    int32_t GetControllerDeckCount() override { return 1; }
    void ConfigureDeckWaveformViews(bool, int32_t) override {}
    bool AreBeatGridsDisabled() override { return false; }

    std::map<int32_t, SUserIOPlayerState> players;
    std::vector<EUserIOTransport> transports;
    std::vector<EUserIOCue> cues;
    std::vector<double> seeks;
    std::vector<std::pair<int32_t, int32_t>> duplicates;
    int cueStores = 0, resets = 0, startsFromEnd = 0;
    bool partners = false;
};

// The application and its library area as a test sets them.
class FakeApplication : public CUserIOApplicationLink {
public:
    bool LoadPreviousSongToDeck(int32_t deck) override
    {
        previousLoads.push_back(deck);
        return true;
    }
    bool LoadNextSongToDeck(int32_t deck) override
    {
        nextLoads.push_back(deck);
        return true;
    }
    // An entry set to false still counts as found; only a missing entry does not.
    bool FindElement(const char16_t* name) override { return on.count(name) != 0; }
    // The count is checked first because indexing the map would insert the name, and FindElement
    // would then report it as present.
    bool IsElementOn(const char16_t* name) override { return on.count(name) != 0 && on[name]; }
    bool IsShiftKeyDown() override { return shiftKey; }
    void FlashPrepareButton() override {}
    void SetPadSize(int32_t size) override { padSize = size; }
    void ResizeGlobalFont(int32_t, int32_t) override {}
    bool SetBpmGraphDecks(int32_t, int32_t) override { return true; }
    void SelectColorProfile(int32_t) override {}
    int32_t GetColorProfile() override { return 0; }
    const char* OpenPanelName() override { return ""; }
    void PressKey(int32_t) override {}
    void DispatchKeyToFocus(int32_t) override {}
    void MoveKeyboardFocus(bool) override {}
    bool HasLibrary() override { return true; }
    CSongInfo* TakeSelectedSong(CSongListSource*&) override { return nullptr; }
    bool LoadSelectedFinderFileToDeck(int32_t) override { return false; }
    bool IsFocusOnImportPanel() override { return false; }
    bool IsFocusOnLibrarySelector() override { return false; }
    bool HistoryListHasFocus() override { return false; }
    CSongInfo* TakeSelectedHistorySong() override { return nullptr; }
    bool SendKeyToHistoryList(int32_t) override { return false; }
    void StartControllerScroll(bool, bool) override {}
    void MoveFocusSideways(bool) override {}
    void CycleSidePanel() override {}
    void FocusSongList() override {}
    bool IsMainSongListCurrent() override { return true; }
    bool AddSongsToTrackStack(bool) override { return true; }
    // Keeps the new column as the current one, so the next rotation starts from it as it would in
    // a real list.
    void SortCurrentList(int32_t column, bool) override
    {
        sorts.push_back(column);
        sortColumn = column;
    }
    int32_t GetCurrentSortColumn() override { return sortColumn; }
    // Copies no more than the capacity and returns the number copied, which may be less than the
    // number of columns set.
    int32_t GetColumnOrder(int32_t* columns, int32_t capacity) override
    {
        int32_t n = 0;
        for (int32_t c : columnOrder)
            if (n < capacity)
                columns[n++] = c;
        return n;
    }
    void JumpToInitial(const char16_t*) override {}
    int32_t GetLayoutMode() override { return layoutMode; }
    // The list shows which modes arrived and in what order; the single value is what GetLayoutMode
    // returns afterwards.
    void SetLayoutMode(int32_t mode) override
    {
        layoutModes.push_back(mode);
        layoutMode = mode;
    }
    bool IsPanelShown(EPanel) override { return false; }
    bool IsRecording() override { return false; }

    std::map<std::u16string, bool> on;
    bool shiftKey = false;
    int32_t padSize = 0;
    std::vector<int32_t> previousLoads, nextLoads, sorts, layoutModes;
    int32_t sortColumn = 70;
    int32_t layoutMode = 0;
    std::vector<int32_t> columnOrder;
};

// Records the messages of one UserIO id.
struct UserIOLog : CUserIOMessageReceiver {
    // The destructor must unregister with the same id, deck and set as used here. With the default
    // deck of -1 the log also hears messages sent for deck 0, as the alphabet jump tests rely on.
    UserIOLog(int32_t id, int32_t deck = -1) : id(id), deck(deck) { RegisterUserIOReceiver(id, this, deck, kDefaultDecks); }
    ~UserIOLog() override { UnregisterUserIOReceiver(id, this, deck, kDefaultDecks); }
    // Keeps the float reading alone; tests that care only how often a message came use the size of
    // the list.
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        floats.push_back(m.GetFloat());
        return false;
    }
    int32_t id, deck;
    std::vector<float> floats;
};

// Records the data of one posted or sent bus message.
struct BusLog : CMessageReceiver {
    // Registered for the object's lifetime, so a log has to be created before the message it
    // should catch is delivered.
    explicit BusLog(int32_t id) : id(id) { RegisterMessageReceiver(id, this); }
    ~BusLog() override { UnregisterMessageReceiver(id, this); }
    bool OnMessage(int32_t, void* data, void*) override
    {
        // The number travels in the pointer itself and is never followed as an address; a negative
        // value such as -1 survives the casts.
        values.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
        return false;
    }
    int32_t id;
    std::vector<int32_t> values;
};

// Asks a controller for the current value of one output, as a light would show it. The caller owns
// the message and deletes it; -1 means that the controller made none.
int32_t Output(CUserOutputController& controller, int32_t id, int32_t deck, int32_t property = 0)
{
    UserIO_MessageData* message = controller.MakeOutputMessage(nullptr, id, deck, property);
    const int32_t value = message != nullptr ? message->GetInt() : -1;
    delete message;
    return value;
}

// Returns -1 when no message is made, so a check for a value of at least 0 also proves that there
// is an output.
float FloatOutput(CUserOutputController& controller, int32_t id, int32_t deck)
{
    UserIO_MessageData* message = controller.MakeOutputMessage(nullptr, id, deck, 0);
    const float value = message != nullptr ? message->GetFloat() : -1.0f;
    delete message;
    return value;
}

// Acts as one button or encoder event: value 1 is a press and 0 a release, while absolute marks
// the value as a state to set rather than a press. The message is handed over to the hub and must
// not be used or deleted afterwards.
void Send(int32_t id, int32_t deck, int32_t value, int32_t property = 0, bool absolute = false)
{
    UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, deck, value, property);
    message->isAbsolute = absolute;
    message->range = 127;
    SendUserIOMessage(id, message, true);
}

// The same deck number exists in more than one set, so the set decides whose fader moves.
void SendFloat(int32_t id, int32_t deck, float value, int32_t set = kDefaultDecks)
{
    SendUserIOMessage(id, NewUserIOFloatMessage(id, set, deck, value, 0), true);
}

// A deck with a song of 180,000 ms, that is 180 seconds, at velocity 1.0, which is normal speed
// with no pitch change. Tests that need it playing set the flags themselves.
SUserIOPlayerState Loaded(double lengthMs = 180000.0)
{
    SUserIOPlayerState s;
    s.hasEngine = true;
    s.hasSong = true;
    s.songLengthMs = lengthMs;
    s.velocity = 1.0;
    return s;
}

// The controls are built with a null player manager and reach the fakes through the global players
// and application link, so these are installed before a test creates its control.
class UserIOControllersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        // The bus is taken down and built again, so receivers and posted messages of an earlier
        // test cannot reach this one.
        FreeMessageBus();
        InitMessageBus();
        SetUserIOPlayers(&players);
        SetUserIOApplicationLink(&app);
        SetUserIOClockForTesting(&FakeNow);
        // Mode and current controller are globals that a test may change, so both are put back
        // here and again in TearDown.
        SetControllerMode(kDisconnectedMode);
        gCurrentHardwareController = nullptr;
        for (int32_t d = 0; d < 4; ++d)
            players.players[d] = Loaded();
    }
    void TearDown() override
    {
        // The globals point at members of this fixture and must be cleared before those members
        // are destroyed.
        SetUserIOPlayers(nullptr);
        SetUserIOApplicationLink(nullptr);
        SetUserIOClockForTesting(nullptr);
        SetControllerMode(kDisconnectedMode);
        gCurrentHardwareController = nullptr;
        ResetUserIOHubForTesting();
    }
    // A connected controller row with the mode or the deck count asked.
    void Connect(int32_t decks, int32_t mode = -1)
    {
        // Without a mode, the first row with the asked deck count is taken; with one, the deck
        // count plays no part. Finding no row fails the test, but FAIL leaves only this helper, so
        // the caller's next lines still run.
        for (size_t i = 0; i < kHardwareControllerCount; ++i) {
            const CHardwareControllerInfo& row = HardwareControllerRow(i);
            if ((mode < 0 && row.deckCount == decks) || row.modeMessage == mode) {
                gCurrentHardwareController = &row;
                // The current row and the mode are set together because they describe the same
                // device; changing just one would give the controls a mixed picture.
                SetControllerMode(row.modeMessage);
                return;
            }
        }
        FAIL() << "no such row";
    }
    FakePlayers players;
    FakeApplication app;
};

// ---- Transport.

TEST_F(UserIOControllersTest, PlayTwiceChangesNothingWhilePlayPauseAlternates)
{
    CUserIOPlaybackControls controls(kDefaultDecks, 0, nullptr);
    Send(kPlay, 0, 1);
    Send(kPlay, 0, 1);
    EXPECT_TRUE(players.players[0].playRequested);
    EXPECT_EQ(Output(controls, kPlay, 0), 1);
    // The deck is already playing after the two kPlay presses, so the first kPlayPause stops it.
    const std::vector<bool> expected = {false, true, false};
    for (bool playing : expected) {
        Send(kPlayPause, 0, 1);
        Send(kPlayPause, 0, 0); // the release does nothing
        EXPECT_EQ(players.players[0].playRequested, playing);
        EXPECT_EQ(Output(controls, kPlayPause, 0), playing ? 1 : 0); // 2 only with a controller
    }
    EXPECT_EQ(players.transports.back(), EUserIOTransport::kPause); // kPlayPause brakes
}

TEST_F(UserIOControllersTest, CueOnAStoppedDeckSetsOrPreviewsByItsDistanceFromTheCuePoint)
{
    CUserIOPlaybackControls controls(kDefaultDecks, 0, nullptr);
    struct Case {
        double offsetMs;
        int stores;
        size_t previews;
        int light;
    };
    // Offsets are from a cue point at 1,000 ms. At 0.6 and 0.0 ms the deck counts as being on the
    // cue: it previews and the light is 1. At 1.0 ms either way it is off the cue: the press
    // stores a new point and the light is 2.
    const Case cases[] = {{1.0, 1, 0, 2}, {0.6, 0, 1, 1}, {0.0, 0, 1, 1}, {-1.0, 1, 0, 2}};
    for (const Case& c : cases) {
        // The fake adds up over the whole test, so both records are emptied for each case.
        players.cueStores = 0;
        players.cues.clear();
        SUserIOPlayerState& s = players.players[0];
        s.paused = true;
        s.mainCueMs = 1000.0;
        s.positionSeconds = (1000.0 + c.offsetMs) / 1000.0;
        EXPECT_EQ(Output(controls, kCue, 0), c.light) << c.offsetMs;
        // This output follows the same rule but has no third value: where kCue gives 2 it gives 0.
        EXPECT_EQ(Output(controls, kCueDenon, 0), c.light == 1 ? 1 : 0) << c.offsetMs;
        Send(kCue, 0, 1);
        Send(kCue, 0, 0); // a release without a held preview does nothing
        EXPECT_EQ(players.cueStores, c.stores) << c.offsetMs;
        EXPECT_EQ(players.cues.size(), c.previews) << c.offsetMs;
        if (c.previews == 1) {
            EXPECT_EQ(players.cues[0], EUserIOCue::kPreview);
        }
    }
    // A playing deck away from its cue goes back to it; its cue light is 1.
    SUserIOPlayerState& s = players.players[0];
    // The cue is still at 1 second and the deck plays at 20 seconds, so the press must jump back
    // instead of storing a point there.
    s.paused = false;
    s.playRequested = true;
    s.speed = 1.0;
    s.positionSeconds = 20.0;
    EXPECT_EQ(Output(controls, kCue, 0), 1);
    players.cues.clear();
    Send(kCue, 0, 1);
    ASSERT_EQ(players.cues.size(), 1u);
    EXPECT_EQ(players.cues[0], EUserIOCue::kReturnToCue);
    // No song: the light is out.
    players.players[1].hasSong = false;
    // Deck 1 is asked through the control built for deck 0: outputs go by the deck in the request.
    EXPECT_EQ(Output(controls, kCue, 1), 0);
}

TEST_F(UserIOControllersTest, TheVci300ShiftOptionHoldsPlayAndCueUntilShiftIsHeld)
{
    SetControllerMode(kVCI300Mode);
    CUserIOPlaybackControls controls(kDefaultDecks, 0, nullptr);
    app.on[u"VCI Play/Cue Use Shift Button"] = true;
    Send(kPlayPause, 0, 1);
    Send(kCue, 0, 1);
    EXPECT_TRUE(players.transports.empty());
    // Adding both counts covers either outcome of a cue press, a preview or a stored point.
    EXPECT_EQ(players.cues.size() + size_t(players.cueStores), 0u);
    // Either on-screen shift or the keyboard's Shift key lets them through.
    app.on[u"Shift B Modifier"] = true;
    // The size grows by exactly one with each press let through, so presses held earlier are shown
    // to be dropped, not delivered late.
    Send(kPlayPause, 0, 1);
    EXPECT_EQ(players.transports.size(), 1u);
    app.on[u"Shift B Modifier"] = false;
    app.shiftKey = true;
    Send(kPlayPause, 0, 1);
    EXPECT_EQ(players.transports.size(), 2u);
    // Without the option nothing is held.
    app.shiftKey = false;
    app.on[u"VCI Play/Cue Use Shift Button"] = false;
    Send(kPlayPause, 0, 1);
    EXPECT_EQ(players.transports.size(), 3u);
}

TEST_F(UserIOControllersTest, TheStripSeeksWithinTheTrackAndIgnoresValuesBeyondIt)
{
    CUserIOPlaybackControls controls(kDefaultDecks, 0, nullptr);
    // The strip value is a fraction of the song: 1.0 seeks to 180 seconds and 0.5 to 90. Values
    // outside 0 to 1 are dropped rather than clamped, hence two seeks from four messages.
    for (float value : {1.0f, 0.5f, 1.01f, -0.01f})
        SendFloat(kTouchSeek, 0, value);
    ASSERT_EQ(players.seeks.size(), 2u);
    EXPECT_DOUBLE_EQ(players.seeks[0], 180.0);
    EXPECT_DOUBLE_EQ(players.seeks[1], 90.0);
}

// ---- Alphabet jump.

TEST_F(UserIOControllersTest, AlphabetJumpMapsTheStripRangeOntoTheList)
{
    CAlphabetJumpManager jump;
    UserIOLog log(kAlphabetJump);
    // The strip's usable part runs from 0.005 to 0.99 and is stretched to 0 to 1. The middle value
    // gives (0.4975 - 0.005) / 0.985 = 0.5.
    for (float p : {0.005f, 0.99f, 0.4975f}) {
        jump.SetStripPosition(p);
        jump.OnStripMoved(0, kDefaultDecks);
    }
    ASSERT_EQ(log.floats.size(), 3u);
    EXPECT_NEAR(log.floats[0], 0.0f, 1e-6);
    EXPECT_NEAR(log.floats[1], 1.0f, 1e-6);
    EXPECT_NEAR(log.floats[2], 0.5f, 1e-6);
}

TEST_F(UserIOControllersTest, AlphabetJumpStepsTheSortOncePer200MsAndLightsTheStepForASecond)
{
    CAlphabetJumpManager jump;
    UserIOLog forward(kPioneerSortRotateFwd), deselect(kAlphabetJumpDeselect), touch(kTouchSearchStrip);
    // A touch that starts inside and slides past the end does not step.
    Send(kTouchSearchStrip, 0, 1);
    // The touch begins in the middle; 0.995 lies past the 0.99 end, but what counts is where the
    // touch started.
    jump.SetStripPosition(0.5f);
    jump.OnStripMoved(0, kDefaultDecks);
    jump.SetStripPosition(0.995f);
    jump.OnStripMoved(0, kDefaultDecks);
    EXPECT_TRUE(forward.floats.empty());
    Send(kTouchSearchStrip, 0, 0);

    // One that starts beyond the end steps, at most once per 200 ms.
    gNow += 1000;
    // The strip position is still 0.995 from the slide above, so this new touch starts beyond the
    // end.
    Send(kTouchSearchStrip, 0, 1);
    // Drops the press just sent, so the count below holds only the touch messages that the strip
    // moves cause.
    touch.floats.clear();
    jump.OnStripMoved(0, kDefaultDecks);
    // 150 ms is inside the 200 ms limit: the move is taken by the strip but makes no second step.
    gNow += 150;
    EXPECT_TRUE(jump.OnStripMoved(0, kDefaultDecks)); // swallowed
    EXPECT_EQ(forward.floats.size(), 1u);
    EXPECT_EQ(deselect.floats.size(), 2u);
    EXPECT_EQ(touch.floats.size(), 2u);

    // The light of the step's direction stays lit 1,000 ms after it.
    EXPECT_EQ(Output(jump, kPioneerSortRotateFwd, 0), 1);
    EXPECT_EQ(Output(jump, kPioneerSortRotateRev, 0), 0);
    // The time now is 1,150 ms after the step and 1,000 ms after the swallowed move, and the light
    // is still on, so the later move has renewed it. It is lit at exactly 1,000 ms and out at
    // 1,001.
    gNow += 1000;
    EXPECT_EQ(Output(jump, kPioneerSortRotateFwd, 0), 1);
    gNow += 1;
    EXPECT_EQ(Output(jump, kPioneerSortRotateFwd, 0), 0);
}

TEST_F(UserIOControllersTest, ReleasingShiftOnOneDeckClearsItOnAll)
{
    CAlphabetJumpManager jump;
    Send(kShift, 0, 1);
    Send(kShift, 2, 1);
    EXPECT_TRUE(CAlphabetJumpManager::IsAnyShiftHeld());
    // Deck 1 was never pressed, yet its release clears the hold of decks 0 and 2. The question is
    // a static one, asked of all decks together.
    Send(kShift, 1, 0);
    EXPECT_FALSE(CAlphabetJumpManager::IsAnyShiftHeld());
}

// ---- Pitch.

TEST_F(UserIOControllersTest, RangePressesCycleTheFaderThroughEightSixteenAndFiftyPercent)
{
    CUserIOPitchControl pitch(kDefaultDecks, 0, nullptr);
    // The fader runs from 0 to 1 with 0.5 as no change, so its top end gives the full half-width,
    // 8 percent at the start.
    SendFloat(kPitchSlider, 0, 1.0f);
    EXPECT_NEAR(players.players[0].velocity, 1.08, 1e-6);
    for (double expected : {1.16, 1.50, 1.08}) {
        // No new fader message is sent: the range press itself must apply the resting fader to the
        // new width. The output gives that width in percent, for example 16 for a velocity of
        // 1.16.
        Send(kPitchRange, 0, 1);
        EXPECT_NEAR(players.players[0].velocity, expected, 1e-6);
        EXPECT_NEAR(FloatOutput(pitch, kPitchRange, 0), (expected - 1.0) * 100.0, 1e-4);
    }
}

TEST_F(UserIOControllersTest, ARangePressFromAControllersOwnWidthGoesToEightPercent)
{
    // The VCI-300's 6 % (and any width the cycle does not know) used to
    // give a half-width of 0: the fader then had no range.
    for (int32_t mode : {kVCI300Mode, kDDJS1Mode, kNovationTwitchMode}) {
        SetControllerMode(mode);
        // Built anew for each mode and gone at the end of the round, so no earlier control answers
        // the next round's messages.
        CUserIOPitchControl pitch(kDefaultDecks, 0, nullptr);
        SendInternalMessage(kSetDefaultPitchRangeForController, nullptr, nullptr);
        // Makes sure the controller's own width differs from 8 percent, otherwise the press below
        // would prove nothing.
        EXPECT_NE(pitch.GetFreeHalfWidth(), 0.08) << mode;
        Send(kPitchRange, 0, 1);
        EXPECT_DOUBLE_EQ(pitch.GetFreeHalfWidth(), 0.08) << mode;
        // The bottom end of the fader gives 1 - 0.08 = 0.92, so the new width is in use and not
        // merely stored.
        SendFloat(kPitchSlider, 0, 0.0f);
        EXPECT_NEAR(players.players[0].velocity, 0.92, 1e-6) << mode;
        EXPECT_GE(FloatOutput(pitch, kPitchSliderXone, 0), 0.0f);
    }
}

TEST_F(UserIOControllersTest, FineTicksAccelerateWhenTheyComeQuickly)
{
    CUserIOPitchControl pitch(kDefaultDecks, 0, nullptr);
    struct Case {
        uint32_t afterMs;
        double move;
    };
    // The step depends on the time since the previous tick: 60 ms or more moves 0.0001, 30 ms four
    // times that and 10 ms eight times.
    const Case cases[] = {{1000, 0.0001}, {10, 8 * 0.0001}, {60, 0.0001}, {30, 4 * 0.0001}};
    for (const Case& c : cases) {
        gNow += c.afterMs;
        // Velocity adds up over the cases, so each move is measured against the value just before
        // it.
        const double before = players.players[0].velocity;
        Send(kPitchSliderRelativeFine, 0, 1);
        EXPECT_NEAR(players.players[0].velocity - before, c.move, 1e-9) << c.afterMs;
    }
    // A reset 200 ms after a relative move is ignored; 500 ms after, taken.
    gNow += 200;
    Send(kPitchReset, 0, 1);
    EXPECT_GT(players.players[0].velocity, 1.0);
    // This makes 500 ms since the last tick. The ignored reset has not started the wait again, or
    // this one would come too early as well.
    gNow += 300;
    Send(kPitchReset, 0, 1);
    EXPECT_DOUBLE_EQ(players.players[0].velocity, 1.0);
}

TEST_F(UserIOControllersTest, AFaderMovedOnAnInactiveDeckWaitsForPickup)
{
    CUserIOPitchControl pitch(kDefaultDecks, 0, nullptr);
    SendFloat(kInactivePitchSlider, 0, 1.0f); // moves the pitch like the fader
    EXPECT_NEAR(players.players[0].velocity, 1.08, 1e-9);
    // Only the first inactive move sets the pitch. From here the deck holds +8 percent until the
    // normal fader comes close to it.
    SendFloat(kInactivePitchSlider, 0, 0.2f); // only arms the pickup
    EXPECT_NEAR(players.players[0].velocity, 1.08, 1e-9);
    EXPECT_EQ(Output(pitch, kPitchAboveZero, 0), 1);
    SendFloat(kPitchSlider, 0, 0.5f); // elsewhere: the deck keeps its pitch
    EXPECT_NEAR(players.players[0].velocity, 1.08, 1e-9);
    // Offset is (2 x 0.98 - 1) x 0.08 = 0.0768, which is 0.0032 from the held 0.08. The next
    // value, 0.995, gives 0.0792 and is only 0.0008 away.
    SendFloat(kPitchSlider, 0, 0.98f); // 0.0768: still outside 0.0025
    EXPECT_NEAR(players.players[0].velocity, 1.08, 1e-9);
    SendFloat(kPitchSlider, 0, 0.995f); // 0.0792: within, taken over
    EXPECT_NEAR(players.players[0].velocity, 1.0792, 1e-6);
    // Once picked up, the fader moves the deck freely: the same 0.5 that was ignored above now
    // brings the pitch to 0.
    SendFloat(kPitchSlider, 0, 0.5f);
    EXPECT_NEAR(players.players[0].velocity, 1.0, 1e-9);
    EXPECT_EQ(Output(pitch, kPitchAboveZero, 0), 0);
}

TEST_F(UserIOControllersTest, BothSemitoneButtonsTogetherResetTheShift)
{
    CUserIOPitchControl pitch(kDefaultDecks, 0, nullptr);
    Send(kPitchShiftUp, 0, 1);
    Send(kPitchShiftUp, 0, 0);
    // Left without a release, so the up button still counts as held when down is pressed later.
    Send(kPitchShiftUp, 0, 1);
    EXPECT_EQ(pitch.GetSemitones(), 2);
    // A semitone is a factor of the twelfth root of 2, so two of them give about 1.1225.
    EXPECT_NEAR(players.players[0].velocity, std::pow(2.0, 2.0 / 12.0), 1e-9);
    EXPECT_EQ(Output(pitch, kPitchShiftUp, 0), 2);
    Send(kPitchShiftDown, 0, 1); // up still held
    EXPECT_EQ(pitch.GetSemitones(), 0);
    EXPECT_NEAR(players.players[0].velocity, 1.0, 1e-9);
}

TEST_F(UserIOControllersTest, KeyLockIsStoredPerDeckAndReadBackAtStart)
{
    // The setting's number counts decks from 1, so deck 1 is stored as 2. Writing 0 first makes
    // the test independent of what was stored before.
    WriteSettingDword(u"Playback_Keylock_2", 0);
    {
        CUserIOPitchControl pitch(kDefaultDecks, 1, nullptr);
        // The stored value arrives through the queue rather than directly from the constructor, so
        // the queue has to be drained before the deck shows it.
        DrainUserIOQueue(); // the stored value: off
        EXPECT_FALSE(players.players[1].keyLock);
        Send(kKeylock, 1, 1);
        EXPECT_TRUE(players.players[1].keyLock);
        DrainUserIOQueue(); // the changed output is persisted
        // Settings are written through a queue as well; it is flushed so that the value can be
        // read back.
        FlushQueuedSettings(true);
    }
    // 7 is neither on nor off, so it cannot pass for a value that was read.
    uint32_t stored = 7;
    ASSERT_TRUE(ReadSettingDword(u"Playback_Keylock_2", stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_TRUE(CUserIOPitchControl::WasKeyLockUsed());

    // Switched off by hand, so that only the stored setting can turn it on again.
    players.players[1].keyLock = false; // a fresh engine
    CUserIOPitchControl again(kDefaultDecks, 1, nullptr);
    DrainUserIOQueue();
    EXPECT_TRUE(players.players[1].keyLock);
    // Stored settings outlast the control, so the value is put back for later tests.
    WriteSettingDword(u"Playback_Keylock_2", 0);
}

TEST_F(UserIOControllersTest, ASampleSlotsFaderMovesOnlyThatSlot)
{
    CUserIOPitchControl slot(kSamplePlayerDecks, 2, nullptr);
    // Both sends use number 2 and the fake keeps one player for it whatever the set, so an
    // unchanged velocity shows that the control told the sets apart.
    SendFloat(kPitchSlider, 2, 1.0f, kDefaultDecks); // deck 2's fader: not this control's
    EXPECT_DOUBLE_EQ(players.players[2].velocity, 1.0);
    SendFloat(kPitchSlider, 2, 1.0f, kSamplePlayerDecks);
    EXPECT_NEAR(players.players[2].velocity, 1.08, 1e-9);
    int32_t persist = 0;
    EXPECT_TRUE(slot.GetSettingName(kKeylock, 2, 0, persist).empty()); // only the decks keep key lock
}

// ---- Track load.

TEST_F(UserIOControllersTest, PreviousTrackRestartsAPlayingTrackOrLoadsTheOneBefore)
{
    CUserIOSongLoadController load(kDefaultDecks, 0, nullptr);
    // A reference into the map, so the controller sees each change at once; map entries stay in
    // place while others are added.
    SUserIOPlayerState& s = players.players[0];
    s.playRequested = true;
    s.paused = false;
    // Two seconds in, the press restarts the track; at 0.5 seconds it loads the previous one. The
    // fake moved the deck to 0 on the restart, so the second position is set again.
    s.positionSeconds = 2.0;
    Send(kPrevTrack, 0, 1);
    EXPECT_EQ(players.resets, 1);
    EXPECT_TRUE(app.previousLoads.empty());
    s.positionSeconds = 0.5;
    Send(kPrevTrack, 0, 1);
    EXPECT_EQ(app.previousLoads, std::vector<int32_t>{0});
    // Next track while reversing in the middle of a track does nothing.
    s.reversed = true;
    // The same press at the same position is sent again once reversed is off, so the direction
    // alone explains the difference.
    s.positionSeconds = 60.0;
    Send(kNextTrack, 0, 1);
    EXPECT_TRUE(app.nextLoads.empty());
    EXPECT_EQ(players.resets, 1);
    s.reversed = false;
    Send(kNextTrack, 0, 1);
    EXPECT_EQ(app.nextLoads, std::vector<int32_t>{0});
}

TEST_F(UserIOControllersTest, TheLoadLightShowsTwoForOneSecond)
{
    CUserIOSongLoadController load(kDefaultDecks, 0, nullptr);
    EXPECT_EQ(Output(load, kLoadTrackAlwaysOn, 1), 1);
    // While the button is held its own light is 1 and it goes out on release; the always-on light
    // instead rises from 1 to 2 for the load.
    Send(kLoadTrack, 1, 1);
    EXPECT_EQ(Output(load, kLoadTrack, 1), 1);
    Send(kLoadTrack, 1, 0);
    EXPECT_EQ(Output(load, kLoadTrack, 1), 0);
    EXPECT_EQ(Output(load, kLoadTrackAlwaysOn, 1), 2);
    // Still 2 at 999 ms and back to 1 at exactly 1,000, so the end of the second is not included.
    // Deck 0 stays at 1 because the time is kept per deck.
    gNow += 999;
    EXPECT_EQ(Output(load, kLoadTrackAlwaysOn, 1), 2);
    gNow += 1;
    EXPECT_EQ(Output(load, kLoadTrackAlwaysOn, 1), 1);
    EXPECT_EQ(Output(load, kLoadTrackAlwaysOn, 0), 1);
}

// ---- Library.

TEST_F(UserIOControllersTest, QuickScrollTicksMoveMoreRows)
{
    CUserIOLibraryControl library(kDefaultDecks, 0, nullptr);
    BusLog scroll(kScrollFocusedContainer);
    Send(kNavigationScroll, 0, 1);
    gNow += 20;
    // Only 20 ms after the last tick, so it moves five rows instead of one.
    Send(kNavigationScroll, 0, 1);
    gNow += 80;
    // Ticks are seven-bit signed numbers: 127 stands for 127 - 128 = -1. After 80 ms it is slow
    // again and moves a single row.
    Send(kNavigationScroll, 0, 127); // one tick back
    gNow += 20;
    // Also 20 ms after the last tick, yet one row: the quick step of the other input does not
    // apply here.
    Send(kBrowseKnob, 0, 1);
    // The scroll messages are posted, not sent, so the log stays empty until this call delivers
    // them.
    DeliverPostedMessages();
    EXPECT_EQ(scroll.values, (std::vector<int32_t>{1, 5, -1, 1}));
}

TEST_F(UserIOControllersTest, SortRotationSkipsColumnsItDoesNotOfferAndWraps)
{
    CUserIOLibraryControl library(kDefaultDecks, 0, nullptr);
    // Of these columns the rotation offers 6, 7 and 15. Forward from 6 it passes 5 to reach 7,
    // then passes 34 to reach 15, then passes 60 and wraps over 1 back to 6. Backward from 6 it
    // wraps the other way to 15.
    app.columnOrder = {1, 6, 5, 7, 34, 15, 60};
    app.sortColumn = 6;
    const std::vector<std::pair<int32_t, int32_t>> steps = {
        {kPioneerSortRotateFwd, 7}, {kPioneerSortRotateFwd, 15}, {kPioneerSortRotateFwd, 6},
        {kPioneerSortRotateRev, 15}, {kPioneerSortRotateRev, 7}};
    for (const auto& [id, column] : steps) {
        Send(id, 0, 1);
        EXPECT_EQ(app.sortColumn, column);
    }
    // The rotation ended on 7, so reaching 15 here is the work of the direct button.
    Send(kSortByBPM, 0, 1);
    EXPECT_EQ(app.sortColumn, 15);
}

// The layout mode input carries the mode as its property: modes 0..4 reach
// the library, any other value is ignored (the views would draw nothing).
TEST_F(UserIOControllersTest, LayoutModeValuesOutsideZeroToFourAreIgnored)
{
    CUserIOLibraryControl library(kDefaultDecks, 0, nullptr);
    for (int32_t property : {3, 5, -1, 284, 4, 0, 7})
        Send(kLibraryLayoutMode, 0, 1, property);
    // The refused values must leave no trace in the list, and the ones in range must arrive in the
    // order sent.
    EXPECT_EQ(app.layoutModes, (std::vector<int32_t>{3, 4, 0}));
    EXPECT_EQ(app.layoutMode, 0);
}

// ---- Layout and deck panel.

TEST_F(UserIOControllersTest, ToggleLayoutOnATwoDeckControllerSkipsTheFourDeckLayout)
{
    Connect(2);
    CUserIOConnectionControl connection(kDefaultDecks, 0, nullptr);
    for (int32_t expected : {1, 0, 1}) {
        // A full press and release per round; a release that toggled too would bring the layout
        // back to where it was.
        Send(kToggleLayoutOptions, 0, 1, 0);
        Send(kToggleLayoutOptions, 0, 0, 0);
        EXPECT_EQ(connection.GetLayoutOption(0), expected);
        EXPECT_EQ(Output(connection, kLayoutOptions, 0, 0), expected);
    }
    EXPECT_EQ(app.padSize, 130); // vertical on two decks
    // 9 is no result the test expects, so it cannot pass for a value that was read.
    uint32_t stored = 9;
    ASSERT_TRUE(ReadSettingDword(u"Deck_View", stored));
    EXPECT_EQ(stored, 1u);
    // Read back by the next control and applied when a controller connects.
    CUserIOConnectionControl next(kDefaultDecks, 0, nullptr);
    // The stored layout takes effect on this message, so the new control is checked only after it.
    SendInternalMessage(kConnectedMode, nullptr, nullptr);
    EXPECT_EQ(next.GetLayoutOption(0), 1);
    // Library mode and back; the setting keeps the deck layout.
    Send(kToggleLibraryMode, 0, 1);
    EXPECT_EQ(next.GetLayoutOption(0), CUserIOConnectionControl::kLibraryMode);
    ASSERT_TRUE(ReadSettingDword(u"Deck_View", stored));
    EXPECT_EQ(stored, 1u);
    // Value 0 leads back to the deck layout, so library mode lasts as long as the button is held.
    Send(kToggleLibraryMode, 0, 0);
    EXPECT_EQ(next.GetLayoutOption(0), 1);
    // Puts the stored layout back, since the setting outlives both controls.
    WriteSettingDword(u"Deck_View", 0);
}

TEST_F(UserIOControllersTest, ActivatingADeckOnAFourDeckControllerDeactivatesItsPartner)
{
    Connect(4);
    // Set before the control is built, so the pairs 0 with 2 and 1 with 3 exist from its first
    // look at the decks.
    players.partners = true;
    CUserIOConnectionControl connection(kDefaultDecks, 0, nullptr);
    EXPECT_EQ(Output(connection, kDeckActive, 0), 1);
    EXPECT_EQ(Output(connection, kDeckActive, 2), 0);
    // A press on deck 2 switches off deck 0, as the two share one side of the controller. The
    // layer flag is true while the higher deck of the left pair is active.
    Send(kDeckActive, 2, 1);
    EXPECT_EQ(Output(connection, kDeckActive, 2), 1);
    EXPECT_EQ(Output(connection, kDeckActive, 0), 0);
    EXPECT_TRUE(connection.leftLayer.load());
    EXPECT_EQ(Output(connection, kDeckConnected, 3), 1);
    EXPECT_EQ(Output(connection, kDeckCount, 0), 4);
    // Deck 0 is off at this point, so setting it on has to switch off deck 2 and clear the layer
    // flag again.
    Send(kDeckActive, 0, 1, 0, true); // explicit: on
    EXPECT_EQ(Output(connection, kDeckActive, 0), 1);
    EXPECT_EQ(Output(connection, kDeckActive, 2), 0);
    EXPECT_FALSE(connection.leftLayer.load());
}

TEST_F(UserIOControllersTest, TheTimeFormatCyclesAndTakesAnExplicitValueModuloTwo)
{
    CUserIOInfoDisplayController display(kDefaultDecks, 1, nullptr);
    // There are two formats, so three presses from 0 go 1, 0, 1.
    for (int i = 0; i < 3; ++i)
        Send(kTimeDisplayFormat, 1, 1);
    EXPECT_EQ(Output(display, kTimeDisplayFormat, 1), 1);
    // An explicit value replaces the format instead of stepping it: 2 modulo 2 is 0.
    Send(kTimeDisplayFormat, 1, 2, 0, true);
    EXPECT_EQ(Output(display, kTimeDisplayFormat, 1), 0);
    Send(kExpandDeckPanel, 1, 1);
    EXPECT_EQ(Output(display, kExpandDeckPanel, 1), 1);
    // The name ends in the letter of the deck asked for, 0 as A and 1 as B, even though this
    // control was built for deck 1.
    EXPECT_EQ(display.GetSwitchName(kExpandDeckPanel, 1), u"expand_deck_panel_B");
    EXPECT_EQ(display.GetSwitchName(kTimeDisplayFormat, 0), u"time_display_A");
}

} // namespace
