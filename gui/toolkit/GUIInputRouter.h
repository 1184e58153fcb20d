#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CGUIDragonDrop;
class CGUIElement;
class CGUILayoutContainer;

// CGUIInputRouter: carries pointer and key input from the window into the
// element tree. MIDI learning sees a press or double-click first and may
// take it. Otherwise it goes to the drag element while one is set (a popup
// or a drag that takes all input), else to the deepest layout container
// under the pointer (or the leaf it answers with); that target keeps the
// pointer for the moves and the release, unless a drag element appears
// meanwhile: it then takes over the running press. Whenever the target
// reports a change (press, move, release or double-click) its event for
// the modifier word goes out on the bus with the word as data; a press
// also gives the keyboard focus to the element under it (a double-click
// never does). Keys go to the drag element, else to the key receiver, else
// to the keyboard focus manager's element (its screen's focus restored
// first when it has none), else to the element set here; a Tab nobody
// takes moves the focus.
//
// Threads: GUI thread only.
class CGUIInputRouter {
public:
    explicit CGUIInputRouter(CGUILayoutContainer* root = nullptr) : m_root(root) {}

    void SetRoot(CGUILayoutContainer* root) { m_root = root; }
    CGUILayoutContainer* GetRoot() const { return m_root; }
    // The element that takes every press, move, release and key while it is
    // set (an open popup, a drag in progress; null: none). Setting it makes
    // it the mouse target too; the previous drag element is returned so the
    // popup can put it back when it closes.
    CGUIElement* SetActiveDragElement(CGUIElement* element);
    CGUIElement* GetDragElement() const { return m_dragElement; }
    // MIDI learning's look at presses and double-clicks (window coordinates
    // and the modifier word with the pressed bit): true takes the input, and
    // no element sees it. Unset hooks take nothing.
    struct SMIDILearnHooks {
        std::function<bool(int32_t x, int32_t y, uint32_t modifiers)> press;
        std::function<bool(int32_t x, int32_t y, uint32_t modifiers)> doubleClick;
    };
    void SetMIDILearnHooks(SMIDILearnHooks hooks) { m_midiLearn = std::move(hooks); }
    bool MIDILearnTakesPress(int32_t x, int32_t y, uint32_t modifiers) const;
    bool MIDILearnTakesDoubleClick(int32_t x, int32_t y, uint32_t modifiers) const;
    // The element that takes keys and characters before the focus (none by
    // default): an overlay that holds the keyboard while the pointer is
    // over a control. Returns the previous one so it can be put back.
    CGUIElement* SetKeyReceiver(CGUIElement* element);
    CGUIElement* GetKeyReceiver() const { return m_keyReceiver; }
    void SetFocusElement(CGUIElement* element) { m_focus = element; }
    CGUIElement* GetFocusElement() const { return m_focus; }
    // The element holding the pointer between a press and its release.
    CGUIElement* GetMouseTarget() const { return m_target; }
    void SetMouseTarget(CGUIElement* element) { m_target = element; }
    // Forgets every pointer to the element (it is being destroyed).
    void Forget(const CGUIElement* element);

    // The press and double-click go to their target (the MIDI-learn hooks
    // are the caller's step); the result is the target's answer. The move
    // carries the press's modifier word as its event data.
    bool MouseDown(int32_t x, int32_t y, uint32_t modifiers);
    bool DoubleClick(int32_t x, int32_t y, uint32_t modifiers);
    void MouseMove(int32_t x, int32_t y);
    void MouseUp(int32_t x, int32_t y, uint32_t modifiers);
    // The modifier word of the press being held (0 between presses).
    uint32_t GetMouseModifiers() const { return m_mouseModifiers; }
    // +32 / -32 per notch; horizontal for the tilt wheel.
    void Wheel(int32_t x, int32_t y, int32_t step, bool horizontal = false);
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead);

    // ---- Drags. The element under the point that takes the payload is the
    // root's DropTargetAt; it is highlighted (DragEnter, DragOver) while the
    // pointer is over it and told DragLeave when it goes, the drag leaves
    // the root or the drop comes. Outside the root nothing takes a drop.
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
    // Told of each drag that begins here (the application offers its files
    // to other programs from it).
    void SetDragStartedHook(std::function<void(CGUIDragonDrop*)> hook) { m_dragStarted = std::move(hook); }
    CGUIDragonDrop* GetActiveDrag() const { return m_drag; }
    // The last pointer position the window reported (false before any).
    bool GetPointer(int32_t& x, int32_t& y) const;
    bool KeyUp(uint32_t key, uint32_t modifiers, const std::u16string* typeAhead);
    bool Char(char16_t character, uint32_t modifiers, const std::u16string* typeAhead);

private:
    CGUIElement* PressTarget(int32_t x, int32_t y);
    CGUIElement* KeyTarget();
    // The target's event for the word goes out when it reported a change.
    static void SendEventOf(CGUIElement* target, bool changed, uint32_t modifiers);

    CGUILayoutContainer* m_root = nullptr;
    CGUIElement* m_dragElement = nullptr;
    uint32_t m_mouseModifiers = 0;
    SMIDILearnHooks m_midiLearn;
    std::function<void(CGUIDragonDrop*)> m_dragStarted;
    CGUIElement* m_keyReceiver = nullptr;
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
// take the input through its drag element.
CGUIInputRouter* GetGUIInputRouter();

// False from an accepted press (or one outside the window) until the next
// release; true at start. The resize cursor changes only while it is true,
// so a held button keeps the cursor it started with.
bool IsMouseButtonUp();
void SetMouseButtonUp(bool up);

// The resize cursor: a resizable element asks for it while the pointer is
// over its handle (RequestResizeCursor). UpdateResizeCursor, only while the
// mouse button is up, shows the west-east resize cursor when it was asked
// for since the last update, else the arrow, and clears the request.
void RequestResizeCursor();
void UpdateResizeCursor();
void SetGUIInputRouter(CGUIInputRouter* router);

// The application's input element for popups and drags: the element
// becomes the router's drag element and mouse target; the previous drag
// element is returned. Null (and nothing set) without a router.
CGUIElement* SetActiveDragElement(CGUIElement* element);
