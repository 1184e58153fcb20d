/*
 * Gathers the children's wish to draw during Update and answers it during Run. Update raises the
 * task's own dirty flag when a shown child, or something inside a shown child container, is dirty;
 * Run draws them within one layer and then lowers that flag. A full-redraw request on the task is
 * handed down to each child it draws.
 */
#include "gui/deck/GUIBufferDrawTask.h"

#include "gui/toolkit/GUIDrawing.h"
#include "platform/Clock.h"

#include <algorithm>

CGUIBufferDrawTask::CGUIBufferDrawTask()
{
    SetContinuousTask(true);
    m_background = true;
    m_dirty = true;
    SetName(u"CGUIBufferDrawTask");
}

float CGUIBufferDrawTask::GetPriority(uint32_t) { return IsShown() ? 1.0f : -10.0f; }

void CGUIBufferDrawTask::Run()
{
    m_lastRun = platform::GetMilliseconds();
    // Leaving here keeps m_dirty set, so a request made while the task is not visible is still
    // pending later.
    if (!IsVisible())
        return;
    BeginLayerDraw();
    Draw();
    EndLayerDraw();
    ++m_passes;
    m_dirty = false;
}

int32_t CGUIBufferDrawTask::MeasureWidth()
{
    return std::max(CGUIVerticalFlowContainer::MeasureWidth(), m_rect.right - m_rect.left);
}

void CGUIBufferDrawTask::Update()
{
    for (CGUIElement* child : ChildrenCopy()) {
        child->Update();
        if (!child->IsShown())
            continue;
        if (auto* layout = dynamic_cast<CGUILayoutContainer*>(child); layout && layout->IsAnyChildDirty())
            m_dirty = true;
        if (child->IsDirty())
            m_dirty = true;
    }
}

void CGUIBufferDrawTask::Draw()
{
    if (!IsShown())
        return;
    for (CGUIElement* child : ChildrenCopy()) {
        // A child skipped here keeps its dirty and full-redraw flags, since both are cleared
        // further down.
        if (!child->IsVisible() || !child->IsShown())
            continue;
        if (m_fullRedraw)
            child->SetFullRedraw(true);
        // A view draws when it asked to or is forced: a standing deck costs
        // nothing.
        if (child->IsDirty() || child->GetFullRedraw())
            child->Draw();
        child->SetFullRedraw(false);
        child->SetDirty(false);
    }
    m_drawn = true;
}

void CGUIBufferDrawTask::Show()
{
    CGUIVerticalFlowContainer::Show();
    SetDirty(true);
}

void CGUIBufferDrawTask::DetachFromParent(CGUILayoutContainer* parent)
{
    CGUIElement::DetachFromParent(parent);
    for (CGUIElement* child : ChildrenCopy())
        child->DetachFromParent(this);
}

void CGUIBufferDrawTask::AttachToParent(CGUILayoutContainer* parent)
{
    for (CGUIElement* child : ChildrenCopy())
        child->AttachToParent(this);
    // A null parent leaves the earlier m_parent in place.
    if (parent)
        m_parent = parent;
    m_shown = true;
    if (m_rememberedVisible)
        SetVisible(true);
    if (!IsActive())
        Start();
}
