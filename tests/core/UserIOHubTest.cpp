/*
 * Tests the user IO hub: values sent to input receivers by id, deck set, deck and property, and
 * values taken from output controllers and published to output receivers. Small recording classes
 * stand at both ends, so a test sends or flushes, then compares what was recorded, in order, with
 * what it expects. The hub is process-wide state, so the fixture resets it around each test and
 * points the settings at a temporary directory. The test body plays the GUI thread and calls
 * DrainUserIOQueue() for a tick, or FlushUserOutputUpdates() for the publishing half alone;
 * std::thread stands in for audio and worker threads.
 */
#include "core/SettingsStore.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One recorded call to a receiver. The fields are copied out of the message, so they can still be
// checked after the hub has replaced or freed it.
struct Delivery {
    int32_t id;
    int32_t deck;
    int32_t property;
    int32_t value;
    bool initial;
    bool absolute;
    std::thread::id thread;
};

// Input receiver that logs each delivery and gives a fixed answer, which the hub folds into the
// result of the send. It takes no lock, so a test that sends from another thread must join that
// thread before reading the log.
class RecordingReceiver : public CUserIOMessageReceiver {
public:
    explicit RecordingReceiver(bool answer = true) : m_answer(answer) {}
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& m) override
    {
        // Recorded before the action runs: an action may send again, and the nested delivery must
        // land in the log after the one that caused it.
        deliveries.push_back({id, m.deck, m.property, m.GetInt(), m.isInitialValue, m.isAbsolute,
                              std::this_thread::get_id()});
        lastFloat = m.GetFloat();
        if (action)
            action(id, m);
        return m_answer;
    }
    // The integer values in order of arrival, for comparing a whole sequence in one expectation.
    std::vector<int32_t> Values() const
    {
        std::vector<int32_t> v;
        for (const auto& d : deliveries)
            v.push_back(d.value);
        return v;
    }
    std::vector<Delivery> deliveries;
    float lastFloat = 0.0f;
    // Optional hook run inside the delivery, for tests in which a receiver calls back into the
    // hub.
    std::function<void(int32_t, const UserIO_MessageData&)> action;

private:
    bool m_answer;
};

// Shorthand for an integer message. Mind the order: deck comes before value here, while
// NewUserIOIntMessage takes the deck set before the deck. The result is handed to a send or queue
// call, and no test frees it afterwards.
UserIO_IntMessageData* Int(int32_t id, int32_t deck, int32_t value, int32_t property = -1,
                           int32_t deckSet = kDefaultDecks)
{
    return NewUserIOIntMessage(id, deckSet, deck, value, property);
}

// Gives each test an empty hub and its own settings directory, so that no value, registration or
// stored setting carries over from the test before.
class UserIOHubTest : public ::testing::Test {
protected:
    // Settings go below XDG_CONFIG_HOME, so this keeps the tests from reading or changing the
    // settings of the user who runs them.
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
    }
    // The receivers and controllers local to the test body are already destroyed at this point.
    // The hub is reset while the settings still point at the temporary directory.
    void TearDown() override
    {
        ResetUserIOHubForTesting();
        unsetenv("XDG_CONFIG_HOME");
    }

private:
    // A member, so the directory exists before SetUp() and is removed only after TearDown().
    testsupport::TempDir m_config;
};

// An id that is not bound to the GUI thread is delivered synchronously, even from a realtime
// thread: the receiver runs on the sender's thread and its answer is the result of the send.
TEST_F(UserIOHubTest, AnyThreadIdIsDeliveredOnTheSendingThread)
{
    RecordingReceiver receiver;
    RegisterUserIOReceiver(kCrossfader, &receiver, 0, kDefaultDecks);
    std::thread::id audioThread;
    bool result = false;
    std::thread audio([&] {
        platform::RealtimeScope realtime;
        audioThread = std::this_thread::get_id();
        result = SendUserIOMessage(kCrossfader, NewUserIOFloatMessage(kCrossfader, kDefaultDecks, 0.37f, 0));
        // Delivered before the send returned.
        EXPECT_EQ(receiver.deliveries.size(), 1u);
    });
    // The join also orders the memory accesses: the receiver's plain fields were written on the
    // other thread and may be read only after it.
    audio.join();
    EXPECT_TRUE(result);
    ASSERT_EQ(receiver.deliveries.size(), 1u);
    EXPECT_EQ(receiver.deliveries[0].thread, audioThread);
    EXPECT_FLOAT_EQ(receiver.lastFloat, 0.37f);
    DrainUserIOQueue(); // frees what the audio thread retired
}

// The audio thread makes no slot: a value for an address nothing used yet
// is stored by the next GUI tick, and a later send is delivered at once.
TEST_F(UserIOHubTest, AudioThreadSendToAnUnusedAddressIsStoredByTheNextTick)
{
    // The last id and the last deck set, which also exercises the upper edge of the address range.
    const int32_t id = kNumUserIOMessages - 1;
    const int32_t deckSet = kNumUserIODeckSets - 1;
    // Precondition of the test: if the address already had a slot, the send below would take the
    // direct path and prove nothing.
    ASSERT_FALSE(GetLastUserIOValue(id, 1, deckSet, 0));
    auto* first = NewUserIOFloatMessage(id, deckSet, 0.25f, 1);
    // Starts as true so that the false expected below must come from the send.
    bool result = true;
    size_t pending = 0;
    std::thread audio([&] {
        platform::RealtimeScope realtime;
        result = SendUserIOMessage(id, first);
        pending = PendingUserIOMessageCount();
    });
    audio.join();
    EXPECT_FALSE(result); // no receiver either way
    EXPECT_EQ(pending, 1u);
    // The value is still only pending. A reader sees it after the drain, not after the send.
    EXPECT_FALSE(GetLastUserIOValue(id, 1, deckSet, 0));
    DrainUserIOQueue();
    ASSERT_TRUE(GetLastUserIOValue(id, 1, deckSet, 0));
    EXPECT_FLOAT_EQ(GetLastUserIOValue(id, 1, deckSet, 0)->GetFloat(), 0.25f);

    RecordingReceiver receiver;
    RegisterUserIOReceiver(id, &receiver, 1, deckSet);
    // The drain has made the slot, so the same kind of send is now delivered during the call and
    // leaves nothing in the queue.
    std::thread again([&] {
        platform::RealtimeScope realtime;
        result = SendUserIOMessage(id, NewUserIOFloatMessage(id, deckSet, 0.5f, 1));
    });
    again.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(receiver.deliveries.size(), 1u);
    EXPECT_EQ(PendingUserIOMessageCount(), 0u);
    EXPECT_FLOAT_EQ(GetLastUserIOValue(id, 1, deckSet, 0)->GetFloat(), 0.5f);
    UnregisterUserIOReceiver(id, &receiver, 1, deckSet);
    DrainUserIOQueue(); // frees what the audio thread retired
}

// A GUI-only id sent from a worker waits for the drain. A later send from the GUI thread must then
// queue as well, although it could deliver directly; otherwise the receiver would see 2 before 1.
TEST_F(UserIOHubTest, GuiOnlyIdFromAWorkerIsQueuedAndALaterGuiSendQueuesBehindIt)
{
    // Pins the classification of the two ids that this test and the next ones depend on.
    ASSERT_TRUE(IsUserIOGuiThreadOnly(kLoadTrack));
    ASSERT_FALSE(IsUserIOGuiThreadOnly(kPlay));
    RecordingReceiver receiver;
    RegisterUserIOReceiver(kLoadTrack, &receiver, -1, kDefaultDecks);
    // False here means "not delivered yet", not "lost": the message is counted as pending below.
    std::thread worker([] { EXPECT_FALSE(SendUserIOMessage(kLoadTrack, Int(kLoadTrack, 0, 1))); });
    worker.join();
    EXPECT_TRUE(receiver.deliveries.empty());
    EXPECT_FALSE(SendUserIOMessage(kLoadTrack, Int(kLoadTrack, 0, 2))); // GUI thread, but one is queued
    EXPECT_TRUE(receiver.deliveries.empty());
    EXPECT_EQ(PendingUserIOMessageCount(), 2u);
    DrainUserIOQueue();
    EXPECT_EQ(receiver.Values(), (std::vector<int32_t>{1, 2}));
    // The delivery ran on the draining thread, not on the worker that sent the message.
    EXPECT_EQ(receiver.deliveries[0].thread, std::this_thread::get_id());
    // With the queue empty the GUI thread delivers at once.
    EXPECT_TRUE(SendUserIOMessage(kLoadTrack, Int(kLoadTrack, 0, 3)));
    EXPECT_EQ(receiver.deliveries.size(), 3u);
}

// The ordering rule holds per id and for any-thread ids too: with 1 queued, 2 joins the queue.
// Passing true as the last argument skips the wait, so 3 overtakes both and the order is 3, 1, 2.
TEST_F(UserIOHubTest, AnyThreadIdWaitsBehindAQueuedMessageOfTheSameId)
{
    RecordingReceiver receiver;
    RegisterUserIOReceiver(kPlay, &receiver, 0, kDefaultDecks);
    QueueUserIOMessage(kPlay, Int(kPlay, 0, 1));
    EXPECT_FALSE(SendUserIOMessage(kPlay, Int(kPlay, 0, 2)));
    EXPECT_TRUE(SendUserIOMessage(kPlay, Int(kPlay, 0, 3), true)); // forced
    DrainUserIOQueue();
    EXPECT_EQ(receiver.Values(), (std::vector<int32_t>{3, 1, 2}));
}

// Deck -1 means different things on the two sides. In a registration it stands for every deck of
// the set; in a message it addresses deck 0. So the first send reaches deck0 and allDecks but not
// deck1.
TEST_F(UserIOHubTest, DeckMinusOneReachesDeckZeroAndAllDeckReceiversOnly)
{
    RecordingReceiver deck0, allDecks, deck1;
    RegisterUserIOReceiver(kPlay, &deck0, 0, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &allDecks, -1, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &deck1, 1, kDefaultDecks);
    EXPECT_TRUE(SendUserIOMessage(kPlay, Int(kPlay, -1, 1)));
    EXPECT_EQ(deck0.deliveries.size(), 1u);
    EXPECT_EQ(allDecks.deliveries.size(), 1u);
    EXPECT_TRUE(deck1.deliveries.empty());
    // Deck 3 has no receiver of its own, so only the one registered for every deck gets this.
    SendUserIOMessage(kPlay, Int(kPlay, 3, 1));
    EXPECT_EQ(allDecks.deliveries.size(), 2u);
    EXPECT_EQ(deck0.deliveries.size(), 1u);
    // Another deck set is another address.
    SendUserIOMessage(kPlay, Int(kPlay, 0, 1, -1, kSamplePlayerDecks));
    EXPECT_EQ(allDecks.deliveries.size(), 2u);
}

// Ids, decks, deck sets and properties outside their ranges must be turned away before they index
// anything. A refused send returns false, stores nothing and delivers nothing.
TEST_F(UserIOHubTest, AddressesOutsideTheTablesAreRefused)
{
    RecordingReceiver receiver;
    // A valid registration on every deck of the set, so a refused message that slipped through to
    // a valid deck would show up in the log.
    RegisterUserIOReceiver(kPlay, &receiver, -1, kPellorDecks);
    RegisterUserIOReceiver(kPlay, &receiver, 2, kPellorDecks);  // past the 2 decks: ignored
    RegisterUserIOReceiver(kNumUserIOMessages, &receiver, 0, 0); // ignored
    // One row for each way to be out of range: id too high or negative, deck past the end of a
    // 2-deck and a 4-deck set, unknown or negative deck set, and a property that is too large.
    const struct {
        int32_t id, deck, deckSet, property;
    } refused[] = {{kNumUserIOMessages, 0, 0, 0}, {-1, 0, 0, 0},      {kPlay, 2, kPellorDecks, 0},
                   {kPlay, 4, kDefaultDecks, 0},  {kPlay, 0, 7, 0},   {kPlay, 0, -1, 0},
                   {kPlay, 0, kPellorDecks, 5000}};
    for (const auto& r : refused) {
        auto* m = NewUserIOIntMessage(r.id, r.deckSet, r.deck, 1, r.property);
        EXPECT_FALSE(SendUserIOMessage(r.id, m)) << r.id << " " << r.deck << " " << r.deckSet;
    }
    EXPECT_TRUE(receiver.deliveries.empty());
    EXPECT_FALSE(GetLastUserIOValue(kPlay, 2, kPellorDecks, 0));
    EXPECT_FALSE(SendUserIOMessage(kPlay, nullptr));
    // The id argument decides, not the id inside the message: kPlay in the message is valid, yet
    // the call is still refused.
    QueueUserIOMessage(kNumUserIOMessages, Int(kPlay, 0, 1)); // freed, not queued
    EXPECT_EQ(PendingUserIOMessageCount(), 0u);
}

// A receiver is called once per message however often it is registered on that deck, here twice
// directly and once through deck -1. The send returns true if any receiver answers true; "no" is
// registered first, so a false answer neither stops the delivery nor decides the result.
TEST_F(UserIOHubTest, DoubleRegistrationDeliversOnceAndAnswersAreOred)
{
    RecordingReceiver yes(true), no(false);
    RegisterUserIOReceiver(kCue, &no, 0, 0);
    RegisterUserIOReceiver(kCue, &yes, 0, 0);
    RegisterUserIOReceiver(kCue, &yes, 0, 0);
    RegisterUserIOReceiver(kCue, &yes, -1, 0);
    EXPECT_TRUE(SendUserIOMessage(kCue, Int(kCue, 0, 1)));
    EXPECT_EQ(yes.deliveries.size(), 1u);
    EXPECT_EQ(no.deliveries.size(), 1u);
}

// Each property of an id and deck has its own last value. Property 1 was never sent and stays
// empty although 0 and 2 are set, and -1 is an alias of 0 for both sending and reading.
TEST_F(UserIOHubTest, PropertiesAreStoredApart)
{
    SendUserIOMessage(kPitchString, Int(kPitchString, 1, 10, 0));
    SendUserIOMessage(kPitchString, Int(kPitchString, 1, 20, 2));
    // GetLastUserIOValue takes the deck before the deck set: this reads deck 1 of set 0, property
    // 0.
    EXPECT_EQ(GetLastUserIOValue(kPitchString, 1, 0, 0)->GetInt(), 10);
    EXPECT_EQ(GetLastUserIOValue(kPitchString, 1, 0, 2)->GetInt(), 20);
    EXPECT_FALSE(GetLastUserIOValue(kPitchString, 1, 0, 1));
    SendUserIOMessage(kPitchString, Int(kPitchString, 1, 30, -1)); // shares property 0
    EXPECT_EQ(GetLastUserIOValue(kPitchString, 1, 0, -1)->GetInt(), 30);
    EXPECT_EQ(GetLastUserIOValue(kPitchString, 1, 0, 2)->GetInt(), 20);
    // Deck -1 is stored as deck 0.
    SendUserIOMessage(kPitchString, Int(kPitchString, -1, 40, 0));
    EXPECT_EQ(GetLastUserIOValue(kPitchString, 0, 0, 0)->GetInt(), 40);
}

// The returned reference shares ownership of the message, so a reader may keep it while newer
// values replace it in the slot. It is a snapshot and does not follow the slot.
TEST_F(UserIOHubTest, LastValueStaysReadableAfterTheSlotMovesOn)
{
    SendUserIOMessage(kPitch, Int(kPitch, 0, 1));
    CUserIOMessageRef held = GetLastUserIOValue(kPitch, 0, 0, 0);
    ASSERT_TRUE(held);
    SendUserIOMessage(kPitch, Int(kPitch, 0, 2));
    EXPECT_EQ(held->GetInt(), 1); // the hub replaced it; our hold keeps it alive
    CUserIOMessageRef copy = held;
    // Drops one of two holds; the message must live on through the copy.
    held = CUserIOMessageRef();
    EXPECT_EQ(copy->GetInt(), 1);
    EXPECT_EQ(GetLastUserIOValue(kPitch, 0, 0, 0)->GetInt(), 2);
}

// A receiver may send to the very address being delivered. The hub must keep the outer message
// alive until the last receiver has seen it, although its slot already holds the nested one.
TEST_F(UserIOHubTest, MessageStaysValidWhileAReceiverReplacesItsSlot)
{
    RecordingReceiver first, second;
    int32_t seenBySecond = -1;
    first.action = [](int32_t id, const UserIO_MessageData& m) {
        // Reacts to the outer message only. Without this test the nested 99 would trigger another
        // send, and so on without end.
        if (m.GetInt() == 1)
            SendUserIOMessage(id, Int(id, 0, 99)); // same slot, during the delivery
    };
    second.action = [&](int32_t, const UserIO_MessageData& m) {
        if (seenBySecond == -1)
            seenBySecond = m.GetInt();
    };
    RegisterUserIOReceiver(kSyncOff, &first, 0, 0);
    RegisterUserIOReceiver(kSyncOff, &second, 0, 0);
    SendUserIOMessage(kSyncOff, Int(kSyncOff, 0, 1));
    // The nested send runs to completion inside the first receiver's call. First therefore logs 1
    // then 99, while second gets 99 before the outer delivery reaches it with 1. The slot keeps
    // 99, the value stored last.
    EXPECT_EQ(first.Values(), (std::vector<int32_t>{1, 99}));
    EXPECT_EQ(second.Values(), (std::vector<int32_t>{99, 1})); // the nested one arrives first
    EXPECT_EQ(GetLastUserIOValue(kSyncOff, 0, 0, 0)->GetInt(), 99);
}

// Registering with deck -1 covers all 8 decks of this set, and one unregister call with -1 must
// undo all of them. The second loop of sends therefore leaves the count at 8.
TEST_F(UserIOHubTest, UnregisteringForEveryDeckRemovesTheReceiverFromEverySlot)
{
    RecordingReceiver receiver;
    RegisterUserIOReceiver(kKeylock, &receiver, -1, kAbletonDecks);
    for (int32_t d = 0; d < 8; ++d)
        SendUserIOMessage(kKeylock, Int(kKeylock, d, 1, -1, kAbletonDecks));
    EXPECT_EQ(receiver.deliveries.size(), 8u);
    UnregisterUserIOReceiver(kKeylock, &receiver, -1, kAbletonDecks);
    for (int32_t d = 0; d < 8; ++d)
        SendUserIOMessage(kKeylock, Int(kKeylock, d, 1, -1, kAbletonDecks));
    EXPECT_EQ(receiver.deliveries.size(), 8u);
}

// A state owner with one value per deck, optionally persisted.
class LevelController : public CUserOutputController {
public:
    // The spare is a message offered for reuse. It may be null or of another kind, so the kind is
    // checked before the cast; otherwise null goes on to SetUserIOFloatMessage. The builds counter
    // lets tests prove when the hub asked for a value.
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override
    {
        ++builds;
        auto* f = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
        return SetUserIOFloatMessage(f, id, deckSet, deck, level[deck], property);
    }
    // An empty name means the output is not kept in the settings. Otherwise the name ends in a
    // letter for the deck: deck 0 gives Test_Level_A, deck 1 gives Test_Level_B.
    std::u16string GetSettingName(int32_t, int32_t deck, int32_t, int32_t& persist) override
    {
        if (!persisted)
            return {};
        persist = 1;
        return u"Test_Level_" + std::u16string(1, char16_t(u'A' + deck));
    }
    int32_t GetValueKind(int32_t) override { return kind; }
    float GetDefaultValue(int32_t) override { return 0.8f; }
    // Indexed by deck without a range check, so the controller can serve sets of up to 8 decks.
    float level[8] = {};
    bool persisted = false;
    // Selects how a stored number becomes a value. With kind 1, the default here, the setting
    // holds the value times 10000.
    int32_t kind = 1;
    int builds = 0;
};

// Output receiver that keeps each published value in order, read as a float.
class Light : public CUserOutputMessageReceiver {
public:
    void OnUserOutput(const UserIO_MessageData& m) override { values.push_back(m.GetFloat()); }
    std::vector<float> values;
};

// Registering a persisted output queues its stored value for the input receiver of the same id,
// marked as initial. In the other direction a changed output is written back. With kind 1 the
// scale is 10000: 7500 arrives as 0.75, and 0.5 is stored as 5000.
TEST_F(UserIOHubTest, StoredOutputValueIsRestoredOnTheNextTickAndChangesAreWritten)
{
    ASSERT_EQ(WriteSettingDword(u"Test_Level_A", 7500), 0);
    LevelController controller;
    controller.persisted = true;
    RecordingReceiver owner; // the state owner's input receiver
    RegisterUserIOReceiver(kMasterLevel, &owner, 0, kDefaultDecks);
    RegisterUserOutputController(kMasterLevel, &controller, 0, kDefaultDecks);
    EXPECT_TRUE(owner.deliveries.empty()); // queued for the tick
    DrainUserIOQueue();
    ASSERT_EQ(owner.deliveries.size(), 1u);
    EXPECT_FLOAT_EQ(owner.lastFloat, 0.75f);
    EXPECT_TRUE(owner.deliveries[0].initial);

    // The owner only records what it gets, so the restored 0.75 never reaches the controller; the
    // test changes the level itself.
    controller.level[0] = 0.5f;
    DrainUserIOQueue(); // flush publishes and persists
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(u"Test_Level_A", stored));
    EXPECT_EQ(stored, 5000u);
    UnregisterUserOutputController(kMasterLevel, &controller, 0, kDefaultDecks);
}

// How each value kind is turned back into a message. Kind 1 is scaled and not absolute: -2500,
// stored as its unsigned 32-bit pattern, comes back as -0.25. Kinds 0 and 2 pass the number
// through unscaled and absolute, so 42 stays 42.
TEST_F(UserIOHubTest, RestoredValuesFollowTheirKind)
{
    const struct {
        int32_t kind;
        uint32_t stored; // absent when 0xFFFFFFFF
        float expectedFloat;
        // The same message read as an integer, rounded to the nearest: 0.8 gives 1 and -0.25 gives
        // 0.
        int32_t expectedInt;
        bool absolute;
    } cases[] = {
        {1, static_cast<uint32_t>(-2500), -0.25f, 0, false},
        {1, 0xFFFFFFFFu, 0.8f, 1, false}, // the default 0.8 when nothing is stored
        {0, 42, 42.0f, 42, true},
        {2, 1, 1.0f, 1, true},
    };
    for (const auto& c : cases) {
        // Each row starts from an empty hub and no stored value. Without the delete, the row that
        // expects the default would find the number written by the row before.
        ResetUserIOHubForTesting();
        DeleteSetting(u"Test_Level_B");
        if (c.stored != 0xFFFFFFFFu)
            WriteSettingDword(u"Test_Level_B", c.stored);
        LevelController controller;
        controller.persisted = true;
        controller.kind = c.kind;
        RecordingReceiver owner;
        RegisterUserIOReceiver(kMasterLevel, &owner, 1, kDefaultDecks);
        RegisterUserOutputController(kMasterLevel, &controller, 1, kDefaultDecks);
        DrainUserIOQueue();
        ASSERT_EQ(owner.deliveries.size(), 1u) << c.kind;
        EXPECT_FLOAT_EQ(owner.lastFloat, c.expectedFloat) << c.kind;
        EXPECT_EQ(owner.deliveries[0].value, c.expectedInt) << c.kind;
        EXPECT_EQ(owner.deliveries[0].absolute, c.absolute) << c.kind;
        UnregisterUserOutputController(kMasterLevel, &controller, 1, kDefaultDecks);
    }
}

// When a flush publishes: on the first flush, on a change, and again when a receiver binds to one
// deck. A receiver bound to every deck does not force a repeat and waits for the next change.
TEST_F(UserIOHubTest, OutputsArePublishedWhenChangedAndToLateReceiversOfOneDeck)
{
    LevelController controller;
    controller.level[1] = 0.25f;
    Light early, lateOneDeck, lateAllDecks;
    RegisterUserOutputReceiver(kChannelLevel, &early, 1, kDefaultDecks);
    RegisterUserOutputController(kChannelLevel, &controller, -1, kDefaultDecks);
    FlushUserOutputUpdates(); // the first flush always publishes
    EXPECT_EQ(early.values, (std::vector<float>{0.25f}));
    FlushUserOutputUpdates(); // unchanged: nothing
    EXPECT_EQ(early.values.size(), 1u);

    RegisterUserOutputReceiver(kChannelLevel, &lateAllDecks, -1, kDefaultDecks);
    FlushUserOutputUpdates();
    EXPECT_TRUE(lateAllDecks.values.empty()); // bound for every deck: waits for a change
    RegisterUserOutputReceiver(kChannelLevel, &lateOneDeck, 1, kDefaultDecks);
    FlushUserOutputUpdates();
    EXPECT_EQ(lateOneDeck.values, (std::vector<float>{0.25f}));
    EXPECT_EQ(early.values.size(), 2u); // the whole list of deck 1 gets the current value again
    // The repeat caused by lateOneDeck also reached lateAllDecks, which is in the list of deck 1;
    // this is where its first 0.25 comes from.
    EXPECT_EQ(lateAllDecks.values.size(), 1u);

    controller.level[1] = 0.5f;
    FlushUserOutputUpdates();
    EXPECT_EQ(lateAllDecks.values, (std::vector<float>{0.25f, 0.5f}));

    // Unregistering the controller removes its bindings on every deck.
    UnregisterUserOutputController(kChannelLevel, &controller, 3, kAbletonDecks);
    // Taken after the unregister, so one further request to the controller during the next flush
    // would be noticed. The deck and deck set passed above differ from those registered, and the
    // bindings must go all the same.
    const int builds = controller.builds;
    controller.level[1] = 0.75f;
    FlushUserOutputUpdates();
    EXPECT_EQ(controller.builds, builds);
    UnregisterUserOutputReceiver(kChannelLevel, &lateAllDecks, -1, kDefaultDecks);
}

// A pure output without receivers need not be made, so three ticks ask for nothing. A persisted
// one is made on each of the three, because a change must reach the settings even if nobody
// listens.
TEST_F(UserIOHubTest, PureOutputsNobodyReceivesAreMadeOnlyWhenAReceiverComes)
{
    LevelController controller;
    controller.pureOutputs = true;
    LevelController persisted; // written to the settings on every change: made on every flush
    persisted.pureOutputs = true;
    persisted.persisted = true;
    RegisterUserOutputController(kChannelLevel, &controller, -1, kDefaultDecks);
    RegisterUserOutputController(kMasterLevel, &persisted, 0, kDefaultDecks);
    for (int i = 0; i < 3; ++i)
        DrainUserIOQueue();
    EXPECT_EQ(controller.builds, 0);
    EXPECT_EQ(persisted.builds, 3);

    // A receiver for every deck: each deck's value is made as it comes, and
    // the flush after compares with it (no change, nothing sent).
    controller.level[2] = 0.5f;
    Light every;
    RegisterUserOutputReceiver(kChannelLevel, &every, -1, kDefaultDecks);
    // Binding makes each deck's value exactly once. These become the baseline: 0.5 on deck 2 was
    // set before the receiver came, so the next tick finds no change, while the later 0.25 is one.
    EXPECT_EQ(controller.builds, GetUserIODeckCount(kDefaultDecks));
    DrainUserIOQueue();
    EXPECT_TRUE(every.values.empty());
    controller.level[2] = 0.25f;
    DrainUserIOQueue();
    EXPECT_EQ(every.values, (std::vector<float>{0.25f}));
    UnregisterUserOutputReceiver(kChannelLevel, &every, -1, kDefaultDecks);
    UnregisterUserOutputController(kChannelLevel, &controller, -1, kDefaultDecks);
    UnregisterUserOutputController(kMasterLevel, &persisted, 0, kDefaultDecks);
}

// Purity is decided per id, not per controller. Neither output has a receiver: the pure one is
// never asked for, and the other is made on all three flushes.
TEST_F(UserIOHubTest, AnOutputThatIsNotPureIsMadeOnEveryFlushBesideThePureOnesOfItsController)
{
    class Counting : public LevelController {
    public:
        bool IsOutputPure(int32_t id) override { return id != kMasterLevel; }
        UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                              int32_t property) override
        {
            // Index 1 counts the output that is not pure, index 0 any other.
            ++asked[id == kMasterLevel ? 1 : 0];
            return LevelController::MakeOutputMessage(spare, id, deck, property);
        }
        int asked[2] = {};
    } controller;
    RegisterUserOutputController(kChannelLevel, &controller, 0, kDefaultDecks);
    RegisterUserOutputController(kMasterLevel, &controller, 0, kDefaultDecks);
    for (int i = 0; i < 3; ++i)
        FlushUserOutputUpdates();
    EXPECT_EQ(controller.asked[0], 0);
    EXPECT_EQ(controller.asked[1], 3);
    UnregisterUserOutputController(kChannelLevel, &controller, 0, kDefaultDecks);
    UnregisterUserOutputController(kMasterLevel, &controller, 0, kDefaultDecks);
}

// Skipping unseen pure outputs must not be visible from outside. The script runs once with each
// value made on every flush, as the reference, and once with the outputs marked pure, and the two
// logs must be equal.
TEST_F(UserIOHubTest, PureOutputsPublishWhatMakingEveryValueOnEveryFlushPublishes)
{
    // One scripted run (values changing between ticks, receivers of one
    // deck and of every deck coming and going, between ticks and while a
    // tick publishes, a persisted value), with the controllers' outputs
    // marked pure and not: the receivers get the same values in the same
    // order and the settings hold the same.
    struct Seen : CUserOutputMessageReceiver {
        explicit Seen(std::vector<std::string>& log, char name) : log(log), name(name) {}
        void OnUserOutput(const UserIO_MessageData& m) override
        {
            // An entry holds receiver, deck and value, such as "a1=0.250000", so a wrong receiver,
            // deck, value or order makes the logs differ.
            log.push_back(std::string(1, name) + std::to_string(m.deck) + "=" + std::to_string(m.GetFloat()));
            // The callback is moved out and cleared before it runs. It may cause further calls to
            // this receiver, and those must not start it again.
            if (auto once = std::move(action)) {
                action = nullptr;
                once();
            }
        }
        std::vector<std::string>& log;
        char name;
        std::function<void()> action; // run on the next call only
    };
    // Plays the whole script on a reset hub with no stored level, so the second run cannot see
    // anything the first one left behind.
    auto run = [](bool pure) {
        ResetUserIOHubForTesting();
        DeleteSetting(u"Test_Level_A");
        std::vector<std::string> log;
        LevelController levels;
        levels.pureOutputs = pure;
        LevelController saved;
        saved.pureOutputs = pure;
        saved.persisted = true;
        Seen a(log, 'a'), b(log, 'b'), c(log, 'c');
        RegisterUserOutputController(kChannelLevel, &levels, -1, kDefaultDecks);
        RegisterUserOutputController(kMasterLevel, &saved, 0, kDefaultDecks);
        auto tick = [&](const char* step) {
            // The step name is logged ahead of the deliveries, so a value that arrives one tick
            // early or late also makes the logs differ.
            log.push_back(step);
            DrainUserIOQueue();
        };
        tick("first");
        // Changed while no receiver is bound. The pure run does not make this value now, but must
        // still deliver 0.25 when a binds to deck 1.
        levels.level[1] = 0.25f;
        saved.level[0] = 0.5f;
        tick("changed unseen");
        RegisterUserOutputReceiver(kChannelLevel, &a, 1, kDefaultDecks);
        tick("a on deck 1");
        levels.level[2] = 0.5f;
        tick("deck 2 changed");
        RegisterUserOutputReceiver(kChannelLevel, &b, -1, kDefaultDecks);
        tick("b on every deck");
        levels.level[0] = 0.75f;
        levels.level[1] = 0.375f;
        tick("decks 0 and 1 changed");
        UnregisterUserOutputReceiver(kChannelLevel, &a, 1, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &b, -1, kDefaultDecks);
        // Again a change that nobody sees, this time after the deck has already been published, so
        // the last value made is out of date when b returns.
        levels.level[1] = 0.125f;
        saved.level[0] = 0.25f;
        tick("nobody bound");
        tick("nobody bound, unchanged");
        RegisterUserOutputReceiver(kChannelLevel, &b, -1, kDefaultDecks);
        RegisterUserOutputReceiver(kChannelLevel, &c, 3, kDefaultDecks);
        tick("b again, c on deck 3");
        levels.level[3] = 1.0f;
        levels.level[1] = 0.0f;
        tick("decks 1 and 3 changed");
        RegisterUserOutputReceiver(kMasterLevel, &a, 0, kDefaultDecks);
        tick("a on the saved value");

        // Receivers bound and unbound by a receiver while a tick publishes,
        // on decks the tick has passed and on decks still ahead of it.
        UnregisterUserOutputReceiver(kChannelLevel, &b, -1, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &c, 3, kDefaultDecks);
        levels.level[0] = 0.5f;
        levels.level[3] = 0.75f;
        tick("nobody on the channels");
        Seen d(log, 'd'), e(log, 'e'), f(log, 'f'), g(log, 'g'), h(log, 'h'), k(log, 'k');
        // Runs while deck 2 is being published. Deck 3 is still ahead in the same tick and deck 0
        // has been passed, so e and k test both sides, and f covers all decks at once.
        d.action = [&] {
            RegisterUserOutputReceiver(kChannelLevel, &e, 3, kDefaultDecks);
            RegisterUserOutputReceiver(kChannelLevel, &f, -1, kDefaultDecks);
            RegisterUserOutputReceiver(kChannelLevel, &k, 0, kDefaultDecks);
        };
        RegisterUserOutputReceiver(kChannelLevel, &d, 2, kDefaultDecks);
        tick("d on deck 2 binds e on deck 3, f on every deck and k on deck 0");
        tick("unchanged");
        levels.level[0] = 0.25f;
        levels.level[1] = 0.5f;
        levels.level[3] = 0.5f;
        tick("decks 0, 1 and 3 changed");
        UnregisterUserOutputReceiver(kChannelLevel, &d, 2, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &e, 3, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &f, -1, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &k, 0, kDefaultDecks);
        levels.level[1] = 0.75f;
        tick("nobody on the channels again");
        // Both receivers leave during their own delivery, so the slot is empty once the tick moves
        // on, although its value has just been made.
        g.action = [&] { UnregisterUserOutputReceiver(kChannelLevel, &g, 1, kDefaultDecks); };
        h.action = [&] { UnregisterUserOutputReceiver(kChannelLevel, &h, 3, kDefaultDecks); };
        RegisterUserOutputReceiver(kChannelLevel, &g, 1, kDefaultDecks);
        RegisterUserOutputReceiver(kChannelLevel, &h, 3, kDefaultDecks);
        tick("g on deck 1 and h on deck 3 unbind themselves");
        // Decks 1 and 3 were made by the last tick, so their changes now
        // reach g.
        levels.level[1] = 1.0f;
        levels.level[3] = 1.0f;
        RegisterUserOutputReceiver(kChannelLevel, &g, -1, kDefaultDecks);
        tick("g on every deck");
        levels.level[3] = 0.25f;
        levels.level[2] = 0.0f;
        tick("decks 2 and 3 changed");
        UnregisterUserOutputReceiver(kChannelLevel, &g, -1, kDefaultDecks);

        // A controller registered and unregistered by a receiver while a
        // tick publishes.
        LevelController trims;
        trims.pureOutputs = pure;
        trims.level[1] = 0.5f;
        trims.level[2] = 0.25f;
        Seen m(log, 'm'), n(log, 'n'), p(log, 'p');
        RegisterUserOutputReceiver(kTrim, &m, 1, kDefaultDecks);
        // Here the controller itself appears in the middle of a tick, while m is already waiting
        // on trim 1.
        p.action = [&] { RegisterUserOutputController(kTrim, &trims, -1, kDefaultDecks); };
        RegisterUserOutputReceiver(kChannelLevel, &p, 0, kDefaultDecks);
        tick("p on channel 0 registers the trims, m on trim 1");
        trims.level[2] = 0.75f;
        tick("trim 2 changed unseen");
        RegisterUserOutputReceiver(kTrim, &n, -1, kDefaultDecks);
        trims.level[1] = 1.0f;
        trims.level[2] = 0.5f;
        tick("n on every trim, trims 1 and 2 changed");
        // The hook was used up by its first run and has to be set again. The change of channel 0
        // below is what makes the hub call p and so run it.
        p.action = [&] { UnregisterUserOutputController(kTrim, &trims, -1, kDefaultDecks); };
        levels.level[0] = 0.125f;
        trims.level[1] = 0.0f;
        tick("p unregisters the trims before they publish");
        UnregisterUserOutputReceiver(kTrim, &m, 1, kDefaultDecks);
        UnregisterUserOutputReceiver(kTrim, &n, -1, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &p, 0, kDefaultDecks);

        // A slot left between two ticks and bound again by a receiver while
        // the second one publishes, ahead of it.
        Seen q(log, 'q'), r(log, 'r');
        RegisterUserOutputReceiver(kChannelLevel, &q, 3, kDefaultDecks);
        tick("q on deck 3");
        UnregisterUserOutputReceiver(kChannelLevel, &q, 3, kDefaultDecks);
        levels.level[3] = 0.125f;
        // The change on deck 3 happened while nobody was bound there. When r is called on deck 2,
        // q binds to every deck with deck 3 still to come in this tick.
        r.action = [&] { RegisterUserOutputReceiver(kChannelLevel, &q, -1, kDefaultDecks); };
        RegisterUserOutputReceiver(kChannelLevel, &r, 2, kDefaultDecks);
        tick("r on deck 2 binds q on every deck");
        UnregisterUserOutputReceiver(kChannelLevel, &q, -1, kDefaultDecks);
        UnregisterUserOutputReceiver(kChannelLevel, &r, 2, kDefaultDecks);
        // The last level given to the persisted output was 0.25, which is 2500 in the settings'
        // scale. Logging it makes the comparison cover the settings as well as the deliveries.
        uint32_t stored = 0;
        ReadSettingDword(u"Test_Level_A", stored);
        log.push_back("stored " + std::to_string(stored));
        UnregisterUserOutputReceiver(kChannelLevel, &b, -1, kDefaultDecks);
        UnregisterUserOutputController(kChannelLevel, &levels, -1, kDefaultDecks);
        UnregisterUserOutputController(kMasterLevel, &saved, 0, kDefaultDecks);
        return log;
    };
    // The run that makes each value on every flush is the reference for the other.
    const std::vector<std::string> everyFlush = run(false);
    EXPECT_EQ(run(true), everyFlush);
    // The script does reach the receivers.
    EXPECT_GE(everyFlush.size(), 20u);
}

// Bindings can come from pairs of attribute names and values. The light takes its deck and output
// from them, and its destructor must remove the bindings, since the hub holds only a pointer to
// it.
TEST_F(UserIOHubTest, OutputReceiverBindsFromLayoutAttributesAndUnbindsWhenDestroyed)
{
    LevelController controller;
    controller.level[2] = 0.5f;
    RegisterUserOutputController(kTrim, &controller, -1, kDefaultDecks);
    auto light = std::make_unique<Light>();
    const char16_t* names[] = {u"deck_id", u"userio_output", u"second_userio_output", u"second_userio_output"};
    const char16_t* values[] = {u"2", u"kTrim", u"kNoSuchOutput", u"kTrim"};
    // The count of 2 limits the parse to deck_id and userio_output; the two further pairs are not
    // looked at yet.
    light->ParseOutputAttributes(2, names, values);
    EXPECT_EQ(light->deckIndex, 2);
    EXPECT_EQ(light->outputId, kTrim);
    // The attribute occurs twice. The first value names no known output and is passed over, the
    // second resolves to kTrim. An attribute that is absent, as in the next check, gives -1.
    EXPECT_EQ(light->BindOutputAttribute(u"second_userio_output", 4, names, values), kTrim);
    EXPECT_EQ(light->BindOutputAttribute(u"active_io", 4, names, values), -1);
    FlushUserOutputUpdates();
    // The light is now bound twice to the same output and deck, and still gets the value once.
    EXPECT_EQ(light->values, (std::vector<float>{0.5f}));
    light.reset(); // unregisters itself
    controller.level[2] = 0.25f;
    FlushUserOutputUpdates(); // nobody to call; no use after free
    UnregisterUserOutputController(kTrim, &controller, -1, kDefaultDecks);
}

// A light that unbinds itself and its neighbour while being called.
class SelfRemovingLight : public Light {
public:
    // The value is recorded first, then the light removes itself and its neighbour from the list
    // the hub is walking.
    void OnUserOutput(const UserIO_MessageData& m) override
    {
        Light::OnUserOutput(m);
        UnregisterUserOutputReceiver(m.id, this, deckIndex, deckSet);
        if (neighbour)
            UnregisterUserOutputReceiver(m.id, neighbour, deckIndex, deckSet);
    }
    // Not owned; may be null.
    Light* neighbour = nullptr;
};

// A flush must cope with its receiver list shrinking under it. First is registered first and
// called first, so second is already gone when its turn would come.
TEST_F(UserIOHubTest, OutputReceiversMayUnbindDuringAFlush)
{
    LevelController controller;
    controller.level[0] = 1.0f;
    SelfRemovingLight first;
    Light second;
    // The light unregisters with its own deckIndex, so this must match the deck used in the
    // registrations below.
    first.deckIndex = second.deckIndex = 0;
    first.neighbour = &second;
    RegisterUserOutputReceiver(kTrim, &first, 0, kDefaultDecks);
    RegisterUserOutputReceiver(kTrim, &second, 0, kDefaultDecks);
    RegisterUserOutputController(kTrim, &controller, 0, kDefaultDecks);
    FlushUserOutputUpdates();
    EXPECT_EQ(first.values.size(), 1u);
    EXPECT_TRUE(second.values.empty()); // unbound before its turn
    UnregisterUserOutputController(kTrim, &controller, 0, kDefaultDecks);
}

// Freeing the hub drops the queue and the stored values without calling any receiver, and leaves
// the hub ready for new registrations and sends.
TEST_F(UserIOHubTest, TeardownFreesQueuedAndStoredMessages)
{
    RecordingReceiver receiver;
    RegisterUserIOReceiver(kLoadTrack, &receiver, 0, kDefaultDecks);
    for (int i = 0; i < 100; ++i)
        QueueUserIOMessage(kLoadTrack, Int(kLoadTrack, 0, i));
    // Delivered and stored at once, because nothing of this id is queued; so it does not add to
    // the 100 pending messages.
    SendUserIOMessage(kPitch, Int(kPitch, 0, 1));
    EXPECT_EQ(PendingUserIOMessageCount(), 100u);
    FreeUserIOHub();
    EXPECT_EQ(PendingUserIOMessageCount(), 0u);
    EXPECT_FALSE(GetLastUserIOValue(kPitch, 0, 0, 0));
    DrainUserIOQueue();
    EXPECT_TRUE(receiver.deliveries.empty()); // dropped, not delivered
    // The queue is usable again: sends of that id are no longer held back.
    RegisterUserIOReceiver(kPlay, &receiver, 0, kDefaultDecks);
    EXPECT_TRUE(SendUserIOMessage(kPlay, Int(kPlay, 0, 1)));
}

// Asks for another flush from inside a delivery, as a receiver might do indirectly.
class FlushingLight : public Light {
public:
    void OnUserOutput(const UserIO_MessageData& m) override
    {
        Light::OnUserOutput(m);
        FlushUserOutputUpdates(); // nested: returns at once
    }
};

// The nested request must neither deliver again nor ask the controller again: one value and one
// build after the outer flush show both.
TEST_F(UserIOHubTest, FlushAskedForDuringAFlushDoesNothing)
{
    LevelController controller;
    controller.level[0] = 0.5f;
    FlushingLight light;
    RegisterUserOutputReceiver(kTrim, &light, 0, kDefaultDecks);
    RegisterUserOutputController(kTrim, &controller, 0, kDefaultDecks);
    FlushUserOutputUpdates();
    EXPECT_EQ(light.values, (std::vector<float>{0.5f}));
    EXPECT_EQ(controller.builds, 1);
    UnregisterUserOutputController(kTrim, &controller, 0, kDefaultDecks);
    UnregisterUserOutputReceiver(kTrim, &light, 0, kDefaultDecks);
}

// On the first flush there is no earlier message to reuse, so the spare is null. On the second the
// hub offers one of integer kind, the kind MakeBoolOutput works with. The light reads the two
// states as 0.0 and 1.0.
TEST_F(UserIOHubTest, BoolOutputsUseTheSpareMessage)
{
    class PlayState : public CUserOutputController {
    public:
        UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                              int32_t) override
        {
            // Kept only so that the test can see what the hub offered.
            lastSpare = spare;
            return MakeBoolOutput(spare, id, playing, deck);
        }
        bool playing = false;
        UserIO_MessageData* lastSpare = nullptr;
    } state;
    Light light;
    RegisterUserOutputReceiver(kPlay, &light, 0, kDefaultDecks);
    RegisterUserOutputController(kPlay, &state, 0, kDefaultDecks);
    FlushUserOutputUpdates();
    EXPECT_EQ(state.lastSpare, nullptr);
    state.playing = true;
    FlushUserOutputUpdates();
    ASSERT_NE(state.lastSpare, nullptr);
    EXPECT_EQ(state.lastSpare->kind, kUserIOIntKind);
    EXPECT_EQ(light.values, (std::vector<float>{0.0f, 1.0f}));
    UnregisterUserOutputController(kPlay, &state, 0, kDefaultDecks);
    UnregisterUserOutputReceiver(kPlay, &light, 0, kDefaultDecks);
}

} // namespace
