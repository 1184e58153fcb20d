#pragma once

#include "control/MIDIDrivableControl.h"
#include "control/MIDIOutCapableControl.h"
#include "core/BigRect.h"
#include "gui/toolkit/GUITaskElement.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

// CGUIMIDIAssignableControl: a task element that MIDI input can drive. It
// announces itself to the MIDI-assign overlay (kRegister... when built,
// kDeregister... when destroyed), carries the MIDI layout attributes and
// the five "assigned" flags, and sends its events synchronously when
// thread_safe, else posts them for the next GUI tick. It is what the MIDI
// input mapping drives (CMIDIDrivableControl): absolute and relative input
// go to the element named by "midi_forward" when the layout has one, else
// to the control itself.
//
// Threads: built and destroyed on the GUI thread. HandleMIDI and
// HandleMIDIStep run on the MIDI input thread; SendEvent may too (it only
// sends or posts on the bus). The assigned flags are atomics.
class CGUIMIDIAssignableControl : public CGUITaskElement,
                                  public CMIDIOutCapableControl,
                                  public CMIDIDrivableControl {
public:
    CGUIMIDIAssignableControl();
    ~CGUIMIDIAssignableControl() override;

    // CMIDIDrivableControl
    void OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message) override;
    void OnMIDIRelative(bool negative, int32_t steps, const SMIDIDispatchedMessage& message) override;
    bool AcceptsMIDILearn(int32_t kind, uint32_t keyFlags) override { return AcceptsMIDIWithModifiers(kind, keyFlags); }
    const std::u16string& GetMIDILayoutName() const override { return GetId(); }
    void SetMIDIAssigned(bool assigned, uint32_t keyFlags) override { SetAssigned(assigned, keyFlags); }
    bool IsMIDIAssignedFor(uint32_t keyFlags) const override { return GetAssignedFlag(keyFlags) & 1u; }
    void ClearMIDIAssigned() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    // MIDI value as a fraction 0..1, the modifier word, the MIDI status byte.
    virtual void HandleMIDI(float, uint32_t, uint32_t) {}
    // Direction (0 up or press, 1 down or release), step count, status byte.
    virtual void HandleMIDIStep(int32_t, int32_t, uint32_t) {}
    virtual bool AcceptsMIDIWithModifiers(int32_t kind, uint32_t modifiers);
    virtual bool AcceptsMIDIKind(int32_t kind);
    virtual bool AcceptsModifiers(uint32_t modifiers);
    virtual bool MIDITargetAt(const SGUIPoint* point, CGUIElement** out, bool visibleOnly);
    virtual CBigRect GetMIDIRect() const { return GetRect(); }

    void SetAssigned(bool flag, uint32_t modifiers);
    bool IsAssigned() const;
    uint32_t GetAssignedFlag(uint32_t modifiers) const;
    void SetMidiForward(const std::u16string* text);
    const std::u16string& GetMidiForward() const { return m_midiForward; }
    void SendEvent(uint32_t modifiers, void* data);

    bool IsThreadSafe() const { return m_threadSafe; }
    void SetThreadSafe(bool on) { m_threadSafe = on; }
    bool IsMIDIAssignable() const { return m_midiAssign; }
    bool IsMIDIAssignIgnored() const { return m_midiAssignIgnore; }
    uint32_t GetMIDIModifierMask() const { return m_midiModifierMask; }
    int32_t GetMIDIMappingValue() const { return m_mappingValue; }
    float GetMIDIStepSize() const { return m_stepSize; }

protected:
    // The element MIDI input goes to: the "midi_forward" element when the
    // layout has one that MIDI can drive, else this control.
    CGUIMIDIAssignableControl* MIDITarget();
    static int AssignedIndex(uint32_t modifiers);

    std::u16string m_midiForward;
    uint32_t m_midiModifierMask = 0x1A00;
    bool m_midiAssign = true;
    bool m_midiAssignIgnore = false;
    std::array<std::atomic<bool>, 5> m_assigned{};
    bool m_threadSafe = false;
    // Values the MIDI mapping reads: the first unnamed value and the step
    // size of relative input.
    int32_t m_mappingValue = 0;
    float m_stepSize = 0.0f;
};

// The MIDI message kind: the status byte's high nibble.
inline int32_t MIDIKindOf(uint32_t status) { return static_cast<int32_t>((status >> 4) & 0xF); }

// Installs the layout lookups of the MIDI mapping (control/): the
// MIDI-drivable and the output-capable control of a layout name. Called when
// the layout manager is made; tests call it after installing their finder.
void InstallMIDIControlFinders();
