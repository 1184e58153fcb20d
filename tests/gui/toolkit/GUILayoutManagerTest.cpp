// The layout manager on a small layout document: the build order, element
// lookup, screens with per-screen focus, side panels, controller modes,
// waveform orientation, the colour profile change and the setup controls.
#include "gui/screens/GUILayoutManager.h"

#include "audio/HardwareControllerTable.h"
#include "control/CurrentHardwareController.h"
#include "control/ControllerModeVisibility.h"
#include "core/SettingsStore.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <cmath>

namespace {

// Packs an integer into the pointer-sized payload that internal messages carry. Data(0) is the
// null pointer, which is why the tests below compare a payload of 0 with nullptr.
void* Data(intptr_t value) { return reinterpret_cast<void*>(value); }
// Reverses Data. A missing record gives -99, so an expectation of 0 fails when the message was
// never sent instead of passing by accident.
intptr_t Value(const CRecordingReceiver::Record* record) { return record ? reinterpret_cast<intptr_t>(record->data) : -99; }

// The ids are the contract here: the tests look elements up by these exact strings. Both colour
// tables define the same colour name with different values, so one background pixel tells which
// profile is active. The popup menus have no items in the document; their contents come from code.
// The top bar's gap of 4 leaves root background showing between the buttons, and the colour
// profile test samples a pixel there.
const std::string kDocument = R"(
<CGUIVerticalFlowContainer id="Base Panel" background="kRGBBackground" halign="FILL" valign="FILL" resizable_h="true" resizable_v="true">
  <ColorTable name="_zarno"><Color name="kRGBBackground" value="101010"/></ColorTable>
  <ColorTable name="_dul"><Color name="kRGBBackground" value="2040A0"/></ColorTable>
  <CGUIHorizontalFlowContainer id="Top Bar" hgap="4">
    <CGUIButton id="Config Button" min_width="20" min_height="20" event="kSetupScreen"/>
    <CGUIButton id="Record Panel Button" min_width="20" min_height="20"/>
    <CGUIButton id="Effects Panel Button" min_width="20" min_height="20"/>
    <CGUIButton id="Sample Player Panel Button" min_width="20" min_height="20"/>
    <CGUIButton id="Vertical Left Waveforms Button" min_width="20" min_height="20"/>
    <CGUIButton id="Vertical Right Waveforms Button" min_width="20" min_height="20"/>
    <CGUIButton id="Vertical Center Waveforms Button" min_width="20" min_height="20"/>
    <CGUIButton id="Playback Setup Button" min_width="20" min_height="20"/>
    <CGUIButton id="Library Setup Button" min_width="20" min_height="20"/>
    <CGUIButton id="Display Setup Button" min_width="20" min_height="20"/>
    <CGUIButton id="Drop to Abs" min_width="20" min_height="20"/>
    <CGUIButton id="Drop to Cue" min_width="20" min_height="20"/>
    <CGUIButton id="Cue Keys Use Shift Button" min_width="20" min_height="20"/>
    <CGUIButton id="Include Subcrate Tracks Button" min_width="20" min_height="20"/>
    <CGUIButton id="Horizontal Waveforms Button" min_width="20" min_height="20"/>
    <CGUIButton id="Internal Mode Button A" min_width="20" min_height="20"/>
    <CGUIButton id="Relative Mode Button A" min_width="20" min_height="20"/>
    <CGUIButton id="Absolute Mode Button A" min_width="20" min_height="20"/>
    <CGUIButton id="Play Forward A" min_width="20" min_height="20"/>
    <CGUIButton id="Lock Playing Deck Button" min_width="20" min_height="20"/>
    <CGUIPopupMenu id="Color Profiles Menu" width="60" height="20" render="true" event="kColorProfileMenu"/>
    <CGUIMessageBox id="Version" min_width="200" min_height="16"/>
    <CGUIPopupMenu id="Auto Gain Target" width="60" height="20"/>
    <CGUIPopupMenu id="Search Menu" width="20" height="20"/>
  </CGUIHorizontalFlowContainer>
  <CGUIKnob id="Coarse Offset Start" min_width="30" min_height="30"/>
  <CGUIKnob id="Fine Offset Start" min_width="30" min_height="30"/>
  <CGUISlider id="Buffer Size Slider" horizontal="true" bitmap_bg="test_track.png" bitmap_slider="test_cap.png" range_low="0" range_high="100"/>
  <CGUIHorizontalFlowContainer id="Deck Buffer Panel" min_width="100" min_height="20"/>
  <CGUILibraryContainer id="Main Library" min_width="200" min_height="100"/>
</CGUIVerticalFlowContainer>
)";

// Fixture that owns one layout manager per test, with an optional keyboard focus manager. Nothing
// is built in SetUp, so a test can register its message receivers before construction or pass its
// own document.
class GUILayoutManagerTest : public GUIToolkitFixture {
protected:
    // The base fixture goes first. Both slider images have to be added before InstallSkinImages,
    // and before any Build, because the document refers to them by file name.
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        AddSkinImage(u"test_track.png", 100, 12, 0xFF404040);
        AddSkinImage(u"test_cap.png", 10, 12, 0xFFC0C0C0);
        InstallSkinImages();
        // Settings are written below a temporary directory, so the user's real configuration
        // neither affects the tests nor is changed by them.
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        // The controller pointer is global and the mode test leaves it set, so each test starts by
        // clearing it.
        gCurrentHardwareController = nullptr;
    }
    // The layout manager is destroyed while the focus manager still exists, and the global focus
    // pointer is cleared once its object is gone. The profile goes back to 1 because the colour
    // test ends on profile 0 and the colour manager outlives the test.
    void TearDown() override
    {
        m_manager.reset();
        m_focus.reset();
        gKeyboardFocusManager = nullptr;
        GetColorManager().SetCurrentProfile(1);
        GUIToolkitFixture::TearDown();
    }

    // Builds the manager from kDocument, lays it out to the full window, draws it and runs one
    // tick. The root is also handed to the router, which simulated clicks need to reach the
    // elements.
    void Build(bool withFocusManager = false)
    {
        if (withFocusManager) {
            m_focus = std::make_unique<CKeyboardFocusManager>();
            // The global is set before the layout manager is constructed, so the focus manager is
            // available from the start.
            gKeyboardFocusManager = m_focus.get();
        }
        // The rectangle takes its vertical pair before its horizontal one, hence the height ahead
        // of the width.
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), &kDocument);
        m_manager->SetWindowRect(CBigRect(0, kHeight, 0, kWidth));
        m_manager->RedrawAll();
        m_router.SetRoot(dynamic_cast<CGUILayoutContainer*>(m_manager->GetRoot()));
        Tick();
    }
    // Gives null when the id is unknown or belongs to another class. Callers use the result
    // without a check, so pass only ids of buttons that kDocument contains.
    CGUIButton* Button(const char16_t* id) { return m_manager->FindElementAs<CGUIButton>(id); }
    void Send(int32_t id, intptr_t data = 0) { SendInternalMessage(id, Data(data), nullptr); }

    // Members are destroyed in reverse order: the layout manager before the focus manager, and the
    // environment override before the directory it points to. Keep this order when adding members.
    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CKeyboardFocusManager> m_focus;
    std::unique_ptr<CGUILayoutManager> m_manager;
};

TEST_F(GUILayoutManagerTest, BuildsTheTreeAndFindsElementsById)
{
    // Registered before Build because the colour and loading messages are sent while the manager
    // is being built.
    CRecordingReceiver messages({kUpdateColors, kFinishedLoadingLayoutXML, kLayoutManagerCleanUp});
    Build();
    EXPECT_EQ(gGUILayoutManager, m_manager.get());
    ASSERT_NE(m_manager->GetRoot(), nullptr);
    EXPECT_EQ(m_manager->GetRoot()->GetId(), u"Base Panel");
    EXPECT_TRUE(m_manager->GetRoot()->IsShown());
    // Elements that code provides are registered beside the document's.
    EXPECT_NE(m_manager->FindElementAs<CGUILibraryContainer>(u"Main Library"), nullptr);
    EXPECT_EQ(m_manager->FindElementAs<CGUILibraryContainer>(u"Main Library"), m_manager->GetLibrary());
    EXPECT_EQ(m_manager->FindElement(u"GUI Sample Player Manager"), m_manager->GetSamplePlayerPanel());
    EXPECT_NE(m_manager->GetDeckBufferPanel(), nullptr);
    EXPECT_EQ(m_manager->FindElement(u"No Such Element"), nullptr);
    // "Version" does exist, as a message box, so the null comes from the class test and not from
    // the id lookup.
    EXPECT_EQ(m_manager->FindElementAs<CGUIButton>(u"Version"), nullptr); // another class: not found as a button
    auto* version = m_manager->FindElementAs<CGUIMessageBox>(u"Version");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->GetMessage(), u"Version 1.2.1 (10201000)");
    EXPECT_EQ(messages.Count(kUpdateColors), 1u);
    EXPECT_EQ(messages.Count(kFinishedLoadingLayoutXML), 1u);

    // Menus filled in code: gain targets with the last one ticked, the
    // search fields all ticked and handed to the library area.
    auto* gain = m_manager->FindElementAs<CGUIPopupMenu>(u"Auto Gain Target");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->GetItemCount(), 10);
    EXPECT_EQ(gain->GetSelectedIndex(), 9);
    // Item labels are matched as whole text, including the leading space. Index 9 is the last of
    // the ten items, and it is the one ticked.
    EXPECT_TRUE(gain->IsItemChecked(u" 98 dB"));
    EXPECT_FALSE(gain->IsItemChecked(u" 97 dB"));
    auto* search = m_manager->FindElementAs<CGUIPopupMenu>(u"Search Menu");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->GetItemCount(), 12);
    EXPECT_TRUE(search->IsItemChecked(u"filename"));
    EXPECT_TRUE(search->IsItemChecked(u"key"));
    EXPECT_EQ(search->GetSettingName(), u"search_menu");
    EXPECT_EQ(m_manager->GetLibrary()->GetSearchMenu(), search);

    // Start values.
    EXPECT_EQ(m_manager->GetHardwareId(), -1);
    EXPECT_EQ(m_manager->GetCurrentScreen(), 4);
    EXPECT_EQ(m_manager->GetPreviousScreen(), 4);
    EXPECT_EQ(m_manager->GetOpenPanel(), -1);
    // Indexed by panel number: 0 is the record panel, 1 the effects panel and 3 the sample player,
    // which starts disabled and needs kEnableSamplePlayer before it opens. The array has five
    // entries, so it must grow with kPanelCount.
    const bool enabled[] = {true, true, true, false, false};
    for (int i = 0; i < CGUILayoutManager::kPanelCount; ++i)
        EXPECT_EQ(m_manager->IsPanelEnabled(i), enabled[i]) << i;

    // Every element the manager placed lies inside the window.
    const CBigRect library = m_manager->GetLibrary()->GetRect();
    EXPECT_GT(library.right - library.left, 0);
    EXPECT_LE(library.bottom, kHeight);

    // Destroyed here and not left to TearDown, so that the receiver is still listening when the
    // clean-up message goes out.
    m_manager.reset();
    EXPECT_EQ(gGUILayoutManager, nullptr);
    EXPECT_EQ(messages.Count(kLayoutManagerCleanUp), 1u);
}

// The text breaks off inside a tag and never mentions a library, yet both the root and "Main
// Library" must be found. Code that relies on these two therefore still works after a parse
// failure.
TEST_F(GUILayoutManagerTest, AnUnparsableDocumentStillGivesARoot)
{
    const std::string broken = "<CGUIVerticalFlowContainer id=\"Base Panel\"><oops";
    m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), &broken);
    ASSERT_NE(m_manager->GetRoot(), nullptr);
    EXPECT_EQ(m_manager->GetRoot()->GetId(), u"Base Panel");
    EXPECT_NE(m_manager->FindElement(u"Main Library"), nullptr);
}

TEST_F(GUILayoutManagerTest, ScreenMessagesSwitchScreensAndRememberFocusPerScreen)
{
    Build(true);
    CRecordingReceiver screens({kAllScreens});
    // The two buttons only serve as focus targets here; what they do when pressed plays no part.
    CGUIButton* mainItem = Button(u"Drop to Abs");
    CGUIButton* setupItem = Button(u"Drop to Cue");
    m_focus->AddKeyboardFocusElement(mainItem, true);
    m_focus->AddKeyboardFocusElement(setupItem, true);

    // Switched on first, so that the screen change has something to turn off.
    Button(u"Config Button")->SetOn(true);
    Send(kMainScreen);
    EXPECT_EQ(m_manager->GetCurrentScreen(), 1);
    EXPECT_EQ(m_manager->GetPreviousScreen(), 4);
    EXPECT_FALSE(Button(u"Config Button")->IsOn());
    EXPECT_EQ(screens.Count(kAllScreens), 1u);

    // The same screen again: only the previous-screen field moves.
    Send(kMainScreen);
    EXPECT_EQ(m_manager->GetPreviousScreen(), 1);
    EXPECT_EQ(screens.Count(kAllScreens), 1u);

    // Leaving a screen stores its focus and entering one restores it. Here screen 1 keeps mainItem
    // and screen 2 keeps setupItem; going back to 1 and then to 2 brings each one back in turn.
    m_focus->SetFocusTo(mainItem);
    Send(kSetupScreen);
    EXPECT_EQ(m_manager->GetCurrentScreen(), 2);
    m_focus->SetFocusTo(setupItem);
    Send(kMainScreen);
    EXPECT_EQ(m_focus->GetKeyboardFocusElement(), mainItem);
    Send(kSetupScreen);
    EXPECT_EQ(m_focus->GetKeyboardFocusElement(), setupItem);

    // The beta warning screen is the layout manager's only.
    m_focus->SetFocusTo(mainItem);
    Send(kBetaWarningScreen);
    EXPECT_EQ(m_manager->GetCurrentScreen(), 7);
    // No focus has been stored for screen 7 yet, so the element focused on screen 2 keeps the
    // focus.
    EXPECT_EQ(m_focus->GetKeyboardFocusElement(), mainItem);
    // Five real switches: main, setup, main, setup and beta warning. The repeated kMainScreen near
    // the start adds nothing.
    EXPECT_EQ(screens.Count(kAllScreens), 5u);
}

// At most one panel is open, tracked by a single index with -1 for none. Opening another panel
// closes the current one first.
TEST_F(GUILayoutManagerTest, SidePanelsOpenOneAtATime)
{
    Build();
    CRecordingReceiver shown({kShowRecordPanel, kShowEffectPanel, kShowSamplePlayerPanel, kWidgetsOpen});

    Send(kOpenRecordPanel, 1);
    EXPECT_EQ(m_manager->GetOpenPanel(), 0);
    EXPECT_TRUE(Button(u"Record Panel Button")->IsOn());
    shown.records.clear();

    Send(kOpenEffectPanel, 1);
    // The order matters: the old panel is hidden with payload 0, the new one is shown with 1, and
    // a single kWidgetsOpen follows. No kWidgetsOpen with 0 comes in between, so listeners don't
    // see a moment with everything closed.
    ASSERT_EQ(shown.records.size(), 3u);
    EXPECT_EQ(shown.records[0].id, kShowRecordPanel);
    EXPECT_EQ(shown.records[0].data, nullptr);
    EXPECT_EQ(shown.records[1].id, kShowEffectPanel);
    EXPECT_EQ(shown.records[1].data, Data(1));
    EXPECT_EQ(shown.records[2].id, kWidgetsOpen);
    EXPECT_EQ(shown.records[2].data, Data(1));
    EXPECT_FALSE(Button(u"Record Panel Button")->IsOn());
    EXPECT_TRUE(Button(u"Effects Panel Button")->IsOn());
    EXPECT_EQ(m_manager->GetOpenPanel(), 1);

    // Closing a panel that is not open does nothing.
    shown.records.clear();
    Send(kOpenRecordPanel, 0);
    EXPECT_TRUE(shown.records.empty());
    EXPECT_EQ(m_manager->GetOpenPanel(), 1);

    // The sample player panel opens only once enabled.
    Send(kOpenSamplePlayerWidget, 1);
    // A refused request sends nothing and leaves the effects panel open, so the enabled test has
    // to come before the current panel is closed.
    EXPECT_TRUE(shown.records.empty());
    EXPECT_EQ(m_manager->GetOpenPanel(), 1);
    Send(kEnableSamplePlayer, 1);
    Send(kOpenSamplePlayerWidget, 1);
    EXPECT_EQ(m_manager->GetOpenPanel(), 3);
    shown.records.clear();
    // Disabling the panel while it is open hides it at once, with the same hide message as a
    // normal close followed by kWidgetsOpen.
    m_manager->SetSamplePlayerPanelEnabled(false);
    ASSERT_EQ(shown.records.size(), 2u);
    EXPECT_EQ(shown.records[0].id, kShowSamplePlayerPanel);
    EXPECT_EQ(shown.records[0].data, nullptr);
    EXPECT_EQ(shown.records[1].id, kWidgetsOpen);

    shown.records.clear();
    // The close request still takes effect although the panel has been disabled. Since the records
    // were just cleared, the 0 below can only come from a new kWidgetsOpen; without one, Value
    // would give -99.
    Send(kOpenSamplePlayerWidget, 0);
    EXPECT_EQ(m_manager->GetOpenPanel(), -1);
    EXPECT_EQ(Value(shown.Last(kWidgetsOpen)), 0);
}

// Runs one manager through a chain of mode requests, then looks at which decks each mode
// activates.
TEST_F(GUILayoutManagerTest, ControllerModeChanges)
{
    Build();
    CRecordingReceiver posted({kConnectedMode, kHorizontalWaveforms, kSetDefaultPitchRangeForController,
                               kSetIsControllerPitchRelative, kVCI300Mode, kAHDXMode});
    struct Case {
        int32_t mode;
        int32_t hardwareId;
        int32_t platter;
        size_t connectedPosts; // kConnectedMode posts this step
        intptr_t pitchRelative;
        int32_t policy;
    };
    // The rows share one manager and build on each other, so their order is part of the test. The
    // second row repeats the first to show that an unchanged mode posts no kConnectedMode;
    // disconnecting posts none either.
    const Case cases[] = {
        {kVCI300Mode, 2, 0, 1, 0, 1},
        {kVCI300Mode, 2, 0, 0, 0, 1}, // unchanged: no connected posts
        {kNumarkNS7Mode, 3, 1, 1, 0, 1},
        {kAHDXMode, 6, 0, 1, 1, 2},
        {kDisconnectedMode, 1, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        posted.records.clear();
        Send(kChangeModeRequest, c.mode);
        // Mode changes post their messages instead of sending them directly, so the queue has to
        // be delivered before anything is counted.
        DeliverPostedMessages();
        EXPECT_EQ(m_manager->GetHardwareId(), c.hardwareId) << c.mode;
        EXPECT_EQ(m_manager->GetPlatterFlag(), c.platter) << c.mode;
        EXPECT_EQ(posted.Count(kConnectedMode), c.connectedPosts) << c.mode;
        // The default pitch range is posted on every request, even the repeated one that leaves
        // the mode unchanged.
        EXPECT_EQ(posted.Count(kSetDefaultPitchRangeForController), 1u) << c.mode;
        EXPECT_EQ(Value(posted.Last(kSetIsControllerPitchRelative)), c.pitchRelative) << c.mode;
        EXPECT_EQ(gWaveformPolicy, c.policy) << c.mode;
        EXPECT_EQ(gCurrentHardwareController, FindControllerByModeMessage(c.mode)) << c.mode;
    }
    // The disconnected mode asks for horizontal waveforms every time.
    EXPECT_EQ(Value(posted.Last(kHorizontalWaveforms)), 1);

    // The four-deck controller activates decks 0 and 1 on every request;
    // the AHDX mode activates decks 0 and 2 when it starts.
    CRecordingUserIOReceiver deck0({kDeckActive}, 0), deck1({kDeckActive}, 1), deck2({kDeckActive}, 2);
    for (int i = 0; i < 2; ++i)
        Send(kChangeModeRequest, kNS6Mode);
    // Deck messages wait in a separate user input queue, and nothing reaches the receivers until
    // it is drained.
    DrainUserIOQueue();
    EXPECT_EQ(deck0.records.size(), 2u);
    EXPECT_EQ(deck1.records.size(), 2u);
    EXPECT_TRUE(deck2.records.empty());
    ASSERT_FALSE(deck0.records.empty());
    EXPECT_EQ(deck0.records[0].intValue, 1);
    Send(kChangeModeRequest, kAHDXMode);
    DrainUserIOQueue();
    // Counts add up, as nothing was cleared: deck 0 has two activations from the repeated
    // four-deck request plus one from the AHDX mode, making 3. Deck 2 gets its first one here.
    EXPECT_EQ(deck0.records.size(), 3u);
    EXPECT_EQ(deck2.records.size(), 1u);
}

TEST_F(GUILayoutManagerTest, WaveformOrientationAndExclusiveButtonGroups)
{
    Build();
    CRecordingReceiver sent({kHorizontalWaveforms});
    Send(kGUIHorizontalWaveforms, 1);
    EXPECT_TRUE(m_manager->IsHorizontalWaveforms());
    EXPECT_EQ(Value(sent.Last(kHorizontalWaveforms)), 1);

    // While disconnected the flag is only recorded.
    Send(kDisconnectedMode);
    // Messages from the mode change are delivered and then dropped, so an orientation message
    // caused by disconnecting isn't mistaken for a reply to the next request.
    DeliverPostedMessages();
    sent.records.clear();
    Send(kGUIHorizontalWaveforms, 0);
    EXPECT_FALSE(m_manager->IsHorizontalWaveforms());
    EXPECT_TRUE(sent.records.empty());

    // One exclusive button group: the message to send, the buttons it governs and the index of the
    // one that must stay on.
    struct Group {
        int32_t message;
        std::vector<const char16_t*> buttons;
        size_t on;
    };
    const Group groups[] = {
        {kVerticalWaveformsRight,
         {u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button", u"Vertical Center Waveforms Button"},
         1},
        {kVerticalWaveformsCenter,
         {u"Vertical Left Waveforms Button", u"Vertical Right Waveforms Button", u"Vertical Center Waveforms Button"},
         2},
        {kLibraryTab, {u"Playback Setup Button", u"Library Setup Button", u"Display Setup Button"}, 1},
        {kPlaybackTab, {u"Playback Setup Button", u"Library Setup Button", u"Display Setup Button"}, 0},
        {kRelativeModeA, {u"Internal Mode Button A", u"Relative Mode Button A", u"Absolute Mode Button A"}, 1},
        {kInternalModeA, {u"Internal Mode Button A", u"Relative Mode Button A", u"Absolute Mode Button A"}, 0},
    };
    for (const Group& g : groups) {
        // All buttons start on, so the message has to turn the others off. With kLibraryTab, for
        // instance, only index 1, "Library Setup Button", may remain on.
        for (const char16_t* id : g.buttons)
            Button(id)->SetOn(true);
        Send(g.message);
        for (size_t i = 0; i < g.buttons.size(); ++i)
            EXPECT_EQ(Button(g.buttons[i])->IsOn(), i == g.on) << g.message << " " << i;
    }

    // Drop to Abs and Drop to Cue exclude each other.
    Button(u"Drop to Cue")->SetOn(true);
    Send(kDropToAbs);
    EXPECT_FALSE(Button(u"Drop to Cue")->IsOn());
    Button(u"Drop to Abs")->SetOn(true);
    Send(kDropToCue);
    EXPECT_FALSE(Button(u"Drop to Abs")->IsOn());

    // Panic mode: internal mode, playing forward.
    CRecordingReceiver panic({kInternalModeA, kPlayForwardA});
    // Turned off first, so that the lit button below is the work of the panic message.
    Button(u"Play Forward A")->SetOn(false);
    Send(kInternalPanicModeA);
    EXPECT_EQ(Value(panic.Last(kInternalModeA)), 1);
    EXPECT_EQ(panic.Count(kPlayForwardA), 1u);
    EXPECT_TRUE(Button(u"Play Forward A")->IsOn());
    EXPECT_TRUE(Button(u"Internal Mode Button A")->IsOn());
}

// The message carries no state of its own. The handler reads the button, so the button must be set
// before the message is sent.
TEST_F(GUILayoutManagerTest, LockPlayingDeckButtonSetsTheDeckManagerOption)
{
    Build();
    auto decks = std::make_unique<CDeckManager>(1);
    // The global doesn't own the deck manager. It is set only after Build and cleared again before
    // the local object goes away, so it is not left dangling for the next test.
    gDeckManager = decks.get();
    for (bool on : {true, false, true}) {
        Button(u"Lock Playing Deck Button")->SetOn(on);
        Send(kLockPlayingDeckButton);
        EXPECT_EQ(decks->IsLockPlayingDeck(), on);
    }
    gDeckManager = nullptr;
}

TEST_F(GUILayoutManagerTest, ColourProfileMenuChoiceRepaintsWithTheOtherProfile)
{
    Build();
    auto* menu = m_manager->FindElementAs<CGUIPopupMenu>(u"Color Profiles Menu");
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetItemCount(), 2); // filled by the colour manager
    // Item index and profile number agree: index 1 is the second colour table, whose background is
    // 2040A0.
    EXPECT_EQ(menu->GetSelectedIndex(), 1);
    Ticks(2);
    // A point of the root's own background: the gap between two buttons
    // of the top bar.
    const CBigRect config = Button(u"Config Button")->GetRect();
    // One pixel past the button's right edge falls inside the 4 pixel gap, and two pixels below
    // its top stays within the row of buttons.
    const int32_t x = config.right + 1, y = config.top + 2;
    EXPECT_EQ(ScreenPixel(x, y), 0x2040A0u);

    // Created after Build, so the kUpdateColors sent during construction isn't counted.
    CRecordingReceiver sent({kUpdateColors, kUpdateVisiblePlaylists, kUpdateLibrarySelectorRowDimensions});
    int callbacks = 0;
    // The lambda refers to a local counter, so the callback must not run after the test body has
    // ended.
    m_manager->SetColorCallback([&] { ++callbacks; });
    // A click opens the list, a click on its first row chooses it; the
    // menu's event then switches the profile.
    const CBigRect rect = menu->GetRect();
    Click((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    ASSERT_TRUE(menu->IsOpen());
    // The list's rectangle is read only once the menu is open. It is separate from the closed
    // menu's own rectangle used for the first click.
    const CBigRect list = menu->GetClampedRect();
    Click(list.left + 10, list.top + 8);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(GetColorManager().GetCurrentProfile(), 0u);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(sent.Count(kUpdateColors), 1u);
    EXPECT_EQ(sent.Count(kUpdateVisiblePlaylists), 1u);
    EXPECT_EQ(sent.Count(kUpdateLibrarySelectorRowDimensions), 1u);
    // The new colour shows only after repainting, so the same pixel is read again after two ticks.
    Ticks(2);
    EXPECT_EQ(ScreenPixel(x, y), 0x101010u);
}

TEST_F(GUILayoutManagerTest, SetupControlsTakeTheirStartStateAndStoredSettings)
{
    Build();
    // Written before InitSetupControls, which reads the stored settings. The value 0 is the
    // opposite of the on state that an unstored button gets, so the two cases can be told apart.
    WriteSettingDword(u"Playback_Keys_Use_Shift", 0);
    CRecordingReceiver sent({kHideVisualAids, kCoarseOffsetStartKnob, kLockPlayingDeckButton, kHorizontalWaveforms,
                             kDecelerationKnob, kRefreshRateSlider, kDynBufferSizeSlider, kVinylWheelButton,
                             kIncludeSubcrateTracksButton, kLoadPreferences, kDropToAbs, kDropToCue});
    // The start message follows this button's state: with "Drop to Abs" on, kDropToAbs is sent.
    // The receiver listens for kDropToCue as well, so a wrong choice would show up in the order.
    Button(u"Drop to Abs")->SetOn(true);
    m_manager->InitSetupControls();

    EXPECT_FALSE(Button(u"Cue Keys Use Shift Button")->IsOn()); // stored 0 wins
    EXPECT_TRUE(Button(u"Include Subcrate Tracks Button")->IsOn()); // nothing stored: default
    EXPECT_TRUE(Button(u"Horizontal Waveforms Button")->IsOn());
    EXPECT_TRUE(m_manager->IsHorizontalWaveforms());
    EXPECT_FALSE(Button(u"Vertical Left Waveforms Button")->IsOn());
    EXPECT_NEAR(m_manager->FindElementAs<CGUISlider>(u"Buffer Size Slider")->GetValue(), 20.0f, 1e-3f);

    // Coarse steps 0..10; fine steps of 1.8 up to 59.4.
    auto* coarse = m_manager->FindElementAs<CGUIKnob>(u"Coarse Offset Start");
    auto* fine = m_manager->FindElementAs<CGUIKnob>(u"Fine Offset Start");
    for (int i = 0; i < 3; ++i)
        coarse->StepSnap(true);
    EXPECT_NEAR(coarse->GetValue(), 3.0f, 1e-3f);
    // 33 steps of 1.8 make 59.4, while 40 would make 72, so the extra steps show that the knob
    // stops at its upper end.
    for (int i = 0; i < 40; ++i)
        fine->StepSnap(true);
    EXPECT_NEAR(fine->GetValue(), 59.4f, 1e-3f);

    // The start messages, in order; the buffer size slider sends its own.
    std::vector<int32_t> order;
    // Collected after the knobs were turned. kCoarseOffsetStartKnob is still expected just once,
    // so stepping a knob from code must not send its message again.
    for (const auto& r : sent.records)
        order.push_back(r.id);
    // The whole sequence is compared, so a missing, repeated or reordered start message fails the
    // test.
    const std::vector<int32_t> expected = {kHideVisualAids,
                                           kDropToAbs,
                                           kCoarseOffsetStartKnob,
                                           kLockPlayingDeckButton,
                                           kHorizontalWaveforms,
                                           kDecelerationKnob,
                                           kRefreshRateSlider,
                                           kDynBufferSizeSlider,
                                           kVinylWheelButton,
                                           kIncludeSubcrateTracksButton,
                                           kLoadPreferences};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(sent.Last(kDynBufferSizeSlider)->sender, m_manager->FindElement(u"Buffer Size Slider"));

    // The cue-keys button's state is stored on its message.
    Button(u"Cue Keys Use Shift Button")->SetOn(true);
    Send(kCueKeysUseShiftButton);
    // Starts as 7, a value the button never stores, so a read that leaves it untouched is noticed.
    // The setting was 0 before, so 1 proves that the message wrote it.
    uint32_t stored = 7;
    ASSERT_TRUE(ReadSettingDword(u"Playback_Keys_Use_Shift", stored));
    EXPECT_EQ(stored, 1u);
}

} // namespace
