/*
 * Turns script text into a list of controller steps and plays them into the fake MIDI backend.
 * ParseMIDIReplayScript checks the lines as it reads them, so RunMIDIReplayScript can carry out
 * the steps in order without checking them again. The run does not sleep by itself: both kinds of
 * wait call the caller's function, which lets a fake clock drive it. TakeWrittenMIDILines turns
 * what was written to the devices into text.
 */
#include "control/MIDIReplayScript.h"

#include "audio/HardwareControllerTable.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "platform/MidiPorts.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// The interface path a row's device carries.
// The application messages whose data the program reads as a plain number
// (a state, a flag, an entry): the only ones a script may post. Others carry
// a pointer (a float, a text, a record), which a number would stand in for.
constexpr int32_t kNumberDataMessages[] = {
    kChangePioneerThruMode, kVFXHardwareConnected, kNSFXHardwareConnected, kAHFXHardwareConnected,
    kPNFXHardwareConnected, kTwitchFXHardwareConnected, kZarnoFXConnected, kVFXHardwareState, kUpdateEffectType,
    kEffectProcessor1Toggle, kEffectProcessor2Toggle, kEffectsParameterA2Increase, kEffectsParameterB2Increase,
    kEffectsParameterA2Decrease, kEffectsParameterB2Decrease, kEffectsChangeToPrevEffectTypeA,
    kEffectsChangeToPrevEffectTypeB, kEffectsChangeToNextEffectTypeA, kEffectsChangeToNextEffectTypeB,
    kEffectsParameterA3Increase, kEffectsParameterB3Increase, kEffectsParameterA3Decrease,
    kEffectsParameterB3Decrease, kGetHardwareState, kOpenEffectPanel,
};

bool TakesANumber(int32_t message)
{
    for (int32_t id : kNumberDataMessages)
        if (id == message)
            return true;
    return false;
}

std::string RowPath(const CHardwareControllerInfo& row)
{
    char ids[48];
    // The masks keep each id to four digits, so the text always fits: ids 0x12AB and 0x7 give
    // "usb-vid_12ab&pid_0007".
    std::snprintf(ids, sizeof ids, "usb-vid_%04x&pid_%04x", row.usbVendorId & 0xFFFFu, row.usbProductId & 0xFFFFu);
    return ids;
}

} // namespace

// Appends to the vector without clearing it, so the size limit counts bytes already there, and a
// failure leaves the bytes read so far.
bool ParseMIDIHexBytes(std::istream& words, std::vector<uint8_t>& bytes)
{
    std::string hex;
    while (words >> hex) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(hex.c_str(), &end, 16);
        // The whole word must be hexadecimal and fit a byte: "7f" gives 127, while "9g" stops at
        // the g and "100" is 256, so both are refused.
        if (!end || *end != '\0' || hex.empty() || value > 0xFF)
            return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return !bytes.empty() && bytes.size() <= 65536;
}

// Steps are appended, and those before a bad line stay in the vector when it returns false.
bool ParseMIDIReplayScript(const std::string& text, std::vector<SMIDIReplayStep>& steps, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number in an error matches the script as
        // written.
        ++number;
        const size_t hash = line.find('#');
        // The cut is made at the first '#' wherever it stands, so a name or path cannot contain
        // one.
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string command;
        if (!(words >> command))
            continue;
        SMIDIReplayStep step;
        bool ok = true;
        if (command == "plug") {
            step.kind = SMIDIReplayStep::EKind::Plug;
            std::string rest;
            // Takes the rest of the line, since device names may contain spaces.
            std::getline(words, rest);
            const size_t first = rest.find_first_not_of(' ');
            rest = first == std::string::npos ? std::string() : rest.substr(first);
            // "plug NAME PATH" when the last word holds "vid_"; else a row name.
            const size_t space = rest.rfind(' ');
            // Searching from the last space tests only the last word: "Deck 2
            // usb-vid_12ab&pid_0007" splits into the name "Deck 2" and the path after it.
            if (space != std::string::npos && rest.find("vid_", space) != std::string::npos) {
                step.name = rest.substr(0, space);
                step.path = rest.substr(space + 1);
            } else {
                const CHardwareControllerInfo* row = FindMidiControllerByName(Utf8ToWide(rest));
                ok = row != nullptr;
                if (row) {
                    step.name = rest;
                    step.path = RowPath(*row);
                }
            }
        } else if (command == "unplug") {
            step.kind = SMIDIReplayStep::EKind::Unplug;
            std::getline(words, step.name);
            const size_t first = step.name.find_first_not_of(' ');
            step.name = first == std::string::npos ? std::string() : step.name.substr(first);
            ok = !step.name.empty();
        } else if (command == "wait") {
            step.kind = SMIDIReplayStep::EKind::Wait;
            long ms = -1;
            // Accepts 0 up to 3,600,000 ms, one hour. The cast below may see a negative number,
            // but that step is then refused and not stored.
            ok = static_cast<bool>(words >> ms) && ms >= 0 && ms <= 3600000;
            step.milliseconds = static_cast<uint32_t>(ms);
        } else if (command == "waitfile") {
            step.kind = SMIDIReplayStep::EKind::WaitForFile;
            std::getline(words, step.path);
            const size_t first = step.path.find_first_not_of(' ');
            step.path = first == std::string::npos ? std::string() : step.path.substr(first);
            ok = !step.path.empty();
        } else if (command == "in" || command.rfind("in/", 0) == 0) {
            step.kind = SMIDIReplayStep::EKind::Input;
            // Plain "in" keeps piece at 0. "in/8" sets 8, while "in/0" and "in/x" both read as 0
            // and are refused, as is a piece above 4096.
            if (command.size() > 3) {
                const long piece = std::strtol(command.c_str() + 3, nullptr, 10);
                ok = piece > 0 && piece <= 4096;
                step.piece = static_cast<size_t>(piece);
            }
            // The device name runs up to the first word that is hex, or
            // through a word ending in ':' (for names with a word like "2").
            std::string word;
            std::vector<std::string> words_;
            while (words >> word)
                words_.push_back(word);
            size_t i = 0;
            bool colon = false;
            // "Deck 2: 90 25 7f" gives the name "Deck 2", because "2:" is not hexadecimal and its
            // colon ends the name. Without the colon, "2" would end the name at "Deck" and become
            // the first byte.
            for (; i < words_.size() && !colon; ++i) {
                std::string w = words_[i];
                if (w.size() <= 2 && w.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
                    break;
                colon = w.back() == ':';
                if (colon)
                    w.pop_back();
                if (!w.empty())
                    step.name += (step.name.empty() ? "" : " ") + w;
            }
            std::string hex;
            // i now stands on the first byte: the break leaves it on the hexadecimal word, and a
            // colon moves it one past the name.
            for (; i < words_.size(); ++i)
                hex += words_[i] + " ";
            std::istringstream hexWords(hex);
            ok = ok && !step.name.empty() && ParseMIDIHexBytes(hexWords, step.bytes);
        } else if (command == "post") {
            step.kind = SMIDIReplayStep::EKind::Post;
            std::string name;
            ok = static_cast<bool>(words >> name >> step.value);
            std::string extra;
            // A further word after the value refuses the line.
            ok = ok && !(words >> extra);
            step.message = ok ? LookupMessageName(Utf8ToWide(name)) : kUnknown;
            // Only an application message's name (the UserIO names are another space).
            const char16_t* known = ok ? GetMessageName(step.message) : nullptr;
            // The id must lead back to the very name in the script, which rules out ids that the
            // lookup found among other names.
            ok = ok && step.message != kUnknown && known && Utf8ToWide(name) == known;
            // A receiver that expects a pointer would follow the number as an address, so such a
            // message stops the parse with its own error text.
            if (ok && !TakesANumber(step.message)) {
                error = "script line " + std::to_string(number) + ": \"" + line + "\": the data of " + name +
                        " is not a plain number; it cannot be posted";
                return false;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            error = "script line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
        steps.push_back(step);
    }
    return true;
}

void RunMIDIReplayScript(const std::vector<SMIDIReplayStep>& steps, platform::CFakeMidiBackend& backend,
                         const std::function<void(uint32_t milliseconds)>& wait)
{
    for (const SMIDIReplayStep& step : steps) {
        switch (step.kind) {
        case SMIDIReplayStep::EKind::Plug:
            backend.Plug(step.name, step.path);
            break;
        case SMIDIReplayStep::EKind::Unplug:
            backend.Unplug(step.name);
            break;
        case SMIDIReplayStep::EKind::Wait:
            wait(step.milliseconds);
            break;
        case SMIDIReplayStep::EKind::Input:
            backend.Send(step.name, step.bytes, step.piece);
            break;
        case SMIDIReplayStep::EKind::Post:
            // The number becomes the data pointer's own value, matching receivers that read it
            // back as an integer; there is no sender.
            PostInternalMessage(step.message, reinterpret_cast<void*>(static_cast<intptr_t>(step.value)), nullptr);
            break;
        case SMIDIReplayStep::EKind::WaitForFile: {
            std::error_code error;
            // An existing file costs no wait. Otherwise it asks for at most 600000 / 50 = 12000
            // waits and then goes on with the next step without an error. The limit adds up the
            // requested times, not real ones, so it also holds under a fake clock.
            for (uint32_t waited = 0; waited < SMIDIReplayStep::kWaitForFileLimitMs && !std::filesystem::exists(step.path, error);
                 waited += SMIDIReplayStep::kWaitForFilePollMs)
                wait(SMIDIReplayStep::kWaitForFilePollMs);
            break;
        }
        }
    }
}

std::string TakeWrittenMIDILines(platform::CFakeMidiBackend& backend)
{
    std::string lines;
    // Room for a space, two digits and the terminating null.
    char hex[4];
    for (const auto& written : backend.TakeWritten()) {
        // Three bytes written to "Deck 2" at time 120 give "120 out Deck 2: 90 25 7f"; the space
        // belongs to each byte, so the line ends without a blank.
        lines += std::to_string(written.time) + " out " + written.device + ":";
        for (uint8_t b : written.bytes) {
            std::snprintf(hex, sizeof hex, " %02x", b);
            lines += hex;
        }
        lines += "\n";
    }
    return lines;
}
