#pragma once

#include "core/UserIOMessageData.h"

#include <cstdint>
#include <memory>

class CMIDIDrivableControl;

// Data types of a binding: how its values are read (see MIDIInputManager.h).
enum EMIDIDataType : int32_t {
    kMIDIAbsolute7 = 1,
    kMIDICoarse14 = 2,
    kMIDIFine14 = 3,
    kMIDIParameter14 = 4, // RPN or NRPN value
    kMIDIPitchWheel14 = 5,
    kMIDIRelativeSignedBit = 8,
    kMIDIRelativeBinaryOffset = 9,
    kMIDIRelativeTwosComplement = 10,
    kMIDIRelativeOnOff = 11,
    kMIDIWrapped = 12,
};

// Control types a document gives a binding.
enum EMIDIControlType : int32_t {
    kMIDIControlNone = -1,
    kMIDIControlCC = 0,
    kMIDIControlRPN = 1,
    kMIDIControlNRPN = 2,
};

// CMIDIMappingEntry: the binding of one MIDI message (channel, kind,
// number) to a screen control or a UserIO message, and how its values are
// read. A fresh or cleared entry is unbound.
//
// Threads: read and written only under the input manager's mapping lock.
struct CMIDIMappingEntry {
    CMIDIDrivableControl* control = nullptr;     // not owned
    std::unique_ptr<UserIO_MessageData> message; // the template to send
    CMIDIMappingEntry* partner = nullptr;        // other half of a 14-bit pair
    int32_t dataType = kMIDIAbsolute7;
    uint32_t keyFlags = 0;
    int32_t controlType = kMIDIControlNone;
    int32_t lastValue = -1;
    int32_t remainder = 0;
    float resolution = 1.0f;
    // The "%d:%d" the resolution came from, kept so a saved mapping says it
    // again (0:0 when none was given).
    int32_t resolutionNumerator = 0;
    int32_t resolutionDenominator = 0;
    bool reversed = false;
    int32_t deadZone = 0;
    int32_t minPad = 0;
    int32_t maxPad = 0;
    bool held = false;
    // Made by a controller's built-in mapping: saved mappings leave its
    // UserIO message out (the built-in mapping brings it back on connect).
    bool builtIn = false;

    bool IsBound() const { return control != nullptr || message != nullptr; }
    // Back to the fresh state.
    void Reset()
    {
        control = nullptr;
        message.reset();
        partner = nullptr;
        dataType = kMIDIAbsolute7;
        keyFlags = 0;
        controlType = kMIDIControlNone;
        lastValue = -1;
        remainder = 0;
        resolution = 1.0f;
        resolutionNumerator = resolutionDenominator = 0;
        reversed = false;
        deadZone = minPad = maxPad = 0;
        held = false;
        builtIn = false;
    }
};

// A binding of a Double Click note: the entry plus the time of the note's
// last event and the double-click state.
struct CMIDIPadEntry : CMIDIMappingEntry {
    uint32_t lastNoteTime = 0;
    bool hasNoteTime = false;
    bool doubleClick = false;
};
