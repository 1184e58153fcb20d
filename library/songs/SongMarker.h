#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// CSongMarker: one cue point or saved loop of a song, as the song record
// keeps it and the tag readers and writers store it. A plain value: copying
// copies the label and the extra bytes.
//
// Threads: no lock of its own; it lives in its song record, whose users
// guard it.
struct CSongMarker {
    enum Kind : uint8_t { kNone = 0, kCue = 1, kLoop = 3 };

    int32_t start = -1;        // position in samples; -1 = not set
    int32_t end = -1;          // -1 = none
    uint32_t colour = 0;       // 0xRRGGBB
    uint8_t kind = kNone;
    uint8_t flag = 0;
    uint8_t storedFlag = 0;    // from the first flag byte of the stored entry
    int32_t secondStart = -1;  // a loop read from the tags gets the same
    int32_t secondEnd = -1;    //   stored value in both
    uint8_t locked = 0;        // may not be cleared from a controller
    std::optional<std::u16string> label;
    uint8_t spareFlag = 0;
    std::vector<uint8_t> extraData; // unread remainder of the stored entry

    // Positions -1, colour, kind and flags 0, label and extra bytes freed.
    void Clear();
    // Copies every field (label and extra bytes duplicated).
    void Assign(const CSongMarker& other) { *this = other; }
    // A copy of the text; null removes the label.
    void SetLabel(const char16_t* text);
    // A copy of n bytes; nothing is kept for n of 0 or null bytes.
    void SetExtraData(const void* bytes, size_t n);
    // Frees the label and the extra bytes.
    void FreeData();

    bool IsSet() const { return start != -1; }
};
