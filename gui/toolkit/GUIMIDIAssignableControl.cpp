/*
 * Connects a layout element to MIDI input: it decides which message kinds and modifier keys are
 * accepted, keeps one assigned flag per modifier combination, and hands incoming values on. Input
 * enters through OnMIDIAbsolute or OnMIDIRelative, which ask MIDITarget for the receiving control
 * and call its handler. Setting and reading a flag both go through AssignedIndex, so they agree on
 * the slot. The finders at the end let the MIDI mapping reach controls by layout name.
 */
#include "gui/toolkit/GUIMIDIAssignableControl.h"

#include "core/MessageBus.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "platform/KeyCodes.h"

#include <string_view>

using namespace std::string_view_literals;

CGUIMIDIAssignableControl::CGUIMIDIAssignableControl()
{
    for (auto& flag : m_assigned)
        flag = false;
    // Sent while a derived class is still unbuilt: a virtual call a receiver makes on the pointer
    // now reaches this class's version, not the derived one.
    SendInternalMessage(kRegisterGUIMIDIAssignableControl, this, this);
}

CGUIMIDIAssignableControl::~CGUIMIDIAssignableControl()
{
    SendInternalMessage(kDeregisterGUIMIDIAssignableControl, this, this);
}

void CGUIMIDIAssignableControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"midi_assign"sv) {
            // "ignore" sets the ignore flag and also turns assignment off; a value other than
            // "true" or "ignore" clears both.
            m_midiAssign = value == u"true"sv;
            m_midiAssignIgnore = value == u"ignore"sv;
        } else if (name == u"midi_forward"sv) {
            m_midiForward = value;
        } else if (name == u"thread_safe"sv) {
            m_threadSafe = value == u"true"sv;
        }
    });
}

// Modifiers without Ctrl are refused. Kinds 11 and 14 (control change, pitch bend) pass bare or
// with Ctrl; kind 9 (note on) needs Ctrl, so a bare note gives false.
bool CGUIMIDIAssignableControl::AcceptsMIDIWithModifiers(int32_t kind, uint32_t modifiers)
{
    if (modifiers != 0 && !(modifiers & platform::kModifierCtrl))
        return false;
    if (kind == 11 || kind == 14)
        return true;
    return kind == 9 && modifiers != 0;
}

bool CGUIMIDIAssignableControl::AcceptsMIDIKind(int32_t kind)
{
    return kind == 9 || kind == 11 || kind == 14;
}

bool CGUIMIDIAssignableControl::AcceptsModifiers(uint32_t modifiers)
{
    return modifiers == 0 || (modifiers & platform::kModifierCtrl);
}

bool CGUIMIDIAssignableControl::MIDITargetAt(const SGUIPoint* point, CGUIElement** out, bool visibleOnly)
{
    if (point && HitTest(point) && (!visibleOnly || (IsVisible() && IsShown()))) {
        if (out)
            *out = this;
        return true;
    }
    return false;
}

// Ctrl with Alt has to be tested before either alone. Shift counts only when both are up, so
// Ctrl+Shift shares slot 1 with Ctrl.
int CGUIMIDIAssignableControl::AssignedIndex(uint32_t modifiers)
{
    const bool ctrl = modifiers & platform::kModifierCtrl;
    const bool alt = modifiers & platform::kModifierAlt;
    if (ctrl && alt)
        return 2;
    if (ctrl)
        return 1;
    if (alt)
        return 3;
    if (modifiers & platform::kModifierShift)
        return 4;
    return 0;
}

void CGUIMIDIAssignableControl::SetAssigned(bool flag, uint32_t modifiers)
{
    m_assigned[AssignedIndex(modifiers)] = flag;
    // Reports the whole control, not this slot: clearing slot 1 while slot 0 is set still posts
    // kAssignedControlToMIDIInput.
    PostInternalMessage(IsAssigned() ? kAssignedControlToMIDIInput : kUnassignedControlFromMIDIInput, this, this);
}

bool CGUIMIDIAssignableControl::IsAssigned() const
{
    for (const auto& flag : m_assigned)
        if (flag)
            return true;
    return false;
}

uint32_t CGUIMIDIAssignableControl::GetAssignedFlag(uint32_t modifiers) const
{
    // The flag replaces the low byte and the higher bits stay: 0x1A05 gives 0x1A01 for a set slot,
    // else 0x1A00.
    return (modifiers & ~0xFFu) | (m_assigned[AssignedIndex(modifiers)] ? 1u : 0u);
}

void CGUIMIDIAssignableControl::SetMidiForward(const std::u16string* text)
{
    if (text)
        m_midiForward = *text;
    else
        m_midiForward.clear();
}

void CGUIMIDIAssignableControl::SendEvent(uint32_t modifiers, void* data)
{
    const int32_t event = GetEvent(modifiers);
    if (m_threadSafe)
        SendInternalMessage(event, data, this);
    else
        PostInternalMessage(event, data, this);
}

// Looked up anew for each event. An unknown name or an unsuitable element falls back to this
// control, and the target's own midi_forward is not followed.
CGUIMIDIAssignableControl* CGUIMIDIAssignableControl::MIDITarget()
{
    if (!m_midiForward.empty())
        if (auto* forward = dynamic_cast<CGUIMIDIAssignableControl*>(FindLayoutElement(m_midiForward)))
            return forward;
    return this;
}

void CGUIMIDIAssignableControl::OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message)
{
    MIDITarget()->HandleMIDI(fraction, keyFlags, message.Status());
}

void CGUIMIDIAssignableControl::OnMIDIRelative(bool negative, int32_t steps, const SMIDIDispatchedMessage& message)
{
    MIDITarget()->HandleMIDIStep(negative ? 1 : 0, steps, message.Status());
}

void CGUIMIDIAssignableControl::ClearMIDIAssigned()
{
    // Unlike SetAssigned, this posts no message.
    for (auto& flag : m_assigned)
        flag = false;
}

namespace {

CMIDIDrivableControl* FindDrivable(const std::u16string& name)
{
    return dynamic_cast<CGUIMIDIAssignableControl*>(FindLayoutElement(name));
}

CMIDIOutCapableControl* FindOutCapable(const std::u16string& name)
{
    return dynamic_cast<CMIDIOutCapableControl*>(FindLayoutElement(name));
}

} // namespace

void InstallMIDIControlFinders()
{
    SetMIDIControlFinder(FindDrivable);
    SetMIDIOutControlFinder(FindOutCapable);
}
