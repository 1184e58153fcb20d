/*
 * Drives a crossfader with two faders, one on each side, by calling its message handlers directly
 * and reading the target gains, output values and callbacks that result. A position passes through
 * the chosen curve, or its mirrored form when reversed, and ends as a gain on each fader. Fake
 * decks record fader start calls, and a settable clock makes the timing of the warning exact.
 */
#include "audio/Crossfader.h"
#include "audio/Fader.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// The time source is a plain function without state of its own, so the test sets the time through
// this variable.
uint32_t g_now = 0;
uint32_t FakeNow() { return g_now; }

// Records the calls in order, so a test can check the number of starts as well as the last one.
struct FakeDeck : CFaderStartDeck {
    void SetFaderStartFlag(bool on) override { flag = on; }
    void FaderStart(bool open) override { calls.push_back(open); }
    bool flag = false;
    std::vector<bool> calls;
};

struct FakeDecks : CFaderStartDeckProvider {
    // Answers null for a deck outside 0 to 3.
    CFaderStartDeck* GetFaderStartDeck(int deck) override { return deck >= 0 && deck < 4 ? &decks[deck] : nullptr; }
    FakeDeck decks[4];
};

class CrossfaderTest : public ::testing::Test {
protected:
    CrossfaderTest() : a(0), b(1)
    {
        crossfader.AssignFader(&a, 0);
        crossfader.AssignFader(&b, 1);
    }
    // The crossfader keeps pointers to the faders. It is declared after them and so destroyed
    // first, which keeps those pointers valid for its whole life.
    CFader a, b;
    CCrossfader crossfader;
};

} // namespace

TEST_F(CrossfaderTest, CurveValuesAtEndsAndCentre)
{
    struct Case {
        int mode;
        float curveValue; // slope control (mode 2) or power control (mode 1)
        float position;
        float gainA, gainB;
    };
    const Case cases[] = {
        {CCrossfader::kSlopeCurve, 0.0f, 0.0f, 1.0f, 0.0f},
        {CCrossfader::kSlopeCurve, 0.0f, 0.5f, 0.49f, 0.49f},
        {CCrossfader::kSlopeCurve, 0.0f, 1.0f, 0.0f, 1.0f},
        {CCrossfader::kSlopeCurve, 1.0f, 0.5f, 1.0f, 1.0f},
        {CCrossfader::kSlopeCurve, 1.0f, 1.0f, 0.0f, 1.0f},
        {CCrossfader::kPowerCurve, 0.0f, 0.5f, 0.0992f, 0.0992f},
        {CCrossfader::kPowerCurve, 0.0f, 0.0f, 1.0f, 0.0f},
        {CCrossfader::kPowerCurve, 1.0f, 1.0f, 0.0f, 1.0f},
        {CCrossfader::kDisabled, 0.0f, 0.0f, 1.0f, 1.0f},
        {CCrossfader::kDisabled, 0.0f, 1.0f, 1.0f, 1.0f},
    };
    // One crossfader runs through the whole table, so curve controls, mode and position are set
    // anew for each case. Both controls get the same value and the mode decides which one counts.
    // The tolerance covers rounded figures such as 0.0992.
    for (const Case& c : cases) {
        crossfader.OnCurveMessage(c.curveValue);
        crossfader.OnCurvePowerMessage(c.curveValue);
        crossfader.OnCurveFunctionMessage(c.mode);
        crossfader.OnPositionMessage(c.position);
        EXPECT_NEAR(a.GetTargetGain(), c.gainA, 2e-3) << "mode " << c.mode << " at " << c.position;
        EXPECT_NEAR(b.GetTargetGain(), c.gainB, 2e-3) << "mode " << c.mode << " at " << c.position;
    }
}

TEST_F(CrossfaderTest, SlopeCurveEndsAreFullyOneSided)
{
    crossfader.OnCurveMessage(0.0f);
    crossfader.OnPositionMessage(0.0f);
    // The ends are compared exactly: a closed side with a tiny remaining gain would still be
    // heard.
    EXPECT_EQ(crossfader.GetGainA(), 1.0f);
    EXPECT_EQ(crossfader.GetGainB(), 0.0f);
    EXPECT_NEAR(crossfader.CurveOutputValue(), 0.0f, 1e-6);
}

TEST_F(CrossfaderTest, ReverseMirrorsUntilAnyAssignment)
{
    crossfader.OnCurveMessage(0.0f);
    // The first argument says whether the message is absolute. Absolute true sets reverse; the
    // relative ones further down flip it, first off, then on again.
    crossfader.OnReverseMessage(true, true);
    crossfader.OnPositionMessage(0.0f);
    EXPECT_EQ(a.GetTargetGain(), 0.0);
    EXPECT_EQ(b.GetTargetGain(), 1.0);
    EXPECT_EQ(crossfader.ReverseOutputValue(), 1);
    crossfader.OnReverseMessage(false, true); // a relative message toggles
    EXPECT_FALSE(crossfader.IsReversed());
    crossfader.OnReverseMessage(false, true);
    // Reverse is on at this point. The assignment takes effect at the next Update: with the
    // position still 0, A returns to gain 1 and the reverse output goes to 0.
    crossfader.SetAssigned(true);
    crossfader.Update();
    EXPECT_EQ(a.GetTargetGain(), 1.0);
    EXPECT_EQ(crossfader.ReverseOutputValue(), 0);
}

TEST_F(CrossfaderTest, DisabledWarningAtMostOncePerFiveSeconds)
{
    std::vector<uint32_t> shown;
    crossfader.SetStatusText([&](const std::u16string& text, uint32_t ms) {
        EXPECT_EQ(text, u"Warning: Crossfader is disabled.");
        EXPECT_EQ(ms, 3000u);
        shown.push_back(g_now);
    });
    g_now = 1000;
    platform::SetMillisecondSourceForTesting(FakeNow);
    // The first warning appears at once, at 1000. After that more than five seconds must pass:
    // 5999 is 4999 ms later and stays quiet, 6001 is 5001 ms later and shows it, and the count
    // restarts from there, so 9000 is quiet and 11002 shows it again.
    crossfader.OnDisableMessage(true, 1);
    EXPECT_EQ(crossfader.DisableOutputValue(), 1);
    for (uint32_t t : {2000u, 5999u, 6001u, 9000u, 11002u}) {
        g_now = t;
        crossfader.Update();
    }
    crossfader.OnDisableMessage(false, 1);
    // Far beyond the five seconds, so silence here is due to the crossfader being enabled again.
    g_now = 30000;
    crossfader.Update();
    // The time source is process-wide, so FakeNow is taken out before other tests run.
    platform::SetMillisecondSourceForTesting(nullptr);
    EXPECT_EQ(shown, (std::vector<uint32_t>{1000, 6001, 11002}));
}

TEST_F(CrossfaderTest, DisableIsIgnoredOnHardwareSeven)
{
    crossfader.OnDisableMessage(true, 7);
    // The second argument of the disable message is the hardware number. The mode stays at the
    // slope curve a new crossfader starts with.
    EXPECT_EQ(crossfader.GetCurveMode(), CCrossfader::kSlopeCurve);
}

TEST_F(CrossfaderTest, FaderStartOnlyAtTheEnds)
{
    FakeDecks decks;
    crossfader.SetDeckProvider(&decks);
    crossfader.SetFaderStart(true, true);
    crossfader.OnFaderStartEnableMessage(0, true);
    crossfader.OnFaderStartEnableMessage(1, true);
    EXPECT_TRUE(decks.decks[0].flag);
    EXPECT_TRUE(decks.decks[1].flag);

    crossfader.OnPositionMessage(0.3f); // from 0.5: no end involved
    EXPECT_TRUE(decks.decks[0].calls.empty());
    crossfader.OnPositionMessage(0.5f);
    crossfader.OnPositionMessage(1.0f); // A closes, B stays open
    // The whole list is compared, so exactly one call per deck is allowed. The moves between 0.5
    // and 0.3 must not have added any.
    EXPECT_EQ(decks.decks[0].calls, std::vector<bool>{false});
    EXPECT_EQ(decks.decks[1].calls, std::vector<bool>{true});
}

TEST_F(CrossfaderTest, AssignMovesAFaderBetweenSides)
{
    EXPECT_EQ(crossfader.GetFaderSide(&a), 0);
    // Assigning to the other side needs no removal first; the fader leaves side 0 by itself. A
    // side of -1 means not assigned, which is also the answer for null.
    crossfader.AssignFader(&a, 1);
    EXPECT_EQ(crossfader.GetFaderSide(&a), 1);
    crossfader.RemoveFader(&a);
    EXPECT_EQ(crossfader.GetFaderSide(&a), -1);
    EXPECT_EQ(crossfader.GetFaderSide(nullptr), -1);
}

TEST_F(CrossfaderTest, SideClosedIsReportedForTalkOver)
{
    std::map<int, bool> closed;
    crossfader.SetSideClosedListener([&](int side, bool isClosed) { closed[side] = isClosed; });
    // With the slope control at 0, position 1 gives side 0 a gain of 0, which is what counts as
    // closed.
    crossfader.OnCurveMessage(0.0f);
    crossfader.OnPositionMessage(1.0f);
    EXPECT_TRUE(closed[0]);
    EXPECT_FALSE(closed[1]);
}
