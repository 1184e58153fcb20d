#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The unit of MIDI traffic between the device layer and the mapping code:
// a millisecond time, a byte count and up to 512 bytes. Input records hold
// one or more three-byte channel messages, or one whole system-exclusive
// message; output packets hold one or more whole messages.
//
// Threads: a plain value; whoever holds it owns it.
constexpr size_t kMIDIRecordCapacity = 512;

struct SMIDIMessageRecord {
    uint32_t time = 0;
    uint32_t count = 0;
    uint8_t bytes[kMIDIRecordCapacity] = {};

    // Replaces the contents with `length` bytes; false (and the record left
    // empty) when they do not fit.
    bool Assign(const uint8_t* data, size_t length)
    {
        count = 0;
        if (length > kMIDIRecordCapacity || (length > 0 && !data))
            return false;
        if (length > 0)
            std::memcpy(bytes, data, length);
        count = static_cast<uint32_t>(length);
        return true;
    }
    // Appends bytes; false (nothing appended) when they do not fit.
    bool Append(const uint8_t* data, size_t length)
    {
        if (length > kMIDIRecordCapacity - count || (length > 0 && !data))
            return false;
        if (length > 0)
            std::memcpy(bytes + count, data, length);
        count += static_cast<uint32_t>(length);
        return true;
    }
};

// The record the dispatch builds for each three-byte message: handed to
// the GUI controls MIDI drives and kept as the learn capture.
struct SMIDIDispatchedMessage {
    uint32_t time = 0;
    int32_t kind = 0;        // the status byte's high nibble, 8 to 15
    int32_t clickValue = 0;  // 2 when the message completes a double click
    bool fourteenBit = false; // the value was assembled from a 14-bit pair
    int32_t channel = 0;     // 0 to 15
    int32_t number = 0;      // first data byte
    int32_t value = 0;       // second data byte, or the assembled value

    // The status byte the message came with.
    uint32_t Status() const { return static_cast<uint32_t>((kind << 4) | (channel & 0x0F)); }
};
