#pragma once

#include <cstdint>
#include <string>

class CGUIDragonDrop;
class CGUIElement;
class CGUILayoutContainer;

// CGUIInputRouter: carries pointer and key input from the window into the
// element tree. A press goes to the modal element while a popup is modal,
// else to the deepest layout container under the pointer (or the leaf it
// answers with); that target keeps the pointer for the moves and the
// release. A press the target reports as handled sends the target's event
// for the modifier word on the bus, and the element under the press takes
// the keyboard focus. Keys go to the modal element, else to the keyboard
// focus manager's element (its screen's focus restored first when it has
// none), else to the element set here; a Tab nobody takes moves the focus.
//
// Threads: GUI thread only.
class CGUIInputRouter {
public:
    explicit CGUIInputRouter(CGUILayoutContainer* root = nullptr) : m_root(root) {}

    void SetRoot(CGUILayoutContainer* root) { m_root = root; }
    CGUILayoutContainer* GetRoot() const { return m_root; }
    // The popup that takes every press while it is shown (null: none).
    void SetModalElement(CGUIElement* element) { m_modal = element; }
    CGUIElement* GetModalElement() const { return m_modal; }
    void SetFocusElement(CGUIElement* element) { m_focus = element; }
    CGUIElement* GetFocusElement() const { return m_focus; }
    // The element holding the pointer between a press and its release.
    CGUIElement* GetMouseTarget() const { return m_target; }
    void SetMouseTarget(CGUIElement* element) { m_target = element; }
    // Forgets every pointer to the element (it is being destroyed).
    void Forget(const CGUIElement* element);

    bool MouseDown(int32_t x, int32_t y, uint32_t modifiers);
    bool DoubleClick(int32_t x, int32_t y, uint32_t modifiers);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp(int32_t x, int32_t y, uint32_t modifiers);
    // +32 / -32 per notch; horizontal for the tilt wheel.
    void Wheel(int32_t x, int32_t y, int32_t step, bool horizontal = false);
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead);

    // ---- Drags. The element under the point that takes the payload is the
    // root's DropTargetAt; it is highlighted (DragEnter, DragOver) while the
    // pointer is over it and told DragLeave when it goes or the drop comes.
    // Outside the root nothing takes a drop.
    void DragOver(CGUIDragonDrop* payload, int32_t x, int32_t y);
    bool CanDrop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    // The payload leaves the live list, then the target gets Drop.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y);
    // The highlighted element (if any) gets DragLeave and is forgotten.
    void EndDragHover(CGUIDragonDrop* payload, int32_t x, int32_t y);
    CGUIElement* GetDropHoverElement() const { return m_dropHover; }
    // A drag inside the window: from now until the button is released the
    // moves go to the drag-over step and the release to the drop step. The
    // router holds a reference to the payload meanwhile; a drag already
    // running is dropped nowhere first.
    void BeginDrag(CGUIDragonDrop* payload);
    CGUIDragonDrop* GetActiveDrag() const { return m_drag; }
    // The last pointer position the window reported (false before any).
    bool GetPointer(int32_t& x, int32_t& y) const;
    bool KeyUp(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead);
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typeAhead);

private:
    CGUIElement* PressTarget(int32_t x, int32_t y);
    CGUIElement* KeyTarget();

    CGUILayoutContainer* m_root = nullptr;
    CGUIElement* m_modal = nullptr;
    CGUIElement* m_focus = nullptr;
    CGUIElement* m_target = nullptr;
    CGUIElement* m_dropHover = nullptr;
    CGUIDragonDrop* m_drag = nullptr; // counted reference while a drag runs
    int32_t m_pointerX = 0, m_pointerY = 0;
    bool m_havePointer = false;
};

// The key code elements get: Ctrl (or 0x100) with X, C, V, A, R, E, O or P
// becomes the command code 257, 258, 259, 260, 262, 263, 266 or 272; any
// other key stays as it is. KeyDown and KeyUp apply it.
uint32_t CommandKeyCode(uint32_t key, uint32_t modifiers);

// The router the application's input goes through (null: none); popups
// make themselves modal through it.
CGUIInputRouter* GetGUIInputRouter();

// False from an accepted press (or one outside the window) until the next
// release; true at start. The resize cursor changes only while it is true,
// so a held button keeps the cursor it started with.
bool IsMouseButtonUp();
void SetMouseButtonUp(bool up);
void SetGUIInputRouter(CGUIInputRouter* router);
