#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The small text rules of mapping documents and mapping file names.
//
// Threads: pure functions, any thread.

// The largest mapping document read (a file or a text): larger ones are
// refused whole.
constexpr size_t kMaxMIDIMappingBytes = 16u * 1024u * 1024u;
// The deepest element nesting read (a mapping needs three levels); deeper
// documents are refused before they are parsed.
constexpr int kMaxMIDIMappingDepth = 32;

class TiXmlDocument;

// The event_type vocabulary in its order (the position is the value
// stored): "Note Off" .. "Pitch Wheel".
constexpr int kMIDIEventTypeCount = 7;
extern const char* const kMIDIEventTypeNames[kMIDIEventTypeCount];
// The position of an exact (case-sensitive) text in a vocabulary, or -1
// (also for a null text).
int IndexOfMIDIName(const char* text, const char* const* names, int count);

// True for the elements of a document's output side ("Display",
// "OutputRate", "DisplayOutputRate", "Output").
bool IsMIDIOutputElementName(const std::string& name);

// Parses a mapping document: false when it is too large, too deep, does
// not parse or has no root element.
bool ParseMIDIMappingText(const std::string& text, TiXmlDocument& document);

// A "%d" scan: blanks, an optional sign, at least one digit; what follows
// the digits is ignored. False when no number is there or it does not fit
// 32 bits.
bool ScanMIDIDecimal(const char* text, int32_t& value);
// A "%d:%d" scan of two such numbers.
bool ScanMIDIRatio(const char* text, int32_t& first, int32_t& second);

// A mapping name that may become a file name in the MIDI folder: not empty,
// not "." or "..", without '/', '\\' or NUL.
bool IsSafeMIDIMappingName(const std::u16string& name);
