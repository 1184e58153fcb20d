// The deck controls of the screen through the controller, over the real
// built-in layout and deck manager: the velocity slider with the reverse
// button and the held nudge of a press outside its track, braking time,
// key shift, the loop, input-reverse, autoplay and controller-reverse
// messages, and the deck button refresh of a new song.
#include "app/RIdavezu.h"
#include "audio/StandalonePlayer.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "tests/support/BusTrace.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "tests/support/FixedSongList.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUISlider.h"
#include "control/ControllerState.h"
#include "control/HardwareDeviceManager.h"
#include "control/MIDIManager.h"
#include "gui/deck/GUIBuffer.h"
#include "platform/MidiPorts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Trace = testsupport::BusTrace;

// Tests drive the controller by sending a message directly, with the widget or engine as its
// sender where one matters, and then read the engines, the widgets or a bus trace. The lookups
// give null for an id that is missing, so most tests assert the pointers they need first.
class DeckControlsTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        // The deck manager is made between the base set-up and Build, so the layout is built with
        // the decks already there. A failed assertion here ends SetUp early, and gtest then skips
        // the test body.
        ControllerLayoutFixture::SetUp();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        Build();
    }
    void TearDown() override
    {
        // The base fixture comes down while the deck manager still exists, and the decks go last.
        // Swapping the two would leave the base tearing down after its decks are gone.
        ControllerLayoutFixture::TearDown();
        DestroyDeckManager();
    }
    CGUIButton* Button(const char16_t* id) { return m_layout->FindElementAs<CGUIButton>(id); }
    CGUISlider* Slider(const char16_t* id) { return m_layout->FindElementAs<CGUISlider>(id); }
    static CTurntableDecoder* Engine(int32_t deck) { return gDeckManager->GetEngine(deck); }
    // A message carries its data as a pointer-sized value, so plain integers travel inside the
    // pointer itself: Data(0x2000) is a pointer whose value is 0x2000 and points at nothing.
    static void* Data(intptr_t value) { return reinterpret_cast<void*>(value); }
};

// The middle of a vertical slider's cap where it stands now.
SGUIPoint CapCentre(const CGUISlider& slider)
{
    const CBigRect cap = slider.GetCapRect();
    // The fraction counts from the bottom of the travel while screen y grows downwards, hence 1 -
    // fraction. At 1.0 the shift is 0, and with a travel of 100 pixels a fraction of 0.25 moves
    // the cap 75 pixels down.
    const int32_t dy = static_cast<int32_t>(std::lround(slider.GetTravelHeight() * (1.0f - slider.GetYFraction())));
    return SGUIPoint{(cap.left + cap.right) / 2, (cap.top + cap.bottom) / 2 + dy};
}

TEST_F(DeckControlsTest, WithPlayReverseOnTheVelocitySliderPlaysTheDeckBackwards)
{
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    CGUIButton* reverse = Button(u"Play Reverse A");
    ASSERT_TRUE(velocity && reverse);
    velocity->SetValue(1.0f);
    reverse->SetOn(true);
    // The slider holds an unsigned speed and the lit reverse button supplies the sign, so 1.0 is
    // expected to reach the engine as -1.0.
    SendInternalMessage(kVelocitySliderA, nullptr, velocity);
    // The audio thread's velocity pass gives the engine its signed speed.
    CVelocityManager::ProcessAudioCallback();
    EXPECT_DOUBLE_EQ(Engine(0)->GetVelocity(), -1.0);
    EXPECT_DOUBLE_EQ(Engine(0)->GetVelocityManager().GetVelocity(), -1.0);

    reverse->SetOn(false);
    velocity->SetValue(1.08f);
    // The reverse button is off by now, so the same message gives a positive speed.
    SendInternalMessage(kVelocitySliderA, nullptr, velocity);
    CVelocityManager::ProcessAudioCallback();
    // The slider holds a float, which can differ from the double 1.08 by up to about 6e-8; the
    // tolerance covers that.
    EXPECT_NEAR(Engine(0)->GetVelocity(), 1.08, 1e-6);
    // The fine slider follows: centred on the new speed (+-1 %).
    CGUISlider* fine = Slider(u"Fine Slider A");
    ASSERT_NE(fine, nullptr);
    EXPECT_FLOAT_EQ(fine->GetValue(), 1.08f);
    // One percent below 1.08 is 1.0692, the low end of the recentred range.
    EXPECT_FLOAT_EQ(fine->GetLow(), 1.08f * 0.99f);
}

TEST_F(DeckControlsTest, APressHeldAboveTheVelocityTrackNudgesDownUntilReleased)
{
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    ASSERT_NE(velocity, nullptr);
    velocity->SetValue(1.0f); // the cap in the middle of the track
    const SGUIPoint cap = CapCentre(*velocity);
    const CBigRect track = velocity->GetRect();
    // The press below lands at track.top + 2. This check keeps it at least 13 pixels above the
    // cap's centre, so that it does not count as grabbing the middle of the cap.
    ASSERT_GT(cap.y - 14, track.top);
    // Both directions are recorded, so a nudge the wrong way would show up as an extra entry
    // instead of going unnoticed.
    Trace trace({kPermanentPitchDownA, kPermanentPitchUpA});
    // Through the window's input routing, as a click on the screen.
    m_controller->OnMouseDown(cap.x, track.top + 2, 0);
    // The nudge is posted, not sent directly, so the queue has to be delivered before the trace is
    // read.
    DeliverPostedMessages();
    // Each entry pairs a message id with its data: 1 when the press begins, 0 when it is released.
    EXPECT_EQ(trace.seen, (std::vector<std::pair<int32_t, intptr_t>>{{kPermanentPitchDownA, 1}}));
    m_controller->OnMouseUp(cap.x, track.top + 2);
    DeliverPostedMessages();
    EXPECT_EQ(trace.seen,
              (std::vector<std::pair<int32_t, intptr_t>>{{kPermanentPitchDownA, 1}, {kPermanentPitchDownA, 0}}));
    EXPECT_EQ(velocity->GetClickCount(2), 0) << "the outside presses are forgotten at the release";
    EXPECT_FLOAT_EQ(velocity->GetValue(), 1.0f) << "a nudge leaves the slider where it is";

    // Below the track nudges up.
    trace.seen.clear();
    // Press and release are both queued before one delivery, which also checks that they arrive in
    // the order they were posted.
    m_controller->OnMouseDown(cap.x, track.bottom - 2, 0);
    m_controller->OnMouseUp(cap.x, track.bottom - 2);
    DeliverPostedMessages();
    EXPECT_EQ(trace.seen,
              (std::vector<std::pair<int32_t, intptr_t>>{{kPermanentPitchUpA, 1}, {kPermanentPitchUpA, 0}}));
}

TEST_F(DeckControlsTest, TheBrakingKnobSetsTheBrakeTimeOfEveryDeck)
{
    CGUIKnob* knob = m_layout->FindElementAs<CGUIKnob>(u"Braking Knob");
    ASSERT_NE(knob, nullptr);
    ASSERT_EQ(gDeckManager->GetDeckCount(), 4);
    // The expected time is 30 * value^2.5849626 + 0.001 seconds. The exponent is log2(6), so half
    // a turn gives one sixth of the range: 30 / 6 + 0.001 = 5.001 seconds. The 0.001 keeps the
    // time above zero at the bottom of the knob.
    const struct {
        float value;
        double seconds;
    } cases[] = {{0.0f, 0.001}, {1.0f, 30.001}, {0.5f, std::pow(0.5, 2.5849626) * 30.0 + 0.001}};
    for (const auto& c : cases) {
        knob->SetValue(c.value);
        // The data is null, so the knob passed as sender is what supplies the value. One message
        // must reach all four engines.
        SendInternalMessage(kDecelerationKnob, nullptr, knob);
        for (int32_t deck = 0; deck < 4; ++deck)
            EXPECT_NEAR(Engine(deck)->GetBrakeTime(), c.seconds, 1e-9) << c.value << " deck " << deck;
    }
}

TEST_F(DeckControlsTest, KeyShiftStepsWithinTwelveSemitonesAndItsLitButtonResets)
{
    CVelocityManager& velocity = Engine(0)->GetVelocityManager();
    SendInternalMessage(kPitchShiftUpA, Data(0), nullptr);
    EXPECT_EQ(velocity.GetKeyShift(), 0) << "data 0 changes nothing";
    // Fourteen steps from 0 go two past the limit, so a result of 12 shows the clamp at work and
    // not just the count of steps.
    for (int i = 0; i < 14; ++i)
        SendInternalMessage(kPitchShiftUpA, Data(0x2000), nullptr);
    EXPECT_EQ(velocity.GetKeyShift(), 12);
    SendInternalMessage(kPitchShiftUpA, Data(0x2000), nullptr);
    EXPECT_EQ(velocity.GetKeyShift(), 12) << "+12 stays +12";
    SendInternalMessage(kPitchShiftDownA, Data(0x2000), nullptr);
    EXPECT_EQ(velocity.GetKeyShift(), 11);
    // With this button lit, the next down message must take the shift from 11 straight to 0, where
    // an ordinary step would give 10.
    Button(u"Pitch Shift Down A")->SetOn(true);
    SendInternalMessage(kPitchShiftDownA, Data(0x2000), nullptr);
    EXPECT_EQ(velocity.GetKeyShift(), 0) << "the message's own button lit resets";
    // Deck B has its own shift: one step takes it from 0 to -1, and deck A stays at the 0 it was
    // reset to.
    SendInternalMessage(kPitchShiftDownB, Data(0x2000), nullptr);
    EXPECT_EQ(Engine(1)->GetVelocityManager().GetKeyShift(), -1);
    EXPECT_EQ(velocity.GetKeyShift(), 0);
}

TEST_F(DeckControlsTest, LoopAndInputReverseMessagesInTheirStoredStateChangeNothing)
{
    // The trace covers the loop panel, the mode messages of both decks and the input-reverse
    // notice, so an empty trace rules out all of these side effects at once.
    Trace trace({kUpdateLoopPanel, kInternalModeA, kInternalModeB, kRelativeModeA, kRelativeModeB, kAbsoluteModeA,
                 kAbsoluteModeB, kInputReverseChanged});
    ASSERT_FALSE(Engine(0)->IsLoopActive());
    // The loop is already off and data 0 asks for off. The message still counts as handled, which
    // is why true is expected although nothing is sent.
    EXPECT_TRUE(SendInternalMessage(kSetLoopingDeckA, Data(0), nullptr));
    EXPECT_TRUE(trace.seen.empty());

    CGUIButton* control = Button(u"Reverse Input Control");
    ASSERT_NE(control, nullptr);
    ASSERT_FALSE(m_controller->InputReversed());
    SendInternalMessage(kReverseControls, nullptr, control);
    EXPECT_TRUE(trace.seen.empty()) << "the control's state equals the stored flag";

    // Swapped: deck A's internal mode goes to deck B and deck B's absolute
    // mode to deck A.
    Button(u"Internal Mode Button A")->SetOn(true);
    Button(u"Relative Mode Button A")->SetOn(false);
    Button(u"Absolute Mode Button A")->SetOn(false);
    Button(u"Internal Mode Button B")->SetOn(false);
    Button(u"Relative Mode Button B")->SetOn(false);
    Button(u"Absolute Mode Button B")->SetOn(true);
    // The control now differs from the stored flag, which is still false, so this time the same
    // message takes effect.
    control->SetOn(true);
    SendInternalMessage(kReverseControls, nullptr, control);
    EXPECT_TRUE(m_controller->InputReversed());
    // The order matters: both decks get their new modes before the change is announced. No
    // relative mode message appears because neither relative button was lit.
    EXPECT_EQ(trace.seen, (std::vector<std::pair<int32_t, intptr_t>>{
                              {kInternalModeB, 1}, {kAbsoluteModeA, 0}, {kInputReverseChanged, 0}}));
    EXPECT_TRUE(Button(u"Internal Mode Button B")->IsOn());
    EXPECT_TRUE(Button(u"Absolute Mode Button A")->IsOn());
}

TEST_F(DeckControlsTest, ControllerReverseWithNeitherDirectionLitChangesNothing)
{
    Button(u"Controller Reverse Toggle A")->SetOn(true);
    Button(u"Play Forward A")->SetOn(false);
    Button(u"Play Reverse A")->SetOn(false);
    Trace trace({kPlayForwardA, kPlayReverseA});
    // True means only that the message was handled; with no lit direction there is nothing to turn
    // round.
    EXPECT_TRUE(SendInternalMessage(kControllerReverseA, nullptr, nullptr));
    EXPECT_TRUE(trace.seen.empty());
    EXPECT_FALSE(Button(u"Play Forward A")->IsOn());
    EXPECT_FALSE(Button(u"Play Reverse A")->IsOn());
    // With forward lit the deck turns to reverse.
    Button(u"Play Forward A")->SetOn(true);
    SendInternalMessage(kControllerReverseA, nullptr, nullptr);
    EXPECT_EQ(trace.Count(kPlayReverseA), 1);
    EXPECT_TRUE(Button(u"Play Reverse A")->IsOn());
    EXPECT_FALSE(Button(u"Play Forward A")->IsOn()) << "the reverse button's step turns forward off";
}

TEST_F(DeckControlsTest, AutoplayOnAnAbsoluteDeckTurnsItsButtonOffButKeepsTheOption)
{
    // Absolute mode has no setter here; a deck that is neither internal nor relative is in it.
    Engine(0)->SetInternalMode(false);
    Engine(0)->SetRelativeMode(false);
    ASSERT_TRUE(IsDeckInAbsoluteMode(0));
    CGUIButton* autoplay = Button(u"Autoplay Button A");
    ASSERT_NE(autoplay, nullptr);
    autoplay->SetOn(true);
    SendInternalMessage(kAutoButtonA, Data(1), autoplay);
    EXPECT_FALSE(autoplay->IsOn());
    // The deck's own flag and the manager's answer are read separately: the flag keeps the choice,
    // while the manager also takes the deck's current mode into account.
    EXPECT_TRUE(gDeckManager->GetDeck(0)->continuousPlay);
    EXPECT_FALSE(gDeckManager->IsContinuousPlay(0)) << "reported only in relative or internal mode";
    Engine(0)->SetInternalMode(true);
    // Only the mode has changed since the last check, so the answer turning true proves the option
    // was kept all along.
    EXPECT_TRUE(gDeckManager->IsContinuousPlay(0));
    // Normal play turns autoplay and the loop off again.
    SendInternalMessage(kNormalPlayA, Data(0x2000), nullptr);
    EXPECT_FALSE(gDeckManager->IsContinuousPlay(0));
}

TEST_F(DeckControlsTest, ANewSongOnDeckTwoOrThreeRefreshesTheBButtons)
{
    CGUIButton* censorA = Button(u"Censor Button A");
    CGUIButton* censorB = Button(u"Censor Button B");
    CGUIButton* keyLockB = Button(u"Key Lock Button B");
    ASSERT_TRUE(censorA && censorB && keyLockB);
    // All three start visible so that hiding can be seen. The A button serves as the control: a
    // song on deck 3 concerns the B side and must leave it alone.
    censorA->SetVisible(true);
    censorB->SetVisible(true);
    keyLockB->SetVisible(true);
    // A slot is selected up front so that the refresh has something to clear.
    gDeckManager->SelectLoopSlot(3, 4);
    SendInternalMessage(kChangedSongDeck, Data(3), nullptr);
    EXPECT_FALSE(censorB->IsVisible()) << "an empty deck hides the B censor button";
    EXPECT_FALSE(keyLockB->IsVisible());
    EXPECT_TRUE(censorA->IsVisible());
    EXPECT_EQ(gDeckManager->GetLoopSlot(3), CDeck::kNoLoopSlot) << "without a running loop no slot is selected";
}

TEST_F(DeckControlsTest, TheFineSliderStepsTheDeckWithinItsPercent)
{
    CGUISlider* fine = Slider(u"Fine Slider B");
    CGUISlider* velocity = Slider(u"Velocity Slider B");
    ASSERT_TRUE(fine && velocity);
    // Centring on 1.0 gives a range of 0.99 to 1.01, which holds the 1.005 set next. The true
    // argument picks deck B, as in FineValue below.
    m_controller->RecentreFineSlider(fine, true, 1.0f);
    fine->SetValue(1.005f);
    SendInternalMessage(kFineSliderB, nullptr, fine);
    CVelocityManager::ProcessAudioCallback();
    EXPECT_FLOAT_EQ(velocity->GetValue(), 1.005f);
    EXPECT_NEAR(Engine(1)->GetVelocity(), 1.005, 1e-6);
    EXPECT_FLOAT_EQ(m_controller->FineValue(true), 1.005f);
    // The range has moved along with the speed: its low end is now 1.005 * 0.99 = 0.99495, no
    // longer 0.99.
    EXPECT_FLOAT_EQ(fine->GetLow(), 1.005f * 0.99f) << "recentred on the new speed";
}

TEST_F(DeckControlsTest, AFinishedSongAsksForTheNextOneOnlyUnderTheContinuousPlayRules)
{
    // The list counts how often it is asked for a next song. That count is what the test reads,
    // since an empty list never changes what the deck holds.
    testsupport::FixedSongList list; // empty: no next song
    gDeckManager->GetDeck(0)->SetSourceList(&list);
    gDeckManager->GetDeck(1)->SetSourceList(&list);
    Engine(0)->SetInternalMode(true);
    Engine(1)->SetInternalMode(true);
    gDeckManager->SetContinuousPlay(0, true);
    gDeckManager->SetContinuousPlay(1, true);

    // Only a deck engine's end counts.
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), nullptr);
    EXPECT_EQ(list.asked, 0);
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), Engine(0));
    EXPECT_EQ(list.asked, 1);

    // On a Denon HCX both decks in continuous play load nothing.
    SendInternalMessage(kChangeModeRequest, Data(kDenonHCXMode), nullptr);
    ASSERT_EQ(GetControllerMode(), kDenonHCXMode);
    // Both decks are in continuous play, so the count must stay at 1 whichever of them finishes.
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), Engine(0));
    SendInternalMessage(kSongHasCrossedFinishLine, Data(1), Engine(1));
    EXPECT_EQ(list.asked, 1);
    gDeckManager->SetContinuousPlay(1, false);
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), Engine(0));
    EXPECT_EQ(list.asked, 2) << "with the partner deck not in continuous play";
    SendInternalMessage(kSongHasCrossedFinishLine, Data(1), Engine(1));
    EXPECT_EQ(list.asked, 2) << "deck 1 itself is not in continuous play";
    // The grid test below begins by asserting the disconnected mode, so the mode is put back here.
    SendInternalMessage(kChangeModeRequest, Data(kDisconnectedMode), nullptr);
    // The list lives on this function's stack while the decks outlive it until TearDown, so they
    // have to let go of it before the test returns.
    gDeckManager->GetDeck(0)->SetSourceList(nullptr);
    gDeckManager->GetDeck(1)->SetSourceList(nullptr);
}

TEST_F(DeckControlsTest, WithoutAControllerTheDeckWhoseGridIsEditedKeepsItsSongAtTheEnd)
{
    testsupport::FixedSongList list;
    gDeckManager->GetDeck(0)->SetSourceList(&list);
    Engine(0)->SetInternalMode(true);
    gDeckManager->SetContinuousPlay(0, true);
    ASSERT_EQ(GetControllerMode(), kDisconnectedMode);

    SetGridEditDeck(0);
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), Engine(0));
    EXPECT_EQ(list.asked, 0) << "deck 0's grid is being edited";
    SetGridEditDeck(1);
    SendInternalMessage(kSongHasCrossedFinishLine, Data(0), Engine(0));
    EXPECT_EQ(list.asked, 1) << "another deck's grid is being edited";
    // No deck has index -1, so this leaves no grid marked as edited for whatever runs next.
    SetGridEditDeck(-1);
    gDeckManager->GetDeck(0)->SetSourceList(nullptr);
}

// A hardware deck engine that switches its own mode (a censor press on a
// record-driven deck, the software taking over a lifted needle) posts the
// mode it took; while the device layer exists the screen's mode buttons
// of that deck follow.
TEST_F(DeckControlsTest, TheModeAHardwareDeckTookLightsItsModeButtons)
{
    struct Case {
        const char* what;
        int32_t id;
        int32_t deck;
        const char16_t* lit; // the mode button lit afterwards
    };
    const Case cases[] = {
        {"relative A", kRelativeModeDeck, 0, u"Relative Mode Button A"},
        {"absolute A", kAbsoluteModeDeck, 0, u"Absolute Mode Button A"},
        {"autoplay A", kAutoPlayDeck, 0, u"Internal Mode Button A"},
        {"relative B", kRelativeModeDeck, 1, u"Relative Mode Button B"},
        {"absolute B", kAbsoluteModeDeck, 1, u"Absolute Mode Button B"},
        {"autoplay B", kAutoPlayDeck, 1, u"Internal Mode Button B"},
    };
    const char16_t* modes[] = {u"Relative Mode Button", u"Absolute Mode Button", u"Internal Mode Button"};
    // Each case must start with all six buttons off, or a button lit by the case before would be
    // mistaken for this one's result.
    auto clearModes = [&] {
        for (const char16_t* mode : modes)
            for (const char16_t* side : {u" A", u" B"})
                if (CGUIButton* b = Button((std::u16string(mode) + side).c_str()))
                    b->SetOn(false);
    };
    // The helper above skips a button it cannot find, so a missing one is caught here, before the
    // checks below dereference the lookups unguarded.
    for (const char16_t* mode : modes)
        for (const char16_t* side : {u" A", u" B"})
            ASSERT_NE(Button((std::u16string(mode) + side).c_str()), nullptr);

    // Without the device layer the engines are the screen's alone.
    ASSERT_EQ(gHardwareDeviceManager.load(), nullptr);
    clearModes();
    SendInternalMessage(kRelativeModeDeck, Engine(0), Engine(0));
    EXPECT_FALSE(Button(u"Relative Mode Button A")->IsOn());

    // Declared before the device manager that takes it by reference, so it is destroyed after it.
    CMIDIManager midi;
    CHardwareDeviceManager::Options options;
    // No device thread runs, so the only mode messages in play are those the test sends itself.
    options.startThread = false;
    CHardwareDeviceManager devices(midi, std::make_unique<platform::CFakeMidiBackend>(), options);
    // Constructing the manager is enough to publish it in the global pointer, the condition that
    // the first half of the test found unmet.
    ASSERT_EQ(gHardwareDeviceManager.load(), &devices);
    // A controller's mixer plays the decks, not the preview player (which
    // plays deck 0 alone): its connection stops the preview.
    ASSERT_NE(g_standalonePlayer, nullptr);
    g_standalonePlayer->Stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearModes();
        const std::u16string side = c.deck == 0 ? u" A" : u" B";
        // Put out first, so that finding it lit after the autoplay case shows the message did it.
        Button((u"Play Forward" + side).c_str())->SetOn(false);
        // Starting outside internal mode makes the later IsInternalMode check prove a switch.
        Engine(c.deck)->SetInternalMode(false);
        Engine(c.deck)->SetPaused(false, ERamp::kRamped); // the record keeps it going
        SendInternalMessage(c.id, Engine(c.deck), Engine(c.deck));
        for (const char16_t* mode : modes)
            for (const char16_t* s : {u" A", u" B"}) {
                const std::u16string name = std::u16string(mode) + s;
                // The comparison is by text, since name is a string object. Over the six buttons
                // it demands that the expected one is lit and the other five are off, on both
                // sides.
                EXPECT_EQ(Button(name.c_str())->IsOn(), name == c.lit) << std::string(name.begin(), name.end());
            }
        if (c.id == kAutoPlayDeck) {
            EXPECT_TRUE(Engine(c.deck)->IsInternalMode());
            EXPECT_TRUE(Button((u"Play Forward" + side).c_str())->IsOn());
            // Taken from the record's last speed (far from 1.0 here); deck
            // 0 plays on under the preview's clock meanwhile, so the
            // estimate may have moved a little since.
            EXPECT_NEAR(Engine(c.deck)->GetVelocity(), Engine(c.deck)->GetMeanSpeedB(), 0.02);
        }
    }
    // The loop left both engines unpaused, so they are stopped again here.
    Engine(0)->SetPaused(true, ERamp::kRamped);
    Engine(1)->SetPaused(true, ERamp::kRamped);
    // Deck 2's engine is not a hardware deck.
    clearModes();
    // The device layer still exists at this point, so the deck number is the only reason left for
    // the buttons to stay off.
    SendInternalMessage(kRelativeModeDeck, Engine(2), Engine(2));
    EXPECT_FALSE(Button(u"Relative Mode Button A")->IsOn());
    EXPECT_FALSE(Button(u"Relative Mode Button B")->IsOn());
}

TEST_F(DeckControlsTest, AnAbsoluteSwitchEndsTheLoopAndClearsTheWaveformsLoopAdjustMarks)
{
    auto* view = m_layout->FindElementAs<CGUIBuffer>(u"Buffer A");
    ASSERT_NE(view, nullptr);
    // Each message with data 1 puts one end of the loop into adjustment on deck A's waveform. Both
    // marks are set so that the single mode message has to clear the two together.
    SendInternalMessage(kJogWheelInA, Data(1), nullptr);
    ASSERT_TRUE(view->IsLoopInAdjust());
    SendInternalMessage(kJogWheelOutA, Data(1), nullptr);
    ASSERT_TRUE(view->IsLoopOutAdjust());
    SendInternalMessage(kAbsoluteModeDeck, Engine(0), Engine(0));
    EXPECT_FALSE(view->IsLoopInAdjust());
    EXPECT_FALSE(view->IsLoopOutAdjust());
}

} // namespace
