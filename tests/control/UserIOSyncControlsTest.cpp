// The sync buttons' bindings over players whose state a test sets: which
// pair a beat-sync press syncs, sync off, the cue-point-mode hand-off, the
// lights, and sync-all over the sample slots with its background colour.
#include "control/UserIOSyncControls.h"

#include "control/ControllerState.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Players of one set, with the calls the controls made.
class FakePlayers : public CSyncControlPlayers {
public:
    // A player missing from the map returns false and leaves the caller's state untouched; the
    // tests leave decks out of the map to model decks that aren't there.
    bool ReadPlayer(CVirtualPlayerManager*, int32_t player, SSyncPlayerState& state) override
    {
        auto found = players.find(player);
        if (found == players.end())
            return false;
        state = found->second;
        return true;
    }
    int32_t CountPlayers(CVirtualPlayerManager*) override { return count; }
    bool SyncPlayers(CVirtualPlayerManager*, int32_t source, int32_t follower) override
    {
        synced.emplace_back(source, follower);
        return coordinator;
    }
    // Writes the mode back into the map, so the next ReadPlayer, and with it the lights, sees the
    // result of a press. Indexing also creates a default entry for a player that wasn't there.
    void SetSyncMode(CVirtualPlayerManager*, int32_t player, int32_t mode, bool) override
    {
        players[player].syncMode = mode;
        modes.emplace_back(player, mode);
    }
    void RequestSyncReevaluation(CVirtualPlayerManager*, int32_t player) override { reevaluated.push_back(player); }
    void ClearChosenMaster(CVirtualPlayerManager*, int32_t player) override { cleared.push_back(player); }
    int32_t MapDeckToScreenSide(int32_t side) override { return side == 0 ? 2 : 3; }
    int32_t MapScreenSideToDeck(int32_t side) override { return side; }
    // Swaps the deck pairs: 0, 1, 2, 3 become 2, 3, 0, 1.
    int32_t GetControllerDeckOrder(int32_t deck) override { return (deck + 2) % 4; }

    std::map<int32_t, SSyncPlayerState> players;
    // Independent of the map's size, so a test that replaces the players has to set it as well if
    // the number of slots changes.
    int32_t count = 4;
    bool coordinator = true;
    std::vector<std::pair<int32_t, int32_t>> synced, modes;
    std::vector<int32_t> reevaluated, cleared;
};

// Play request and pause are set as opposites, so a half-started player can't be built here. A
// tempo of zero or below stands for a player without a usable one.
SSyncPlayerState Player(int32_t mode, bool playing, double tempo, bool song = true)
{
    SSyncPlayerState s;
    s.hasEngine = true;
    s.hasSong = song;
    s.syncMode = mode;
    s.playRequested = playing;
    s.paused = !playing;
    s.tempo = tempo;
    return s;
}

// Records the messages of a few UserIO ids.
struct UserIOLog : CUserIOMessageReceiver {
    UserIOLog(int32_t id, int32_t deck, int32_t set) : id(id), deck(deck), set(set)
    {
        RegisterUserIOReceiver(id, this, deck, set);
    }
    ~UserIOLog() override { UnregisterUserIOReceiver(id, this, deck, set); }
    // The three vectors grow together, so the same index in each describes the same message, as
    // long as a test clears all those it goes on to compare.
    bool OnUserIOMessage(int32_t, const UserIO_MessageData& m) override
    {
        values.push_back(m.GetInt());
        absolute.push_back(m.isAbsolute);
        floats.push_back(m.GetFloat());
        return false;
    }
    int32_t id, deck, set;
    std::vector<int32_t> values;
    std::vector<bool> absolute;
    std::vector<float> floats;
};

// The value a controller publishes now for (id, deck).
int32_t Output(CUserOutputController& controller, int32_t id, int32_t deck)
{
    // The caller owns the returned message and deletes it. No message at all gives -1, which keeps
    // it apart from a light that is off (0).
    UserIO_MessageData* message = controller.MakeOutputMessage(nullptr, id, deck, 0);
    const int32_t value = message != nullptr ? message->GetInt() : -1;
    delete message;
    return value;
}

void Press(int32_t id, int32_t deck, int32_t set, int32_t value)
{
    // The tests look at the results right after a press without draining the queue, so they depend
    // on the last argument having the message handled inside this call.
    SendUserIOMessage(id, NewUserIOIntMessage(id, set, deck, value, 0), true);
}

// The clock is passed as a plain function pointer, which can't carry state, so the time it returns
// has to be a global.
uint32_t gNow = 0;
uint32_t FakeNow()
{
    return gNow;
}

class UserIOSyncControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TearDown leaves the message bus in place, so it is freed here before it is made anew.
        ResetUserIOHubForTesting();
        FreeMessageBus();
        InitMessageBus();
        SetSyncControlPlayers(&players);
        gCurrentHardwareController = nullptr;
    }
    void TearDown() override
    {
        // The controls reach the players through a global pointer, and the fake is a member of
        // this fixture: left set, the pointer would dangle in the next test. The clock and the
        // colour lookup are global hooks in the same way.
        SetSyncControlPlayers(nullptr);
        gCurrentHardwareController = nullptr;
        CUserIOSyncControl::SetClockForTesting(nullptr);
        CUserIOSyncAllControl::SetColorLookup(nullptr);
        ResetUserIOHubForTesting();
    }
    // A connected controller row with `decks` decks.
    void Connect(int32_t decks)
    {
        // Takes the first row with the wanted deck count; which controller it is doesn't matter to
        // these tests. FAIL leaves only this helper, so the calling test would carry on.
        for (size_t i = 0; i < kHardwareControllerCount; ++i)
            if (HardwareControllerRow(i).deckCount == decks) {
                gCurrentHardwareController = &HardwareControllerRow(i);
                return;
            }
        FAIL() << "no row with " << decks << " decks";
    }
    FakePlayers players;
};

TEST(PickFirstByLevel, TakesTheFirstOfTheLowestLevelFromZeroToThree)
{
    // Pairs are (value, level) and 9 is the fallback. Values 2 and 3 share level 1, the lowest, so
    // the earlier one wins. Levels outside 0 to 3, such as -1, 4 and 5, don't count, which leaves
    // the fallback.
    EXPECT_EQ(PickFirstByLevel(9, {{1, 2}, {2, 1}, {3, 1}}), 2);
    EXPECT_EQ(PickFirstByLevel(9, {{1, 3}, {2, 0}}), 2);
    EXPECT_EQ(PickFirstByLevel(9, {{1, 4}, {2, 4}}), 9);
    EXPECT_EQ(PickFirstByLevel(9, {}), 9);
    EXPECT_EQ(PickFirstByLevel(9, {{1, -1}, {2, 5}}), 9);
}

// Which pair a press on deck 1 syncs: (source, follower).
TEST_F(UserIOSyncControlsTest, BeatSyncChoosesTheSourceByLevel)
{
    struct Case {
        const char* what;
        int32_t controllerDecks; // 0 none
        std::map<int32_t, SSyncPlayerState> decks;
        std::pair<int32_t, int32_t> pair;
    };
    // Deck 1, the one pressed, isn't listed: the loop adds it playing at 126 in mode 1. The last
    // case shows that sync mode outranks playing: deck 0 is stopped in mode 4, deck 2 plays in
    // mode 1, and deck 0 is the source.
    const std::vector<Case> cases = {
        {"a two-deck controller: this deck leads the other", 2, {{0, Player(1, true, 120.0)}}, {1, 0}},
        {"no controller: the deck on the other side (deck 2 is empty) leads",
         0,
         {{0, Player(1, true, 120.0)}, {2, Player(1, false, 0.0, false)}},
         {0, 1}},
        {"a synced playing deck is preferred over a playing unsynced one",
         4,
         {{2, Player(1, true, 120.0)}, {0, Player(1, true, 118.0)}, {3, Player(5, true, 126.0)}},
         {3, 1}},
        {"without a candidate with a tempo the deck syncs to itself",
         0,
         {{0, Player(1, true, 0.0)}, {2, Player(1, true, -1.0)}},
         {1, 1}},
        {"a stopped synced deck is taken before a playing unsynced one",
         0,
         {{2, Player(1, true, 120.0)}, {0, Player(4, false, 126.0)}},
         {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.controllerDecks > 0)
            Connect(c.controllerDecks);
        else
            gCurrentHardwareController = nullptr;
        players.players = c.decks;
        players.players[1] = Player(1, true, 126.0);
        players.synced.clear();
        // Made anew for each case and gone at the end of the iteration, so one control answers the
        // press and exactly one pair is logged.
        CUserIOSyncControl control(kDefaultDecks, 1, nullptr);
        Press(kBeatSync, 1, kDefaultDecks, 1);
        Press(kBeatSync, 1, kDefaultDecks, 0); // a release does nothing
        ASSERT_EQ(players.synced.size(), 1u);
        EXPECT_EQ(players.synced[0], c.pair);
    }
    EXPECT_TRUE(CUserIOSyncControl::WasSyncUsed());
}

TEST_F(UserIOSyncControlsTest, SyncOffTurnsTheDeckOffResetsThePitchAndClearsTheChosenMaster)
{
    struct Log : CMessageReceiver {
        Log() { RegisterMessageReceiver(kResetPitch, this); }
        ~Log() override { UnregisterMessageReceiver(kResetPitch, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            // The data pointer carries the deck number itself, not an address, so it is cast back
            // and never dereferenced.
            decks.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(data)));
            return false;
        }
        std::vector<int32_t> decks;
    } reset;
    players.players[1] = Player(5, true, 126.0);
    CUserIOSyncControl control(kDefaultDecks, 1, nullptr);
    EXPECT_EQ(Output(control, kSyncOff, 1), 0);
    Press(kSyncOff, 1, kDefaultDecks, 1);
    EXPECT_EQ(Output(control, kSyncOff, 1), 1); // held
    EXPECT_EQ(players.players[1].syncMode, 1);
    EXPECT_EQ(reset.decks, std::vector<int32_t>{1});
    EXPECT_EQ(players.cleared, std::vector<int32_t>{1});
    Press(kSyncOff, 1, kDefaultDecks, 0);
    // The light follows the button, not the deck: it goes out on release although the deck's mode
    // is still 1.
    EXPECT_EQ(Output(control, kSyncOff, 1), 0);
    EXPECT_EQ(players.cleared.size(), 1u);
}

TEST_F(UserIOSyncControlsTest, CuePointModeIsHandedBackUnlessItsButtonIsHeld)
{
    CUserIOSyncControl control(kDefaultDecks, 0, nullptr);
    UserIOLog cueMode(kCuePointMode, 0, kDefaultDecks);
    // Not held: each sync press turns the mode off explicitly.
    Press(kBeatSync, 0, kDefaultDecks, 1);
    ASSERT_EQ(cueMode.values.size(), 1u);
    EXPECT_EQ(cueMode.values[0], 0);
    EXPECT_TRUE(cueMode.absolute[0]);
    // Held: the press only marks it used; the release turns it off.
    cueMode.values.clear();
    cueMode.absolute.clear();
    Press(kCuePointMode, 0, kDefaultDecks, 1);
    Press(kBeatSync, 0, kDefaultDecks, 1);
    Press(kSyncOff, 0, kDefaultDecks, 1);
    EXPECT_EQ(cueMode.values, (std::vector<int32_t>{1})); // only the press itself
    Press(kCuePointMode, 0, kDefaultDecks, 0);
    // The release and, sent from inside its delivery, the explicit 0.
    ASSERT_EQ(cueMode.values.size(), 3u);
    EXPECT_EQ(cueMode.values[1], 0);
    EXPECT_TRUE(cueMode.absolute[1]);
    // The absolute message stands at index 1 and the plain release at index 2, so the explicit 0
    // reaches this log before the release that caused it. A change in the order of registration
    // could swap the two.
    EXPECT_FALSE(cueMode.absolute[2]);
}

TEST_F(UserIOSyncControlsTest, TempoSyncLightIsSteadyAndBeatSyncBlinksAtTwoHertz)
{
    CUserIOSyncControl::SetClockForTesting(&FakeNow);
    CUserIOSyncControl control(kDefaultDecks, 0, nullptr);
    struct Case {
        int32_t mode;
        uint32_t now;
        int32_t beatSync, hardware;
    };
    // Modes 2 to 5 light kBeatSync steadily; in 4 and 5 kHardwareBeatSync blinks with a period of
    // 500 ms, lit for the first half. So 249 is on, 250 off, 500 starts a new period and is on,
    // and 999 (499 into its period) is off.
    for (const Case& c : {Case{1, 0, 0, 0}, Case{0, 0, 0, 0}, Case{2, 300, 1, 1}, Case{3, 300, 1, 1},
                          Case{4, 100, 1, 1}, Case{4, 300, 1, 0}, Case{5, 249, 1, 1}, Case{5, 250, 1, 0},
                          Case{5, 500, 1, 1}, Case{5, 999, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " at " << c.now);
        players.players[0] = Player(c.mode, true, 120.0);
        gNow = c.now;
        EXPECT_EQ(Output(control, kBeatSync, 0), c.beatSync);
        EXPECT_EQ(Output(control, kHardwareBeatSync, 0), c.hardware);
    }
}

uint32_t Colour(const char16_t* name)
{
    const std::u16string n = name;
    // Any other name gives 0x111111, which the test expects once sync-all is off.
    return n == u"kRGBArmedSyncButton" ? 0x666666u : n == u"kRGBFullSyncButton" ? 0x56A51Au : 0x111111u;
}

TEST_F(UserIOSyncControlsTest, SyncAllStartsOrArmsEverySlotWithATempoAndSetsTheBackground)
{
    CUserIOSyncAllControl::SetColorLookup(&Colour);
    struct ShowLog : CMessageReceiver {
        ShowLog() { RegisterMessageReceiver(kShowQX4AllOffButton, this); }
        ~ShowLog() override { UnregisterMessageReceiver(kShowQX4AllOffButton, this); }
        bool OnMessage(int32_t, void* data, void*) override
        {
            shown.push_back(data != nullptr);
            return false;
        }
        std::vector<bool> shown;
    } show;
    UserIOLog background(kBeatSyncAllBackground, 0, kSamplePlayerDecks);
    // Slots 2 and 3 mark the border: a tempo of -1 makes sync-all skip a slot, while slot 3, with
    // tempo 0 and no song, is still armed.
    players.players = {{0, Player(1, true, 120.0)},
                       {1, Player(1, false, 126.0)},
                       {2, Player(0, true, -1.0)},
                       {3, Player(1, false, 0.0, false)}};
    CUserIOSyncAllControl control(kSamplePlayerDecks, 0, nullptr);
    // A slot in mode 1: light off, background "off".
    EXPECT_EQ(Output(control, kBeatSyncAll, 0), 0);
    EXPECT_EQ(control.GetBackgroundState(), CUserIOSyncAllControl::kBackgroundOff);

    Press(kBeatSyncAll, 0, kSamplePlayerDecks, 1);
    EXPECT_EQ(players.players[0].syncMode, 5); // playing: beat sync
    EXPECT_EQ(players.players[1].syncMode, 4); // paused: armed
    EXPECT_EQ(players.players[2].syncMode, 0); // no tempo: left alone
    EXPECT_EQ(players.players[3].syncMode, 4);
    EXPECT_EQ(players.reevaluated, (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(Output(control, kBeatSyncAll, 0), 1);
    EXPECT_EQ(control.GetBackgroundState(), CUserIOSyncAllControl::kBackgroundFull);
    // The background colour arrives through the UserIO queue and the button's visibility through
    // the posted messages, so both have to be pumped.
    DrainUserIOQueue();
    DeliverPostedMessages();
    ASSERT_EQ(background.floats.size(), 1u);
    // Exact comparison works because a 24-bit colour fits a float's mantissa without rounding.
    EXPECT_EQ(background.floats[0], float(0x56A51A));
    EXPECT_EQ(show.shown, std::vector<bool>{true});

    // Only armed and off-for-want-of-tempo slots: light off, background "armed".
    players.players[0].syncMode = 4;
    EXPECT_EQ(Output(control, kBeatSyncAll, 0), 1);
    players.players = {{0, Player(0, true, -1.0)}, {1, Player(2, false, 120.0)}};
    players.count = 2;
    // The players were changed behind the control's back; asking for the light is what makes it
    // work out the background again. The earlier query with slot 0 armed left the background as it
    // was and sent nothing, hence two messages in all.
    EXPECT_EQ(Output(control, kBeatSyncAll, 0), 0);
    EXPECT_EQ(control.GetBackgroundState(), CUserIOSyncAllControl::kBackgroundArmed);
    DrainUserIOQueue();
    ASSERT_EQ(background.floats.size(), 2u);
    EXPECT_EQ(background.floats[1], float(0x666666));

    Press(kBeatSyncAllOff, 0, kSamplePlayerDecks, 1);
    EXPECT_EQ(players.players[0].syncMode, 0);
    EXPECT_EQ(players.players[1].syncMode, 1);
    EXPECT_EQ(control.GetBackgroundState(), CUserIOSyncAllControl::kBackgroundOff);
    DrainUserIOQueue();
    DeliverPostedMessages();
    ASSERT_EQ(background.floats.size(), 3u);
    EXPECT_EQ(background.floats[2], float(0x111111));
    // Two entries are new: the armed state's message was posted earlier, but only the UserIO queue
    // was drained then, so it is delivered here together with the one for off.
    EXPECT_EQ(show.shown, (std::vector<bool>{true, true, false}));
}

TEST_F(UserIOSyncControlsTest, WithoutPlayersOrCoordinatorNothingChangesButTheCueModeIsHandedBack)
{
    SetSyncControlPlayers(nullptr);
    CUserIOSyncControl control(kDefaultDecks, 0, nullptr);
    UserIOLog cueMode(kCuePointMode, 0, kDefaultDecks);
    Press(kBeatSync, 0, kDefaultDecks, 1);
    EXPECT_EQ(cueMode.values.size(), 1u);
    // Without players the control still makes a message, with value 0; Output would give -1 if
    // there were none.
    EXPECT_EQ(Output(control, kBeatSync, 0), 0);
}

} // namespace
