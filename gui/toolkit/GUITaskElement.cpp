/*
 * Ties an element's redraw to the task list: attaching to a parent starts the task, and detaching
 * or destruction stops it. GetPriority ranks the redraw by its age, and Run stamps the time before
 * drawing.
 */
#include "gui/toolkit/GUITaskElement.h"

#include "gui/toolkit/GUIDrawing.h"
#include "platform/Clock.h"

CGUITaskElement::CGUITaskElement() : CTask(u"CGUITaskElement")
{
    m_lastRun = platform::GetMilliseconds();
    m_taskElement = true;
}

CGUITaskElement::~CGUITaskElement()
{
    if (IsActive())
        Stop();
    if (m_deletedFlag)
        *m_deletedFlag = true;
}

void CGUITaskElement::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUIElement::DetachFromParent(parent);
    CTask::Stop();
}

void CGUITaskElement::AttachToParent(CGUILayoutContainer* parent)
{
    CGUIElement::AttachToParent(parent);
    CTask::Start();
}

float CGUITaskElement::GetPriority(uint32_t now)
{
    if (m_rect.top == 0 || m_rect.left == 0)
        return -10.0f;
    if (!m_alwaysRunTask && (!IsVisible() || !IsDirty()))
        return -10.0f;
    // Reaches zero 10 ms after the last run: 10 ms gives 0.0, 260 ms gives 0.25. The unsigned
    // difference stays right when the millisecond counter wraps.
    return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - 0.01f;
}

void CGUITaskElement::RunDrawStep()
{
    if (IsDisplayed()) {
        const CBigRect rect = GetRect();
        AddDirtyRect(&rect);
        BeginLayerDraw();
        Draw();
        EndLayerDraw();
        m_dirty = false;
    }
}

void CGUITaskElement::Run()
{
    m_lastRun = platform::GetMilliseconds();
    RunDrawStep();
}
