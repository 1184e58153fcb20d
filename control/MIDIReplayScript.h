#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace platform {
class CFakeMidiBackend;
}

// A script of controller events for the in-process fake MIDI backend: what
// midireplay runs with a fake clock and what TARVEX_MIDI_SCRIPT makes the
// program run (a test-only way to plug controllers without hardware).
//
// Lines (a '#' starts a comment):
//   plug ROW            a device of the table row whose MIDI name is ROW,
//                       with the row's USB ids in its path
//   plug NAME PATH      a device of that name and interface path
//   unplug NAME
//   wait MS
//   waitfile PATH       waits (in 50 ms waits, at most ten minutes) until
//                       the file exists: a test's cue for the next step
//   in NAME HEX ...     bytes from the device (one message or a SysEx); the
//                       name ends before the first word that looks like a
//                       byte, or with a ':' ("in Terminal Mix 2: 90 25 7f")
//   in/N NAME HEX ...   the same in pieces of N bytes
//   post NAME VALUE     posts the application message of that name with the
//                       value as its data (what a screen button or the
//                       application would send: kVFXHardwareState 1);
//                       only messages whose data is a plain number (a
//                       state, a flag, an entry) are taken: a message that
//                       carries a pointer (kEffectsParameterA2, a float)
//                       refuses the script, naming the line
//
// Threads: a script is parsed once and run on one thread.
struct SMIDIReplayStep {
    static constexpr uint32_t kWaitForFilePollMs = 50;
    static constexpr uint32_t kWaitForFileLimitMs = 600000;
    enum class EKind { Plug, Unplug, Wait, WaitForFile, Input, Post } kind = EKind::Wait;
    std::string name;
    std::string path;
    uint32_t milliseconds = 0;
    size_t piece = 0;
    std::vector<uint8_t> bytes;
    int32_t message = 0; // Post: the application message and its value
    long value = 0;
};

// Parses a script; false with `error` naming the line on a bad one.
bool ParseMIDIReplayScript(const std::string& text, std::vector<SMIDIReplayStep>& steps, std::string& error);

// Reads the remaining words of a line as hexadecimal bytes (at most 65,536);
// false when a word is not a byte or there is none.
bool ParseMIDIHexBytes(std::istream& words, std::vector<uint8_t>& bytes);

// Runs the steps against the backend; `wait` is called for each wait.
void RunMIDIReplayScript(const std::vector<SMIDIReplayStep>& steps, platform::CFakeMidiBackend& backend,
                         const std::function<void(uint32_t milliseconds)>& wait);

// The bytes written to the backend's devices since the last call, one line
// each: "TIME out DEVICE: HEX ..." (lower-case hex), as midireplay prints
// them and TARVEX_MIDI_WRITTEN logs them.
std::string TakeWrittenMIDILines(platform::CFakeMidiBackend& backend);
