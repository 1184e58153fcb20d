// The effect unit readout on the toolkit fixture: its value line by kind
// from output values addressed to its unit, the caption and value drawn as
// the text layer draws them, the three-second save flash, and the tempo
// source's press and release.
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "gui/deck/GUIEffectsInfoDisplay.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUISurface.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// The display covers x 30 to 130 and y 30 to 64 of the layer; the reference surface starts at 0,0,
// so layer pixels are read with kLeft and kTop added.
constexpr int32_t kLeft = 30, kTop = 30, kW = 100, kH = 34;

// Publishes output messages of both units (properties 0 and 1), each made
// by a function per id and unit (set, then tick); none is an empty value.
class CMessageController : public CUserOutputController {
public:
    CMessageController()
    {
        firstProperty = 0;
        propertyCount = 2;
    }
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData*, int32_t id, int32_t deck, int32_t property) override
    {
        // The lookup runs for each message, so replacing an entry takes effect at the next
        // publish. An id with a maker for one unit only still sends 0.0 for the other unit.
        auto found = makers.find({id, property});
        if (found != makers.end())
            return found->second(deck, property);
        return NewUserIOFloatMessage(id, kDefaultDecks, deck, 0.0f, property);
    }
    std::map<std::pair<int32_t, int32_t>, std::function<UserIO_MessageData*(int32_t, int32_t)>> makers;
};

class EffectsInfoDisplayTest : public GUIToolkitFixture {
protected:
    using Attributes = std::vector<std::pair<const char16_t*, const char16_t*>>;
    // Each call replaces the tree held by m_root, so a pointer from an earlier call must not be
    // used after the next one. The display is bound to unit 1 by effect_processor, which is also
    // the default unit of Float.
    CGUIEffectsInfoDisplay* Make(const char16_t* kind, Attributes bindings = {{u"userio_output", u"kEffectDepth"}})
    {
        auto* display = new CGUIEffectsInfoDisplay();
        SGUIAttributes attributes;
        attributes.Add(u"display_type", kind);
        attributes.Add(u"effect_processor", u"1");
        attributes.Add(u"deck_id", u"0");
        for (const auto& binding : bindings)
            attributes.Add(binding.first, binding.second);
        attributes.Add(u"min_width", u"100");
        attributes.Add(u"min_height", u"30");
        attributes.Add(u"text_color", u"E0C040");
        attributes.Add(u"background", u"102030");
        attributes.Add(u"highlight", u"A0A0A0");
        attributes.Add(u"header_text", u"DEPTH");
        display->ApplyAttributes(attributes);
        auto* row = new CGUIHorizontalFlowContainer();
        row->AddChild(display);
        m_root.reset(row);
        row->AttachToParent(nullptr);
        row->SetBounds(0, 0, kWidth, kHeight);
        // Set after the row's own bounds, so that this rectangle is the one that holds and the
        // pixel checks can rely on it.
        display->SetBounds(kLeft, kTop, kW, kH);
        m_router.SetRoot(row);
        return display;
    }
    void DrawNow(CGUIElement* element)
    {
        BeginLayerDraw();
        element->Draw();
        EndLayerDraw();
    }
    // Publishes a float output of the unit (property) and ticks.
    void Float(int32_t id, float value, int32_t unit = 1)
    {
        // The lambda copies id, value and unit, because it stays in the map and is called after
        // Float has returned.
        m_controller.makers[{id, unit}] = [=](int32_t deck, int32_t) {
            return NewUserIOFloatMessage(id, kDefaultDecks, deck, value, unit);
        };
        Publish(id);
        Ticks(2);
    }
    // Registers the controller the first time an id is used and notes it for TearDown; later calls
    // only tick. The maker has to be in the map before the call, or the ticks send the 0.0
    // fallback.
    void Publish(int32_t id)
    {
        if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) {
            RegisterUserOutputController(id, &m_controller, 0, kDefaultDecks);
            m_ids.push_back(id);
        }
        Ticks(2);
    }
    void TearDown() override
    {
        // The display goes while its outputs are still registered. The controller is a member of
        // the fixture and dies after TearDown, so each id must be unregistered here first.
        m_root.reset();
        for (int32_t id : m_ids)
            UnregisterUserOutputController(id, &m_controller, 0, kDefaultDecks);
        GUIToolkitFixture::TearDown();
    }

    CMessageController m_controller;
    std::vector<int32_t> m_ids;
};

TEST_F(EffectsInfoDisplayTest, DepthReadsAsAPercentageAndDrawsUnderItsCaption)
{
    CGUIEffectsInfoDisplay* depth = Make(u"kEffectsInfoDisplayDepth");
    ASSERT_EQ(depth->GetKind(), CGUIEffectsInfoDisplay::kDepth);
    // Only unit 0 has a maker here, so unit 1 receives the fallback 0.0 and reads 0.00%; taking
    // unit 0's value would give 25.00%.
    Float(kEffectDepth, 0.25f, 0);
    EXPECT_EQ(depth->ValueText(), u"0.00%") << "another unit's value is not taken";
    Float(kEffectDepth, 0.5f);
    EXPECT_EQ(depth->ValueText(), u"50.00%");
    DrawNow(depth);
    // CBigRect takes top, bottom, left, right: this one is 34 rows by 100 columns.
    CGUISurface reference(CBigRect(0, kH, 0, kW));
    ASSERT_TRUE(reference.BeginDraw());
    SetDrawColor(ToRGB(0x102030));
    FillRectCurrentColor(CBigRect(0, kH, 0, kW));
    SetTextBackgroundTransparent(true);
    SelectFontByIndex(1);
    // Caption and value are expected in CCCCCC and FFFFFF, although Make passes E0C040 as
    // text_color.
    SetTextColors(ToRGB(0xCCCCCC), nullptr);
    DrawTextInRect(u"DEPTH", CBigRect(1, 13, 5, kW - 5), 0x824);
    SetTextColors(ToRGB(0xFFFFFF), nullptr);
    // The caption box spans rows 1 to 13 and the value box rows 11 to 30. They overlap, so the
    // text background must be transparent or the value could wipe the caption's lower edge.
    DrawTextInRect(u"50.00%", CBigRect(11, 30, 5, kW - 5), 0x824);
    reference.EndDraw();
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            ASSERT_EQ(LayerPixel(kLeft + x, kTop + y), reference.GetPixels()[y * reference.GetStride() + x] & 0xFFFFFF)
                << x << "," << y;
    // A negative depth gives an empty text, not a negative percentage.
    Float(kEffectDepth, -1.0f);
    EXPECT_EQ(depth->ValueText(), u"");
}

TEST_F(EffectsInfoDisplayTest, TimeTempoSourceAndNamesByKind)
{
    CGUIEffectsInfoDisplay* time = Make(u"kEffectsInfoDisplayTime", {{u"userio_output", u"kEffectTime"},
                                                                     {u"userio_free", u"kEffectFreeMode"},
                                                                     {u"userio_freeoutput", u"kEffectFreeTime"}});
    // With free mode on the readout takes kEffectFreeTime in milliseconds without decimals; with
    // it off it goes back to userio_output, here the fraction 1/4.
    Float(kEffectFreeMode, 1.0f);
    Float(kEffectFreeTime, 250.4f);
    EXPECT_EQ(time->ValueText(), u"250ms");
    Float(kEffectFreeMode, 0.0f);
    m_controller.makers[{kEffectTime, 1}] = [](int32_t deck, int32_t) {
        UserIOFraction quarter{1, 4};
        return SetUserIOFractionMessage(nullptr, kDefaultDecks, deck, &quarter, 1);
    };
    Publish(kEffectTime);
    EXPECT_EQ(time->ValueText(), u"1/4");

    CGUIEffectsInfoDisplay* source = Make(u"kEffectsInfoDisplayTempoSource", {{u"userio_output", u"kEffectAutoMode"},
                                                                             {u"userio_source", u"kEffectBPMSource"},
                                                                             {u"userio_bpm", u"kEffectBPM"}});
    // With automatic tempo on the source is named, counted from one, so 0 reads DECK 1. With it
    // off the manual tempo is shown with two decimals.
    Float(kEffectAutoMode, 1.0f);
    Float(kEffectBPMSource, 0.0f);
    EXPECT_EQ(source->ValueText(), u"DECK 1");
    Float(kEffectAutoMode, 0.0f);
    Float(kEffectBPM, 128.0f);
    EXPECT_EQ(source->ValueText(), u"MAN: 128.00");

    CGUIEffectsInfoDisplay* current =
        Make(u"kEffectsInfoDisplayCurrent", {{u"userio_output", u"kCurrentEffectName"}, {u"text_io", u"kEffectOn"}});
    // No name has been published yet, so the readout falls back to EMPTY.
    EXPECT_EQ(current->ValueText(), u"EMPTY");
    m_controller.makers[{kCurrentEffectName, 1}] = [](int32_t deck, int32_t) {
        return SetUserIOStringMessage(nullptr, kCurrentEffectName, kDefaultDecks, deck, u"Echo", 1);
    };
    Publish(kCurrentEffectName);
    EXPECT_EQ(current->ValueText(), u"Echo");
    Float(kEffectOn, 1.0f);
    EXPECT_TRUE(current->IsHighlighted());
    DrawNow(current);
    EXPECT_EQ(LayerPixel(kLeft + 1, kTop + kH - 2), 0xA0A0A0u) << "filled with the highlight";
}

TEST_F(EffectsInfoDisplayTest, ASaveOfItsUnitFlashesForThreeSeconds)
{
    CGUIEffectsInfoDisplay* mod = Make(u"kEffectsInfoDisplayModFb");
    // The message data is the unit number itself, cast to a pointer, not an address.
    SendInternalMessage(kEffectSaved, reinterpret_cast<void*>(0), nullptr);
    EXPECT_FALSE(mod->IsFlashing()) << "the other unit's save";
    SendInternalMessage(kEffectSaved, reinterpret_cast<void*>(1), nullptr);
    ASSERT_TRUE(mod->IsFlashing());
    Tick(0);
    DrawNow(mod);
    EXPECT_EQ(mod->GetBackground(), 0xFFFFFFu) << "starts white";
    EXPECT_EQ(mod->GetHeaderColour(), 0x56A51Au) << "caption starts green";
    Advance(1500);
    Tick(0); // the flash timer counts the time
    DrawNow(mod);
    // 1500 of 3000 ms takes white halfway to black, 255 to 127.5. The tolerance of 6 allows for
    // about 70 ms of the fade. The colour is grey, so one channel is enough.
    EXPECT_NEAR(static_cast<double>(mod->GetBackground() & 0xFF), 127.5, 6.0) << "half way";
    // The limit of 120 rounds makes a flash that does not end fail at the check below instead of
    // hanging the test.
    for (int i = 0; i < 120 && mod->IsFlashing(); ++i) {
        Tick(50);
        mod->Update();
        // Each step must ask for a redraw, except the one in which the flash ends.
        EXPECT_TRUE(mod->IsDirty() || !mod->IsFlashing());
        DrawNow(mod);
    }
    EXPECT_FALSE(mod->IsFlashing());
    EXPECT_EQ(mod->GetBackground(), 0u) << "black at the end";
    EXPECT_EQ(mod->GetHeaderColour(), 0xFFFFFFu) << "white at the end";
}

TEST_F(EffectsInfoDisplayTest, TheTempoSourcePressAndReleaseSwitchAutomaticTempo)
{
    // Must exist before the click, since it records the messages as they are sent. One click gives
    // two records: 1 for the press, 0 for the release.
    CRecordingUserIOReceiver autoMode({kEffectAutoMode}, 0);
    Make(u"kEffectsInfoDisplayTempoSource");
    Click(kLeft + 10, kTop + 10);
    ASSERT_EQ(autoMode.records.size(), 2u);
    EXPECT_EQ(autoMode.records[0].intValue, 1);
    EXPECT_EQ(autoMode.records[1].intValue, 0);
    Make(u"kEffectsInfoDisplayDepth");
    Click(kLeft + 10, kTop + 10);
    EXPECT_EQ(autoMode.records.size(), 2u) << "other kinds ignore the mouse";
}

} // namespace
