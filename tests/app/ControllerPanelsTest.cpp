// The controller's deck panel operations over the real layout and deck
// manager: the loop panel, the play direction buttons, the velocity slider
// following the deck, the range buttons' step, a button pressed with a
// notice, the waveform area rectangle and the internal mode message.
#include "app/RIdavezu.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISlider.h"
#include "platform/AudioStream.h"
#include "platform/KeyCodes.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// Counts messages of interest with their last data and sender.
class Listener final : public CMessageReceiver {
public:
    explicit Listener(std::vector<int32_t> ids) : m_ids(std::move(ids))
    {
        for (int32_t id : m_ids)
            RegisterMessageReceiver(id, this);
    }
    ~Listener() override
    {
        for (int32_t id : m_ids)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void* sender) override
    {
        ++counts[id];
        last[id] = reinterpret_cast<intptr_t>(data);
        senders[id] = sender;
        everySender[id].push_back(sender);
        return false;
    }
    std::map<int32_t, int> counts;
    std::map<int32_t, intptr_t> last;
    std::map<int32_t, void*> senders;
    std::map<int32_t, std::vector<void*>> everySender;

private:
    std::vector<int32_t> m_ids;
};

struct LoopSlotShown {
    bool deckB = false;
    float slot = 0.0f;
    uint32_t highlight = 0;
    uint32_t digits = 0;
    int count = 0;
};
LoopSlotShown g_slot;

// The middle of a vertical slider's cap where it stands now.
SGUIPoint CapCentre(const CGUISlider& slider)
{
    const CBigRect cap = slider.GetCapRect();
    const int32_t dy = static_cast<int32_t>(std::lround(slider.GetTravelHeight() * (1.0f - slider.GetYFraction())));
    return SGUIPoint{(cap.left + cap.right) / 2, (cap.top + cap.bottom) / 2 + dy};
}

class ControllerPanelsTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        g_slot = LoopSlotShown{};
        GetControllerPartCalls().showLoopSlot = [](bool deckB, float slot, uint32_t highlight, uint32_t digits) {
            g_slot = LoopSlotShown{deckB, slot, highlight, digits, g_slot.count + 1};
        };
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
    }
    void TearDown() override
    {
        ControllerLayoutFixture::TearDown();
        DestroyDeckManager();
    }
    void Build(const std::string& document = BuiltInLayoutDocument())
    {
        ControllerLayoutFixture::Build(document);
        DeliverPostedMessages();
    }
    CGUIButton* Button(const char16_t* id) const { return m_layout->FindElementAs<CGUIButton>(id); }
    CGUISlider* Slider(const char16_t* id) const { return m_layout->FindElementAs<CGUISlider>(id); }
    CTurntableDecoder* Engine(int32_t deck) const { return gDeckManager->GetDecoder(deck); }

};

TEST_F(ControllerPanelsTest, TheLoopPanelFollowsTheDecksLoopState)
{
    Build();
    CGUIButton* loop = Button(u"Loop Button A");
    CGUIButton* in = Button(u"Loop In Adjust Button A");
    CGUIButton* out = Button(u"Loop Out Adjust Button A");
    ASSERT_TRUE(loop && in && out);
    Listener active({kLoopActiveA, kLoopActiveB});
    g_slot.count = 0; // the construction's internal mode messages showed it

    // A locked loop that is off: the in button lit, the out button dark,
    // the loop button lit, nothing blinking.
    Engine(0)->SetLoopLock(true);
    SendInternalMessage(kUpdateLoopPanel, nullptr, nullptr);
    EXPECT_TRUE(loop->IsOn());
    EXPECT_TRUE(in->IsOn());
    EXPECT_FALSE(out->IsOn());
    EXPECT_FALSE(in->IsBlinking());
    EXPECT_FALSE(out->IsBlinking());
    // No loop slot chosen: the digits show slot 10 ("A"), uncoloured.
    EXPECT_EQ(g_slot.count, 1);
    EXPECT_FALSE(g_slot.deckB);
    EXPECT_EQ(g_slot.slot, 10.0f);
    EXPECT_EQ(g_slot.highlight, 0u);
    DeliverPostedMessages();
    EXPECT_EQ(active.counts[kLoopActiveA], 1);
    EXPECT_EQ(active.last[kLoopActiveA], 0);
    EXPECT_EQ(active.senders[kLoopActiveA], m_controller.get());

    // Unlocked with no loop set: everything dark. Deck 2 uses the B
    // elements.
    Engine(0)->SetLoopLock(false);
    SendInternalMessage(kUpdateLoopPanel, nullptr, nullptr);
    EXPECT_FALSE(loop->IsOn());
    EXPECT_FALSE(in->IsOn());
    EXPECT_FALSE(out->IsOn());
    SendInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(intptr_t{2}), nullptr);
    EXPECT_TRUE(g_slot.deckB);
    DeliverPostedMessages();
    EXPECT_EQ(active.counts[kLoopActiveB], 1);
    // Outside decks 0..3 nothing happens.
    const int shown = g_slot.count;
    SendInternalMessage(kUpdateLoopPanel, reinterpret_cast<void*>(intptr_t{7}), nullptr);
    EXPECT_EQ(g_slot.count, shown);
}

TEST_F(ControllerPanelsTest, ThePlayButtonsFollowTheVelocitySliderWhileTheDeckPlays)
{
    Build();
    CGUIButton* forward = Button(u"Play Forward A");
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    ASSERT_TRUE(forward && velocity);
    velocity->SetValue(0.5f);
    forward->SetOn(true);
    // A paused deck lights neither direction.
    ASSERT_TRUE(Engine(0)->IsStopped());
    m_controller->RefreshPlayDirectionButtons(0);
    EXPECT_FALSE(forward->IsOn());
}

TEST_F(ControllerPanelsTest, TheVelocitySliderShowsTheDecksSpeed)
{
    Build();
    CGUISlider* velocity = Slider(u"Velocity Slider B");
    ASSERT_NE(velocity, nullptr);
    // Within the span of the lit range button (1.0 +-16 %).
    Engine(1)->SetVelocity(0.9);
    m_controller->SyncVelocitySliderToDeck(1);
    EXPECT_FLOAT_EQ(velocity->GetValue(), 0.9f);
}

TEST_F(ControllerPanelsTest, ARangeButtonLightsAloneAndSetsTheVelocitySlidersSpan)
{
    Build();
    ASSERT_NE(Button(u"Range Two B"), nullptr);
    // The built-in layout starts with "Range One" lit on both decks.
    EXPECT_TRUE(Button(u"Range One B")->IsOn());
    Listener listener({kVelocitySliderB, kVelocitySliderRangeChange});
    SendInternalMessage(kRangeTwoB, nullptr, nullptr);
    for (const char16_t* id : {u"Range Half B", u"Range 3345 B", u"Range One B", u"Range 4533 B"})
        EXPECT_FALSE(Button(id)->IsOn());
    EXPECT_TRUE(Button(u"Range Two B")->IsOn());
    EXPECT_EQ(m_controller->FindLitRangeButton(true), Button(u"Range Two B"));
    EXPECT_EQ(m_controller->FindLitRangeButton(false), Button(u"Range One A")) << "deck A keeps its range";
    CGUISlider* velocity = Slider(u"Velocity Slider B");
    EXPECT_FLOAT_EQ(velocity->GetLow(), 1.68f);
    EXPECT_FLOAT_EQ(velocity->GetHigh(), 2.32f);
    EXPECT_EQ(listener.counts[kVelocitySliderB], 1);
    // The velocity slider's new range is posted, then the fine slider's (by
    // the velocity step and again by the range step); the fine slider is
    // centred on the new speed and keeps its value inside its own range
    // (+-1 %), not at 1.0.
    DeliverPostedMessages();
    CGUISlider* fine = Slider(u"Fine Slider B");
    ASSERT_NE(fine, nullptr);
    EXPECT_EQ(listener.everySender[kVelocitySliderRangeChange], (std::vector<void*>{velocity, fine, fine}));
    const float speed = velocity->GetValue();
    EXPECT_GE(speed, 1.68f);
    EXPECT_FLOAT_EQ(fine->GetLow(), speed * 0.99f);
    EXPECT_FLOAT_EQ(fine->GetHigh(), speed * 1.01f);
    EXPECT_FLOAT_EQ(fine->GetValue(), speed);
    EXPECT_FLOAT_EQ(m_controller->FineValue(true), speed);
    // A Ctrl-click returns to the range button's ratio.
    velocity->SetValue(2.2f);
    SGUIPoint point = CapCentre(*velocity);
    velocity->MouseDown(&point, platform::kModifierCtrl);
    velocity->MouseUp(&point, 0);
    EXPECT_FLOAT_EQ(velocity->GetValue(), 2.0f);
}

TEST_F(ControllerPanelsTest, InternalModeTurnsTheEngineToItsOwnClock)
{
    Build();
    Engine(0)->SetInternalMode(false);
    SendInternalMessage(kInternalModeA, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    EXPECT_TRUE(Engine(0)->IsInternalMode());
    EXPECT_TRUE(IsDeckInInternalMode(0));
}

TEST_F(ControllerPanelsTest, WithoutAControllerTheWaveformAreaIsEmpty)
{
    Build();
    const CBigRect rect = m_controller->GetBufferDrawTaskRect();
    EXPECT_EQ(rect.top, -1);
    EXPECT_EQ(rect.bottom, 0);
    EXPECT_EQ(rect.left, -1);
    EXPECT_EQ(rect.right, 0);
}

TEST(PressButtonAndNotify, TheButtonSendsItsEventWithTheFirstStateAndKeepsTheFinalOne)
{
    InitTaskList();
    CGUIButton button;
    const char16_t* names[] = {u"event"};
    const char16_t* values[] = {u"kLoopA"};
    button.SetAttributes(1, names, values);
    ASSERT_EQ(button.GetEvent(0), kLoopA);
    Listener listener({kLoopA});
    PressButtonAndNotify(&button, true, false);
    EXPECT_EQ(listener.counts[kLoopA], 1);
    EXPECT_EQ(listener.last[kLoopA], 1);
    EXPECT_EQ(listener.senders[kLoopA], &button);
    EXPECT_FALSE(button.IsOn());
    PressButtonAndNotify(nullptr, true, true); // nothing to press
}

} // namespace
