// The tempo area's small widgets on the toolkit fixture: the tempo-match
// meter's table, the tap readout's states (outputs from a stand-in tap
// controller), its UserIO taps, the hardware tap button's automatic apply
// on the fixture's clock and the sync clock's colours. (The candidate
// choice of the sync control, PickFirstByLevel, is tested with the sync
// controls.)
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "gui/deck/GUISyncControls.h"
#include "gui/deck/GUITapTempoControls.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Equal tempos sit at 6. In these cases a faster first tempo lowers the value (128 against 120
// gives 2) and a slower one raises it (120 against 128 gives 10).
TEST(SyncMeter, TempoRatiosGiveTheMeterSteps)
{
    // Half and double tempo count as a match, so 120 against 60 or 240 still gives 6. 200 against
    // 120 gives 11, the slow side, as 200 lies closer to 240 than to 120. A tempo of zero on
    // either side gives 0, which keeps "no tempo" apart from a match.
    struct Case {
        float a, b;
        int32_t value;
    } cases[] = {
        {120, 120, 6}, {120, 60, 6}, {120, 240, 6}, {128, 120, 2}, {120, 128, 10}, {121, 120, 5},
        {125, 120, 3}, {130, 120, 1}, {170, 120, 11}, {200, 120, 11}, {0, 120, 0},  {120, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CGUISyncControl::MeterValue(c.a, c.b), c.value) << c.a << "/" << c.b;
    CGUISyncControl meter;
    EXPECT_EQ(meter.Refresh(), 0) << "no decks: no songs";
    EXPECT_EQ(meter.GetMIDIValue(0, 0), 0);
}

// Publishes one float and one integer value (set, then tick).
class CTapOutputs : public CUserOutputController {
public:
    // The message passed in is ignored and a new one is built from the current fields, so a test
    // must set them before the tick that publishes them.
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData*, int32_t id, int32_t deck, int32_t property) override
    {
        // One controller is registered for two ids: kTapTempoBPM gets the float, and whatever else
        // is asked for gets the integer state.
        if (id == kTapTempoBPM)
            return NewUserIOFloatMessage(id, deckSet, deck, tempo, property);
        return NewUserIOIntMessage(id, deckSet, deck, state, property);
    }
    float tempo = 0.0f;
    int32_t state = 0;
};

// The finder is installed as a plain function, which can't carry a fixture pointer, so the
// elements live in a function-local static. The map doesn't own them and outlasts a single test,
// hence the clear in TearDown.
std::map<std::u16string, CGUIElement*>& Named()
{
    static std::map<std::u16string, CGUIElement*> named;
    return named;
}
CGUIElement* FindNamed(const std::u16string& name)
{
    auto found = Named().find(name);
    return found == Named().end() ? nullptr : found->second;
}

class TapTempoTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        InstallBuiltInSkin();
        SetLayoutElementFinder(&FindNamed);
        // m_root takes ownership below; m_tap is only a borrowed pointer and must not be deleted
        // here.
        m_tap = new CGUITapTempoControl();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", u"0");
        attributes.Add(u"bottom_line", u"true");
        attributes.Add(u"min_width", u"99");
        attributes.Add(u"min_height", u"20");
        m_tap->ApplyAttributes(attributes);
        m_tap->SetId(u"Tap Tempo A");
        // The key has to equal the id set above. MakeButton gives its button just a deck_id and no
        // pointer to this readout, so a lookup by name is the link the fixture provides.
        Named()[u"Tap Tempo A"] = m_tap;
        m_root.reset(m_tap);
        m_tap->AttachToParent(nullptr);
        // Left, top, width, height: the control covers x 20 to 118 and y 20 to 39, the numbers the
        // pixel checks rely on.
        m_tap->SetBounds(20, 20, 99, 20);
        RegisterUserOutputController(kTapTempoBPM, &m_outputs, 0, kDefaultDecks);
        RegisterUserOutputController(kTapTempoState, &m_outputs, 0, kDefaultDecks);
    }
    void TearDown() override
    {
        // The hub was given the address of m_outputs, a fixture member, so both ids are
        // unregistered with the same arguments before the fixture is destroyed.
        UnregisterUserOutputController(kTapTempoBPM, &m_outputs, 0, kDefaultDecks);
        UnregisterUserOutputController(kTapTempoState, &m_outputs, 0, kDefaultDecks);
        m_button.reset();
        Named().clear();
        SetLayoutElementFinder(nullptr);
        GUIToolkitFixture::TearDown();
    }
    void Outputs(int32_t state, float tempo)
    {
        m_outputs.state = state;
        m_outputs.tempo = tempo;
        Tick();
    }
    // The fixture keeps ownership; a second call destroys the button returned by the first.
    CGUITapTempoHardwareControl* MakeButton()
    {
        m_button = std::make_unique<CGUITapTempoHardwareControl>();
        SGUIAttributes attributes;
        attributes.Add(u"deck_id", u"0");
        m_button->ApplyAttributes(attributes);
        return m_button.get();
    }

    CTapOutputs m_outputs;
    CGUITapTempoControl* m_tap = nullptr;
    std::unique_ptr<CGUITapTempoHardwareControl> m_button;
};

TEST_F(TapTempoTest, TheReadoutFollowsTheMeasurementsStates)
{
    // States 3 and 4 show the tempo with two decimals. State 5 shows nothing even though a tempo
    // of 98.5 is present, so the state decides and not the number.
    struct Case {
        int32_t state;
        float tempo;
        std::u16string text;
    } cases[] = {{0, 0.0f, u"TAP"}, {1, 0.0f, u"TAP"}, {2, 0.0f, u"..."}, {3, 120.0f, u"120.00"},
                 {4, 98.5f, u"98.50"}, {5, 98.5f, u""}};
    for (const Case& c : cases) {
        Outputs(c.state, c.tempo);
        EXPECT_EQ(m_tap->GetState(), c.state);
        EXPECT_EQ(m_tap->ValueText(), c.text) << c.state;
    }
}

TEST_F(TapTempoTest, StateFiveDrawsOnlyTheBottomLine)
{
    const uint32_t deckBackground =
        GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBDeckBackground")) & 0xFFFFFF;
    const uint32_t infoDisplay =
        GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBInfoDisplay")) & 0xFFFFFF;
    // If the line's colour equalled the paint, the check of row 39 would pass without a line being
    // drawn.
    ASSERT_NE(deckBackground, 0x123456u);
    // Paint the area first: state 5 must leave it as it is apart from the line.
    BeginLayerDraw();
    SetDrawColor(ToRGB(0x123456));
    // CBigRect takes top, bottom, left, right, unlike SetBounds, so this is the control's own
    // area.
    FillRectCurrentColor(CBigRect(20, 40, 20, 119));
    EndLayerDraw();
    Outputs(5, 120.0f);
    BeginLayerDraw();
    m_tap->Draw();
    EndLayerDraw();
    for (int32_t y = 20; y < 39; ++y)
        for (int32_t x = 20; x < 119; ++x)
            ASSERT_EQ(LayerPixel(x, y), 0x123456u) << x << "," << y;
    for (int32_t x = 20; x < 119; ++x)
        EXPECT_EQ(LayerPixel(x, 39), deckBackground) << x;
    // State 3 fills the readout.
    Outputs(3, 120.0f);
    BeginLayerDraw();
    m_tap->Draw();
    EndLayerDraw();
    EXPECT_EQ(LayerPixel(21, 21), infoDisplay);
}

TEST_F(TapTempoTest, AClickTapsThroughTheUserIOHub)
{
    CRecordingUserIOReceiver taps({kTapTempo}, 0);
    m_router.SetRoot(nullptr);
    m_tap->MouseDown(nullptr, 0);
    m_tap->MouseUp(nullptr, 0);
    // Press and release are both read after this one tick, and must arrive in order as 1, then 0.
    Tick();
    ASSERT_EQ(taps.records.size(), 2u);
    EXPECT_EQ(taps.records[0].intValue, 1);
    EXPECT_EQ(taps.records[1].intValue, 0);
}

TEST_F(TapTempoTest, TheTappedTempoIsAppliedFiveBeatsAfterTheLastTapWhenTheButtonWentOffInTime)
{
    CGUITapTempoHardwareControl* button = MakeButton();
    CRecordingReceiver bus({kTapTempoSetA, kFocusOnLibrarySelector});
    Outputs(3, 120.0f);
    button->SetOn(true); // the tap
    EXPECT_TRUE(button->IsArmed());
    Advance(200);
    button->SetOn(false); // released within the first second
    // At 120 BPM a beat lasts 60000 / 120 = 500 ms, so five beats end 2500 ms after the tap. The
    // last pass runs at t = 2400 and checks at exactly 2500 ms, where nothing may have been
    // applied yet.
    for (uint32_t t = 200; t < 2500; t += 100) {
        Advance(100);
        button->Run();
        ASSERT_EQ(bus.Count(kTapTempoSetA), 0u) << "applied early at " << t + 100 << " ms";
    }
    // Moves the clock to 2510 ms, just past the five beats.
    Advance(10);
    button->Run();
    EXPECT_EQ(bus.Count(kTapTempoSetA), 1u) << "5 x 500 ms after the tap";
    EXPECT_FALSE(button->IsArmed());
    EXPECT_EQ(bus.Count(kFocusOnLibrarySelector), 0u);
}

TEST_F(TapTempoTest, AButtonStillOnAfterASecondIsSwitchedOffAndAppliesNothing)
{
    CGUITapTempoHardwareControl* button = MakeButton();
    CRecordingReceiver bus({kTapTempoSetA, kFocusOnLibrarySelector});
    Outputs(3, 120.0f);
    button->SetOn(true);
    // One millisecond past the second in which the button has to go off; it is Run that notices,
    // switches it off and disarms it.
    Advance(1001);
    button->Run();
    EXPECT_FALSE(button->IsOn());
    EXPECT_FALSE(button->IsArmed());
    Tick();
    EXPECT_EQ(bus.Count(kFocusOnLibrarySelector), 1u);
    // Twice the 2500 ms wait for 120 BPM, so a tap that was still pending would have been applied
    // by now.
    Advance(5000);
    button->Run();
    EXPECT_EQ(bus.Count(kTapTempoSetA), 0u);
}

TEST_F(TapTempoTest, WithoutATappedTempoNothingIsAppliedAndNothingDividesByZero)
{
    CGUITapTempoHardwareControl* button = MakeButton();
    CRecordingReceiver bus({kTapTempoSetA});
    // State 3 normally carries a measured tempo; with 0 the beat length 60000 / tempo has no
    // value, so the button has to hold back for the whole ten seconds.
    Outputs(3, 0.0f);
    button->SetOn(true);
    button->SetOn(false);
    for (int i = 0; i < 10; ++i) {
        Advance(1000);
        button->Run();
    }
    EXPECT_EQ(bus.Count(kTapTempoSetA), 0u);
    EXPECT_TRUE(button->IsArmed()) << "it waits for a tempo";
}

class SyncClockTest : public GUIToolkitFixture {};

TEST_F(SyncClockTest, EachSyncModeHasItsColourAndTheBackgroundIsTheDefault)
{
    CColorManager& colours = GetColorManager();
    // The four colours and the background attribute all differ, so a mode mapped to the wrong
    // entry can't pass by chance.
    colours.SetColorFromText(u"kRGBFullSyncButton", u"00FF00");
    colours.SetColorFromText(u"kRGBArmedSyncButton", u"FFFF00");
    colours.SetColorFromText(u"kRGBAutoTempoButton", u"0000FF");
    colours.SetColorFromText(u"kRGBInfoDisplay", u"202020");
    CGUISyncClock clock;
    SGUIAttributes attributes;
    attributes.Add(u"deck_id", u"0");
    attributes.Add(u"background", u"112233");
    clock.ApplyAttributes(attributes);
    EXPECT_EQ(clock.GetBackground(), 0x112233u);
    EXPECT_EQ(clock.ColourOf(5), 0x00FF00u);
    EXPECT_EQ(clock.ColourOf(4), 0xFFFF00u);
    EXPECT_EQ(clock.ColourOf(3), 0x0000FFu);
    // Modes 2 and 3 share the auto tempo colour, while 1 and 0 fall back to the background.
    EXPECT_EQ(clock.ColourOf(2), 0x0000FFu);
    EXPECT_EQ(clock.ColourOf(1), 0x112233u);
    EXPECT_EQ(clock.ColourOf(0), 0x112233u);
    // A profile change takes the info display colour as background.
    clock.OnMessage(kUpdateColors, nullptr, nullptr);
    EXPECT_EQ(clock.ColourOf(0), 0x202020u);
}

} // namespace
