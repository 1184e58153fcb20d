// The master tempo readout on the toolkit fixture with stand-in sync
// readings: its four kinds, the deck colours of the sync states and the
// four-beat clock.
#include "core/MessageNames.h"
#include "gui/deck/GUIMasterTempoInfoDisplay.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

namespace {

// Feeds the master tempo readout made-up sync readings and checks the state it settles on and the
// pixels it paints. A test builds one display with Make, which leaves it owned by m_root, installs
// a reading through Reading, then calls DrawNow, where Update takes the reading in before Draw
// paints it. The reading source is static and so outlives any one display; TearDown clears it
// before the base fixture goes, or the next test would still see the last reading.
class MasterTempoInfoDisplayTest : public GUIToolkitFixture {
protected:
    void TearDown() override
    {
        CGUIMasterTempoInfoDisplay::SetReadingSourceForTesting(nullptr);
        GUIToolkitFixture::TearDown();
    }

    CGUIMasterTempoInfoDisplay* Make(const char16_t* kind, const char16_t* deck = u"0")
    {
        auto* display = new CGUIMasterTempoInfoDisplay();
        SGUIAttributes attributes;
        attributes.Add(u"min_width", u"60");
        attributes.Add(u"min_height", u"30");
        attributes.Add(u"display_type", kind);
        attributes.Add(u"deck_id", deck);
        attributes.Add(u"background", u"202020");
        attributes.Add(u"autotempo_color", u"00A000");
        attributes.Add(u"sync_color", u"A0A000");
        display->ApplyAttributes(attributes);
        m_root.reset(display);
        display->AttachToParent(nullptr);
        display->SetBounds(20, 20, 60, 30);
        return display;
    }

    void Reading(SMasterTempoReading reading)
    {
        // The lambda keeps its own copy of the reading and ignores its argument, so whatever is
        // asked for gets the same answer until the next call.
        CGUIMasterTempoInfoDisplay::SetReadingSourceForTesting([reading](int32_t) { return reading; });
    }

    void DrawNow(CGUIElement* element)
    {
        element->Update();
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
    }
};

TEST_F(MasterTempoInfoDisplayTest, ClockLightsTheSquareOfTheBeatAndBeatMinusOneLightsSquare3)
{
    auto* clock = Make(u"kMTInfoDisplayClock");
    ASSERT_EQ(clock->GetKind(), CGUIMasterTempoInfoDisplay::kClock);
    // With these bounds the step is 10 and y is 40, so squares 0 to 3 are sampled at x = 36, 46,
    // 56 and 66.
    const int32_t step = (60 - 10) / 5;
    const int32_t y = (21 + 50) / 2 + 4 + 1;
    auto square = [&](int i) { return LayerPixel(20 + 5 + (i + 1) * step + 1, y); };
    struct Case {
        double beat;
        int lit;
    };
    // The lit square is the beat rounded down, modulo four: -0.5 becomes -1 and lights 3, 5.9
    // becomes 5 and lights 1, -6 lights 2. Rounding towards zero would put -0.5 on square 0.
    for (const Case& c : {Case{-0.5, 3}, Case{0.2, 0}, Case{5.9, 1}, Case{-6.0, 2}}) {
        Reading(SMasterTempoReading{1, 120.0, c.beat});
        DrawNow(clock);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(square(i), i == c.lit ? 0xFFFFFFu : 0x333333u) << c.beat << " square " << i;
    }
    // Sync off: every square dark.
    Reading(SMasterTempoReading{0, 120.0, 2.0});
    DrawNow(clock);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(square(i), 0x333333u) << i;
}

TEST_F(MasterTempoInfoDisplayTest, DeckNumberTakesTheColourOfItsSyncState)
{
    auto* deck = Make(u"kMTInfoDisplayDeck", u"1");
    struct Case {
        bool registered, requested;
        int state;
        uint32_t fill;
    };
    // A deck that is not registered keeps the plain background; a sync request on a registered
    // deck wins over the auto tempo colour.
    for (const Case& c : {Case{false, false, 0, 0x202020}, Case{true, false, 2, 0x00A000}, Case{true, true, 3, 0xA0A000}}) {
        SMasterTempoReading reading;
        reading.deckRegistered = c.registered;
        reading.deckSyncRequested = c.requested;
        Reading(reading);
        DrawNow(deck);
        EXPECT_EQ(deck->GetState(), c.state);
        EXPECT_EQ(LayerPixel(21, 21), c.fill) << c.state;
    }
    // An unknown display type leaves the kind as it was.
    SGUIAttributes attributes;
    attributes.Add(u"display_type", u"kMTInfoDisplayNothing");
    deck->ApplyAttributes(attributes);
    EXPECT_EQ(deck->GetKind(), CGUIMasterTempoInfoDisplay::kDeck);
}

TEST_F(MasterTempoInfoDisplayTest, APressPostsTheMasterClockMessage)
{
    auto* sync = Make(u"kMTInfoDisplaySync");
    CRecordingReceiver posted({kDisplayMasterClock});
    const SGUIPoint point{30, 30};
    EXPECT_TRUE(sync->MouseDown(&point, 0));
    // The press only queues its message, so the receiver has nothing to count until the queue is
    // delivered.
    DeliverPostedMessages();
    ASSERT_EQ(posted.Count(kDisplayMasterClock), 1u);
    EXPECT_EQ(posted.Last(kDisplayMasterClock)->sender, sync);
    Reading(SMasterTempoReading{1, 128.0, 0.0});
    sync->Update();
    EXPECT_EQ(sync->GetState(), 1);
}

} // namespace
