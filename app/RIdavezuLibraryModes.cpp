// The controller's answers to the library browser messages: the browse
// panel, the keyboard focus moves and the browser's queries.
#include "app/RIdavezu.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/KeyboardFocusManager.h"

#include <cstdint>

namespace {

// The "Browse Button" of the library area's mode buttons.
CGUIButton* BrowseButton()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(u"Browse Button") : nullptr;
}

CGUILibraryContainer* MainLibrary()
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUILibraryContainer>(u"Main Library") : nullptr;
}

} // namespace

bool RIdavezu::HandleLibraryModeMessage(int32_t id, void* data, void*, bool& handled)
{
    handled = false;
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
