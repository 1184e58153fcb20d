// The controller's answers to the library browser messages: the mode
// buttons above the library area, the views they stand for, the keyboard
// focus moves and the browser's queries.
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

// Where the row's flag comes from: none, the data, or the on state of a
// mode button (that must then exist for the buttons to be set).
struct SFlag {
    bool fromData;
    EModeButton button;
};

// What the row does first and last with the library area.
enum class EFocus : uint8_t { kNone, kTrackList, kSelectorByFlag };

struct SModeRow {
    int32_t id;
    SFlag flag;
    EFocus first;
    std::initializer_list<SStep> steps;
    EFocus last;
};

const SModeRow kModeRows[] = {
    {kSongContainerMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, O), Set(PN, O)},
     EFocus::kTrackList},
    {kCratesMode, {true, kNoButton}, EFocus::kSelectorByFlag,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, F), Set(PN, O)},
     EFocus::kNone},
    {kPlaylistsMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, O), Set(FI, O), Set(BF, O), Set(CR, I), Set(CT, I), Set(PN, O)},
     EFocus::kNone},
    {kFilesMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, O), Set(IM, I), Send(kFocusOnImportPanel), Set(FI, I), Set(BF, O), Set(CR, O),
      Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kBrowseFocusMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(PR, O), Set(BR, I), Set(IM, O), Send(kFocusOnBrowsePanel), Set(FI, O), Set(BF, I), Set(CR, O),
      Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kPrepareMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(PR, I), Set(BR, O), Set(IM, O), Send(kFocusOnTrackList), Set(FI, O), Set(BF, O), Set(CR, O),
      Set(CT, O), Set(PN, I)},
     EFocus::kNone},
    {kTrackStackMode, {false, PR}, EFocus::kNone,
     {Set(RP, O), Set(BR, O), Set(IM, O), Set(HW, O), Set(VI, O), Set(SP, O), Set(FI, O), Set(BF, O), Set(CR, N),
      Set(CT, O), Set(PN, F)},
     EFocus::kNone},
    {kZQ57PanelMode, {false, kNoButton}, EFocus::kNone,
     {Set(RP, O), Set(BR, O), Set(IM, O), Set(PR, O), Set(VI, O), Set(SP, O)}, EFocus::kNone},
    {kRecentlyPlayedMode, {false, RP}, EFocus::kNone,
     {Set(BR, O), Set(IM, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Set(FI, O), Set(BF, O), Set(CR, N),
      Set(CT, O), Set(PN, O), Send(kFocusOnRecentlyPlayed, true)},
     EFocus::kNone},
    {kFinderMode, {false, IM}, EFocus::kNone,
     {Set(BR, O), Set(RP, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Send(kFocusOnImportPanel, true),
      Set(FI, F), Set(BF, O), Set(CR, N), Set(CT, O), Set(PN, O)},
     EFocus::kNone},
    {kBrowseToggle, {false, BR}, EFocus::kNone,
     {Set(IM, O), Set(RP, O), Set(PR, O), Set(HW, O), Set(VI, O), Set(SP, O), Send(kFocusOnBrowsePanel, true)},
     EFocus::kNone},
};

CGUIButton* ModeButton(EModeButton button)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(kModeButtonIds[button]) : nullptr;
}

CGUILibraryContainer* MainLibrary()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUILibraryContainer>(u"Main Library") : nullptr;
}

void Focus(EFocus focus, bool flag)
{
    CGUILibraryContainer* library = MainLibrary();
    if (!library || focus == EFocus::kNone)
        return;
    if (focus == EFocus::kSelectorByFlag && flag)
        library->FocusLibrarySelector();
    else
        library->FocusTrackList();
}

void RunModeRow(const SModeRow& row, void* data, void* controller)
{
    bool flag = data != nullptr;
    bool buttons = true;
    if (!row.flag.fromData) {
        flag = false;
        if (row.flag.button != kNoButton) {
            CGUIButton* source = ModeButton(row.flag.button);
            flag = source && source->IsOn();
            // The rows that read a mode button set the others only
            // when it exists (kBrowseToggle's buttons do not depend on it).
            buttons = source || row.id == kBrowseToggle;
        }
    }
    Focus(row.first, flag);
    for (const SStep& step : row.steps) {
        if (step.button == kNoButton) {
            if (!step.onlyWithFlag || flag)
                SendInternalMessage(step.message, nullptr, controller);
            continue;
        }
        if (!buttons || !gGUILayoutManager || !ModeButton(step.button))
            continue;
        const bool on = step.value == EValue::kOn || (step.value == EValue::kFlag && flag) ||
                        (step.value == EValue::kNotFlag && !flag);
        gGUILayoutManager->SetButtonState(kModeButtonIds[step.button], on);
    }
    Focus(row.last, flag);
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
            CGUIButton* browse = ModeButton(BR);
            *static_cast<bool*>(data) = browse && browse->IsOn();
        }
        handled = true;
        return true;
    case kOpenBrowsePanel:
    case kCloseBrowsePanel:
        if (CGUIButton* browse = ModeButton(BR)) {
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
    case kTrackScroll: {
        if (CGUILibraryContainer* library = MainLibrary())
            library->FocusTrackList();
        const auto steps = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
        constexpr uint32_t kUpArrow = 0x48, kDownArrow = 0x50;
        for (int32_t i = 0; i < (steps < 0 ? -steps : steps); ++i)
            DispatchKeyToFocus(steps < 0 ? kUpArrow : kDownArrow, 0);
        return true;
    }
    default:
        return false;
    }
}
