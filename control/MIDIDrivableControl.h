#pragma once

#include "control/MIDIMessageRecord.h"

#include <cstdint>
#include <string>

// CMIDIDrivableControl: what the MIDI input mapping needs of a screen
// control that MIDI can drive. The GUI toolkit's MIDI-assignable controls
// implement it (they also follow their "midi_forward" element there); the
// toolkit registers a finder that gives the control of a layout name.
//
// Threads: the two input operations and the learn check run on the MIDI
// input thread; the rest on the GUI thread (or the device thread during the
// built-in mapping load). Implementations keep what the MIDI thread touches
// atomic.
class CMIDIDrivableControl {
public:
    virtual ~CMIDIDrivableControl() = default;

    // An absolute value as a fraction 0..1, with the key flags of the
    // binding and the message that carried it.
    virtual void OnMIDIAbsolute(float fraction, uint32_t keyFlags, const SMIDIDispatchedMessage& message) = 0;
    // A relative move of `steps` (>= 0) in one direction.
    virtual void OnMIDIRelative(bool negative, int32_t steps, const SMIDIDispatchedMessage& message) = 0;
    // Learn: whether a message of this kind (9 note, 11 control change, 14
    // pitch wheel) with these key flags may be bound to the control.
    virtual bool AcceptsMIDILearn(int32_t kind, uint32_t keyFlags) = 0;
    // The control's layout name (empty when it has none): what a saved
    // mapping refers to it by.
    virtual const std::u16string& GetMIDILayoutName() const = 0;
    // The assigned marks, one per key combination (none, ctrl, alt,
    // ctrl+alt, shift).
    virtual void SetMIDIAssigned(bool assigned, uint32_t keyFlags) = 0;
    virtual bool IsMIDIAssignedFor(uint32_t keyFlags) const = 0;
    virtual void ClearMIDIAssigned() = 0;
};

// The layout lookup the mapping reader uses: the MIDI-drivable control of a
// layout name, or null. The toolkit installs it at start-up; tests install
// their own. Null removes it (nothing is found then).
//
// Threads: set on the GUI thread before mappings are read.
using MIDIControlFinder = CMIDIDrivableControl* (*)(const std::u16string& name);
void SetMIDIControlFinder(MIDIControlFinder finder);
CMIDIDrivableControl* FindMIDIDrivableControl(const std::u16string& name);
