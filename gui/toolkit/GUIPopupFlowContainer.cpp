/*
 * Shows a flow container centred on the popup layer and passes it the mouse while it is up. Two
 * message ids, looked up by name in SetAttributes, drive it: one opens or closes it, the other
 * asks whether it is open. PopUp and Close switch m_poppedUp together with the router's drag
 * element and the popup rectangle, and Draw does nothing while the flag is off. A press picks
 * m_captured, which then gets the moves and the release.
 */
#include "gui/toolkit/GUIPopupFlowContainer.h"

#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIInputRouter.h"

CGUIPopupFlowContainer::CGUIPopupFlowContainer()
{
    m_resizableH = false;
    m_resizableV = false;
}

CGUIPopupFlowContainer::~CGUIPopupFlowContainer()
{
    if (m_poppedUp)
        Close();
    if (m_popupMessage > 0 && m_popupMessage < kNumMessages)
        UnregisterMessageReceiver(m_popupMessage, this);
    if (m_isPoppedUpMessage > 0 && m_isPoppedUpMessage < kNumMessages)
        UnregisterMessageReceiver(m_isPoppedUpMessage, this);
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->Forget(this);
}

void CGUIPopupFlowContainer::SetMessageId(int32_t& slot, const char16_t* name)
{
    // The slot may hold an id from an earlier call, so that registration is dropped before the new
    // name overwrites it.
    if (slot > 0 && slot < kNumMessages)
        UnregisterMessageReceiver(slot, this);
    slot = LookupMessageName(name);
    if (slot > 0 && slot < kNumMessages)
        RegisterMessageReceiver(slot, this);
}

void CGUIPopupFlowContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUILayoutContainer::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"popup_message")
            SetMessageId(m_popupMessage, value.c_str());
        else if (name == u"is_popped_up_message")
            SetMessageId(m_isPoppedUpMessage, value.c_str());
    });
}

bool CGUIPopupFlowContainer::OnMessage(int32_t id, void* data, void* sender)
{
    // A slot that was never set holds 0, so message 0 must not match it.
    if (id == m_popupMessage && id != 0) {
        if (data)
            PopUp();
        else
            Close();
        return true;
    }
    if (id == m_isPoppedUpMessage && id != 0) {
        if (data)
            *static_cast<bool*>(data) = m_poppedUp;
        return data != nullptr;
    }
    return CGUILayoutContainer::OnMessage(id, data, sender);
}

void CGUIPopupFlowContainer::Redraw()
{
    BeginLayerDraw();
    Draw();
    EndLayerDraw();
}

bool CGUIPopupFlowContainer::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    m_captured = ChildAt(point);
    if (!m_captured || !m_captured->HitTest(point))
        return false;
    m_captured->MouseDown(point, modifiers);
    Redraw();
    return true;
}

bool CGUIPopupFlowContainer::MouseMove(const SGUIPoint* point)
{
    if (!m_captured)
        return false;
    m_captured->MouseMove(point);
    Redraw();
    return true;
}

bool CGUIPopupFlowContainer::MouseUp(const SGUIPoint* point, uint32_t modifiers)
{
    if (!m_captured)
        return false;
    // Cleared before the call: if the release leads the child to close this popup, Close would
    // otherwise send it a second release.
    CGUIElement* captured = m_captured;
    m_captured = nullptr;
    captured->MouseUp(point, modifiers);
    Redraw();
    return true;
}

void CGUIPopupFlowContainer::PopUp()
{
    if (m_poppedUp)
        return;
    // The layout runs first because centring needs the final size: 300 wide on a root of 0 to 1024
    // gives a left edge of 512 - 150 = 362.
    Relayout();
    CGUIInputRouter* router = GetGUIInputRouter();
    CBigRect screen;
    if (router && router->GetRoot())
        screen = router->GetRoot()->GetRect();
    const int32_t ownW = GetWidth();
    const int32_t ownH = GetHeight();
    MoveTo(screen.left + (screen.right - screen.left) / 2 - ownW / 2,
           screen.top + (screen.bottom - screen.top) / 2 - ownH / 2);
    if (router) {
        router->SetActiveDragElement(this);
    }
    SetPopupRect(&m_rect, this);
    // Has to be set before Draw, which returns at once while it is false.
    m_poppedUp = true;
    AttachToParent(nullptr);
    Draw();
}

void CGUIPopupFlowContainer::Close()
{
    if (!m_poppedUp)
        return;
    // A child that is still pressed gets its release now, because MouseUp forwards nothing once
    // m_captured is null.
    if (m_captured) {
        const SGUIPoint origin{0, 0};
        CGUIElement* captured = m_captured;
        m_captured = nullptr;
        captured->MouseUp(&origin, 0);
    }
    // The router is reset only where it still points here, so another element's capture is left
    // alone.
    if (CGUIInputRouter* router = GetGUIInputRouter()) {
        if (router->GetDragElement() == this)
            router->SetActiveDragElement(nullptr);
        else if (router->GetMouseTarget() == this)
            router->SetMouseTarget(nullptr);
    }
    SetPopupRect(nullptr, this);
    m_poppedUp = false;
    AddDirtyRect(&m_rect);
}

void CGUIPopupFlowContainer::Draw()
{
    if (!GetGUIInputRouter() || !m_poppedUp)
        return;
    CGUISurface* previous = GetCurrentLayer();
    SelectClipContext(this);
    SetCurrentLayer(GetPopupLayer());
    BeginLayerDraw();
    CGUILayoutContainer::Draw();
    EndLayerDraw();
    SelectClipContext(nullptr);
    AddDirtyRect(&m_rect);
    // The caller may have been drawing on another layer, so that one is put back; if none was
    // current, the main layer is selected.
    SetCurrentLayer(previous ? previous : GetMainLayer());
}
