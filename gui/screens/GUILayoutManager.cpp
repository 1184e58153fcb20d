/*
 * Builds the main GUI once at start-up and then steers it by messages. The constructor publishes
 * itself in gGUILayoutManager, fills a table of elements keyed by id, has the layout loader build
 * the tree and looks up by name the parts it steers. After that, control arrives through
 * OnMessage, which switches vinyl modes, controller modes, screens, side panels and colour
 * profiles by setting buttons and sending further messages, some of which come back to OnMessage.
 * Lookups by id allow for a layout that lacks the element. The destructor undoes the registrations
 * first and frees the elements afterwards.
 */
#include "gui/screens/GUILayoutManager.h"
#include "gui/screens/LayoutControllerScreen.h"

#include "audio/HardwareControllerTable.h"
#include "control/ControllerModeVisibility.h"
#include "gui/screens/ControllerModeVisibility.h"
#include "control/ControllerState.h"
#include "control/CurrentHardwareController.h"
#include "core/DateTimeText.h"
#include "core/GlobalManagers.h"
#include "core/MessageBus.h"
#include "core/SettingsStore.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "core/Version.h"
#include "deck/DeckManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUISamplePlayerManager.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/library/GUIViewControllerZarno.h"
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIPopupWindow.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPlaceholderElement.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/ToolTipManager.h"
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

CGUILayoutManager* gGUILayoutManager = nullptr;

namespace {

// Set from outside through SetLayoutControllerLink and not owned here. It may be null, so
// ChangeControllerMode and ChangeScreen test it before each use.
CLayoutControllerLink* g_controllerLink = nullptr;

CGUIElement* FindInLayoutManager(const std::u16string& name)
{
    // The hooks installed by the constructor go through the global at call time, so they give
    // null, or -1 for the hardware id, when there is no manager.
    return gGUILayoutManager != nullptr ? gGUILayoutManager->FindElement(name) : nullptr;
}

void RegisterInLayoutManager(CGUIElement* element, bool add)
{
    // Elements added or removed outside the loader reach the table here. Without a manager or a
    // table the call does nothing.
    CNameHashTable<CGUIElement>* table = gGUILayoutManager != nullptr ? gGUILayoutManager->GetElementTable() : nullptr;
    if (table == nullptr)
        return;
    if (add)
        table->Add(element);
    else
        table->Remove(element);
}

int32_t LayoutManagerHardwareId() { return gGUILayoutManager != nullptr ? gGUILayoutManager->GetHardwareId() : -1; }

} // namespace

void SetLayoutControllerLink(CLayoutControllerLink* link) { g_controllerLink = link; }
CLayoutControllerLink* GetLayoutControllerLink() { return g_controllerLink; }

namespace {

// The hardware id is the mode message's distance from kConnectedMode.
constexpr int32_t HardwareIdOfMode(int32_t modeId) { return modeId - kConnectedMode; }
// The hardware id m_controllerMode holds while no controller is connected. Comparing with it is
// the same as comparing the mode message with kDisconnectedMode, since both sides are shifted by
// kConnectedMode.
constexpr int32_t kDisconnectedHardwareId = HardwareIdOfMode(kDisconnectedMode);

// Registered for at construction, in this order (before the layout loads).
const int32_t kFirstRegistrations[] = {
    kGUIHorizontalWaveforms, kVerticalWaveformsLeft, kVerticalWaveformsRight, kVerticalWaveformsCenter,
    kInternalPanicModeA, kInternalModeA, kRelativeModeA, kAbsoluteModeA,
    kInternalPanicModeB, kInternalModeB, kRelativeModeB, kAbsoluteModeB,
    kChangeModeRequest,
    kMainScreen, kSetupScreen, kPongScreen, kExitScreen, kFirmwareUpdateScreen, kAutoBackupPromptScreen,
    kBetaWarningScreen,
    kRedrawGUI, kPlaybackTab, kDisplayTab, kLibraryTab,
    kOpenRecordPanel, kOpenEffectPanel, kOpenMicAuxPanel, kOpenSamplePlayerWidget, kOpenVideoPanel,
    kEnableSamplePlayer,
};
const int32_t kModeRegistrations[] = {kDisconnectedMode, kColorProfileMenu};
const int32_t kSetupRegistrations[] = {
    kDynBufferSizeSlider, kCueKeysUseShiftButton, kVCICuePlayUseShiftButton, kEnableBeatGridButton,
    kNextSongOnVinylFlipButton, kLockPlayingDeckButton, kAdjustLoopsWithVinylButton, kDropToAbs, kDropToCue,
    kBufferSize,
};
// The screens the keyboard focus manager follows (not the beta warning).
const int32_t kFocusScreens[] = {kMainScreen, kExitScreen, kPongScreen, kSetupScreen, kFirmwareUpdateScreen,
                                 kAutoBackupPromptScreen};

// One row ties together the message that asks for a panel, the message that shows or hides it and
// the button that is lit while it is open. The row number is also the index into m_panelEnabled
// and the value of m_openPanel. SetSamplePlayerPanelEnabled uses the literal 3 for the sample
// player row, so reordering the rows means changing that method too.
struct SidePanel {
    int32_t request;
    int32_t show;
    const char16_t* button;
};
const SidePanel kSidePanels[CGUILayoutManager::kPanelCount] = {
    {kOpenRecordPanel, kShowRecordPanel, u"Record Panel Button"},
    {kOpenEffectPanel, kShowEffectPanel, u"Effects Panel Button"},
    {kOpenMicAuxPanel, kShowMicAuxPanel, u"Mic/Aux Panel Button"},
    {kOpenSamplePlayerWidget, kShowSamplePlayerPanel, u"Sample Player Panel Button"},
    {kOpenVideoPanel, kShowVideoPanel, u"Video Widget Button"},
};

const char16_t* const kAutoGainTargets[] = {u" 89 dB", u" 90 dB", u" 91 dB", u" 92 dB", u" 93 dB",
                                            u" 94 dB", u" 95 dB", u" 96 dB", u" 97 dB", u" 98 dB"};
const char16_t* const kSearchFields[] = {u"filename", u"song",     u"artist", u"album", u"genre", u"comment",
                                         u"label",    u"remixer", u"grouping", u"composer", u"year", u"key"};

// Installed as the focus manager's screen source. It reads the global on each call and answers 0
// when there is no manager.
int32_t CurrentScreenOfManager() { return gGUILayoutManager ? gGUILayoutManager->GetCurrentScreen() : 0; }

IColorProfilesMenu* FindColorProfilesMenu()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIPopupMenu>(u"Color Profiles Menu") : nullptr;
}

// A null element fails both casts, so callers can pass the result of FindElement unchecked.
void SetMessageBoxText(CGUIElement* element, const std::u16string& text)
{
    if (auto* box = dynamic_cast<CGUIMessageBox*>(element))
        box->SetText(text);
    else if (auto* placeholder = dynamic_cast<CGUIPlaceholderElement*>(element)) {
        // A placeholder carries the class name of the widget it stands for; one that stands for
        // some other class keeps its text.
        if (placeholder->GetClassName() == u"CGUIMessageBox")
            placeholder->SetText(text);
    }
}

// The top bar's clock: the current time text, looked at once a second and
// set when it changed (the box redraws itself then). TARVEX_CLOCK_SECONDS=1
// shows the seconds too, so that tests see it follow the time at once.
class CTopBarClock final : public CTask {
public:
    CTopBarClock() : CTask(u"Top bar clock")
    {
        const char* seconds = std::getenv("TARVEX_CLOCK_SECONDS");
        // Only the exact value 1 turns the seconds on; an unset variable or another text leaves
        // them off.
        m_withSeconds = seconds && std::strcmp(seconds, "1") == 0;
    }
    std::u16string Text() const
    {
        return m_withSeconds ? FormatTimeText(static_cast<int64_t>(std::time(nullptr))) : GetCurrentTimeText();
    }
    // The unsigned subtraction keeps working when the millisecond counter wraps: with m_lastLook
    // at 0xFFFFFF00 and now at 0x300 the difference is 0x400, or 1024, which is past the 1000 ms
    // limit. Before the limit the priority is 0.
    float GetPriority(uint32_t now) override { return now - m_lastLook >= kLookMs ? 1.0f : 0.0f; }
    void Run() override
    {
        m_lastLook = platform::GetMilliseconds();
        if (gGUILayoutManager)
            SetMessageBoxText(gGUILayoutManager->FindElement(u"Clock"), Text());
    }

private:
    static constexpr uint32_t kLookMs = 1000;
    // Starting from the creation time puts the first look a full second later, which is why the
    // manager's constructor sets the first text itself.
    uint32_t m_lastLook = platform::GetMilliseconds();
    bool m_withSeconds = false;
};

std::u16string VersionBoxText()
{
    char text[96];
    // The number in parentheses joins the same parts with zero padding: version 1.2.3 with
    // revision 4 gives " 1.2.3 (10203004)", where 2 and 3 take two digits and the revision three.
    std::snprintf(text, sizeof text, " %u.%u.%u (%u%.2u%.2u%.3u)", kVersion.major, kVersion.minor, kVersion.build,
                  kVersion.major, kVersion.minor, kVersion.build, kVersion.revision);
    std::u16string result = u"Version";
    // The formatted text is plain ASCII digits and punctuation, so widening it one character at a
    // time is enough.
    for (const char* c = text; *c; ++c)
        result.push_back(static_cast<char16_t>(*c));
    return result;
}

// A UserIO kDeckActive as the absolute integer 1 to one deck of the
// default set.
void SendDeckActive(int32_t deck)
{
    UserIO_IntMessageData* message = NewUserIOIntMessage(kDeckActive, kDefaultDecks, deck, 1, 0);
    message->isAbsolute = true;
    SendUserIOMessage(kDeckActive, message);
}

} // namespace

CGUILayoutManager::CGUILayoutManager(const CBigRect& windowRect, const std::string* document)
{
    // 1. The view controller, the global, the fields.
    m_viewController = std::make_unique<CGUIViewControllerZarno>();
    // Published before anything else is built, because the hooks installed below and the code that
    // runs during the load reach the manager through this pointer. Until the table is made in step
    // 2, FindElement answers null.
    gGUILayoutManager = this;
    // Code below the screens finds elements and the controller's hardware
    // id through these.
    SetLayoutManagerFinder(FindInLayoutManager);
    SetLayoutElementRegistrar(RegisterInLayoutManager);
    InstallMIDIControlFinders();
    SetLayoutHardwareIdSource(LayoutManagerHardwareId);
    // The controllers' managers reach the screen's elements by name.
    InstallLayoutControllerScreen(true);
    m_windowRect = windowRect;
    // Tool tips stay inside the window and are looked up in this layout.
    if (gToolTipManager) {
        gToolTipManager->SetScreenRect(&m_windowRect);
        gToolTipManager->SetRootSource([] { return gGUILayoutManager ? gGUILayoutManager->GetRoot() : nullptr; });
    }

    // 2. The element table, keyed by element id, and the first messages.
    m_table = std::make_unique<CNameHashTable<CGUIElement>>(
        [](const CGUIElement* element) { return element ? element->GetId() : std::u16string(); });
    for (int32_t id : kFirstRegistrations)
        RegisterMessageReceiver(id, this);

    // 3. The library area.
    m_library = new CGUILibraryContainer(0);
    // The id comes before the Add because the table takes its key from it. Being registered before
    // the layout loads matters as well: the loader's factory looks for an element with the tag's
    // id first, so a "Main Library" tag places this object instead of creating a second one.
    m_library->SetId(u"Main Library");
    m_table->Add(m_library);
    for (CGUIElement* part : m_library->GetNamedParts())
        m_table->Add(part);
    RegisterMessageReceiver(kLibraryChildSignal, m_library);
    RegisterMessageReceiver(kRequestHeight, m_library);

    // 4. The recording panel and its children.
    m_recording = new CGUIRecordingManager();
    // Like the library's parts, these are in the table before the load, so a tag that names one of
    // them picks up the existing element.
    for (CGUIElement* part : m_recording->GetNamedParts())
        m_table->Add(part);

    // 5. The layout document.
    m_loader = std::make_unique<CGUILayoutLoader>(*m_table);
    // Construction goes on in the same way when the given text does not parse. The fallback screen
    // holds few elements, and the steps below skip the ones they do not find.
    if (document)
        m_loader->LoadLayoutFromText(*document);
    else
        m_loader->LoadLayout();
    SetColorProfilesMenuFinder(FindColorProfilesMenu);
    // The source captures this manager, so the destructor has to replace it with an empty one
    // before the object goes away.
    SetLayoutAreaSource([this](CBigRect& area) {
        area = m_windowRect;
        return true;
    });

    // 6.
    SendInternalMessage(kUpdateColors, nullptr, this);

    // 7. The sample player panel.
    m_samplePlayer = std::make_unique<CGUISamplePlayerManager>();
    // Set before the Add, as the id is the key. The unique pointer owns this element; the table
    // just refers to it.
    m_samplePlayer->SetId(u"GUI Sample Player Manager");
    m_table->Add(m_samplePlayer.get());
    m_samplePlayer->Start();

    // 9.
    for (int32_t id : kModeRegistrations)
        RegisterMessageReceiver(id, this);

    // 10.
    SetMessageBoxText(FindElement(u"Version"), VersionBoxText());

    // 11.
    for (int32_t id : kSetupRegistrations)
        RegisterMessageReceiver(id, this);

    // 12. After the manager's own registration, so it runs first.
    RegisterKeyboardFocusManager();

    // 13.
    if (auto* menu = FindElementAs<CGUIPopupMenu>(u"Auto Gain Target")) {
        menu->SetOneOnly(true);
        for (const char16_t* item : kAutoGainTargets)
            menu->AddItem(item, true);
    }

    // 14.
    GetColorManager().FillProfilesMenu();

    // 15.
    if (auto* menu = FindElementAs<CGUIPopupMenu>(u"Search Menu")) {
        // A layout without this menu leaves the library without one, and the items and setting
        // name are skipped with it.
        m_library->SetSearchMenu(menu);
        for (const char16_t* item : kSearchFields)
            menu->AddItem(item, true);
        menu->SetSettingName(u"search_menu");
    }

    // 16. The search box goes to the library, which shows its crate.
    if (auto* box = FindElementAs<CGUIEditBox>(u"Search Edit Box"))
        m_library->SetSearchEditBox(box);
    m_library->ShowSelectedCrate();
    m_library->LayoutChildren();

    // 18.
    m_deckBufferPanel = FindElementAs<CGUILayoutContainer>(u"Deck Buffer Panel");

    // 19. The clock then follows the time.
    m_clock = std::make_unique<CTopBarClock>();
    // Shown at once, because the task's first look comes a second after its creation. The cast is
    // needed as m_clock is held as a general task and Text belongs to the clock class.
    SetMessageBoxText(FindElement(u"Clock"), static_cast<CTopBarClock*>(m_clock.get())->Text());
    m_clock->Start();

    // 20. Repeated (the bus refuses duplicates).
    RegisterKeyboardFocusManager();
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetCurrentScreenSource(CurrentScreenOfManager);

    // 21. The root.
    m_root = FindElement(u"Base Panel");
    // The root stays null when the document has no "Base Panel"; the methods that draw or lay out
    // the window test for that. The null parent marks it as the top of the tree, and the
    // destructor detaches it with the same argument.
    if (m_root)
        m_root->AttachToParent(nullptr);

    // 22.
    SendInternalMessage(kFinishedLoadingLayoutXML, nullptr, this);
}

// The order goes from the outside in: the clock stops, the bus and hooks let go of this object,
// the root leaves the window, and then the elements are freed. The table outlives the loader,
// which holds a reference to it, and the global is cleared last so that lookups made during the
// teardown still have a manager to ask.
CGUILayoutManager::~CGUILayoutManager()
{
    // The clock's Run looks up an element by name and writes to it, so it has to stop before the
    // elements go.
    if (m_clock)
        m_clock->Stop();
    m_clock.reset();
    m_viewController.reset();
    InstallLayoutControllerScreen(false);
    SendInternalMessage(kLayoutManagerCleanUp, nullptr, this);
    // The bus was given the library's address, so it is taken out here, while the library
    // certainly still exists.
    UnregisterMessageReceiver(kLibraryChildSignal, m_library);
    UnregisterMessageReceiver(kRequestHeight, m_library);
    for (int32_t id : kFirstRegistrations)
        UnregisterMessageReceiver(id, this);
    for (int32_t id : kModeRegistrations)
        UnregisterMessageReceiver(id, this);
    for (int32_t id : kSetupRegistrations)
        UnregisterMessageReceiver(id, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetCurrentScreenSource(nullptr);
    SetColorProfilesMenuFinder(nullptr);
    SetLayoutAreaSource({});

    if (m_root) {
        // The root is detached and the input router forgets it while it is still alive;
        // m_loader.reset() below deletes it.
        m_root->DetachFromParent(nullptr);
        if (CGUIInputRouter* router = GetGUIInputRouter())
            router->Forget(m_root);
    }
    m_table->RemoveAll();
    // The library area and the recording panel belong to the containers the
    // layout placed them in; one the layout did not place is the manager's.
    const bool libraryPlaced = m_library->GetParent() != nullptr || !m_library->GetHolders().empty();
    // Both flags are read before the loader is reset. A placed library or panel is deleted
    // together with its container, and asking it for its parent after that would read freed
    // memory.
    const bool recordingPlaced = m_recording->GetParent() != nullptr || !m_recording->GetHolders().empty();
    m_loader.reset(); // the root and its subtree
    // An element that no container took has no other owner and is deleted here. A placed one is
    // already gone, and deleting it again would free it twice.
    if (!libraryPlaced)
        delete m_library;
    m_library = nullptr;
    if (!recordingPlaced)
        delete m_recording;
    m_recording = nullptr;
    m_samplePlayer.reset();
    m_table.reset();
    m_root = nullptr;
    gGUILayoutManager = nullptr;
}

void CGUILayoutManager::RegisterKeyboardFocusManager()
{
    if (!gKeyboardFocusManager)
        return;
    for (int32_t id : kFocusScreens)
        RegisterMessageReceiver(id, gKeyboardFocusManager);
}

CGUIElement* CGUILayoutManager::FindElement(std::u16string_view id) const
{
    // The table is missing early in the constructor and after its reset in the destructor; a
    // lookup then answers null, just as for an unknown id.
    return m_table ? m_table->Find(id) : nullptr;
}

void CGUILayoutManager::DrawNow(CGUIElement* element)
{
    if (!element || !element->IsDisplayed())
        return;
    // The caller may be in the middle of drawing another layer, so the current one is kept and put
    // back at the end, whether or not BeginLayerDraw succeeded.
    CGUISurface* previous = GetCurrentLayer();
    SetCurrentLayer(GetMainLayer());
    if (BeginLayerDraw() != nullptr) {
        element->Draw();
        EndLayerDraw();
    }
    const CBigRect rect = element->GetRect();
    AddDirtyRect(&rect);
    SetCurrentLayer(previous);
}

void CGUILayoutManager::SetButtonState(const std::u16string& id, bool on)
{
    // A missing button, or an element of another class with this id, is passed over, so callers
    // can name buttons that exist in some layouts and not in others.
    auto* button = FindElementAs<CGUIButton>(id);
    if (!button)
        return;
    button->SetOn(on);
    DrawNow(button);
}

bool CGUILayoutManager::IsButtonOn(const std::u16string& id) const
{
    auto* button = FindElementAs<CGUIButton>(id);
    // A missing button reads as off. Where that difference matters, as for "NS7 Instant Playback"
    // in InitSetupControls, the caller checks that the button exists first.
    return button && button->IsOn();
}

void CGUILayoutManager::RedrawElementByName(const std::u16string& id) { DrawNow(FindElement(id)); }

void CGUILayoutManager::ShowElementByName(const std::u16string& id)
{
    if (CGUIElement* element = FindElement(id))
        element->Show();
}

void CGUILayoutManager::HideElementByName(const std::u16string& id)
{
    if (CGUIElement* element = FindElement(id))
        element->Hide();
}

void CGUILayoutManager::RedrawAll()
{
    if (!m_root)
        return;
    m_root->SetDirty(true);
    CGUISurface* previous = GetCurrentLayer();
    SetCurrentLayer(GetMainLayer());
    if (BeginLayerDraw() != nullptr) {
        m_root->Draw();
        const CBigRect rect = m_root->GetRect();
        AddDirtyRect(&rect);
        EndLayerDraw();
    }
    SetCurrentLayer(previous);
}

std::vector<CBigRect> CGUILayoutManager::ElementRects() const
{
    std::vector<CBigRect> rects;
    // Next takes no argument, so the position of the walk is kept in the table itself. A loop body
    // must not start another walk of the same table or change its contents.
    if (m_table)
        for (CGUIElement* element = m_table->First(); element; element = m_table->Next())
            rects.push_back(element->GetRect());
    return rects;
}

void CGUILayoutManager::RelayoutWindow(bool onlyWhenMoved)
{
    // The rectangles are collected before the layout is redone and compared afterwards, element by
    // element in table order. If one panel's bottom goes from 300 to 340, the lists differ and the
    // window is repainted; if nothing moved, the costly full repaint is skipped.
    const std::vector<CBigRect> before = onlyWhenMoved ? ElementRects() : std::vector<CBigRect>();
    // Marks the container layouts as outdated, so that setting the same window rectangle again
    // below still places the children anew.
    if (auto* root = dynamic_cast<CGUILayoutContainer*>(m_root))
        root->MarkLayoutDirty(true);
    SetWindowRect(m_windowRect);
    if (!onlyWhenMoved || ElementRects() != before)
        RepaintWindow();
}

void CGUILayoutManager::RepaintWindow()
{
    // The background goes first, over the whole main surface, so that areas an element has left do
    // not keep its old picture. The rectangle takes the vertical extent first and then the
    // horizontal one.
    if (CGUISurface* main = GetMainLayer())
        PaintRectBackground(CBigRect(0, main->GetFrameHeight(), 0, main->GetFrameWidth()));
    RedrawAll();
}

void CGUILayoutManager::SetWindowRect(const CBigRect& rect)
{
    m_windowRect = rect;
    // The constructor stores a rectangle without setting this flag. Until the first call here, a
    // buffer size or controller mode change does not lay out the window.
    m_rectSet = true;
    if (gToolTipManager)
        gToolTipManager->SetScreenRect(&m_windowRect);
    if (!m_root)
        return;
    // SetBounds takes a position and a size, not two corners: left 100 and right 1380 become a
    // width of 1280.
    m_root->SetBounds(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // Done after the root has its bounds, as the fit depends on where the layout has put the video
    // button.
    if (m_recording)
        m_recording->FitBesideVideoButton();
    m_root->SetDirty(true);
}

void CGUILayoutManager::OnMouseTarget(CGUIElement* element)
{
    if (m_root)
        m_root->InputFocusMovedTo(element);
}

void CGUILayoutManager::SetSamplePlayerPanelEnabled(bool on)
{
    // Disabling the open panel hides it but leaves m_openPanel at 3, so enabling it again brings
    // it straight back. While it is closed, only the permission changes, and SidePanelRequest
    // checks that on the next click.
    m_panelEnabled[3] = on;
    if (m_openPanel == 3) {
        SendInternalMessage(kShowSamplePlayerPanel, MessageData(on ? 1 : 0), this);
        SendInternalMessage(kWidgetsOpen, MessageData(on ? 1 : 0), this);
    }
}

bool CGUILayoutManager::OnMessage(int32_t id, void* data, void* sender)
{
    (void)sender;
    // The data pointer carries a small integer, not an address: a flag, a set of bits or a mode
    // message id, depending on the message. The low 32 bits are all that is used.
    const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    switch (id) {
    case kInternalPanicModeA:
    case kInternalPanicModeB: {
        const bool a = id == kInternalPanicModeA;
        // This message comes back to OnMessage and runs VinylMode with the data 1. Bit 0x1000 is
        // not set in it, so VinylMode does not start playback, and this case sends the range and
        // play messages itself.
        SendInternalMessage(a ? kInternalModeA : kInternalModeB, MessageData(1), this);
        SendInternalMessage(a ? kRangeOneA : kRangeOneB, nullptr, this);
        SetButtonState(a ? u"Play Forward A" : u"Play Forward B", true);
        SendInternalMessage(a ? kPlayForwardA : kPlayForwardB, nullptr, this);
        break;
    }
    case kInternalModeA:
    case kRelativeModeA:
    case kAbsoluteModeA:
        VinylMode(0, id, value);
        break;
    case kInternalModeB:
    case kRelativeModeB:
    case kAbsoluteModeB:
        VinylMode(1, id, value);
        break;
    case kDropToAbs:
        // The two drop buttons exclude each other: choosing one puts out the other, here and in
        // the next case.
        SetButtonState(u"Drop to Cue", false);
        break;
    case kDropToCue:
        SetButtonState(u"Drop to Abs", false);
        break;
    case kCueKeysUseShiftButton:
        // Stored from the button's state after the click; InitSetupControls reads the same setting
        // back at start-up.
        WriteSettingDword(u"Playback_Keys_Use_Shift", IsButtonOn(u"Cue Keys Use Shift Button") ? 1 : 0);
        break;
    case kLockPlayingDeckButton:
        if (gDeckManager)
            gDeckManager->SetLockPlayingDeck(IsButtonOn(u"Lock Playing Deck Button"));
        break;
    case kGUIHorizontalWaveforms:
    case kRedrawGUI:
        // The choice is remembered even while no controller is connected; just the announcement is
        // held back then.
        m_horizontalWaveforms = data != nullptr;
        if (m_controllerMode != kDisconnectedHardwareId)
            SendInternalMessage(kHorizontalWaveforms, MessageData(m_horizontalWaveforms ? 1 : 0), this);
        break;
    case kVerticalWaveformsLeft:
    case kVerticalWaveformsRight:
    case kVerticalWaveformsCenter:
        // The three buttons work as one choice: the one whose message arrived is lit and the other
        // two go dark.
        SetButtonState(u"Vertical Left Waveforms Button", id == kVerticalWaveformsLeft);
        SetButtonState(u"Vertical Right Waveforms Button", id == kVerticalWaveformsRight);
        SetButtonState(u"Vertical Center Waveforms Button", id == kVerticalWaveformsCenter);
        break;
    case kBufferSize:
        if (CGUIElement* task = FindElement(u"Buffer Draw Task"))
            task->SetDirty(true);
        if (m_deckBufferPanel)
            m_deckBufferPanel->MarkLayoutDirty(true);
        if (m_rectSet)
            SetWindowRect(m_windowRect);
        break;
    case kChangeModeRequest:
        // Here the wanted mode arrives as the data, whereas kDisconnectedMode below is itself the
        // message.
        ChangeControllerMode(static_cast<int32_t>(value));
        break;
    case kDisconnectedMode:
        ChangeControllerMode(kDisconnectedMode);
        break;
    case kMainScreen:
    case kSetupScreen:
    case kPongScreen:
    case kExitScreen:
    case kFirmwareUpdateScreen:
    case kAutoBackupPromptScreen:
    case kBetaWarningScreen:
        ChangeScreen(id);
        break;
    case kPlaybackTab:
    case kLibraryTab:
    case kDisplayTab:
        SetButtonState(u"Playback Setup Button", id == kPlaybackTab);
        SetButtonState(u"Library Setup Button", id == kLibraryTab);
        SetButtonState(u"Display Setup Button", id == kDisplayTab);
        break;
    case kColorProfileMenu:
        ChangeColorProfile();
        break;
    case kEnableSamplePlayer:
        SetSamplePlayerPanelEnabled(data != nullptr);
        break;
    default:
        // The side panel requests are found by searching the table. A message that matches no row
        // changes nothing, and the return value is true for it as well.
        for (int i = 0; i < kPanelCount; ++i)
            if (kSidePanels[i].request == id)
                SidePanelRequest(i, data != nullptr);
        break;
    }
    return true;
}

void CGUILayoutManager::VinylMode(int deck, int32_t id, uint32_t data)
{
    const bool a = deck == 0;
    const int32_t internal = a ? kInternalModeA : kInternalModeB;
    const int32_t relative = a ? kRelativeModeA : kRelativeModeB;
    const int32_t absolute = a ? kAbsoluteModeA : kAbsoluteModeB;
    const std::u16string suffix = a ? u" A" : u" B";
    // At most one of the three is lit, since id can equal just one of the modes. A deck number
    // other than 0 is treated as deck B.
    SetButtonState(u"Internal Mode Button" + suffix, id == internal);
    SetButtonState(u"Relative Mode Button" + suffix, id == relative);
    SetButtonState(u"Absolute Mode Button" + suffix, id == absolute);

    // The overview seeks on clicks only while no absolute timecode places
    // the deck.
    if (auto* overview = FindElementAs<CGUIBufferOverview>(u"Buffer Overview" + suffix))
        overview->SetSeekingEnabled(id != absolute);
    // The virtual deck knows whether a timecode record drives the deck.
    if (auto* pad = FindElementAs<CGUIScratchPad>(u"Pad" + suffix))
        pad->SetVinylMode(id != internal);
    // The censor button shows, off, while the deck holds a song.
    auto censorRule = [&] {
        auto* censor = FindElementAs<CGUIButton>(u"Censor Button" + suffix);
        if (censor && gDeckManager && gDeckManager->GetSong(deck) != nullptr) {
            censor->SetVisible(true);
            SetButtonState(u"Censor Button" + suffix, false);
        }
    };
    if (id == internal) {
        // Bit 0x1000 asks for playback along with the mode. Data of 1 just switches the mode;
        // 0x1001 also sets the range, lights the play button and sends the play message.
        if (data & 0x1000) {
            SendInternalMessage(a ? kRangeOneA : kRangeOneB, nullptr, this);
            SetButtonState(u"Play Forward" + suffix, true);
            SendInternalMessage(a ? kPlayForwardA : kPlayForwardB, nullptr, this);
        }
        censorRule();
    }
    if (id == relative) {
        censorRule();
        SetButtonState(u"Censor Button" + suffix, false);
    }
    if (id == absolute) {
        auto* reloop = FindElementAs<CGUIButton>(u"Reloop Button" + suffix);
        auto* loopIn = FindElementAs<CGUIButton>(u"Loop In Adjust Button" + suffix);
        auto* loopOut = FindElementAs<CGUIButton>(u"Loop Out Adjust Button" + suffix);
        // The loop controls are reset as a group: if one of the three is missing, the others keep
        // their state.
        if (reloop && loopIn && loopOut) {
            SetButtonState(u"Reloop Button" + suffix, false);
            loopIn->SetBlinking(false);
            loopOut->SetBlinking(false);
            SetButtonState(u"Loop In Adjust Button" + suffix, false);
            SetButtonState(u"Loop Out Adjust Button" + suffix, false);
        }
    }
}

void CGUILayoutManager::ChangeControllerMode(int32_t modeId)
{
    CLayoutControllerLink* controller = g_controllerLink;
    // 1.
    if (controller)
        controller->StopFineSliderRepeat(m_currentScreen);
    // The old mode has to be saved before the next line overwrites it, since the steps below
    // depend on whether the mode really changed.
    const int32_t previousMode = m_controllerMode;
    m_controllerMode = HardwareIdOfMode(modeId);
    if (m_library)
        m_library->SetHardwareMode(modeId - kConnectedMode);
    m_platterFlag = (modeId == kNumarkNS7Mode || modeId == kNumarkNK14Mode) ? 1 : 0;
    if (controller)
        controller->SetFineSliderRepeatActive(m_currentScreen, true);
    // A repeated request for the current mode skips the announcements and the control set-up, with
    // two exceptions: NS6 and disconnected run their set-up each time. Step 6 runs in every case.
    const bool changed = previousMode != m_controllerMode;

    // 2.
    gCurrentHardwareController = nullptr;
    // The pointer was cleared just above, so a mode that is no hardware controller's does not keep
    // the previous controller.
    if (IsHardwareControllerMode(modeId))
        gCurrentHardwareController = FindControllerByModeMessage(modeId);

    // 3.
    if (modeId == kDisconnectedMode)
        PostInternalMessage(kHorizontalWaveforms, MessageData(1), this);

    // 4.
    if (changed && m_controllerMode != kDisconnectedHardwareId) {
        // Announced for a real change to a connected mode. kDisconnectedMode is kept out of this
        // because the manager is registered for it, and posting it would lead back into this
        // method.
        PostInternalMessage(kConnectedMode, MessageData(1), this);
        PostInternalMessage(modeId, MessageData(1), this);
        CGUIBuffer::SetDeckLayout(2);
    }

    // 5.
    if (modeId == kNS6Mode) {
        SendDeckActive(0);
        SendDeckActive(1);
        CGUIBuffer::SetFourDeckFlag(true);
        CGUIBuffer::SetDeckLayout(2);
        // Buffers the layout lacks are skipped. The second lookup is by type because the waveform
        // height belongs to CGUIBuffer, while the redraw flags work on any element.
        for (const char16_t* name : {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"}) {
            if (CGUIElement* buffer = FindElement(name)) {
                buffer->SetFullRedraw(true);
                buffer->SetDirty(true);
            }
            if (auto* view = FindElementAs<CGUIBuffer>(name))
                view->SetWaveformHeightMode(2);
        }
        if (gDeckManager) {
            gDeckManager->SetDeckLayoutFlag(2, false);
            gDeckManager->SetDeckLayoutFlag(3, true);
        }
        if (auto* tabs = FindElementAs<CGUITabbedPanel>(u"Tabbed Setup")) {
            tabs->ShowTab(916);
            tabs->ShowTab(924);
        }
        m_recording->FillRecordSourceMenu();
    } else if (changed || modeId == kDisconnectedMode) {
        // Marked before the mode's controls are shown or hidden, and also when a disconnected
        // request is repeated, in which case no relayout follows.
        if (m_root)
            m_root->SetDirty(true);
        switch (modeId) {
        case kDisconnectedMode: ShowControlsForDisconnectedMode(); break;
        case kVCI300Mode: ShowControlsForVCI300Mode(); break;
        case kNumarkNS7Mode: ShowControlsForNS7Mode(); break;
        case kDenonHCXMode: ShowControlsForDenonHCXMode(); break;
        case kNumarkNK14Mode: ShowControlsForNK14Mode(); break;
        case kDDJS1Mode: ShowControlsForDDJS1Mode(); break;
        case kNovationTwitchMode: ShowControlsForTwitchMode(); break;
        case kAHDXMode:
            SendDeckActive(0);
            SendDeckActive(2);
            ShowControlsForAHDXMode();
            break;
        default: ShowControlsForOtherControllerMode(); break;
        }
        // The mode's controls (full-height waveforms, hidden rows) change
        // the heights above the library: the window is laid out and painted
        // whole again, so the decks end above the library's tool bar.
        if (changed && m_rectSet)
            RelayoutWindow(true);
    }

    // 6.
    PostInternalMessage(kSetDefaultPitchRangeForController, nullptr, nullptr);
    // Sent on each call, with 0 for the other modes, so that leaving one of these two modes also
    // resets the receiver.
    PostInternalMessage(kSetIsControllerPitchRelative,
                        MessageData(modeId == kAHDXMode || modeId == kNovationTwitchMode ? 1 : 0), nullptr);
}

void CGUILayoutManager::ChangeScreen(int32_t id)
{
    CLayoutControllerLink* controller = g_controllerLink;
    // 1.
    if (id == kExitScreen && controller && !controller->SystemButtonsShown()) {
        SetButtonState(u"Window Button", true);
        SendInternalMessage(kWindow, MessageData(1), this);
    }
    // 2.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RememberScreenFocus(m_currentScreen);
    // 3.
    m_previousScreen = m_currentScreen;
    // Screens are numbered from message id 897, so id 899 becomes screen 2. GetCurrentScreen hands
    // out this number, and the focus manager and the controller link are given the same one.
    const int32_t screen = id - 897;
    if (screen == m_currentScreen)
        return;
    // 4.
    if (controller)
        controller->StopFineSliderRepeat(m_currentScreen);
    // Stored before kAllScreens goes out, so a receiver that asks for the current screen gets the
    // new one. The repeat has been stopped under the old number and is started under the new one.
    m_currentScreen = screen;
    if (controller)
        controller->SetFineSliderRepeatActive(m_currentScreen, true);
    // 5.
    if (id == kMainScreen)
        SetButtonState(u"Config Button", false);
    // 6.
    SendInternalMessage(kAllScreens, MessageData(1), this);
}

void CGUILayoutManager::ChangeColorProfile()
{
    auto* menu = FindElementAs<CGUIPopupMenu>(u"Color Profiles Menu");
    if (!m_table || !menu)
        return;
    // The selected row serves directly as the profile index, so the menu's order has to match the
    // colour manager's, which filled the menu. The profile is switched first, because the
    // callback, kUpdateColors and the repaint all depend on the new colours.
    GetColorManager().SetCurrentProfile(static_cast<uint32_t>(menu->GetSelectedIndex()));
    if (m_colorCallback)
        m_colorCallback();
    SendInternalMessage(kUpdateColors, nullptr, this);
    RepaintWindow();
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    SendInternalMessage(kUpdateLibrarySelectorRowDimensions, nullptr, this);
}

void CGUILayoutManager::SidePanelRequest(int index, bool open)
{
    if (open) {
        if (!m_panelEnabled[static_cast<size_t>(index)]) {
            // The button lit itself when clicked: a panel that cannot open
            // leaves it dark, so the next click asks to open again.
            SetButtonState(kSidePanels[index].button, false);
            return;
        }
        // One panel is open at a time. Asking for row 0 while row 4 is open hides row 4 and
        // darkens its button, then stores 0, shows row 0 and lights its button. Asking again for
        // the open panel skips the hiding and just repeats the show.
        if (m_openPanel >= 0 && m_openPanel != index) {
            SendInternalMessage(kSidePanels[m_openPanel].show, nullptr, this);
            SetButtonState(kSidePanels[m_openPanel].button, false);
        }
        m_openPanel = index;
        SendInternalMessage(kSidePanels[index].show, MessageData(1), this);
        SetButtonState(kSidePanels[index].button, true);
        SendInternalMessage(kWidgetsOpen, MessageData(1), this);
    } else {
        // A close request for a panel that another one has already replaced is ignored, so it
        // cannot close its successor.
        if (m_openPanel != index)
            return;
        SendInternalMessage(kSidePanels[index].show, nullptr, this);
        // The value -1 means that no panel is open.
        m_openPanel = -1;
        SendInternalMessage(kWidgetsOpen, nullptr, this);
    }
}

void CGUILayoutManager::SetOnAndRefresh(const std::u16string& id, bool on)
{
    if (auto* button = FindElementAs<CGUIButton>(id)) {
        SetButtonState(id, on);
        // Sent after the new state is set, and also when the state is the same as before.
        button->NotifyOutputChanged();
    }
}

void CGUILayoutManager::ApplyStoredButtonSetting(const std::u16string& id, const char16_t* setting)
{
    uint32_t value = 0;
    // A setting that cannot be read leaves the button as it is. That is why InitSetupControls sets
    // a default first and applies the stored value second; the other order would overwrite the
    // user's choice.
    if (FindElementAs<CGUIButton>(id) && ReadSettingDword(setting, value))
        SetOnAndRefresh(id, value != 0);
}

// Needs the loaded layout, as it works on elements found by name. Each group puts in defaults,
// then stored settings, and then sends the control's message so that the receivers act on the
// final state. Messages sent before the states are set would pass on old values.
void CGUILayoutManager::InitSetupControls()
{
    // 1.
    SendInternalMessage(kHideVisualAids, nullptr, this);

    // 2. Offset knobs: ten coarse steps; fine steps of 1.8 up to 60.
    if (auto* knob = FindElementAs<CGUIKnob>(u"Coarse Offset Start")) {
        // Pairs each tenth of the range with a whole number: k = 3 gives 0.3 and the value 3, and
        // k = 10 gives 1.0 and 10.
        for (int k = 0; k <= 10; ++k)
            knob->AddSnapValue(static_cast<float>(k) / 10.0f, static_cast<float>(k));
        knob->SetValue(0.0f);
    }
    if (auto* knob = FindElementAs<CGUIKnob>(u"Fine Offset Start")) {
        // The steps stop at k = 33, where a is 59.4 and the fraction 0.99, since k = 34 would give
        // 61.2. In between, k = 10 gives 18 at the fraction 0.3.
        for (int k = 0; k * 1.8 <= 60.0 + 1e-9; ++k) {
            const double a = k * 1.8;
            knob->AddSnapValue(static_cast<float>(a / 60.0), static_cast<float>(std::round(a / 1.8) * 1.8));
        }
        knob->SetValue(0.0f);
    }

    // 3.
    SetButtonState(u"Horizontal Waveforms Button", true);
    // Read back from the button so that the field and the button agree; without the button the
    // field keeps its value.
    if (auto* button = FindElementAs<CGUIButton>(u"Horizontal Waveforms Button"))
        m_horizontalWaveforms = button->IsOn();
    if (FindElementAs<CGUIButton>(u"Vertical Left Waveforms Button") &&
        FindElementAs<CGUIButton>(u"Vertical Right Waveforms Button") &&
        FindElementAs<CGUIButton>(u"Vertical Center Waveforms Button")) {
        SetButtonState(u"Vertical Left Waveforms Button", false);
        SetButtonState(u"Vertical Right Waveforms Button", false);
        SetButtonState(u"Vertical Center Waveforms Button", false);
    }

    // 4.
    SetButtonState(u"Cue Keys Use Shift Button", true);
    ApplyStoredButtonSetting(u"Cue Keys Use Shift Button", u"Playback_Keys_Use_Shift");
    SetButtonState(u"VCI Play/Cue Use Shift Button", false);
    SetButtonState(u"Next Song on Vinyl Flip", false);

    // 5.
    if (auto* slider = FindElementAs<CGUISlider>(u"Refresh Rate Slider"))
        slider->SetValue(60.0f);
    if (auto* slider = FindElementAs<CGUISlider>(u"Buffer Size Slider"))
        slider->SetValue(20.0f);

    // 6.
    SetButtonState(u"Enable Vinyl Scroll", true);
    SendInternalMessage(kEnableVinylScrollButton, nullptr, this);
    if (auto* knob = FindElementAs<CGUIKnob>(u"Vinyl Wheel Speed"))
        knob->SetValue(0.25f);
    SendInternalMessage(kVinylWheelSlider, nullptr, this);
    SetButtonState(u"Reverse Vinyl Scroll", false);

    // 7.
    SetButtonState(u"Include Subcrate Tracks Button", true);
    ApplyStoredButtonSetting(u"Include Subcrate Tracks Button", u"Library_Show_Subcrate_Tracks");
    SetButtonState(u"Auto Fill Overviews Button", true);
    SetButtonState(u"Import AAC Files Button", true);
    ApplyStoredButtonSetting(u"Import AAC Files Button", u"Library_Quicktime_Support");

    // 8.
    SetButtonState(u"Custom Crate Columns Button", false);
    SendInternalMessage(kCustomCrateColumnsButton, MessageData(IsButtonOn(u"Custom Crate Columns Button")), this);
    SetButtonState(u"Toggle Key Notation Type", true);
    SendInternalMessage(kToggleKeyNotationType, MessageData(IsButtonOn(u"Toggle Key Notation Type")), this);
    SetButtonState(u"Protect Library Button", false);
    SetButtonState(u"Track Warning Button", true);

    // 9.
    ApplyStoredButtonSetting(u"Use iTunes Button", u"Library_iTunes_Read_Library");

    // 10.
    SetButtonState(u"Enable Analytics", true);
    // Stays on unless the setting is stored as 0. The message below carries the resulting state,
    // so it has to follow this line.
    ApplyStoredButtonSetting(u"Enable Analytics", u"analytics_enabled");
    SendInternalMessage(kEnableAnalytics, MessageData(IsButtonOn(u"Enable Analytics")), this);

    // 11.
    SetButtonState(u"Jump to Start Button", true);
    ApplyStoredButtonSetting(u"Instant Doubles Button", u"Playback_Instant_Double");

    // 12.
    if (IsButtonOn(u"Drop to Abs"))
        SendInternalMessage(kDropToAbs, nullptr, this);
    // With both buttons lit, the kDropToAbs sent above has already put out "Drop to Cue" by way of
    // OnMessage, so this test fails and the absolute choice stands.
    if (IsButtonOn(u"Drop to Cue"))
        SendInternalMessage(kDropToCue, nullptr, this);

    // 13.
    if (FindElementAs<CGUIButton>(u"NS7 Instant Playback"))
        SendInternalMessage(kNS7InstantPlayback, MessageData(IsButtonOn(u"NS7 Instant Playback")), this);

    // 14.
    CGUIBuffer::LoadWaveformViewSetting();

    // 15.
    SendInternalMessage(kCoarseOffsetStartKnob, nullptr, this);
    // Returns to OnMessage, which passes the button's state to the deck manager.
    SendInternalMessage(kLockPlayingDeckButton, nullptr, this);
    // Held back while no controller is connected, the same rule OnMessage follows for this
    // message.
    if (FindElementAs<CGUIButton>(u"Horizontal Waveforms Button") && m_controllerMode != kDisconnectedHardwareId)
        SendInternalMessage(kHorizontalWaveforms, MessageData(IsButtonOn(u"Horizontal Waveforms Button")), this);
    SendInternalMessage(kDecelerationKnob, nullptr, this);
    SendInternalMessage(kRefreshRateSlider, nullptr, this);
    // The slider itself is named as the sender, unlike in the other messages here; it is null when
    // the layout has no such slider.
    SendInternalMessage(kDynBufferSizeSlider, nullptr, FindElement(u"Buffer Size Slider"));
    const int32_t lastSends[] = {kVinylWheelButton,          kIncludeSubcrateTracksButton, kUseOverviewFiller,
                                 kWarnEnd,                   kSortCues,                    kiTunesButton,
                                 kJumpToStartButton,         kAdjustLoopsWithVinylButton,  kCenterOnSelectedSongButton,
                                 kPlayFromFirstMarkerButton, kInstantDoublesButton,        kEnableVinylCorrection,
                                 kLoadPreferences};
    // Sent in the order of the list, after the buttons and knobs above have their values. The data
    // is null, so a receiver that needs a state has to read it from the control.
    for (int32_t id : lastSends)
        SendInternalMessage(id, nullptr, this);
}

std::string CGUILayoutManager::DescribeElementRects() const
{
    std::vector<std::string> lines;
    if (m_table) {
        for (CGUIElement* element = m_table->First(); element; element = m_table->Next()) {
            std::string id;
            // Ids are reduced to ASCII, one character per UTF-16 unit, with a question mark for
            // the rest. Ids that differ just in such characters come out alike.
            for (char16_t c : element->GetId())
                id.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            const CBigRect rect = element->GetRect();
            char numbers[96];
            // A line holds the id, a tab, the four edges and two flags, such as "Clock", then 10 5
            // 90 25 1 1. Four edges of up to 11 characters, two flags and six separators make 52,
            // so the buffer is large enough.
            std::snprintf(numbers, sizeof numbers, "\t%d %d %d %d %d %d", rect.left, rect.top, rect.right,
                          rect.bottom, element->IsVisible() ? 1 : 0, element->IsShown() ? 1 : 0);
            lines.push_back(id + numbers);
        }
    }
    // Sorting by text makes the result independent of the table's internal order, so two
    // descriptions can be compared line by line.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// ---- start-up ----

namespace {

bool CreateLayoutManager(const CBigRect& guiRect)
{
    const auto start = std::chrono::steady_clock::now();
    // The pointer need not be kept here: the constructor has stored it in gGUILayoutManager, which
    // DestroyLayoutManager deletes.
    new CGUILayoutManager(guiRect);
    // TARVEX_TRACE=1: how long building the GUI took (start-up benchmark).
    const char* trace = std::getenv("TARVEX_TRACE");
    // The time covers the whole constructor, including the library, the recording panel and the
    // sample player, not the layout document alone.
    if (trace && std::strcmp(trace, "1") == 0) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::fprintf(stderr, "layout built: %.1f ms\n", took.count());
    }
    return gGUILayoutManager != nullptr;
}

// The destructor clears the global itself, and deleting a null pointer does nothing, so a second
// call is harmless.
void DestroyLayoutManager() { delete gGUILayoutManager; }

} // namespace

void InstallGUILayoutManagerHooks()
{
    // Only hands over the two functions; nothing is built until the start-up step calls the first
    // of them.
    SetGlobalStepHooks(EGlobalStep::GUILayoutManager, GlobalStepHooks{CreateLayoutManager, DestroyLayoutManager});
}
