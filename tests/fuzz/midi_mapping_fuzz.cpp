// Reads arbitrary bytes as a mapping document, input side and output side,
// then drives the bindings it made with MIDI taken from the same bytes and
// saves the mapping as text: nothing may crash, hang or read out of bounds.
#include "control/MIDIInputManager.h"
#include "control/MIDIOutputManager.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMIDIInputManager input(1, u"Fuzz");
    input.LoadMappingText(text);
    // Every three bytes as a channel message, and the whole input as one
    // record (sysex or not).
    for (size_t i = 0; i + 3 <= size && i < 3 * 256; i += 3) {
        SMIDIMessageRecord record;
        const uint8_t message[3] = {static_cast<uint8_t>(data[i] | 0x80), data[i + 1], data[i + 2]};
        record.Assign(message, 3);
        input.Dispatch(record);
    }
    input.ArmSysExReply();
    input.DispatchBytes(0, data, size);
    (void)input.SerialiseMapping();

    CMIDIOutputManager output(1, u"Fuzz");
    output.LoadOutputRulesText(text);
    output.QueueMessage(data, size);
    output.FlushQueue();
    output.SendAllOff();
    return 0;
}
