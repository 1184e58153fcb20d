// midimap MAPPING.xml [--script-file PATH]
//
// Runs a mapping document through the real input manager and output
// manager without hardware: MIDI bytes from a script go in as the device
// layer hands them, and every UserIO message the mapping sends comes out on
// standard output, with every output packet the output rules flush. See
// README.md ("Tools") for the script.
#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"
#include "control/MIDIReplayScript.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The script's clock in milliseconds. It starts at 0 and moves only when an "at" or "wait" line
// changes it, so the printed times depend on the script and not on how fast the run goes.
std::atomic<uint32_t> gNow{0};
uint32_t Now()
{
    return gNow.load();
}

// Falls back to the decimal id when the id has no name, so a message is still printed.
std::string NameOf(int32_t id)
{
    const char16_t* name = GetUserIOMessageName(id);
    return name ? WideToUtf8(name) : std::to_string(id);
}

void PrintUserIO(int32_t id, const UserIO_MessageData& message)
{
    std::printf("%u userio %s deck_set %d deck %d value %d range %d\n", Now(), NameOf(id).c_str(), message.deckSet,
                message.deck, message.GetInt(), message.GetRange());
}

// Prints one line per packet: the script time, then only the first packet.count bytes as two-digit
// hex. The first argument is ignored.
void PrintPackets(intptr_t, const std::vector<SMIDIMessageRecord>& packets)
{
    for (const auto& packet : packets) {
        std::printf("%u out", Now());
        for (uint32_t i = 0; i < packet.count; ++i)
            std::printf(" %02x", packet.bytes[i]);
        std::printf("\n");
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: midimap MAPPING.xml [--script-file PATH]  (script on stdin without it)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--script-file"))
        return Usage();
    std::ifstream mappingFile(argv[1], std::ios::binary);
    if (!mappingFile) {
        std::fprintf(stderr, "midimap: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string mapping((std::istreambuf_iterator<char>(mappingFile)), std::istreambuf_iterator<char>());

    // The clock and both print hooks are in place before the managers exist, so the mapping
    // already loads under script time and with output captured.
    InitUserIOHub();
    platform::SetMillisecondSourceForTesting(Now);
    SetUserIOTraceHook(PrintUserIO);
    SetMIDIOutputSender(PrintPackets);

    CMIDIInputManager input(1, u"midimap");
    CMIDIOutputManager output(1, u"midimap");
    // Both managers parse the same document, one for its input side and one for its output rules;
    // either refusing it ends the run with status 1.
    if (!input.LoadMappingText(mapping) || !output.LoadOutputRulesText(mapping)) {
        std::fprintf(stderr, "midimap: %s is not a mapping document\n", argv[1]);
        return 1;
    }
    std::printf("loaded %zu output bindings\n", output.BindingCount());

    std::ifstream scriptFile;
    if (argc == 4) {
        scriptFile.open(argv[3]);
        if (!scriptFile) {
            std::fprintf(stderr, "midimap: cannot read %s\n", argv[3]);
            return 1;
        }
    }
    std::istream& script = argc == 4 ? static_cast<std::istream&>(scriptFile) : std::cin;
    std::string line;
    int lineNumber = 0;
    while (std::getline(script, line)) {
        ++lineNumber;
        // Everything from "#" on is dropped. A line left without a word is skipped but still
        // counted, so error messages give the true line number.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string command;
        if (!(words >> command))
            continue;
        bool ok = true;
        if (command == "at") {
            uint32_t ms = 0;
            ok = static_cast<bool>(words >> ms);
            // "at" sets the time outright while "wait" adds to it: "at 100" then "wait 20" leaves
            // the clock at 120.
            gNow = ms;
        } else if (command == "wait") {
            uint32_t ms = 0;
            ok = static_cast<bool>(words >> ms);
            gNow += ms;
        } else if (command == "in") {
            std::vector<uint8_t> bytes;
            // The line's bytes go in as one dispatch, so a line holding more than the SysEx buffer
            // size is refused.
            ok = ParseMIDIHexBytes(words, bytes) && bytes.size() <= CMIDIInputManager::kSysExBufferSize;
            if (ok)
                input.DispatchBytes(Now(), bytes.data(), bytes.size());
        } else if (command == "value") {
            // value NAME DECK NUMBER: an output value for the rules bound to it.
            std::string name;
            int32_t deck = 0;
            float number = 0.0f;
            ok = static_cast<bool>(words >> name >> deck >> number);
            // Unreadable fields give -1, which the range check below rejects just like an id
            // outside the UserIO messages.
            const int32_t id = ok ? LookupMessageName(Utf8ToWide(name)) : -1;
            ok = ok && id >= 0 && id < kNumUserIOMessages;
            // There is no early exit: each binding with this id and deck gets the value, and a
            // value that matches none is not an error.
            for (size_t i = 0; ok && i < output.BindingCount(); ++i) {
                CMIDIOutMessageMap* binding = output.BindingAt(i);
                if (binding->outputId != id || binding->deckIndex != deck)
                    continue;
                UserIO_FloatMessageData message;
                message.id = id;
                message.deck = deck;
                message.value = number;
                // Handed straight to the binding, not sent through the UserIO hub.
                binding->OnUserOutput(message);
            }
        } else if (command == "flush") {
            output.FlushQueue();
        } else if (command == "alloff") {
            output.SendAllOff();
        } else {
            ok = false;
        }
        // The first bad line ends the run with status 2; what was printed before it stands.
        if (!ok) {
            std::fprintf(stderr, "midimap: script line %d: cannot read \"%s\"\n", lineNumber, line.c_str());
            return 2;
        }
        // Draining after each command prints its queued messages before a later line can move the
        // clock, so they carry the right time.
        DrainUserIOQueue();
    }
    // The hooks are cleared while both managers still exist, as these are destroyed only on
    // return.
    SetUserIOTraceHook(nullptr);
    SetMIDIOutputSender(nullptr);
    return 0;
}
