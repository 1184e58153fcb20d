// The setup screen's options through the controller, over the real built-in
// layout and deck manager: the vinyl start offset, the loading options, auto
// gain, the buffer size and its apply button, the preview gain, the MIDI
// send rate and the status bar text. Stored settings are read back from the
// settings file by Python's csv module, which no one here wrote.
#include "app/RIdavezu.h"
#include "audio/Fader.h"
#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "core/ApplicationOptions.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "tests/support/BusTrace.h"
#include "audio/HardwareControllerTable.h"
#include "control/ControllerModeVisibility.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUICalibrator.h"
#include "gui/deck/GUIScratchPad.h"
#include "library/songs/OverviewFiller.h"
#include "gui/screens/ControllerModeVisibility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::BusTrace;

class SetupScreenTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        ASSERT_TRUE(CreateDeckManager(CBigRect()));
        Build();
    }
    void TearDown() override
    {
        ControllerLayoutFixture::TearDown();
        DestroyDeckManager();
    }
    template <class T>
    T* Find(const char16_t* id)
    {
        return m_layout->FindElementAs<T>(id);
    }
    // A button pressed the way a click leaves it, then its event sent.
    void Toggle(const char16_t* id, bool on)
    {
        auto* button = Find<CGUIButton>(id);
        ASSERT_NE(button, nullptr);
        button->SetOn(on);
        SendInternalMessage(button->GetEvent(0), reinterpret_cast<void*>(intptr_t{on ? 1 : 0}), button);
    }
    // A dword line ("dword<TAB>name<TAB>value") of the settings file as
    // Python's csv module reads it; -1 when it is not there.
    long long StoredDword(const std::string& name)
    {
        FlushQueuedSettings(true);
        const std::string file = (m_temp.Path() / "Tarvex/DJzarno/settings.txt").string();
        const std::string script = "import csv,sys\n"
                                   "for row in csv.reader(open(sys.argv[1]), delimiter='\\t'):\n"
                                   "    if len(row) == 3 and row[0] == 'dword' and row[1] == sys.argv[2]:\n"
                                   "        print(row[2]); sys.exit(0)\n"
                                   "print(-1)\n";
        const auto result = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, file, name});
        return result.status == 0 && !result.output.empty() ? std::stoll(result.output) : -2;
    }
};

TEST_F(SetupScreenTest, CoarseAndFineKnobsSetTheVinylStartOffsetOnBothDecks)
{
    auto* coarse = Find<CGUIKnob>(u"Coarse Offset Start");
    auto* fine = Find<CGUIKnob>(u"Fine Offset Start");
    ASSERT_TRUE(coarse && fine);
    // 120 s is 66.7 turns of 1.8 s: 67 x 1.8 + 3.25; the fine part shown to
    // a tenth rounded half up.
    EXPECT_NEAR(RIdavezu::VinylStartOffset(2.0f, 3.25f), 123.85, 1e-4);
    EXPECT_EQ(RIdavezu::VinylStartOffsetText(2.0f, 3.25f), u"02:03.3");
    EXPECT_EQ(RIdavezu::VinylStartOffsetText(0.0f, 0.96f), u"00:01.0");
    EXPECT_EQ(RIdavezu::VinylStartOffsetText(10.0f, 59.94f), u"10:59.9");

    // The knobs snap: whole minutes, and 1.8 s turns for the fine one.
    coarse->SetValue(2.0f);
    fine->SetValue(3.6f);
    SendInternalMessage(kFineOffsetStartKnob, nullptr, fine);
    EXPECT_NEAR(gDeckManager->GetEngine(0)->GetStartOffset(), 67 * 1.8 + 3.6, 1e-4);
    EXPECT_NEAR(gDeckManager->GetEngine(1)->GetStartOffset(), 67 * 1.8 + 3.6, 1e-4);
    EXPECT_EQ(Find<CGUIMessageBox>(u"Offset Message Box")->GetMessage(), u"02:03.6");

    coarse->SetValue(0.0f);
    fine->SetValue(1.8f);
    SendInternalMessage(kCoarseOffsetStartKnob, nullptr, coarse);
    EXPECT_NEAR(gDeckManager->GetEngine(0)->GetStartOffset(), 1.8, 1e-6);
    EXPECT_EQ(Find<CGUIMessageBox>(u"Offset Message Box")->GetMessage(), u"00:01.8");
}

TEST_F(SetupScreenTest, LoadingOptionsReachTheDeckManagerAndInstantDoublesIsStored)
{
    Toggle(u"Instant Doubles Button", true);
    EXPECT_TRUE(gDeckManager->IsInstantDoubles());
    EXPECT_EQ(StoredDword("Playback_Instant_Double"), 1);
    Toggle(u"Instant Doubles Button", false);
    EXPECT_FALSE(gDeckManager->IsInstantDoubles());
    EXPECT_EQ(StoredDword("Playback_Instant_Double"), 0);

    Toggle(u"Sort Cues Chronologically Button", true);
    EXPECT_TRUE(appoptions::IsSortCuesChronologically());
    Toggle(u"Sort Cues Chronologically Button", false);
    EXPECT_FALSE(appoptions::IsSortCuesChronologically());
}

// The zoom slider's whole value z gives its calibrator the zoom step 8 - z;
// the other deck's calibrator keeps its own.
TEST_F(SetupScreenTest, TheZoomSliderSetsItsCalibratorsZoomStep)
{
    auto* slider = Find<CGUISlider>(u"Zoom A Slider");
    auto* a = Find<CGUICalibrator>(u"Calibrator A");
    auto* b = Find<CGUICalibrator>(u"Calibrator B");
    ASSERT_TRUE(slider && a && b && Find<CGUISlider>(u"Zoom B Slider"));
    EXPECT_EQ(a->GetZoomStep(), 8);
    const std::pair<float, int32_t> cases[] = {{3.0f, 5}, {3.0f, 5}, {3.9f, 5}, {0.0f, 8}, {7.0f, 1}};
    for (const auto& [value, step] : cases) {
        slider->SetValue(value);
        SendInternalMessage(slider->GetEvent(0), nullptr, slider);
        EXPECT_EQ(a->GetZoomStep(), step) << value;
        EXPECT_EQ(b->GetZoomStep(), 8) << value;
    }
}

// "Vinyl scroll" is stored as the deck manager's option and announced with
// its state.
TEST_F(SetupScreenTest, TheVinylScrollButtonSetsTheDeckManagersOptionAndAnnouncesIt)
{
    testsupport::BusTrace trace({kDisplayVinylScrollOptions});
    for (bool on : {false, true, false}) {
        Toggle(u"Enable Vinyl Scroll", on);
        EXPECT_EQ(gDeckManager->IsVinylScroll(), on);
        ASSERT_FALSE(trace.seen.empty());
        EXPECT_EQ(trace.seen.back(), std::make_pair(int32_t{kDisplayVinylScrollOptions}, intptr_t{on ? 1 : 0}));
    }
    EXPECT_EQ(trace.seen.size(), 3u);
}

// The track-end warning of every pad follows "Track Warning Button", and is
// on when the layout has no such button.
TEST_F(SetupScreenTest, TheTrackWarningButtonSetsEveryPadsWarning)
{
    auto pads = [this] {
        std::vector<CGUIScratchPad*> found;
        for (const char16_t* id : {u"Pad A", u"Pad B", u"Pad C", u"Pad D"})
            if (auto* pad = Find<CGUIScratchPad>(id))
                found.push_back(pad);
        return found;
    };
    ASSERT_GE(pads().size(), 2u);
    for (bool on : {true, false, true, false}) {
        Toggle(u"Track Warning Button", on);
        for (CGUIScratchPad* pad : pads())
            EXPECT_EQ(pad->GetTrackEndWarning(), on);
    }

    std::string document = BuiltInLayoutDocument();
    const std::string id = "id=\"Track Warning Button\"";
    ASSERT_NE(document.find(id), std::string::npos);
    document.replace(document.find(id), id.size(), "id=\"Other Button\"");
    m_controller.reset();
    m_layout.reset();
    Build(document);
    ASSERT_EQ(Find<CGUIButton>(u"Track Warning Button"), nullptr);
    for (CGUIScratchPad* pad : pads())
        pad->SetTrackEndWarning(false);
    SendInternalMessage(kWarnEnd, nullptr, nullptr);
    ASSERT_GE(pads().size(), 2u);
    for (CGUIScratchPad* pad : pads())
        EXPECT_TRUE(pad->GetTrackEndWarning());
}

// "Auto Fill Overviews Button" switches the overview builder of each of the
// four decks.
TEST_F(SetupScreenTest, TheAutoFillButtonSwitchesEveryDecksOverviewBuilder)
{
    struct FakeFiller : IOverviewFiller {
        void SetSong(CSongInfo*) override {}
        void SetEnabled(bool on) override { enabled = on ? 1 : 0; }
        int enabled = -1;
    };
    ASSERT_GE(gDeckManager->GetDeckCount(), 4);
    FakeFiller fillers[4];
    for (int32_t deck = 0; deck < 4; ++deck)
        gDeckManager->GetDeck(deck)->overviewFiller = &fillers[deck];
    for (bool on : {true, false}) {
        Toggle(u"Auto Fill Overviews Button", on);
        for (const FakeFiller& filler : fillers)
            EXPECT_EQ(filler.enabled, on ? 1 : 0);
    }
    for (int32_t deck = 0; deck < 4; ++deck)
        gDeckManager->GetDeck(deck)->overviewFiller = nullptr;
}

TEST_F(SetupScreenTest, AutoGainTargetsAreTheMenuIndexLessFiveAndStored)
{
    auto* menu = Find<CGUIPopupMenu>(u"Auto Gain Target");
    ASSERT_NE(menu, nullptr);
    struct Case {
        const char16_t* item;
        int32_t index;
    };
    auto* knobA = Find<CGUIKnob>(u"Song Gain Knob A");
    auto* knobB = Find<CGUIKnob>(u"Song Gain Knob B");
    ASSERT_TRUE(knobA && knobB);
    for (const Case c : {Case{u" 89 dB", 0}, Case{u" 94 dB", 5}, Case{u" 98 dB", 9}}) {
        menu->SelectIndex(c.index);
        ASSERT_EQ(menu->GetSelectedIndex(), c.index);
        SCOPED_TRACE(c.index);
        SendInternalMessage(kAutogainTargetMenu, nullptr, menu);
        EXPECT_EQ(StoredDword("Audio_Autogain_Value"), c.index);
        EXPECT_EQ(knobA->GetAutoGainTarget(), c.index - 5.0f);
        EXPECT_EQ(knobB->GetAutoGainTarget(), c.index - 5.0f);
    }
    Toggle(u"Use Auto Gain Button", false);
    EXPECT_EQ(StoredDword("Audio_Autogain_On"), 0);
    EXPECT_FALSE(knobA->IsAutoGainOn());
    Toggle(u"Use Auto Gain Button", true);
    EXPECT_EQ(StoredDword("Audio_Autogain_On"), 1);
    EXPECT_TRUE(knobB->IsAutoGainOn());
}

TEST_F(SetupScreenTest, TheApplyButtonWritesTheBufferSizeClampedLikeTheStoredOne)
{
    auto* slider = Find<CGUISlider>(u"USB Buffer Slider");
    auto* apply = Find<CGUIButton>(u"Apply Latency Button");
    ASSERT_TRUE(slider && apply);
    struct Case {
        float slider;
        long long stored;
    };
    // Without a controller the slider offers 64, 128, 256, 512 and 1024.
    for (const Case c : {Case{256.0f, 256}, Case{300.0f, 256}, Case{1024.0f, 1024}, Case{64.0f, 64}}) {
        const int current = g_nativeMixer->FramesPerBuffer();
        slider->SetValue(c.slider);
        SendInternalMessage(kLatencySlider, nullptr, slider);
        EXPECT_EQ(apply->IsVisible(), c.stored != current) << c.slider;
        apply->SetOn(true);
        SendInternalMessage(kApplyLatency, reinterpret_cast<void*>(intptr_t{1}), apply);
        EXPECT_EQ(StoredDword("Audio_Buffer_Size_Samples"), c.stored) << c.slider;
        EXPECT_FALSE(apply->IsOn());
        EXPECT_FALSE(apply->IsVisible());
        EXPECT_EQ(g_nativeMixer->FramesPerBuffer(), c.stored);
    }
    // A release (data 0) applies nothing.
    slider->SetValue(128.0f);
    SendInternalMessage(kApplyLatency, nullptr, apply);
    EXPECT_EQ(StoredDword("Audio_Buffer_Size_Samples"), 64);
}

TEST_F(SetupScreenTest, AStoredBufferOf4096IsWrittenBackAs1024)
{
    m_controller.reset();
    m_layout.reset();
    ASSERT_EQ(WriteSettingDword(u"Audio_Buffer_Size_Samples", 4096), 0);
    Build();
    EXPECT_EQ(StoredDword("Audio_Buffer_Size_Samples"), 1024);
    EXPECT_EQ(CNativeMixer::ReadStoredFramesPerBuffer(), 1024);
}

TEST_F(SetupScreenTest, ThePreviewGainKnobIsStoredAsItsPosition)
{
    auto* knob = Find<CGUIKnob>(u"Offline Master Gain Knob");
    ASSERT_NE(knob, nullptr);
    // The preview player's gain: 0 at -24 dB and below, else 10^(dB / 20).
    ASSERT_NE(g_standalonePlayer, nullptr);
    const struct {
        float decibels;
        double gain;
    } gains[] = {{-24.0f, 0.0}, {-23.9f, 0.063826}, {-6.0f, 0.501187}, {0.0f, 1.0}, {6.0f, 1.995262}};
    for (const auto& g : gains) {
        knob->SetValue(g.decibels);
        SendInternalMessage(kOfflineMasterGain, nullptr, knob);
        EXPECT_NEAR(g_standalonePlayer->GainFader()->GetTargetGain(), g.gain, 1e-4) << g.decibels;
    }
    knob->SetValue(-24.0f);
    SendInternalMessage(kOfflineMasterGain, nullptr, knob);
    // (1 - position) x 10000, the position running -1..1 over the range.
    EXPECT_EQ(StoredDword("Offline_Gain"), 20000);
    knob->SetValue(6.0f);
    SendInternalMessage(kOfflineMasterGain, nullptr, knob);
    EXPECT_EQ(StoredDword("Offline_Gain"), 0);

    // The next start shows the stored position again.
    knob->SetValue(0.0f);
    SendInternalMessage(kOfflineMasterGain, nullptr, knob);
    const long long stored = StoredDword("Offline_Gain");
    m_controller.reset();
    m_layout.reset();
    Build();
    EXPECT_NEAR(Find<CGUIKnob>(u"Offline Master Gain Knob")->GetValue(), 0.0f, 0.01f);
    EXPECT_NEAR(StoredDword("Offline_Gain"), stored, 1) << "the start stores the restored position again";
    // A position away from the layout's own value comes back too, with its gain.
    Find<CGUIKnob>(u"Offline Master Gain Knob")->SetValue(-12.0f);
    SendInternalMessage(kOfflineMasterGain, nullptr, nullptr);
    m_controller.reset();
    m_layout.reset();
    Build();
    EXPECT_NEAR(Find<CGUIKnob>(u"Offline Master Gain Knob")->GetValue(), -12.0f, 0.01f);
    EXPECT_NEAR(g_standalonePlayer->GainFader()->GetTargetGain(), 0.251189, 1e-4);
}

TEST_F(SetupScreenTest, MidiSendRateAndStatusTextMessages)
{
    auto* knob = Find<CGUIKnob>(u"Midi Send Rate Knob");
    ASSERT_NE(knob, nullptr);
    knob->SetValue(7.9f);
    EXPECT_TRUE(SendInternalMessage(kMidiSendRate, nullptr, knob));
    EXPECT_EQ(Find<CGUIMessageBox>(u"Midi Send Rate Display")->GetMessage(), u"3.5");
    EXPECT_TRUE(SendInternalMessage(kSetStatusBarText, nullptr, nullptr));
}

// LINE and PHONO choose the sound interface's input level as one choice:
// a click on the lit button leaves it lit.
TEST_F(SetupScreenTest, LineAndPhonoButtonsSetTheInputLevelAsOneChoice)
{
    auto* line = Find<CGUIButton>(u"Line Input Level Button");
    auto* phono = Find<CGUIButton>(u"Phono Input Level Button");
    CControllerDeviceLayer* device = m_controller->DeviceLayer();
    ASSERT_TRUE(line && phono && device);
    const struct {
        const char16_t* click;
        bool clickedOn; // the button's state a click leaves
        bool phono;
    } clicks[] = {{u"Phono Input Level Button", true, true},
                  {u"Phono Input Level Button", false, true},
                  {u"Line Input Level Button", true, false},
                  {u"Line Input Level Button", false, false},
                  {u"Phono Input Level Button", true, true}};
    for (const auto& c : clicks) {
        Toggle(c.click, c.clickedOn);
        EXPECT_EQ(device->PhonoLevel(), c.phono);
        EXPECT_EQ(phono->IsOn(), c.phono);
        EXPECT_EQ(line->IsOn(), !c.phono);
    }
}

// "Check for updates" hands the update page to the browser (a fake xdg-open
// first on PATH, which logs each call's argument count and arguments) as one
// https argument; the message with 0 opens nothing.
TEST_F(SetupScreenTest, CheckForUpdatesOpensTheUpdatePageAsOneHttpsArgument)
{
    const std::filesystem::path bin = m_temp.Path() / "bin";
    const std::filesystem::path calls = m_temp.Path() / "calls.txt";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" << calls.string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    testsupport::ScopedEnvironment env;
    env.Set("PATH", bin.string() + ":" + std::getenv("PATH"));

    SendInternalMessage(kCheckForUpdates, nullptr, nullptr);
    SendInternalMessage(kCheckForUpdates, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    auto lines = [&] {
        std::vector<std::string> found;
        std::ifstream in(calls);
        for (std::string line; std::getline(in, line);)
            found.push_back(line);
        return found;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lines().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a second call would show by now
    const std::vector<std::string> seen = lines();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1");
    EXPECT_EQ(seen[1].rfind("https://", 0), 0u) << seen[1];
    EXPECT_NE(seen[1].find("v=1&"), std::string::npos) << seen[1];
}

TEST_F(SetupScreenTest, TheNoiseFloorSliderShowsTheEstimateInDecibelsAndNoEstimateAtItsMinimum)
{
    auto* slider = Find<CGUISlider>(u"Noise Floor Slider A");
    auto* estimate = Find<CGUIButton>(u"Estimate Button A");
    ASSERT_TRUE(slider && estimate);
    EXPECT_EQ(RIdavezu::NoiseFloorSliderValue(0.0f, -80.0f, 0.0f), -80.0f);
    EXPECT_EQ(RIdavezu::NoiseFloorSliderValue(-1.0f, -80.0f, 0.0f), -80.0f);
    EXPECT_EQ(RIdavezu::NoiseFloorSliderValue(1e-9f, -80.0f, 0.0f), -80.0f);
    EXPECT_NEAR(RIdavezu::NoiseFloorSliderValue(0.01f, -80.0f, 0.0f), -40.0f, 1e-4);

    CTurntableDecoder* engine = gDeckManager->GetEngine(0);
    testsupport::BusTrace trace({kNoiseFloorSliderA, kNoiseFloorSliderB});
    // No estimate yet: the slider's minimum, a number.
    SendInternalMessage(kChangeNoiseFloorSlider, engine, engine);
    EXPECT_EQ(slider->GetValue(), slider->GetLow());
    EXPECT_FALSE(std::isnan(slider->GetValue()));
    ASSERT_EQ(trace.seen.size(), 1u);
    EXPECT_EQ(trace.seen[0].first, kNoiseFloorSliderA);

    // ESTIMATE on starts an estimate; off ends it and shows the result.
    estimate->SetOn(true);
    SendInternalMessage(kNoiseFloorCalibrateButtonA, nullptr, estimate);
    EXPECT_TRUE(engine->IsEstimatingNoiseFloor());
    engine->SetNoiseFloorEstimate(0.01f);
    estimate->SetOn(false);
    SendInternalMessage(kNoiseFloorCalibrateButtonA, nullptr, estimate);
    EXPECT_FALSE(engine->IsEstimatingNoiseFloor());
    EXPECT_NEAR(slider->GetValue(), -40.0f, 0.5f);
    EXPECT_EQ(trace.seen.size(), 2u);

    // Another deck's engine leaves deck A's slider alone.
    SendInternalMessage(kChangeNoiseFloorSlider, gDeckManager->GetEngine(2), nullptr);
    EXPECT_EQ(trace.seen.size(), 2u);
}

// The slider's noise floor becomes the deck's calibrator threshold, written
// under its scope; deck B's calibrator keeps its own.
TEST_F(SetupScreenTest, TheNoiseFloorSliderSetsItsCalibratorsThreshold)
{
    auto* slider = Find<CGUISlider>(u"Noise Floor Slider A");
    auto* a = Find<CGUICalibrator>(u"Calibrator A");
    auto* b = Find<CGUICalibrator>(u"Calibrator B");
    ASSERT_TRUE(slider && a && b);
    b->SetThreshold(-12.0f);
    slider->SetValue(-37.5f);
    SendInternalMessage(kNoiseFloorSliderA, nullptr, slider);
    EXPECT_EQ(a->GetThreshold(), -37.5f);
    EXPECT_EQ(b->GetThreshold(), -12.0f);
    EXPECT_EQ(CGUICalibrator::FormatThreshold(a->GetThreshold()), u"-37.5 dB threshold");
}

// The other audio interface's rows: the third deck rows and their thru-mode
// buttons take room only while it is connected (the deck controls move down
// below them); when it goes, a lit "Sample Player Button" goes dark and the
// sample player window is asked to close.
TEST_F(SetupScreenTest, TheAudioInterfaceRowsTakeRoomOnlyWhileItIsConnected)
{
    auto* sampler = Find<CGUIButton>(u"Sample Player Button");
    ASSERT_NE(sampler, nullptr);
    const char16_t* const rows[] = {u"Deck A Row 3", u"Thru Mode A", u"Deck B Row 3", u"Thru Mode B"};
    auto taking = [&] {
        std::vector<bool> flags;
        for (const char16_t* id : rows) {
            CGUIElement* element = Find<CGUIElement>(id);
            flags.push_back(element && element->TakesUpSpace());
        }
        return flags;
    };
    auto controlsTop = [&](const char16_t* id) {
        m_layout->SetWindowRect(CBigRect(0, kHeight, 0, kWidth));
        return Find<CGUIElement>(id)->GetRect().top;
    };
    EXPECT_EQ(taking(), std::vector<bool>(4, false));
    const int32_t topA = controlsTop(u"Deck Controls A"), topB = controlsTop(u"Deck Controls B");

    BusTrace trace({kOpenSamplePlayerWindow});
    sampler->SetOn(true);
    SendInternalMessage(kZQ3Connected, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    DeliverPostedMessages();
    EXPECT_EQ(taking(), std::vector<bool>(4, true));
    EXPECT_TRUE(sampler->IsOn());
    EXPECT_TRUE(trace.seen.empty());
    const CBigRect rowA = Find<CGUIElement>(u"Deck A Row 3")->GetRect();
    EXPECT_GT(controlsTop(u"Deck Controls A"), topA);
    EXPECT_GE(Find<CGUIElement>(u"Deck Controls A")->GetRect().top, rowA.bottom);
    EXPECT_GT(controlsTop(u"Deck Controls B"), topB);
    const CBigRect thruA = Find<CGUIElement>(u"Thru Mode A")->GetRect();
    EXPECT_TRUE(thruA.top >= rowA.top && thruA.bottom <= rowA.bottom && thruA.right > thruA.left);

    SendInternalMessage(kZQ3Connected, nullptr, nullptr);
    DeliverPostedMessages();
    EXPECT_EQ(taking(), std::vector<bool>(4, false));
    EXPECT_FALSE(sampler->IsOn());
    ASSERT_EQ(trace.seen.size(), 1u);
    EXPECT_EQ(trace.seen[0], std::make_pair(int32_t{kOpenSamplePlayerWindow}, intptr_t{0}));
    EXPECT_EQ(controlsTop(u"Deck Controls A"), topA);
    EXPECT_EQ(controlsTop(u"Deck Controls B"), topB);
    // Gone again with the button already dark: nothing to close.
    SendInternalMessage(kZQ3Connected, nullptr, nullptr);
    DeliverPostedMessages();
    EXPECT_EQ(trace.seen.size(), 1u);
}

// ---- what each controller mode arranges ----

TEST_F(SetupScreenTest, ModesWithLatencyFrom128RaiseASmallerBufferOnce)
{
    auto* slider = Find<CGUISlider>(u"USB Buffer Slider");
    ASSERT_NE(slider, nullptr);
    struct Case {
        float before;
        float after;
        size_t applied;
    };
    for (const Case c : {Case{64.0f, 128.0f, 1}, Case{256.0f, 256.0f, 0}}) {
        ShowControlsForDisconnectedMode(); // snaps from 64: the value stays
        slider->SetValue(c.before);
        EXPECT_EQ(slider->GetValue(), c.before);
        BusTrace trace({kApplyLatency});
        ShowControlsForVCI300Mode();
        EXPECT_EQ(slider->GetValue(), c.after) << c.before;
        EXPECT_EQ(trace.seen.size(), c.applied) << c.before;
        if (c.applied) {
            EXPECT_EQ(trace.seen[0].second, 1);
        }
    }
    // A mode with snaps from 64 keeps the value and sends nothing for it.
    BusTrace trace({kApplyLatency});
    slider->SetValue(128.0f);
    ShowControlsForNS7Mode();
    EXPECT_EQ(slider->GetValue(), 128.0f);
    EXPECT_TRUE(trace.seen.empty());
}

TEST_F(SetupScreenTest, DisconnectingAfterAHDXResetsTheWaveformValuesAndTouchesOnlyBufferA)
{
    SendInternalMessage(kChangeModeRequest, reinterpret_cast<void*>(intptr_t{kAHDXMode}), nullptr);
    EXPECT_TRUE(gControllerTintFlag);
    EXPECT_EQ(gWaveformPolicy, 2);
    EXPECT_EQ(CGUIBuffer::GetHeightDivisor(), 2);
    EXPECT_EQ(CGUIBuffer::GetPreferredDivisor(), 2);

    auto* a = Find<CGUIBuffer>(u"Buffer A");
    auto* b = Find<CGUIBuffer>(u"Buffer B");
    ASSERT_TRUE(a && b);
    a->SetDirty(false);
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    EXPECT_FALSE(gControllerTintFlag);
    EXPECT_EQ(gWaveformPolicy, 0);
    EXPECT_EQ(CGUIBuffer::GetPreferredDivisor(), 2) << "the remembered height stays";
    EXPECT_TRUE(a->IsDirty());
    EXPECT_FALSE(a->IsInset());
    EXPECT_TRUE(b->IsInset());
}

// The four-deck controller sets its four views inside their margins; without
// a controller only "Buffer A" leaves it, and a two-deck controller clears
// its two views.
TEST_F(SetupScreenTest, WaveformViewsTakeTheirInsetFromTheControllerMode)
{
    const char16_t* const names[] = {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"};
    std::vector<CGUIBuffer*> views;
    for (const char16_t* name : names) {
        views.push_back(Find<CGUIBuffer>(name));
        ASSERT_NE(views.back(), nullptr);
    }
    auto insets = [&] {
        std::vector<bool> flags;
        for (CGUIBuffer* view : views)
            flags.push_back(view->IsInset());
        return flags;
    };
    SendInternalMessage(kChangeModeRequest, reinterpret_cast<void*>(intptr_t{kAHDXMode}), nullptr);
    EXPECT_EQ(insets(), (std::vector<bool>{true, true, true, true}));
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    EXPECT_EQ(insets(), (std::vector<bool>{false, true, true, true}));
    ShowControlsForAHDXMode();
    ShowControlsForVCI300Mode();
    EXPECT_EQ(insets(), (std::vector<bool>{false, false, true, true}));
}

// Without a controller the third deck's beat strip runs reversed and the
// fourth's forwards, whatever they were.
TEST_F(SetupScreenTest, DisconnectingReversesTheThirdBeatStripOnly)
{
    auto* a = Find<CGUIBeatBuffer>(u"Beat Buffer A");
    auto* c = Find<CGUIBeatBuffer>(u"Beat Buffer C");
    auto* d = Find<CGUIBeatBuffer>(u"Beat Buffer D");
    ASSERT_TRUE(a && c && d);
    d->SetReversed(true);
    SendInternalMessage(kChangeModeRequest, reinterpret_cast<void*>(intptr_t{kAHDXMode}), nullptr);
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    EXPECT_TRUE(c->IsReversed());
    EXPECT_FALSE(d->IsReversed());
    EXPECT_FALSE(a->IsReversed());
}

TEST_F(SetupScreenTest, OtherControllersShowTheSoftwareControlsOfTheirRowOnly)
{
    const std::vector<int32_t> ids = {kShowSoftwareMicGain, kShowSoftwareCueGain, kShowSoftwareCueMix,
                                      kShowSoftwareCFCurve, kShowLoopInfo};
    {
        // Disconnected: no row has the hardware id, nothing is sent.
        BusTrace trace(ids);
        ShowControlsForOtherControllerMode();
        EXPECT_TRUE(trace.seen.empty());
    }
    // A controller without a routine of its own: its row's five values.
    const int32_t special[] = {kDisconnectedMode, kVCI300Mode, kNumarkNS7Mode, kDenonHCXMode, kNumarkNK14Mode,
                               kAHDXMode,         kDDJS1Mode,  kNovationTwitchMode, kNS6Mode};
    const CHardwareControllerInfo* row = nullptr;
    for (size_t i = 0; i < kHardwareControllerCount && !row; ++i) {
        const CHardwareControllerInfo& candidate = HardwareControllerRow(i);
        if (std::find(std::begin(special), std::end(special), candidate.modeMessage) == std::end(special))
            row = &candidate;
    }
    ASSERT_NE(row, nullptr);
    BusTrace trace(ids);
    SendInternalMessage(kChangeModeRequest, reinterpret_cast<void*>(intptr_t{row->modeMessage}), nullptr);
    ASSERT_EQ(trace.seen.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(trace.seen[i].first, ids[i]);
    EXPECT_EQ(trace.seen[0].second, row->softwareMicGain);
    EXPECT_EQ(trace.seen[3].second, row->softwareCrossfaderCurve);
    EXPECT_EQ(trace.seen[4].second, row->showLoopInfo ? 1 : 0);
}

TEST_F(SetupScreenTest, RoutingMenusHoldFourItemsWithMixCheckedHoweverOftenTheyAreSetUp)
{
    m_controller.reset();
    m_layout.reset();
    InstallRoutingMenuPart();
    Build(); // the controller's routing step fills both menus
    for (const char16_t* name : {u"Mic Routing Menu", u"Aux Routing Menu"}) {
        auto* menu = Find<CGUIPopupMenu>(name);
        ASSERT_NE(menu, nullptr);
        SetUpRoutingMenu(name);
        EXPECT_EQ(menu->GetItemCount(), 4);
        EXPECT_EQ(menu->GetSelectedIndex(), 0);
        EXPECT_TRUE(menu->IsItemChecked(u"Mix"));
        EXPECT_FALSE(menu->IsItemChecked(u"Mute"));
        // The list opens above the menu, its bottom on the menu's top.
        EXPECT_TRUE(menu->OpensUpward());
        menu->MoveTo(100, 400);
        menu->PopUp();
        ASSERT_TRUE(menu->IsOpen());
        const CBigRect list = menu->GetPopupWindow().GetRect();
        EXPECT_EQ(list.bottom, menu->GetRect().top);
        EXPECT_EQ(list.bottom - list.top, 4 * CGUIPopupMenu::kRowHeight);
        menu->GetPopupWindow().Close();
    }
}

TEST_F(SetupScreenTest, AReceiverOfTheModeMessagesRegisteredTwiceIsListedOnce)
{
    const int32_t mode = HardwareControllerRow(0).modeMessage;
    BusTrace counter({});
    RegisterForHardwareModeMessages(&counter);
    RegisterForHardwareModeMessages(&counter);
    SendInternalMessage(mode, nullptr, nullptr);
    EXPECT_EQ(counter.seen.size(), 1u);
    UnregisterFromHardwareModeMessages(&counter);
    SendInternalMessage(mode, nullptr, nullptr);
    EXPECT_EQ(counter.seen.size(), 1u);
}

} // namespace
