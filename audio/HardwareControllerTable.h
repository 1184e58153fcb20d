#pragma once

#include "audio/BuiltInMappingTexts.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The supported DJ controllers: everything the program knows about each one
// without asking it (mode message, USB identity, sound device, mixer graph
// shape, GUI flags, start-up MIDI messages). Read by the mixer, the
// controller device layer and the layout manager; constant, so any thread
// may read it.

// Sound-driver families as PortAudio host API type ids. Both are served by
// the ALSA host API on this platform.
constexpr int32_t kAudioHostAsio = 3;
constexpr int32_t kAudioHostWdmKs = 11;

// One start-up MIDI message: a length byte followed by that many message
// bytes, stored in `storageSize` bytes.
struct ControllerInitMessage {
    const uint8_t* data;
    uint32_t storageSize;

    uint32_t Length() const { return data ? data[0] : 0; }
    const uint8_t* Bytes() const { return data ? data + 1 : nullptr; }
};

struct CHardwareControllerInfo {
    int32_t modeMessage;
    int32_t unplugMessage;
    int32_t hardwareId;
    uint32_t usbVendorId;
    uint32_t usbProductId;
    uint32_t usbProductIdOut;
    int32_t reserved1;
    int32_t reserved2;
    const char16_t* displayName;
    const char16_t* inputName;
    const char16_t* midiDeviceName;
    int32_t builtInMappingCount;
    // builtInMappingCount documents from here on, loaded by the MIDI manager
    // when the controller is plugged in (null when none).
    const SBuiltInMappingText* builtInMappings;
    int32_t audioHostApi;
    int32_t reserved3;
    const char* audioDeviceNamePattern;
    uint8_t setAsioBufferSize;
    int32_t reserved4;
    const ControllerInitMessage* initMessages; // ends with a null entry; null for none
    uint8_t excludeFromMidiScan;
    uint8_t mappingLoadFlag;
    int32_t reserved5;
    int32_t reserved6;
    int32_t platterResolution;
    int32_t deckCount;
    uint8_t softwareMixer;
    uint8_t hasAuxInput;
    uint8_t softwareMicGain;
    uint8_t softwareCueGain;
    uint8_t softwareCrossfaderCurve;
    uint8_t softwareCueMix;
    uint8_t showLoopInfo;
    uint8_t reserved7;
    int32_t initMessageDelayMs;
    int32_t reserved8;
};

constexpr size_t kHardwareControllerCount = 21;

// Rows 0..20; every walk stops after the last row.
const CHardwareControllerInfo* HardwareControllerTable();
const CHardwareControllerInfo& HardwareControllerRow(size_t index);

// First row whose mode message is `id`, or null.
const CHardwareControllerInfo* FindControllerByModeMessage(int32_t id);
bool IsControllerModeMessage(int32_t id);
// Mode message of the row with that hardware id, 0 when none.
int32_t ModeMessageForHardwareId(int32_t hardwareId);
const CHardwareControllerInfo* FindControllerByHardwareId(int32_t hardwareId);
const CHardwareControllerInfo* FindControllerByUsbId(uint32_t vendorId, uint32_t productId);
const CHardwareControllerInfo* FindControllerByMidiName(const char16_t* name);

// Controllers served over MIDI alone: the program makes their own input and
// output managers but no sound device and no mixer graph, so they are no
// rows of the table above and their mode messages (0 for a unit that
// changes no mode, such as an effects controller beside a deck
// controller) are no controller mode messages. Only the MIDI scan and the
// MIDI manager read them, after the table's own rows.
constexpr size_t kMidiOnlyControllerCount = 4;
const CHardwareControllerInfo& MidiOnlyControllerRow(size_t index);
// The MIDI scan's walk: rows 0..20, then the MIDI-only rows.
constexpr size_t kMidiControllerRowCount = kHardwareControllerCount + kMidiOnlyControllerCount;
const CHardwareControllerInfo& MidiControllerRow(size_t index);
// First row of that walk with the MIDI name, or null.
const CHardwareControllerInfo* FindMidiControllerByName(const std::u16string& name);

// Number of start-up messages of a row (entries before the null entry).
size_t ControllerInitMessageCount(const CHardwareControllerInfo& row);

// Adds the receiver to (removes it from) the bus list of every row's mode
// message, in table order; a mode message past the application ids is
// skipped, and a receiver is listed once however often it registers.
class CMessageReceiver;
void RegisterForHardwareModeMessages(CMessageReceiver* receiver);
void UnregisterFromHardwareModeMessages(CMessageReceiver* receiver);
