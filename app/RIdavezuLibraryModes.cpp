// The controller's answers to the library browser messages: the browse
// panel, the keyboard focus moves and the browser's queries.
#include "app/RIdavezu.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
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
    default:
        return false;
    }
}
