/*
 * Keeps the recording panel clear of the video button. The width noted after loading is the upper
 * limit for each later fit, so NoteLoadedWidth has to run first.
 */
#include "gui/library/GUIRecordingManager.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/LayoutElementLookup.h"

namespace {

CGUIElement* Find(const char16_t* id) { return FindLayoutElement(id); }

} // namespace

void CGUIRecordingManager::NoteLoadedWidth()
{
    if (CGUIElement* panel = Find(u"Recording Manager"))
        m_loadedWidth = panel->GetRect().right - panel->GetRect().left;
}

void CGUIRecordingManager::FitBesideVideoButton()
{
    CGUIElement* panel = Find(u"Recording Manager");
    CGUIElement* video = Find(u"Video Button");
    if (!panel || !video)
        return;
    const CBigRect rect = panel->GetRect();
    int32_t width = video->GetRect().left - 4 - rect.left;
    // With a loaded width of 300, room for 250 gives 250, while 400 or -20 gives 300.
    if (width > m_loadedWidth || width <= 0)
        width = m_loadedWidth;
    if (width > 0)
        panel->SetSize(width, rect.bottom - rect.top);
}

void CGUIRecordingManager::FillRecordSourceMenu() { SendInternalMessage(kRecordInputSelectMenu, nullptr, nullptr); }
