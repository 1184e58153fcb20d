/*
 * Passes element operations on to a list of unowned children, with forward flags deciding in many
 * of them whether the children or the container itself answers. ChildAt is the common lookup for
 * pointer input: presses store its result in m_captured, drags store an accepting one in
 * m_dragTarget, and wheel input uses it directly. State changes go to the children, while state
 * questions are true as soon as one child says so. Walks over a snapshot allow children to alter
 * the list; walks over the live list do not.
 */
#include "gui/toolkit/GUIContainer.h"

#include "core/MessageBus.h"

#include <algorithm>

CGUIContainer::CGUIContainer() : m_children(std::make_shared<GUIChildList>())
{
    // The array has no initial value of its own, so it must be filled before any operation reads a
    // flag.
    m_forward.fill(true);
    m_midiAssign = false;
    SendInternalMessage(kDeregisterGUIMIDIAssignableControl, this, this);
}

CGUIContainer::~CGUIContainer()
{
    // Empties the list for every holder of the shared pointer; the child elements themselves are
    // not deleted.
    m_children->clear();
}

bool CGUIContainer::HasChild(const CGUIElement* element) const
{
    return std::find(m_children->begin(), m_children->end(), element) != m_children->end();
}

bool CGUIContainer::AddChild(CGUIElement* element)
{
    if (!element || HasChild(element))
        return false;
    m_children->push_back(element);
    return true;
}

void CGUIContainer::RemoveChild(CGUIElement* element)
{
    // Both pointers are dropped even if the element is not in the current list, so that later
    // moves, releases or drags cannot reach an element its owner may have destroyed.
    if (m_captured == element)
        m_captured = nullptr;
    if (m_dragTarget == element)
        m_dragTarget = nullptr;
    auto it = std::find(m_children->begin(), m_children->end(), element);
    if (it != m_children->end())
        m_children->erase(it);
}

// Also moves a child that is already present: with A, B, C, inserting A after C gives B, C, A. A
// null or unknown predecessor puts the element at the front, where ChildAt looks first.
void CGUIContainer::InsertChild(CGUIElement* element, CGUIElement* after)
{
    if (!element)
        return;
    auto existing = std::find(m_children->begin(), m_children->end(), element);
    if (existing != m_children->end())
        m_children->erase(existing);
    // Looked up only after the erase, which would have invalidated the iterator.
    auto it = std::find(m_children->begin(), m_children->end(), after);
    if (after == nullptr || it == m_children->end())
        m_children->insert(m_children->begin(), element);
    else
        m_children->insert(it + 1, element);
}

// Returns what the child's ElementAt gives, so with nested containers the result can be a deeper
// descendant rather than a direct child. The search ends at the first visible child hit, even if
// that child's ElementAt returns null.
CGUIElement* CGUIContainer::ChildAt(const SGUIPoint* point)
{
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point) && child->IsVisible())
            return child->ElementAt(point);
    return nullptr;
}

bool CGUIContainer::HitTest(const SGUIPoint* point)
{
    if (!m_forward[kForwardHitTest])
        return false;
    // Visibility is not asked here, so a hidden child still counts as a hit; ChildAt adds that
    // check.
    for (CGUIElement* child : *m_children)
        if (child->HitTest(point))
            return true;
    return false;
}

CGUIElement* CGUIContainer::ElementAt(const SGUIPoint* point)
{
    if (!m_forward[kForwardElementAt])
        return this;
    return ChildAt(point);
}

bool CGUIContainer::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_captured = ChildAt(point);
    // ChildAt is virtual and may return the container itself; forwarding to it would then call
    // this method again without end.
    if (m_captured && m_captured != this)
        return m_captured->MouseDown(point, modifiers);
    return false;
}

bool CGUIContainer::MouseMove(const SGUIPoint* point)
{
    if (m_captured && m_captured != this)
        return m_captured->MouseMove(point);
    return false;
}

bool CGUIContainer::MouseUp(const SGUIPoint* point, uint32_t)
{
    if (m_captured == this || m_captured == nullptr)
        return false;
    CGUIElement* captured = m_captured;
    const bool result = captured->MouseUp(point, 0);
    // Cleared after the child's handler, so GetCapturedChild can still name the child while it
    // handles the release.
    m_captured = nullptr;
    return result;
}

bool CGUIContainer::DoubleClick(const SGUIPoint* point, uint32_t modifiers)
{
    if (!m_forward[kForwardDoubleClick] || m_captured == this)
        return CGUIMIDIAssignableControl::MouseDown(point, modifiers);
    // The capture is renewed, so the moves and the release after the double click go to the child
    // that received it.
    m_captured = ChildAt(point);
    return m_captured ? m_captured->DoubleClick(point, modifiers) : false;
}

bool CGUIContainer::MouseWheel(const SGUIPoint* point, int32_t delta)
{
    // The wheel follows the pointer, not the captured child.
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->MouseWheel(point, delta) : false;
}

bool CGUIContainer::MouseHWheel(const SGUIPoint* point, int32_t delta)
{
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->MouseHWheel(point, delta) : false;
}

bool CGUIContainer::CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    return child && child != this ? child->CanAcceptDrop(payload, point) : false;
}

bool CGUIContainer::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    // The drag is ended for the current target before the drop is delivered; the qualified call
    // bypasses a subclass's DragLeave.
    if (m_dragTarget)
        CGUIContainer::DragLeave(payload, point);
    CGUIElement* child = ChildAt(point);
    if (child && child->CanAcceptDrop(payload, point))
        return child->Drop(payload, point);
    return false;
}

void CGUIContainer::DragEnter(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    if (child && child->CanAcceptDrop(payload, point)) {
        child->DragEnter(payload, point);
        m_dragTarget = child;
    }
}

// Keeps enter and leave paired: going from child A to child B, A gets DragLeave, then B gets
// DragEnter and DragOver in the same call. Over a child that refuses the payload the target is
// null, so that child is asked again on the next move.
void CGUIContainer::DragOver(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    CGUIElement* child = ChildAt(point);
    if (child != m_dragTarget) {
        if (m_dragTarget)
            m_dragTarget->DragLeave(payload, point);
        if (child && child->CanAcceptDrop(payload, point)) {
            child->DragEnter(payload, point);
            m_dragTarget = child;
        } else {
            m_dragTarget = nullptr;
        }
    }
    if (m_dragTarget)
        m_dragTarget->DragOver(payload, point);
}

void CGUIContainer::DragLeave(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (!m_forward[kForwardDragLeave]) {
        DragOver(payload, point);
        return;
    }
    if (m_dragTarget)
        m_dragTarget->DragLeave(payload, point);
    m_dragTarget = nullptr;
}

bool CGUIContainer::MIDITargetAt(const SGUIPoint* point, CGUIElement** out, bool visibleOnly)
{
    if (m_forward[kForwardMIDITargetAt]) {
        // A null or non-assignable child makes the cast null, and the container then offers itself
        // if the point hits it.
        if (auto* control = dynamic_cast<CGUIMIDIAssignableControl*>(ChildAt(point)))
            return control->MIDITargetAt(point, out, false);
    }
    (void)visibleOnly;
    if (point && HitTest(point)) {
        // The out pointer may be null when the caller only wants the yes or no.
        if (out)
            *out = this;
        return true;
    }
    return false;
}

void CGUIContainer::Hide()
{
    if (!m_forward[kForwardHide]) {
        CGUIElement::Hide();
        return;
    }
    // A child removed during the walk is still visited through the snapshot, so it must not be
    // destroyed before the walk ends.
    for (CGUIElement* child : ChildrenCopy())
        child->Hide();
}

void CGUIContainer::Show()
{
    if (!m_forward[kForwardShow]) {
        CGUIElement::Show();
        return;
    }
    for (CGUIElement* child : ChildrenCopy())
        child->Show();
}

void CGUIContainer::SetVisible(bool visible)
{
    if (!m_forward[kForwardSetVisible]) {
        CGUIElement::SetVisible(visible);
        return;
    }
    // This walks the live list, so a child's SetVisible must not add or remove children here; that
    // would invalidate the iteration.
    for (CGUIElement* child : *m_children)
        child->SetVisible(visible);
}

// When forwarding, the container's own m_dirty stays untouched. IsDirty has a separate flag, so
// the two should be switched together or the setter and the question will refer to different
// state.
void CGUIContainer::SetDirty(bool dirty)
{
    if (!m_forward[kForwardSetDirty]) {
        CGUIElement::SetDirty(dirty);
        return;
    }
    for (CGUIElement* child : *m_children)
        child->SetDirty(dirty);
}

void CGUIContainer::Invalidate()
{
    if (!m_forward[kForwardInvalidate]) {
        CGUIElement::Invalidate();
        return;
    }
    for (CGUIElement* child : *m_children)
        child->Invalidate();
}

void CGUIContainer::Update()
{
    if (!m_forward[kForwardUpdate])
        return;
    for (CGUIElement* child : ChildrenCopy())
        child->Update();
}

void CGUIContainer::Draw()
{
    // With forwarding off nothing is painted; the flag is only cleared so the container no longer
    // counts as dirty.
    if (!m_forward[kForwardDraw]) {
        m_dirty = false;
        return;
    }
    for (CGUIElement* child : ChildrenCopy())
        child->Draw();
}

bool CGUIContainer::IsVisible() const
{
    if (!m_forward[kForwardIsVisible])
        return m_visible;
    // An empty container is therefore invisible, and a parent's ChildAt skips it.
    for (CGUIElement* child : *m_children)
        if (child->IsVisible())
            return true;
    return false;
}

bool CGUIContainer::IsDirty() const
{
    if (!m_forward[kForwardIsDirty])
        return m_dirty;
    for (CGUIElement* child : *m_children)
        if (child->IsDirty())
            return true;
    return false;
}

bool CGUIContainer::IsShown() const
{
    if (!m_forward[kForwardIsShown])
        return m_shown;
    for (CGUIElement* child : *m_children)
        if (child->IsShown())
            return true;
    return false;
}

bool CGUIContainer::HasInputFocus() const
{
    if (!m_forward[kForwardHasInputFocus])
        return false;
    for (CGUIElement* child : *m_children)
        if (child->HasInputFocus())
            return true;
    return false;
}

void CGUIContainer::ReleaseInputFocus()
{
    // Only children that report the focus are asked to release it.
    for (CGUIElement* child : ChildrenCopy())
        if (child->HasInputFocus())
            child->ReleaseInputFocus();
}

void CGUIContainer::InputFocusMovedTo(CGUIElement* element)
{
    for (CGUIElement* child : ChildrenCopy())
        child->InputFocusMovedTo(element);
}

void CGUIContainer::DetachFromParent(CGUILayoutContainer* parent)
{
    if (!m_forward[kForwardDetach]) {
        CGUIElement::DetachFromParent(parent);
        return;
    }
    // Children are given null instead of the parent, whereas attaching hands them the container's
    // own parent.
    for (CGUIElement* child : ChildrenCopy())
        child->DetachFromParent(nullptr);
}

void CGUIContainer::AttachToParent(CGUILayoutContainer* parent)
{
    if (!m_forward[kForwardAttach]) {
        CGUIElement::AttachToParent(parent);
        return;
    }
    for (CGUIElement* child : ChildrenCopy())
        child->AttachToParent(parent);
}
