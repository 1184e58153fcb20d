// The controller's answers to the library browser messages: the mode
// buttons above the library area and the panels they stand for, the browse
// panel, the keyboard focus moves and the browser's queries.
#include "app/RIdavezu.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/KeyboardFocusManager.h"

#include <cstdint>
#include <initializer_list>

namespace {

// The mode buttons of the library area.
enum EModeButton : int8_t { RP, PR, BR, IM, FI, BF, CR, CT, PN, HW, VI, SP, kNoButton = -1 };
const char16_t* const kModeButtonIds[] = {
    u"Recently Played Button", u"Prepare Button",      u"Browse Button",        u"Import Button",
    u"Files Button",           u"Browse Focus Button", u"Crates Button",        u"Crates Toggle Button",
    u"Prepare Button NS7",     u"Hardware Button",     u"Video Button",         u"Sample Player Button"};

CGUIButton* ModeButton(EModeButton button)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(kModeButtonIds[button]) : nullptr;
}

CGUIButton* BrowseButton() { return ModeButton(BR); }

// What a step sets a button to: off, on, the row's flag or its opposite.
enum class EValue : uint8_t { kOff, kOn, kFlag, kNotFlag };

// One step of a row: a button set to a value, or (button kNoButton) a
// message sent with data 0, only while the flag is set when `onlyWithFlag`.
struct SStep {
    EModeButton button;
    EValue value;
    int32_t message;
    bool onlyWithFlag;
};
constexpr SStep Set(EModeButton button, EValue value) { return {button, value, 0, false}; }
constexpr SStep Send(int32_t message, bool onlyWithFlag = false) { return {kNoButton, EValue::kOff, message, onlyWithFlag}; }
constexpr EValue O = EValue::kOff, I = EValue::kOn, F = EValue::kFlag, N = EValue::kNotFlag;

// The side panels a row opens or closes: the files, prepare and history
// panels as fixed flags, one panel to the flag, or none.
enum class EPanels : uint8_t { kNone, kFixed, kFiles, kPrepare, kHistory, kHardware };
struct SPanels {
    EPanels kind;
    bool files, prepare, history;
};
constexpr SPanels Fixed(bool files, bool prepare, bool history) { return {EPanels::kFixed, files, prepare, history}; }
constexpr SPanels Only(EPanels kind) { return {kind, false, false, false}; }

// Where the row's flag comes from: the data (kNoButton) or the on state of
// a mode button (false when it is missing). With `gates` the buttons are
// set only when that button exists.
struct SFlag {
    EModeButton button;
    bool gates;
};

// What a row does with the keyboard focus of the library area.
enum class EFocus : uint8_t { kNone, kTrackList, kSelectorByFlag };

struct SModeRow {
    int32_t id;
    SFlag flag;
    SPanels panels;
    EFocus first;
    std::initializer_list<SStep> steps;
    EFocus last;
};

const SModeRow kModeRows[] = {
    {kSongContainerMode, {kNoButton, false}, Fixed(false, false, false), EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, O), Set(PN, O)},
     EFocus::kTrackList},
    {kCratesMode, {kNoButton, false}, Fixed(false, false, false), EFocus::kSelectorByFlag,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, F), Set(PN, O)},
     EFocus::kNone},
    {kPlaylistsMode, {kNoButton, false}, Fixed(false, false, false), EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, I), Set(PN, O)},
     EFocus::kNone},
    {kFilesMode, {kNoButton, false}, Fixed(true, false, false), EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, I), Send(kFocusOnImportPanel), Set(FI, I), Set(BF, O), Set(CR, O),
      Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kBrowseFocusMode, {kNoButton, false}, Fixed(false, false, false), EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, I), Set(IM, O), Send(kFocusOnBrowsePanel), Set(FI, O), Set(BF, I), Set(CR, O),
      Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kPrepareMode, {kNoButton, false}, Fixed(false, true, false), EFocus::kNone,
     {Set(RP, O), Set(PR, I), Set(BR, O), Set(IM, O), Send(kFocusOnTrackList), Set(FI, O), Set(BF, O), Set(CR, O),
      Set(CT, O), Set(PN, I)},
     EFocus::kNone},
    {kTrackStackMode, {PR, true}, Only(EPanels::kPrepare), EFocus::kNone,
     {Set(RP, O), Set(BR, O), Set(IM, O), Set(HW, O), Set(VI, O), Set(SP, O), Set(FI, O), Set(BF, O), Set(CR, N),
      Set(CT, O), Set(PN, F)},
     EFocus::kNone},
    {kZQ57PanelMode, {HW, false}, Only(EPanels::kHardware), EFocus::kNone,
     {Set(RP, O), Set(BR, O), Set(IM, O), Set(PR, O), Set(VI, O), Set(SP, O)}, EFocus::kNone},
    {kRecentlyPlayedMode, {RP, true}, Only(EPanels::kHistory), EFocus::kNone,
     {Set(BR, O), Set(IM, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Set(FI, O), Set(BF, O), Set(CR, N),
      Set(CT, O), Set(PN, O), Send(kFocusOnRecentlyPlayed, true)},
     EFocus::kNone},
    {kFinderMode, {IM, true}, Only(EPanels::kFiles), EFocus::kNone,
     {Set(BR, O), Set(RP, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Send(kFocusOnImportPanel, true),
      Set(FI, F), Set(BF, O), Set(CR, N), Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kBrowseToggle, {BR, false}, Only(EPanels::kNone), EFocus::kNone,
     {Set(IM, O), Set(RP, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Send(kFocusOnBrowsePanel, true)},
     EFocus::kNone},
};

CGUILibraryContainer* MainLibrary()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUILibraryContainer>(u"Main Library") : nullptr;
}

void Focus(CGUILibraryContainer* library, EFocus focus, bool flag)
{
    if (!library || focus == EFocus::kNone)
        return;
    if (focus == EFocus::kSelectorByFlag && flag)
        library->FocusLibrarySelector();
    else
        library->FocusTrackList();
}

void ShowPanels(CGUILibraryContainer* library, const SPanels& panels, bool flag)
{
    if (!library)
        return;
    switch (panels.kind) {
    case EPanels::kFixed:
        library->ShowFilesPanel(panels.files);
        library->ShowPreparePanel(panels.prepare);
        library->ShowHistoryPanel(panels.history);
        break;
    case EPanels::kFiles:
        library->ShowFilesPanel(flag);
        break;
    case EPanels::kPrepare:
        library->ShowPreparePanel(flag);
        break;
    case EPanels::kHistory:
        library->ShowHistoryPanel(flag);
        break;
    case EPanels::kHardware:
        library->ShowHardwarePanel(flag);
        break;
    case EPanels::kNone:
        break;
    }
}

// The browse panel's focus request comes back as an open request, and that
// toggles again: a toggle inside a toggle stops there.
bool gInBrowseToggle = false;

void RunModeRow(const SModeRow& row, void* data, void* controller)
{
    if (row.id == kBrowseToggle && gInBrowseToggle)
        return;
    struct SGuard {
        bool armed;
        ~SGuard()
        {
            if (armed)
                gInBrowseToggle = false;
        }
    } guard{row.id == kBrowseToggle};
    if (guard.armed)
        gInBrowseToggle = true;

    bool flag = data != nullptr;
    bool buttons = true;
    if (row.flag.button != kNoButton) {
        CGUIButton* source = ModeButton(row.flag.button);
        flag = source && source->IsOn();
        buttons = source || !row.flag.gates;
    }
    CGUILibraryContainer* library = MainLibrary();
    ShowPanels(library, row.panels, flag);
    Focus(library, row.first, flag);
    for (const SStep& step : row.steps) {
        if (step.button == kNoButton) {
            if (!step.onlyWithFlag || flag)
                SendInternalMessage(step.message, nullptr, controller);
            continue;
        }
        if (!buttons || !ModeButton(step.button))
            continue;
        const bool on = step.value == EValue::kOn || (step.value == EValue::kFlag && flag) ||
                        (step.value == EValue::kNotFlag && !flag);
        gGUILayoutManager->SetButtonState(kModeButtonIds[step.button], on);
    }
    // The messages sent on the way may have taken the library area away.
    Focus(MainLibrary(), row.last, flag);
}

} // namespace

bool RIdavezu::HandleLibraryModeMessage(int32_t id, void* data, void*, bool& handled)
{
    handled = false;
    for (const SModeRow& row : kModeRows)
        if (row.id == id) {
            RunModeRow(row, data, this);
            return true;
        }
    switch (id) {
    case kIsBrowsePanelOpen:
        if (data) {
            CGUIButton* browse = BrowseButton();
            *static_cast<bool*>(data) = browse && browse->IsOn();
        }
        handled = true;
        return true;
    case kOpenBrowsePanel:
    case kCloseBrowsePanel:
        if (CGUIButton* browse = BrowseButton()) {
            browse->SetOn(id == kOpenBrowsePanel);
            SendInternalMessage(kBrowseToggle, nullptr, this);
        }
        handled = true;
        return true;
    case kQueuryFilterImport:
        if (data) {
            CGUIButton* all =
                gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(u"Show All File Types Button") : nullptr;
            *static_cast<bool*>(data) = all && !all->IsOn();
        }
        handled = true;
        return true;
    case kFocusOnSender:
        if (gKeyboardFocusManager && data)
            gKeyboardFocusManager->SetFocusTo(static_cast<CGUIElement*>(data));
        return true;
    case kLoadSong:
        // The library area loads its selection onto the deck while it is
        // shown (on the main screen); elsewhere the message does nothing.
        handled = true;
        return true;
    default:
        return false;
    }
}
