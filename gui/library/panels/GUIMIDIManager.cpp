/*
 * Runs the overlay for binding MIDI inputs to on-screen controls: it marks bound controls, shows
 * info boxes beside the control under the pointer and starts or cancels learning. Messages
 * maintain the lists of registered and assigned controls, which share one lock, and switch the
 * mode. While the mode is on, Run finds the hovered control, lays out its boxes and hands over to
 * Refresh for drawing; a press starts a learn through the assign service, and keys end it or
 * reverse a binding. Changes are passed along as the dirty flag and m_refresh, so most redrawing
 * waits for the next Run. Switching off also needs one more Run, which restores the layout and
 * stops the task.
 */
#include "gui/library/panels/GUIMIDIManager.h"

#include "control/MIDIManager.h"
#include "core/GlobalManagers.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUIMIDIAssignableControl.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <bitset>
#include <cstdio>

// Set by the create hook and cleared by the destroy hook at the end of this file; null outside
// that span, so users test it first.
CGUIMIDIManager* gGUIMIDIManager = nullptr;

namespace {

// One list serves both the constructor and the destructor, so each registration has its matching
// removal.
constexpr int32_t kMessages[] = {kRegisterGUIMIDIAssignableControl,
                                 kDeregisterGUIMIDIAssignableControl,
                                 kGUIMIDIInputAssignedToControl,
                                 kAssignedControlToMIDIInput,
                                 kUnassignedControlFromMIDIInput,
                                 kMIDIAssign,
                                 kConnectedMode,
                                 kDisconnectedMode,
                                 kExitScreen};
constexpr uint32_t kPressedBit = 0x2000;
constexpr uint32_t kRightButtonBit = 0x80;
// Caps Lock is no modifier of a binding.
constexpr uint32_t kCapsLockBit = 0x400;
constexpr uint32_t kWhite = 0xFFFFFF;
// The line offsets 13, 26 and 39 in InfoBoxLines are multiples of this height written out as
// numbers; a new height has to be carried over there too.
constexpr int32_t kLineHeight = 13;
constexpr int32_t kTextInset = 10;
constexpr int32_t kMarkArm = 4;
constexpr const char16_t* kAssignButton = u"Midi Assign Button";

// Converts to the MIDI base class. That base part may lie at a different address from the control
// itself, which matters where OnMessage compares addresses as void pointers.
CMIDIDrivableControl* Drivable(CGUIMIDIAssignableControl* control) { return control; }

// Widens the rectangle by one pixel on each side, the frame where the corner marks are drawn.
// CBigRect takes its values as top, bottom, left, right.
CBigRect Grown(const CBigRect& rect)
{
    return CBigRect(rect.top - 1, rect.bottom + 1, rect.left - 1, rect.right + 1);
}

// The MIDI manager of the program, while it exists.
class CMIDIManagerAssignService : public IMIDIAssignService {
public:
    // The manager pointer is atomic and can be null. Each call below loads it once into a local,
    // so the test and the use see the same pointer; with no manager the call does nothing.
    bool Exists() override { return gMIDIManager.load() != nullptr; }
    void BeginLearn(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        if (CMIDIManager* manager = gMIDIManager.load())
            manager->BeginLearn(control, modifiers);
    }
    void CancelLearn() override
    {
        if (CMIDIManager* manager = gMIDIManager.load())
            manager->CancelLearn();
    }
    void UnassignControl(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        if (CMIDIManager* manager = gMIDIManager.load())
            manager->UnassignControl(control, modifiers);
    }
    void ToggleControlReversed(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        if (CMIDIManager* manager = gMIDIManager.load())
            manager->ToggleControlReversed(control, modifiers);
    }
    CMIDIInputManager::SBinding FindControlBinding(CMIDIDrivableControl* control, uint32_t modifiers) override
    {
        CMIDIManager* manager = gMIDIManager.load();
        // With no manager the caller gets a default binding, not an error.
        return manager ? manager->FindControlBinding(control, modifiers) : CMIDIInputManager::SBinding{};
    }
};

// Built on first use and kept until the program exits, so the reference stays valid for callers.
CMIDIManagerAssignService& ProgramService()
{
    static CMIDIManagerAssignService service;
    return service;
}

// Fills the format and widens the result character by character, which suits plain ASCII text.
// With a word, the format must take a string and then a number: "%s: %d" with "CC" and 7 gives
// "CC: 7". Output beyond 63 characters is cut off.
std::u16string Formatted(const char* format, const char* word, int32_t value)
{
    char text[64];
    if (word)
        std::snprintf(text, sizeof text, format, word, static_cast<int>(value));
    else
        std::snprintf(text, sizeof text, format, static_cast<int>(value));
    std::u16string out;
    for (const char* c = text; *c; ++c)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return out;
}

// Null means a box without a title, as for the unmodified click. InfoBoxLines and DrawInfoBox both
// test for null to place the status line, at 8 without a title and at 15 with one.
const char16_t* BoxTitle(uint32_t modifiers)
{
    switch (modifiers) {
    case CGUIMIDIManager::kCtrlAlt:
        return u"ctrl + alt click";
    case CGUIMIDIManager::kCtrl:
        return u"ctrl click";
    case CGUIMIDIManager::kAlt:
        return u"alt click";
    case CGUIMIDIManager::kShift:
        return u"shift click";
    default:
        return nullptr;
    }
}

const char16_t* ReverseHint(uint32_t modifiers)
{
    if (modifiers & CGUIMIDIManager::kCtrl)
        return u"ctrl-tab to reverse";
    if (modifiers & CGUIMIDIManager::kAlt)
        return u"option-tab to reverse";
    if (modifiers & CGUIMIDIManager::kShift)
        return u"shift-tab to reverse";
    return u"press tab to reverse";
}

// Draws on the main layer, whatever layer is current.
class CMainLayerDraw {
public:
    // Remembers the current layer before switching, so that the destructor can put it back.
    // Callers must test the object, since starting the draw can fail.
    CMainLayerDraw() : m_previous(GetCurrentLayer())
    {
        SetCurrentLayer(GetMainLayer());
        m_drawing = BeginLayerDraw() != nullptr;
    }
    ~CMainLayerDraw()
    {
        // The draw is ended only if it was begun, but the previous layer is restored in both
        // cases.
        if (m_drawing)
            EndLayerDraw();
        SetCurrentLayer(m_previous);
    }
    explicit operator bool() const { return m_drawing; }

private:
    CGUISurface* m_previous;
    bool m_drawing = false;
};

void FillRect(const CBigRect& rect, uint32_t color)
{
    SetDrawColor(ToRGB(color));
    FillRectCurrentColor(rect);
}

} // namespace

CGUIMIDIManager::CGUIMIDIManager()
{
    SetName(u"CGUIMIDIManager");
    m_panel.SetId(u"MIDI Assign Info");
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
}

// Messages are cut off first so that none reaches a half-destroyed object. The key hold is then
// given back while the router still knows this element, and the router forgets it afterwards.
CGUIMIDIManager::~CGUIMIDIManager()
{
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
    ReleaseKeyInput();
    if (CGUIInputRouter* router = GetGUIInputRouter())
        router->Forget(this);
    Stop();
}

// Replaces the program's service; null brings that one back. The pointer is not deleted here, so
// its owner must keep it alive while it is set.
void CGUIMIDIManager::SetAssignService(IMIDIAssignService* service) { m_service = service; }

IMIDIAssignService& CGUIMIDIManager::Service() const { return m_service ? *m_service : ProgramService(); }

bool CGUIMIDIManager::ServiceExists() const { return Service().Exists(); }

// ---- messages ----

bool CGUIMIDIManager::OnMessage(int32_t id, void* data, void*)
{
    // The cast fits only the messages that carry a control. For kMIDIAssign the data is just an on
    // or off flag, and for kGUIMIDIInputAssignedToControl it is the address of the MIDI base part,
    // so that case compares the raw data instead.
    auto* control = static_cast<CGUIMIDIAssignableControl*>(data);
    switch (id) {
    case kRegisterGUIMIDIAssignableControl:
        if (control) {
            std::lock_guard<std::mutex> hold(m_lock);
            // A second registration of the same control adds no second entry, so the hit test
            // meets each control once.
            if (std::find(m_registered.begin(), m_registered.end(), control) == m_registered.end())
                m_registered.push_back(control);
            m_listChanged.store(true, std::memory_order_release);
        }
        break;
    case kDeregisterGUIMIDIAssignableControl:
        if (control) {
            {
                // The lock covers just the list changes. It is released before learning is stopped
                // and the panel closed, which need no list.
                std::lock_guard<std::mutex> hold(m_lock);
                m_registered.erase(std::remove(m_registered.begin(), m_registered.end(), control), m_registered.end());
                m_assigned.erase(std::remove(m_assigned.begin(), m_assigned.end(), control), m_assigned.end());
            }
            // A control that goes away is neither shown nor learned any more.
            if (m_hovered == control) {
                if (m_learning)
                    StopLearning();
                m_hovered = nullptr;
                m_panel.Close();
                // With the pointer at rest, Run would see no change from a null hovered control;
                // this flag sends it through the change branch anyway, where the key input is
                // released.
                m_refresh = true;
            }
            m_listChanged.store(true, std::memory_order_release);
        }
        break;
    case kGUIMIDIInputAssignedToControl:
        // The input side names the control it bound by its MIDI face.
        if (data && m_hovered && data == static_cast<void*>(Drivable(m_hovered))) {
            // StopLearning also raises m_refresh, so the next Run rebuilds the boxes and shows the
            // new binding.
            if (m_learning)
                StopLearning();
            m_modifier = 0;
            SetDirty(true);
        }
        break;
    case kAssignedControlToMIDIInput:
        if (control) {
            std::lock_guard<std::mutex> hold(m_lock);
            // Posted: the control may have gone since.
            const bool known = std::find(m_registered.begin(), m_registered.end(), control) != m_registered.end();
            if (known && std::find(m_assigned.begin(), m_assigned.end(), control) == m_assigned.end())
                m_assigned.push_back(control);
        }
        break;
    case kUnassignedControlFromMIDIInput:
        // IsRegistered takes the lock itself, and a std::mutex must not be locked twice by one
        // thread, so the test comes before the locked block below.
        if (control && IsRegistered(control)) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_assigned.erase(std::remove(m_assigned.begin(), m_assigned.end(), control), m_assigned.end());
            }
            if (m_modeOn)
                RedrawControl(control);
        }
        break;
    case kMIDIAssign:
        SetActive(data != nullptr);
        break;
    case kConnectedMode:
    case kDisconnectedMode:
        // The cast yields null when the layout has no such element or it is not a button; the
        // message is then ignored.
        if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(kAssignButton)))
            button->SetDisabled(id == kDisconnectedMode);
        break;
    case kExitScreen:
        if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(kAssignButton)))
            if (button->IsOn()) {
                button->SetOn(false);
                // The button's own event is sent with null data, which the kMIDIAssign case above
                // reads as off.
                SendInternalMessage(button->GetEvent(0), nullptr, this);
            }
        break;
    default:
        break;
    }
    return true;
}

bool CGUIMIDIManager::IsRegistered(const CGUIMIDIAssignableControl* control) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_registered.begin(), m_registered.end(), control) != m_registered.end();
}

bool CGUIMIDIManager::IsInAssignedList(const CGUIMIDIAssignableControl* control) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_assigned.begin(), m_assigned.end(), control) != m_assigned.end();
}

// ---- mode, learning, keys ----

void CGUIMIDIManager::SetActive(bool on)
{
    // Each switch looks for the control under the pointer afresh, even
    // where the pointer was last seen.
    m_havePointer = false;
    if (on) {
        m_modeOn = true;
        // The task may still be running if the mode was switched off and on again before Run could
        // finish the switch-off.
        if (!IsActive())
            Start();
        SetDirty(true);
        return;
    }
    // The task is not stopped here. The dirty flag set at the end keeps GetPriority at 1 until Run
    // calls Refresh, which wipes the marks, redraws the layout and then stops the task.
    m_modeOn = false;
    m_hovered = nullptr;
    if (m_learning)
        StopLearning();
    m_modifier = 0;
    ReleaseKeyInput();
    SetDirty(true);
}

void CGUIMIDIManager::SetLearning(bool on, uint32_t modifiers)
{
    // Three modifier bits at once, as with shift, ctrl and alt together, are refused and leave the
    // state as it was; two are accepted.
    if (std::bitset<32>(modifiers & (kShift | kCtrl | kAlt)).count() > 2)
        return;
    // When learning is already in the requested state, only the modifier below changes. A second
    // click with other keys thus moves the learn to another box without raising m_refresh.
    if (m_learning != on) {
        m_refresh = true;
        m_learning = on;
        if (!on) {
            Service().CancelLearn();
            ReleaseKeyInput();
        }
    }
    m_modifier = modifiers;
}

// Raises m_refresh so that the next Run rebuilds the panel and, if a control is still hovered,
// takes the keys again. m_modifier is left alone; callers that want the unmodified state back
// clear it themselves.
void CGUIMIDIManager::StopLearning()
{
    m_learning = false;
    m_refresh = true;
    Service().CancelLearn();
    ReleaseKeyInput();
}

void CGUIMIDIManager::TakeKeyInput()
{
    CGUIInputRouter* router = GetGUIInputRouter();
    if (!router)
        return;
    CGUIElement* previous = router->SetKeyReceiver(this);
    // Run and MouseDown can both call this while the keys are already held. Saving the receiver
    // then would store this object as its own predecessor and lose the real one.
    if (previous != this)
        m_previousKeyReceiver = previous;
    m_holdsKeys = true;
}

void CGUIMIDIManager::ReleaseKeyInput()
{
    CGUIInputRouter* router = GetGUIInputRouter();
    // Only our own hold is given back: another receiver set since stays.
    if (router && router->GetKeyReceiver() == this)
        router->SetKeyReceiver(m_previousKeyReceiver);
    m_previousKeyReceiver = nullptr;
    m_holdsKeys = false;
}

// While learning, Enter removes the hovered control's binding for the learned modifiers and Esc
// just cancels. Otherwise Tab reverses the binding that belongs to the modifiers held. Each key is
// reported as handled, including those that do nothing.
bool CGUIMIDIManager::KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*)
{
    if (m_learning) {
        if (key == kEnterKey || key == kEscKey) {
            // The unassign must come before StopLearning and the reset below, because it needs
            // m_modifier to pick the binding.
            if (key == kEnterKey && m_hovered && ServiceExists())
                Service().UnassignControl(Drivable(m_hovered), m_modifier);
            StopLearning();
            m_modifier = 0;
            SetDirty(true);
        }
    } else if (key == kTabKey && m_hovered) {
        if (ServiceExists())
            Service().ToggleControlReversed(Drivable(m_hovered), modifiers & (kShift | kCtrl | kAlt));
        SetDirty(true);
    }
    return true;
}

// ---- pointer ----

CGUIMIDIAssignableControl* CGUIMIDIManager::ControlAt(int32_t x, int32_t y, bool assignableOnly)
{
    const SGUIPoint point{x, y};
    std::lock_guard<std::mutex> hold(m_lock);
    for (CGUIMIDIAssignableControl* control : m_registered) {
        // Hovering asks for visible, assignable controls only. A press skips this filter so that
        // MouseDown can tell an ignored control from an empty spot.
        if (assignableOnly && !(control->IsVisible() && control->IsShown() && control->IsMIDIAssignable()))
            continue;
        CGUIElement* claimed = nullptr;
        if (control->MIDITargetAt(&point, &claimed, true))
            return control;
    }
    return nullptr;
}

bool CGUIMIDIManager::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    if (!m_modeOn || !point)
        return false;
    // Leaves just the keys that select a binding: 0x2480, a right press with Caps Lock, becomes 0.
    // The info boxes compare modifiers for equality, so a leftover bit would match none of them.
    const uint32_t keys = modifiers & ~(kPressedBit | kRightButtonBit | kCapsLockBit);
    CGUIMIDIAssignableControl* control = ControlAt(point->x, point->y, false);
    if (!control)
        return true;
    // An ignored control gives the same answer as a press with the mode off. Presses on empty
    // spots or on controls that refuse the keys return true and start nothing.
    if (control->IsMIDIAssignIgnored())
        return false;
    if (!control->IsMIDIAssignable() || !control->AcceptsModifiers(keys))
        return true;
    SetLearning(true, keys);
    SetDirty(true);
    if (ServiceExists())
        Service().BeginLearn(Drivable(control), keys);
    TakeKeyInput();
    return true;
}

bool CGUIMIDIManager::DoubleClick(const SGUIPoint*, uint32_t) { return m_modeOn; }

// The hooks capture nothing and look up the global pointer at each call, so they may outlive the
// overlay; without one they return false.
CGUIInputRouter::SMIDILearnHooks CGUIMIDIManager::RouterHooks()
{
    CGUIInputRouter::SMIDILearnHooks hooks;
    hooks.press = [](int32_t x, int32_t y, uint32_t modifiers) {
        const SGUIPoint point{x, y};
        return gGUIMIDIManager && gGUIMIDIManager->MouseDown(&point, modifiers);
    };
    hooks.doubleClick = [](int32_t x, int32_t y, uint32_t modifiers) {
        const SGUIPoint point{x, y};
        return gGUIMIDIManager && gGUIMIDIManager->DoubleClick(&point, modifiers);
    };
    return hooks;
}

// ---- task ----

float CGUIMIDIManager::GetPriority(uint32_t)
{
    // A pending list change or a dirty flag raises the priority even with the mode off; otherwise
    // it drops to -10.
    return m_modeOn || IsDirty() || m_listChanged.load(std::memory_order_acquire) ? 1.0f : -10.0f;
}

void CGUIMIDIManager::Run()
{
    // Reads and clears the flag in one step, so a change reported at the same moment is either
    // seen now or left for the next pass.
    if (m_listChanged.exchange(false, std::memory_order_acq_rel))
        SetDirty(true);
    if (!m_modeOn) {
        Refresh();
        return;
    }
    int32_t x = 0, y = 0;
    if (!GetWindowPointerPosition(x, y))
        return;
    CGUIMIDIAssignableControl* candidate = m_hovered;
    // The controls are searched only after the pointer has moved or the mode has been switched.
    // Otherwise the hovered control stays the candidate.
    if (!m_havePointer || x != m_lastX || y != m_lastY) {
        m_havePointer = true;
        m_lastX = x;
        m_lastY = y;
        candidate = ControlAt(x, y, true);
    }
    if (candidate != m_hovered || m_refresh) {
        // A learn ends when the pointer moves to another control. If m_refresh is set, the change
        // comes from the learn itself, for instance from MouseDown having just started it, and
        // stopping here would cancel it at once.
        if (m_learning && !m_refresh) {
            StopLearning();
            m_modifier = 0;
        }
        if (m_hovered)
            RedrawWithoutMarks(m_hovered);
        m_panel.Close();
        m_hovered = candidate;
        if (m_hovered) {
            LayOutInfoBoxes();
            SetDirty(true);
            TakeKeyInput();
        } else {
            ReleaseKeyInput();
        }
        m_refresh = false;
    }
    Refresh();
}

// ---- boxes ----

int32_t CGUIMIDIManager::BoxIndex(uint32_t modifiers)
{
    // Matches the whole modifier value, not single bits; a combination that has no box gives -1.
    for (int32_t i = 0; i < kBoxCount; ++i)
        if (kBoxModifiers[i] == modifiers)
            return i;
    return -1;
}

bool CGUIMIDIManager::NeedsInfoBox(uint32_t modifiers) const
{
    if (!m_hovered || BoxIndex(modifiers) < 0)
        return false;
    const bool assigned = m_hovered->GetAssignedFlag(modifiers) & 1u;
    const bool learningThis = m_learning && m_modifier == modifiers;
    // The unmodified box doubles as the prompt for a control with no binding. If such a control is
    // learning with shift, m_modifier is not 0, so this box goes and the shift box appears alone.
    // A control bound just by ctrl click shows just the ctrl box until another learn starts.
    if (modifiers == 0)
        return assigned || learningThis || (!m_hovered->IsAssigned() && m_modifier == 0);
    return assigned || learningThis;
}

int32_t CGUIMIDIManager::CountInfoBoxes() const
{
    int32_t count = 0;
    for (uint32_t modifiers : kBoxModifiers)
        count += NeedsInfoBox(modifiers) ? 1 : 0;
    return count;
}

// Hidden boxes and unknown modifiers both give an empty rectangle. The reference points into
// m_boxes, so its contents change with the next layout.
const CBigRect& CGUIMIDIManager::GetBoxRect(uint32_t modifiers) const
{
    static const CBigRect none;
    const int32_t index = BoxIndex(modifiers);
    return index < 0 ? none : m_boxes[index];
}

// Places the panel beside the control and then pushes it inside the root. In a root 1600 wide, a
// control whose right edge is below 600 or between 800 and 1000 gets the panel aligned to its left
// edge, otherwise to its right edge, one pixel further out. Vertically the same eighths choose
// between below and above: in a root 800 high, a bottom edge at 250 puts the panel's top at 251.
CBigRect CGUIMIDIManager::LayOutPanel(const CBigRect& root, const CBigRect& control, int32_t count)
{
    const int32_t w = static_cast<int32_t>(root.Width());
    const int32_t h = static_cast<int32_t>(root.Height());
    int32_t left = 0;
    if (control.right < 3 * (w / 8) || (w / 2 < control.right && control.right < 5 * (w / 8)))
        left = control.left - 1;
    else
        left = control.right - (kBoxWidth - 1);
    int32_t top = 0;
    if (control.bottom < 3 * (h / 8) || (h / 2 < control.bottom && control.bottom < 5 * (h / 8)))
        top = control.bottom + 1;
    else
        top = control.top - (kBoxHeight + 1);
    const int32_t height = count * kBoxHeight;
    if (left + kBoxWidth > root.right)
        left = root.right - kBoxWidth;
    else if (left < root.left)
        left = root.left;
    if (top < root.top)
        top = root.top;
    else if (top + height > root.bottom)
        top = root.bottom - height;
    return CBigRect(top, top + height, left, left + kBoxWidth);
}

// Prefers the layout area, then the root container's rectangle. An empty result makes Refresh skip
// the background painting.
CBigRect CGUIMIDIManager::RootRect()
{
    CBigRect area;
    if (GetLayoutArea(area))
        return area;
    if (CGUIInputRouter* router = GetGUIInputRouter())
        if (CGUILayoutContainer* root = router->GetRoot())
            return root->GetRect();
    return CBigRect();
}

void CGUIMIDIManager::LayOutInfoBoxes()
{
    // Clearing first matters: Refresh takes an empty rectangle to mean that the box is not shown.
    m_boxes.fill(CBigRect());
    if (!m_hovered) {
        m_panelRect = CBigRect();
        return;
    }
    m_panelRect = LayOutPanel(RootRect(), m_hovered->GetMIDIRect(), CountInfoBoxes());
    int32_t top = m_panelRect.top;
    for (int32_t i = 0; i < kBoxCount; ++i) {
        // Hidden boxes take no space, so the shown ones stack without gaps. CountInfoBoxes applies
        // the same test, which keeps the panel's height equal to the stack.
        if (!NeedsInfoBox(kBoxModifiers[i]))
            continue;
        m_boxes[i] = CBigRect(top, top + kBoxHeight, m_panelRect.left, m_panelRect.right);
        top += kBoxHeight;
    }
}

uint32_t CGUIMIDIManager::InfoBoxColor(uint32_t modifiers) const
{
    // Learning is tested before the binding, so a bound box that is being assigned again shows the
    // assigning colour.
    if (m_learning && m_modifier == modifiers)
        return NamedColor(u"kRGBMIDIAssigning");
    if (m_hovered && (m_hovered->GetAssignedFlag(modifiers) & 1u))
        return NamedColor(u"kRGBMIDIAssigned");
    return NamedColor(u"kRGBMIDIUnassigned");
}

// Builds the text with y offsets from the box's top. Without a service it returns no lines, and
// DrawInfoBox then leaves just the coloured, bordered box.
std::vector<CGUIMIDIManager::SInfoLine> CGUIMIDIManager::InfoBoxLines(uint32_t modifiers) const
{
    std::vector<SInfoLine> lines;
    if (!m_hovered || !ServiceExists())
        return lines;
    int32_t status = 8;
    if (const char16_t* title = BoxTitle(modifiers)) {
        lines.push_back({title, 2, true});
        status = 2 + kLineHeight;
    }
    const bool assigned = m_hovered->GetAssignedFlag(modifiers) & 1u;
    lines.push_back({assigned ? u"Assigned to MIDI input:" : u"Unassigned to MIDI input", status, true});
    // Start of the details: 8 + 19 + 6 = 33 in the unmodified box and 15 + 19 = 34 in a titled
    // one.
    const int32_t p = status + 19 + (modifiers == 0 ? 6 : 0);
    const bool learning = m_learning && (m_modifier == modifiers || (m_modifier & modifiers) != 0);
    if (learning) {
        int32_t next = p + kLineHeight;
        // Notes are tested first, so a control that accepts both kinds asks for a button or note.
        // In the unmodified box the lines fall at 46, 59 and 72; if neither kind is accepted, the
        // Enter hint moves up to 46.
        if (m_hovered->AcceptsMIDIWithModifiers(9, modifiers)) {
            lines.push_back({u"press the MIDI button / note", p + 13, true});
            lines.push_back({u"you wish to assign", p + 26, true});
            next = p + 39;
        } else if (m_hovered->AcceptsMIDIWithModifiers(11, modifiers)) {
            lines.push_back({u"move the MIDI control", p + 13, true});
            lines.push_back({u"you wish to assign", p + 26, true});
            next = p + 39;
        }
        lines.push_back({u"or hit 'enter' to unassign", next, true});
        return lines;
    }
    if (!assigned) {
        lines.push_back({u"click to assign", p + 13, true});
        lines.push_back({u"to MIDI input", p + 26, true});
        return lines;
    }
    const CMIDIInputManager::SBinding binding = Service().FindControlBinding(Drivable(m_hovered), modifiers);
    int32_t reassign = p + 38;
    // Kind 9 is a note, 11 a controller and 14 the pitch wheel, as in the MIDI status nibbles. Any
    // other kind shows just the re-assign lines.
    if (binding.kind == 9 || binding.kind == 11 || binding.kind == 14) {
        // Channels are stored from 0 and shown from 1, so channel 0 reads "channel: 1".
        lines.push_back({Formatted("channel: %d", nullptr, binding.channel + 1), p, false});
        if (binding.kind == 9) {
            lines.push_back({Formatted("note: %d", nullptr, binding.number), p + 13, false});
        } else {
            if (binding.kind == 11) {
                static const char* const kTypes[] = {"CC", "RPN", "NRPN"};
                // A subkind outside the table is shown as "CC" instead of reading past its end.
                const char* type = binding.subKind >= 0 && binding.subKind < 3 ? kTypes[binding.subKind] : "CC";
                lines.push_back({Formatted("%s: %d", type, binding.number), p + 13, false});
            } else {
                lines.push_back({u"pitch wheel", p + 13, false});
            }
            lines.push_back({ReverseHint(modifiers), p + 32, true});
            // Makes room for the reverse hint, which notes do not have: in the unmodified box the
            // re-assign text moves from 71 to 84.
            reassign = p + 51;
        }
    }
    lines.push_back({u"click to re-assign", reassign, true});
    lines.push_back({u"MIDI input", reassign + kLineHeight, true});
    return lines;
}

// ---- drawing ----

void CGUIMIDIManager::DrawCornerMarks(CGUIMIDIAssignableControl* control, uint32_t color)
{
    const CBigRect g = Grown(control->GetMIDIRect());
    {
        CMainLayerDraw draw;
        if (!draw)
            return;
        SetDrawColor(ToRGB(color));
        const CBigRect arms[] = {
            {g.top, g.top + 1, g.left, g.left + kMarkArm},           {g.top, g.top + kMarkArm, g.left, g.left + 1},
            {g.top, g.top + 1, g.right - kMarkArm, g.right},         {g.top, g.top + kMarkArm, g.right - 1, g.right},
            {g.bottom - 1, g.bottom, g.right - kMarkArm, g.right},   {g.bottom - kMarkArm, g.bottom, g.right - 1, g.right},
            {g.bottom - 1, g.bottom, g.left, g.left + kMarkArm},     {g.bottom - kMarkArm, g.bottom, g.left, g.left + 1},
        };
        for (const CBigRect& arm : arms)
            FillRectCurrentColor(arm);
    }
    // Reported after the block above has ended the draw and restored the layer.
    AddDirtyRect(&g);
}

void CGUIMIDIManager::MarkAssignedControls()
{
    const uint32_t color = NamedColor(u"kRGBMIDIAssigned");
    // The lock is held while drawing, so nothing called from here may ask IsRegistered or
    // IsInAssignedList, which lock it again.
    std::lock_guard<std::mutex> hold(m_lock);
    for (CGUIMIDIAssignableControl* control : m_assigned)
        if (control->IsAssigned() && control->IsVisible() && control->IsShown())
            DrawCornerMarks(control, color);
}

void CGUIMIDIManager::RedrawControl(CGUIMIDIAssignableControl* control)
{
    const CBigRect grown = Grown(control->GetMIDIRect());
    // The parent is told even when the control is hidden; the drawing below is then left out.
    control->InvalidateInParent(&grown);
    if (!control->IsVisible() || !control->IsShown())
        return;
    control->SetDirty(true);
    {
        CMainLayerDraw draw;
        if (draw)
            control->Draw();
    }
    AddDirtyRect(&grown);
}

void CGUIMIDIManager::RedrawWithoutMarks(CGUIMIDIAssignableControl* control)
{
    // The marks lie outside the control's own rectangle, so drawing the control would not cover
    // them. The background goes first, since it would otherwise paint over the fresh control.
    if (control->IsVisible() && control->IsShown())
        PaintRectBackground(Grown(control->GetMIDIRect()));
    RedrawControl(control);
}

void CGUIMIDIManager::DrawInfoBox(uint32_t modifiers, const CBigRect& box)
{
    FillRect(box, InfoBoxColor(modifiers));
    const uint32_t border = NamedColor(u"kRGBDropdownMenuBorder");
    FillRect(CBigRect(box.top, box.top + 1, box.left, box.right), border);
    FillRect(CBigRect(box.top, box.bottom, box.left, box.left + 1), border);
    FillRect(CBigRect(box.top, box.bottom, box.right - 1, box.right), border);
    FillRect(CBigRect(box.bottom - 1, box.bottom, box.left, box.right), border);
    const std::vector<SInfoLine> lines = InfoBoxLines(modifiers);
    if (lines.empty())
        return;
    // The separator runs 2 px below the status line.
    const int32_t status = BoxTitle(modifiers) ? 2 + kLineHeight : 8;
    const int32_t separator = box.top + status + kLineHeight + 2;
    FillRect(CBigRect(separator, separator + 1, box.left, box.right - 1), border);
    SelectFontByIndex(GetFontIndexByName(u"font_1"));
    const SRGB white = ToRGB(kWhite);
    SetTextColors(white, nullptr);
    SetTextBackgroundTransparent(true);
    for (const SInfoLine& line : lines) {
        const CBigRect rect(box.top + line.y, box.top + line.y + kLineHeight, box.left + kTextInset,
                            box.right - kTextInset);
        const uint32_t format = (line.centred ? platform::kTextCenter : platform::kTextLeft) | platform::kTextSingleLine |
                                platform::kTextVCenter | platform::kTextNoPrefix | platform::kTextNoClip;
        DrawTextInRect(line.text, rect, format);
    }
}

void CGUIMIDIManager::Refresh()
{
    // Final pass after switching off: the background wipes marks and boxes, the whole layout is
    // drawn over it, and then the task stops. Clearing the dirty flag lets the priority fall.
    if (!m_modeOn) {
        m_panel.Close();
        const CBigRect root = RootRect();
        if (!root.IsEmpty())
            PaintRectBackground(root);
        if (CGUIInputRouter* router = GetGUIInputRouter())
            if (CGUILayoutContainer* layout = router->GetRoot()) {
                layout->SetDirty(true);
                {
                    CMainLayerDraw draw;
                    if (draw)
                        layout->Draw();
                }
                const CBigRect rect = layout->GetRect();
                AddDirtyRect(&rect);
            }
        Stop();
        SetDirty(false);
        return;
    }
    // The marks are drawn on each pass, dirty or not, so they come back after a control has
    // redrawn itself. The boxes below are redrawn only when something is dirty.
    MarkAssignedControls();
    if (m_hovered) {
        // Drawn after the assigned marks, so the hovered control's white or assigning colour
        // covers them.
        DrawCornerMarks(m_hovered, m_learning ? NamedColor(u"kRGBMIDIAssigning") : NamedColor(u"kRGBWhite"));
        // What changed may change the boxes (a learn for other keys, a binding).
        if (IsDirty())
            LayOutInfoBoxes();
        if (IsDirty() && !m_panelRect.IsEmpty()) {
            // A box that was added or removed changes the panel's height, and the open panel is
            // then closed and opened again at the new rectangle.
            if (m_panel.IsOpen() && m_panel.GetRect() != m_panelRect)
                m_panel.Close();
            if (!m_panel.IsOpen())
                m_panel.Open(m_panelRect);
            m_panel.EnterPopupLayer();
            if (BeginLayerDraw() != nullptr) {
                for (int32_t i = 0; i < kBoxCount; ++i)
                    if (!m_boxes[i].IsEmpty())
                        DrawInfoBox(kBoxModifiers[i], m_boxes[i]);
                EndLayerDraw();
            }
            // The popup layer is left even if the draw could not begin, to match the enter call
            // above.
            m_panel.LeavePopupLayer(&m_panelRect);
        }
    }
    SetDirty(false);
}

// ---- start-up ----

void InstallGUIMIDIManagerStep()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        gGUIMIDIManager = new CGUIMIDIManager();
        return true;
    };
    hooks.destroy = [] {
        CGUIMIDIManager* overlay = gGUIMIDIManager;
        // Cleared before the delete so that the router hooks and others who test the pointer do
        // not reach an object being destroyed.
        gGUIMIDIManager = nullptr;
        delete overlay;
    };
    SetGlobalStepHooks(EGlobalStep::GUIMIDIManager, hooks);
}
