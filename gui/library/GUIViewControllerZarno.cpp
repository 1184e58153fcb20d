/*
 * Remembers the side panel and the top panel opened last and, when space runs short, closes the
 * one from the group that was not opened most recently. OnMessage only records state until the
 * space message arrives, then hands over to CloseEarlierPanel.
 */
#include "gui/library/GUIViewControllerZarno.h"

#include "core/MessageNames.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/LayoutElementLookup.h"

namespace {

const int32_t kControllerMessages[] = {kOpenEffectPanel, kOpenSamplePlayerWidget, kPreparePanelAboutToOpenOrClose,
                                       kFilesPanelAboutToOpenOrClose, kTooLittleSpaceToDrawLibrary};

void TurnButtonOff(const char16_t* name)
{
    if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name)))
        button->SetOn(false);
}

} // namespace

CGUIViewControllerZarno::CGUIViewControllerZarno()
{
    for (int32_t id : kControllerMessages)
        RegisterMessageReceiver(id, this);
}

CGUIViewControllerZarno::~CGUIViewControllerZarno()
{
    for (int32_t id : kControllerMessages)
        UnregisterMessageReceiver(id, this);
}

bool CGUIViewControllerZarno::OnMessage(int32_t id, void* data, void*)
{
    switch (id) {
    case kPreparePanelAboutToOpenOrClose:
    case kFilesPanelAboutToOpenOrClose:
        if (data) {
            m_lastSidePanel = id;
            m_mode = kSidePanelLast;
        } else if (m_lastSidePanel == id) {
            // A close forgets the panel only when it names the remembered one: if prepare opened
            // after files, a late close of files leaves prepare remembered. m_mode is not changed
            // by a close.
            m_lastSidePanel = kNoPanel;
        }
        return false;
    case kOpenEffectPanel:
    case kOpenSamplePlayerWidget:
        if (data) {
            m_lastTopPanel = id;
            m_mode = kTopPanelLast;
        } else if (m_lastTopPanel == id) {
            m_lastTopPanel = kNoPanel;
        }
        return false;
    case kTooLittleSpaceToDrawLibrary:
        CloseEarlierPanel();
        return false;
    default:
        return false;
    }
}

void CGUIViewControllerZarno::CloseEarlierPanel()
{
    if (m_mode == kTopPanelLast) {
        // The button goes off first; the application controller closes the
        // panel from the button's state.
        if (m_lastSidePanel == kPreparePanelAboutToOpenOrClose) {
            TurnButtonOff(u"Prepare Button");
            SendInternalMessage(kTrackStackMode, nullptr, nullptr);
        } else if (m_lastSidePanel == kFilesPanelAboutToOpenOrClose) {
            TurnButtonOff(u"Import Button");
            SendInternalMessage(kFinderMode, nullptr, nullptr);
        }
    } else if (m_mode == kSidePanelLast && m_lastTopPanel != kNoPanel) {
        // Sends the top panel's own message with null data, which OnMessage reads as a close, so
        // the remembered panel is cleared on the same path as a close by hand.
        SendInternalMessage(m_lastTopPanel, nullptr, nullptr);
    }
}
