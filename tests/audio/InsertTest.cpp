/*
 * Drives an insert through hub messages and direct calls and checks which deck's tempo it follows.
 * A recording subclass collects the notices, and a hand-moved clock decides when tapping times
 * out. The hub and the clock source are process-wide, so the fixture resets them around each test.
 */
#include "audio/Insert.h"
#include "core/MessageNames.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// SetUp does not reset this, so a test that depends on time sets its own start.
uint32_t g_now = 100000;
uint32_t FakeNow() { return g_now; }

// Minimal concrete insert: audio passes through unchanged, and tempo and assignment notices are
// stored in order of arrival.
class TestInsert : public CInsert {
public:
    explicit TestInsert(int32_t unitDeck) : CInsert(unitDeck) {}
    float* Process(float* buffer, int) override { return buffer; }
    void ReapplyOnOff() override {}
    void OnTempoChanged() override { tempos.push_back(tempo); }
    void OnAssignmentChanged(int32_t code) override { codes.push_back(code); }
    std::vector<float> tempos;
    std::vector<int32_t> codes;
};

class InsertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUserIOHubForTesting();
        platform::SetMillisecondSourceForTesting(FakeNow);
    }
    void TearDown() override
    {
        platform::SetMillisecondSourceForTesting(nullptr);
        ResetUserIOHubForTesting();
    }
    static void Assign(int32_t id, int32_t deck, int32_t unit)
    {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, 1, unit), true);
    }
};

} // namespace

TEST_F(InsertTest, AssignmentsBecomeNoticesForTheirUnitOnly)
{
    TestInsert insert(0);
    Assign(kEffectMixAssign, 0, 0);
    Assign(kEffectAuxAssign, 0, 0);
    Assign(kEffectSingleSouceAssign, 1, 0);
    Assign(kEffectSingleSouceAssign, 2, 0);
    Assign(kEffectMixAssign, 0, 1); // another unit
    // One code for each of the first four calls: mix gives 0, aux 1, deck 1 gives 3 and deck 2
    // gives 2. The fifth is for unit 1 and adds nothing.
    EXPECT_EQ(insert.codes, (std::vector<int32_t>{0, 1, 3, 2}));
    EXPECT_FALSE(insert.IsAuxAssigned());
}

TEST_F(InsertTest, TempoFollowsTheSourceDeckOr120)
{
    TestInsert insert(1);
    insert.OnTempoSourceChanged();
    // Deck 1 has no tempo yet, so the default of 120 applies.
    EXPECT_EQ(insert.tempo, 120.0f);
    insert.SetDeckTempo(1, 128.0f);
    insert.OnTempoSourceChanged();
    EXPECT_EQ(insert.tempo, 128.0f);
    insert.UpdateTempoSource(kEffectSingleSouceAssign, 3, true);
    insert.SetDeckTempo(3, 90.0f);
    insert.OnTempoSourceChanged();
    EXPECT_EQ(insert.tempo, 90.0f);
    insert.SetTempoSourceDecks(-1, -1); // no source deck at all
    insert.OnTempoSourceChanged();
    EXPECT_EQ(insert.tempo, 120.0f);
}

TEST_F(InsertTest, TapTempoThenTimeoutSelectsTheNextSourceAsTempoOnly)
{
    TestInsert insert(0);
    insert.SetDeckTempo(0, 100.0f);
    insert.SetDeckTempo(2, 140.0f);
    g_now = 100000;
    insert.TapTempo(false);
    // 60000 ms / 500 ms = 120 beats a minute.
    g_now += 500; // 120 BPM
    insert.TapTempo(false);
    // Two taps only choose the range: no tempo yet.
    EXPECT_EQ(insert.TapMode(), 0);
    EXPECT_EQ(insert.tempo, 100.0f);
    g_now += 500;
    insert.TapTempo(false); // the third gives the first tempo
    EXPECT_EQ(insert.TapMode(), 1);
    EXPECT_NEAR(insert.tempo, 120.0f, 1e-3);
    EXPECT_GT(insert.TaskPriority(), 0.0f);

    // The limit is inclusive: 999 ms keeps the sequence alive, 1000 ms ends it.
    g_now += 999;
    insert.RunTask(); // not yet a second without a tap
    EXPECT_EQ(insert.TapMode(), 1);
    g_now += 1;
    insert.RunTask(); // sequence over: back to the deck tempo
    EXPECT_EQ(insert.TapMode(), 0);
    EXPECT_EQ(insert.tempo, 100.0f);
    EXPECT_FALSE(insert.IsTempoSelectPending());
    // A further idle second opens the tempo selection.
    g_now += 1000;
    insert.RunTask();
    EXPECT_TRUE(insert.IsTempoSelectPending());
    EXPECT_FALSE(insert.IsTapping());

    // While the selection is pending, an assignment is used up by it: no notice goes out, and deck
    // 2 supplies 140.
    Assign(kEffectMixAssign, 2, 0); // only chooses the tempo source
    EXPECT_TRUE(insert.codes.empty());
    EXPECT_EQ(insert.FirstTempoDeck(), 2);
    EXPECT_EQ(insert.tempo, 140.0f);
    EXPECT_FALSE(insert.IsTempoSelectPending());
}

TEST_F(InsertTest, MultiSourceAssignFollowsTheFirstDeck)
{
    TestInsert insert(0);
    insert.SetTempoSourceDecks(-1, -1);
    insert.SetDeckTempo(2, 125.0f);
    insert.UpdateTempoSource(kEffectMultiSouceAssign, 2, true);
    EXPECT_EQ(insert.FirstTempoDeck(), 2);
    EXPECT_EQ(insert.tempo, 125.0f);
    insert.UpdateTempoSource(kEffectMultiSouceAssign, 2, false);
    // Removing the only source empties the first deck, while the last one is still remembered.
    EXPECT_EQ(insert.FirstTempoDeck(), -1);
    EXPECT_EQ(insert.LastTempoDeck(), 2);
}
