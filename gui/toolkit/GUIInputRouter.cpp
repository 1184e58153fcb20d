/*
 * Turns the window's pointer, wheel and key input into calls on one chosen element and sends out
 * the event of an element that reports a change. PressTarget picks the element for a press and
 * stores it in m_target, which MouseMove and MouseUp then use without searching again. A running
 * drag payload in m_drag diverts moves and the release to DragOver and Drop. Elements are held as
 * plain pointers, so Forget has to run before one of them is destroyed. The resize cursor and the
 * mouse button flag are file-wide state beside the router.
 */
#include "gui/toolkit/GUIInputRouter.h"

#include "core/MessageBus.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "platform/Cursor.h"
#include "platform/KeyCodes.h"

namespace {
// Not owned here: SetGUIInputRouter just stores the pointer, so whoever destroys the router must
// set this to null first.
CGUIInputRouter* g_router = nullptr;

// The modifier word's bit for a button held down.
constexpr uint32_t kPressedBit = 0x2000;

// Ctrl (or the 0x100 flag) with one of these letters reaches the elements
// as a command code instead of the letter's scan code.
constexpr struct {
    uint32_t scanCode;
    uint32_t command;
} kCommandKeys[] = {
    {0x2D, 257}, // X
    {0x2E, 258}, // C
    {0x2F, 259}, // V
    {0x1E, 260}, // A
    {0x13, 262}, // R
    {0x12, 263}, // E
    {0x18, 266}, // O
    {0x19, 272}, // P
};
} // namespace

// The lookup needs Ctrl or 0x100 in the modifiers of this very call. With Ctrl, 0x2E comes back as
// 258; without it, or with a key missing from the table, the key returns unchanged. KeyDown and
// KeyUp each translate with their own modifier word.
uint32_t CommandKeyCode(uint32_t key, uint32_t modifiers)
{
    if ((modifiers & (platform::kModifierCtrl | 0x100u)) == 0)
        return key;
    for (const auto& entry : kCommandKeys)
        if (entry.scanCode == key)
            return entry.command;
    return key;
}

CGUIInputRouter* GetGUIInputRouter() { return g_router; }
void SetGUIInputRouter(CGUIInputRouter* router) { g_router = router; }

namespace {
bool g_mouseButtonUp = true;
bool g_resizeCursorWanted = false;
} // namespace

bool IsMouseButtonUp() { return g_mouseButtonUp; }
void SetMouseButtonUp(bool up) { g_mouseButtonUp = up; }

void RequestResizeCursor() { g_resizeCursorWanted = true; }

void UpdateResizeCursor()
{
    // Returning here leaves the request standing, so one made while the button is held is answered
    // by the first update after the release.
    if (!g_mouseButtonUp)
        return;
    platform::SetCursorShape(g_resizeCursorWanted ? platform::ECursorShape::kResizeWestEast
                                                  : platform::ECursorShape::kArrow);
    g_resizeCursorWanted = false;
}

// One element can fill several roles at once, for example drag element and mouse target, so each
// pointer is tested on its own instead of stopping at the first match. No element method is
// called, so this can run from a destructor.
void CGUIInputRouter::Forget(const CGUIElement* element)
{
    if (m_dragElement == element)
        m_dragElement = nullptr;
    if (m_keyReceiver == element)
        m_keyReceiver = nullptr;
    if (m_focus == element)
        m_focus = nullptr;
    if (m_target == element)
        m_target = nullptr;
    if (m_dropHover == element)
        m_dropHover = nullptr;
    if (m_root == element)
        m_root = nullptr;
}

// The mouse target changes with the drag element, so passing null also ends the hold of a press in
// progress.
CGUIElement* CGUIInputRouter::SetActiveDragElement(CGUIElement* element)
{
    CGUIElement* previous = m_dragElement;
    m_dragElement = element;
    m_target = element;
    return previous;
}

CGUIElement* CGUIInputRouter::SetKeyReceiver(CGUIElement* element)
{
    CGUIElement* previous = m_keyReceiver;
    m_keyReceiver = element;
    return previous;
}

bool CGUIInputRouter::MIDILearnTakesPress(int32_t x, int32_t y, uint32_t modifiers) const
{
    // The hook is tested first because calling an empty std::function throws.
    return m_midiLearn.press && m_midiLearn.press(x, y, modifiers);
}

bool CGUIInputRouter::MIDILearnTakesDoubleClick(int32_t x, int32_t y, uint32_t modifiers) const
{
    return m_midiLearn.doubleClick && m_midiLearn.doubleClick(x, y, modifiers);
}

// Finds the receiver without changing any state, which lets Wheel use it too. A drag element wins
// without a hit test. Otherwise a missing, hidden or missed root gives null, and a root that finds
// no container at the point answers for itself.
CGUIElement* CGUIInputRouter::PressTarget(int32_t x, int32_t y)
{
    if (m_dragElement)
        return m_dragElement;
    if (!m_root)
        return nullptr;
    const SGUIPoint point{x, y};
    if (!m_root->HitTest(&point) || !m_root->IsVisible())
        return nullptr;
    CGUIElement* target = m_root->FindLayoutContainerAt(&point);
    return target ? target : m_root;
}

// The modifier word travels in the data pointer itself: 0x2000 arrives as a pointer with that
// value, so a receiver must cast it back and not dereference it. An element whose GetEvent gives
// kUnknown stays silent.
void CGUIInputRouter::SendEventOf(CGUIElement* target, bool changed, uint32_t modifiers)
{
    if (!changed || !target)
        return;
    const int32_t event = target->GetEvent(modifiers);
    if (event != kUnknown)
        SendInternalMessage(event, reinterpret_cast<void*>(static_cast<uintptr_t>(modifiers)), target);
}

bool CGUIInputRouter::MouseDown(int32_t x, int32_t y, uint32_t modifiers)
{
    m_pointerX = x, m_pointerY = y, m_havePointer = true;
    m_mouseModifiers = modifiers;
    CGUIElement* target = PressTarget(x, y);
    m_target = target;
    if (!target) {
        // With no element to hold the press, the pressed bit is taken out again: 0x2004 is stored
        // as 0x0004.
        m_mouseModifiers &= ~kPressedBit;
        return false;
    }
    const SGUIPoint point{x, y};
    const bool handled = target->MouseDown(&point, modifiers);
    // A handler that let go of the pointer (a popup that closed, say)
    // silences the press's event.
    SendEventOf(m_target ? target : nullptr, handled, modifiers);
    // The element under the press takes the keyboard focus when it is in
    // the focus chain.
    if (m_target && gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocusTo(m_target->ElementAt(&point));
    return handled;
}

bool CGUIInputRouter::DoubleClick(int32_t x, int32_t y, uint32_t modifiers)
{
    CGUIElement* target = PressTarget(x, y);
    m_target = target;
    if (!target)
        return false;
    const SGUIPoint point{x, y};
    const bool handled = target->DoubleClick(&point, modifiers);
    // The event goes to the local target, so unlike in MouseDown it is sent even when the handler
    // has cleared m_target.
    SendEventOf(target, handled, modifiers);
    m_mouseModifiers = modifiers;
    return handled;
}

void CGUIInputRouter::MouseMove(int32_t x, int32_t y)
{
    m_pointerX = x, m_pointerY = y, m_havePointer = true;
    // While a payload is being dragged the moves serve its hover highlight, and no element gets
    // MouseMove.
    if (m_drag) {
        DragOver(m_drag, x, y);
        return;
    }
    if (m_dragElement)
        m_target = m_dragElement;
    if (CGUIElement* target = m_target) {
        const SGUIPoint point{x, y};
        SendEventOf(target, target->MouseMove(&point), m_mouseModifiers);
    }
}

void CGUIInputRouter::MouseUp(int32_t x, int32_t y, uint32_t modifiers)
{
    m_pointerX = x, m_pointerY = y, m_havePointer = true;
    if (m_dragElement)
        m_target = m_dragElement;
    // The press state is cleared before any handler runs, so a handler that sets a new mouse
    // target or drag element during the release keeps it.
    CGUIElement* target = m_target;
    m_target = nullptr;
    m_mouseModifiers = 0;
    if (CGUIDragonDrop* drag = m_drag) {
        // The payload is detached before Drop, so a handler that begins another drag does not
        // release this one. The router's reference is given up after Drop has finished with the
        // payload.
        m_drag = nullptr;
        Drop(drag, x, y);
        drag->Release();
        return;
    }
    if (!target)
        return;
    const SGUIPoint point{x, y};
    SendEventOf(target, target->MouseUp(&point, modifiers), modifiers);
}

void CGUIInputRouter::Wheel(int32_t x, int32_t y, int32_t step, bool horizontal)
{
    // The result stays local: turning the wheel during a press leaves m_target with the element
    // that holds the pointer.
    CGUIElement* target = PressTarget(x, y);
    if (!target)
        return;
    const SGUIPoint point{x, y};
    if (horizontal)
        target->MouseHWheel(&point, step);
    else
        target->MouseWheel(&point, step);
}

CGUIElement* CGUIInputRouter::KeyTarget()
{
    if (m_dragElement)
        return m_dragElement;
    if (m_keyReceiver)
        return m_keyReceiver;
    // With a focus manager its answer is final, even a null one; m_focus counts only when there is
    // no manager.
    if (gKeyboardFocusManager)
        return gKeyboardFocusManager->KeyTarget();
    return m_focus;
}

bool CGUIInputRouter::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead)
{
    key = CommandKeyCode(key, modifiers);
    CGUIElement* target = KeyTarget();
    if (target && target->KeyDown(key, modifiers, typeAhead))
        return true;
    // A Tab nobody takes walks the focus chain, backward with Shift.
    if (key == CKeyboardFocusManager::kTabKey && gKeyboardFocusManager) {
        gKeyboardFocusManager->MoveFocus((modifiers & platform::kModifierShift) == 0);
        return true;
    }
    return false;
}

bool CGUIInputRouter::KeyUp(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead)
{
    key = CommandKeyCode(key, modifiers);
    CGUIElement* target = KeyTarget();
    return target ? target->KeyUp(key, modifiers, typeAhead) : false;
}

bool CGUIInputRouter::Char(char16_t character, uint32_t modifiers, const std::u16string* typeAhead)
{
    CGUIElement* target = KeyTarget();
    return target ? target->Char(character, modifiers, typeAhead) : false;
}

// ---- drags ----

void CGUIInputRouter::DragOver(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    const SGUIPoint point{x, y};
    if (!m_root || !m_root->HitTest(&point)) {
        EndDragHover(payload, x, y);
        return;
    }
    CGUIElement* element = m_root->DropTargetAt(payload, &point);
    if (element != m_dropHover) {
        // The old element hears DragLeave before the new one hears DragEnter, and either may be
        // null at the edge of a drop area. A newly entered element also gets DragOver for the same
        // point below.
        if (m_dropHover)
            m_dropHover->DragLeave(payload, &point);
        if (element)
            element->DragEnter(payload, &point);
        m_dropHover = element;
    }
    if (m_dropHover)
        m_dropHover->DragOver(payload, &point);
}

// A pure question: the hover element is neither changed nor told, so this can be asked at any
// point of a drag.
bool CGUIInputRouter::CanDrop(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    const SGUIPoint point{x, y};
    if (!m_root || !m_root->HitTest(&point))
        return false;
    CGUIElement* element = m_root->DropTargetAt(payload, &point);
    return element && element->CanAcceptDrop(payload, &point);
}

void CGUIInputRouter::EndDragHover(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    const SGUIPoint point{x, y};
    if (CGUIElement* hover = m_dropHover) {
        // Cleared before the call, so a DragLeave handler that comes back here finds no hover
        // element and is not told twice.
        m_dropHover = nullptr;
        hover->DragLeave(payload, &point);
    }
}

bool CGUIInputRouter::Drop(CGUIDragonDrop* payload, int32_t x, int32_t y)
{
    const SGUIPoint point{x, y};
    // The highlight goes and the payload is unlinked before the root is tested, so both happen
    // even for a drop outside the root that returns false.
    EndDragHover(payload, x, y);
    if (payload)
        payload->Unlink();
    if (!m_root || !m_root->HitTest(&point))
        return false;
    // A payload that asks for it gives the input back to its element.
    if (CGUIElement* restore = payload ? payload->TakeRestoreElement() : nullptr) {
        m_dragElement = restore;
        m_target = restore;
    }
    // An element holding the input (a popup, a restored drag element)
    // takes the drop wherever it lands.
    CGUIElement* target = m_dragElement ? m_dragElement : m_root->DropTargetAt(payload, &point);
    return target && target->Drop(payload, &point);
}

void CGUIInputRouter::BeginDrag(CGUIDragonDrop* payload)
{
    if (CGUIDragonDrop* old = m_drag) {
        m_drag = nullptr;
        old->Release();
    }
    if (!payload)
        return;
    // This reference is matched by the Release in MouseUp, or by the one above when another
    // BeginDrag comes first. A null payload therefore just cancels the running drag.
    payload->AddRef();
    m_drag = payload;
    // The press that started the drag has found its use.
    m_target = nullptr;
    // The hook runs last, when GetActiveDrag already answers with the new payload and the press
    // has let go of its element.
    if (m_dragStarted)
        m_dragStarted(payload);
}

bool CGUIInputRouter::GetPointer(int32_t& x, int32_t& y) const
{
    // The outputs are written even when the result is false; they are then 0 and 0.
    x = m_pointerX, y = m_pointerY;
    return m_havePointer;
}

CGUIElement* SetActiveDragElement(CGUIElement* element)
{
    CGUIInputRouter* router = GetGUIInputRouter();
    // Null can mean that no router exists or that no drag element was set before; the caller
    // cannot tell the two apart.
    return router ? router->SetActiveDragElement(element) : nullptr;
}
