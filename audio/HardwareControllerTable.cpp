/*
 * Holds the fixed descriptions of the known controllers and the lookups over them. Row fills one
 * description from positional arguments and attaches the mapping documents whose file names carry
 * its USB ids; MidiOnlyRow builds on it for units without a sound device. The rows are built by
 * ordinary function calls during static initialisation, so no other static initialiser may depend
 * on them. Most lookups walk only the main table and return its first match; MidiControllerRow and
 * FindMidiControllerByName go on into the MIDI-only rows. Returned pointers and references stay
 * valid for the whole run.
 */
#include "audio/HardwareControllerTable.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The first value is the length byte and must equal the number of values after it; nothing checks
// this. kIdentityRequest starts with 6 and has six message bytes, so its storage size is 7.
#define INIT_MESSAGE(name, ...) const uint8_t name[] = {__VA_ARGS__}
#define INIT_ENTRY(name) ControllerInitMessage{name, static_cast<uint32_t>(sizeof(name))}
// The null data pointer, not the size, marks the end of a list. Each list below needs this entry,
// because ControllerInitMessageCount has no other limit.
constexpr ControllerInitMessage kEndOfList{nullptr, 0};

INIT_MESSAGE(kIdentityRequest, 6, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7);
INIT_MESSAGE(kN4Init, 27, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x54, 0x01, 0x00,
             0xF7, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x47, 0x62, 0x00, 0x01, 0x01, 0xF7);
// The DDJ-ERGO: two note messages, sent one after the other.
INIT_MESSAGE(kErgoInitOn, 3, 0x96, 0x65, 0x7F);
INIT_MESSAGE(kErgoInitOff, 3, 0x96, 0x65, 0x00);
INIT_MESSAGE(kTerminalMixInit, 12, 0xF0, 0x7E, 0x7F, 0x56, 0x44, 0x4A, 0x20, 0x69, 0x6E, 0x69, 0x74, 0xF7);
INIT_MESSAGE(kDenonInit, 6, 0xF0, 0x7E, 0xB0, 0x4A, 0x39, 0xF7);
INIT_MESSAGE(kMixTrackProIIInit, 14, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4B, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7);
INIT_MESSAGE(kWeGoInit, 10, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7, 0x9C, 0x7A, 0x7F);
INIT_MESSAGE(kDdjSbInit, 7, 0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7);
INIT_MESSAGE(kTerminalMix8Init, 6, 0xF0, 0x7E, 0x7F, 0x00, 0x02, 0xF7);
INIT_MESSAGE(kMixtrackEdgeInit, 11, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x2A, 0x60, 0x00, 0x01, 0x01, 0xF7);
INIT_MESSAGE(kMixTrackQuadInit, 14, 0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4C, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7);
INIT_MESSAGE(kBeatMixNote0, 3, 0x91, 0x30, 0x00);
INIT_MESSAGE(kBeatMixNote1, 3, 0x91, 0x34, 0x00);
INIT_MESSAGE(kBeatMixNote2, 3, 0x91, 0x38, 0x00);
INIT_MESSAGE(kBeatMixNote3, 3, 0x91, 0x3C, 0x00);
INIT_MESSAGE(kBeatMixNote4, 3, 0x92, 0x30, 0x00);
INIT_MESSAGE(kBeatMixNote5, 3, 0x92, 0x34, 0x00);
INIT_MESSAGE(kBeatMixNote6, 3, 0x92, 0x38, 0x00);
INIT_MESSAGE(kBeatMixNote7, 3, 0x92, 0x3C, 0x00);
INIT_MESSAGE(kBeatMixSysex, 15, 0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7);

// This list serves two rows, the TYPHOON and the VCI-400, so a change to it reaches both. The
// Terminal Mix, Denon and BeatMix lists are shared by two rows each in the same way.
const ControllerInitMessage kInitIdentity[] = {INIT_ENTRY(kIdentityRequest), kEndOfList};
const ControllerInitMessage kInitN4[] = {INIT_ENTRY(kN4Init), kEndOfList};
// Two entries rather than one joined message, so each keeps its own length byte and the list
// counts as two messages.
const ControllerInitMessage kInitErgo[] = {INIT_ENTRY(kErgoInitOn), INIT_ENTRY(kErgoInitOff), kEndOfList};
const ControllerInitMessage kInitTerminalMix[] = {INIT_ENTRY(kTerminalMixInit), kEndOfList};
const ControllerInitMessage kInitDenon[] = {INIT_ENTRY(kDenonInit), kEndOfList};
const ControllerInitMessage kInitMixTrackProII[] = {INIT_ENTRY(kMixTrackProIIInit), kEndOfList};
const ControllerInitMessage kInitWeGo[] = {INIT_ENTRY(kWeGoInit), kEndOfList};
const ControllerInitMessage kInitDdjSb[] = {INIT_ENTRY(kDdjSbInit), kEndOfList};
const ControllerInitMessage kInitTerminalMix8[] = {INIT_ENTRY(kTerminalMix8Init), kEndOfList};
const ControllerInitMessage kInitMixtrackEdge[] = {INIT_ENTRY(kMixtrackEdgeInit), kEndOfList};
const ControllerInitMessage kInitMixTrackQuad[] = {INIT_ENTRY(kMixTrackQuadInit), kEndOfList};
// Nine messages in list order: eight of three bytes, then one of fifteen. Both rows that use the
// list also set a message delay of 2000 ms.
const ControllerInitMessage kInitBeatMix[] = {
    INIT_ENTRY(kBeatMixNote0), INIT_ENTRY(kBeatMixNote1), INIT_ENTRY(kBeatMixNote2), INIT_ENTRY(kBeatMixNote3),
    INIT_ENTRY(kBeatMixNote4), INIT_ENTRY(kBeatMixNote5), INIT_ENTRY(kBeatMixNote6), INIT_ENTRY(kBeatMixNote7),
    INIT_ENTRY(kBeatMixSysex), kEndOfList};
#undef INIT_MESSAGE
#undef INIT_ENTRY

// A row's built-in mapping documents are the files audio/mappings/
// <vid>-<pid>-<name>.xml of its USB ids (lower-case hex), embedded at build
// time; giving a row its document takes only that file (and, for the tests,
// its replay script and golden output in tests/tools/mappings/, whose
// README says how). A row without one loads no mapping.
void AttachMappings(CHardwareControllerInfo& row)
{
    // Two groups of four hex digits, two dashes and the terminator take 11 of the 16 bytes. The
    // masks below keep each id to four digits; a larger value would otherwise lengthen the prefix
    // and match no file.
    char prefix[16];
    // For ids 0x08E4 and 0x0161 this gives "08e4-0161-". The comparison below is case-sensitive,
    // so file names need lower-case digits.
    std::snprintf(prefix, sizeof prefix, "%04x-%04x-", static_cast<unsigned>(row.usbVendorId & 0xFFFF),
                  static_cast<unsigned>(row.usbProductId & 0xFFFF));
    row.builtInMappings = nullptr;
    row.builtInMappingCount = 0;
    // The text list ends with an entry whose name is null. This walk runs while the tables are
    // being initialised, so the list must already be filled in by then.
    for (const SBuiltInMappingText* text = kBuiltInMappingTexts; text->name; ++text) {
        if (std::strncmp(text->name, prefix, std::strlen(prefix)) != 0)
            continue;
        // Only the first match is stored. Readers reach the others by counting on from it, which
        // works only while the matching entries are adjacent.
        if (!row.builtInMappings)
            row.builtInMappings = text;
        ++row.builtInMappingCount; // names sort, so a row's documents are neighbours
    }
}

// The rows fill this by position, so the order of the members is part of the table's format. The
// N4's {1, 0, 0, 1, 1, 0, 0} sets softwareMixer, softwareCueGain and softwareCrossfaderCurve.
// Moving or inserting a member changes the meaning of each row without a compile error.
struct Flags {
    uint8_t softwareMixer, hasAuxInput, softwareMicGain, softwareCueGain, softwareCrossfaderCurve, softwareCueMix,
        showLoopInfo;
};

// The strings and the message list are stored as pointers, not copied, so they must live as long
// as the tables; literals and the constant arrays above do. Without the optional arguments a row
// has unplug message -1 and no message delay.
CHardwareControllerInfo Row(int32_t modeMessage, int32_t hardwareId, uint32_t vid, uint32_t pid, const char16_t* name,
                            int32_t host, const char* pattern, int32_t platter, int32_t decks, Flags flags,
                            const ControllerInitMessage* init, int32_t unplug = -1, int32_t initDelayMs = 0,
                            int32_t reserved8 = 0)
{
    // Value initialisation zeroes what is not assigned below, among it setAsioBufferSize,
    // excludeFromMidiScan and mappingLoadFlag.
    CHardwareControllerInfo row{};
    row.modeMessage = modeMessage;
    row.unplugMessage = unplug;
    row.hardwareId = hardwareId;
    row.usbVendorId = vid;
    row.usbProductId = pid;
    // Input and output share one product id here; a unit with two would need another parameter.
    row.usbProductIdOut = pid;
    row.displayName = name;
    row.inputName = name;
    row.midiDeviceName = name;
    // Needs usbVendorId and usbProductId, so it must come after they are set.
    AttachMappings(row);
    row.audioHostApi = host;
    row.reserved3 = 5;
    row.audioDeviceNamePattern = pattern;
    row.initMessages = init;
    row.reserved6 = 1;
    row.platterResolution = platter;
    row.deckCount = decks;
    row.softwareMixer = flags.softwareMixer;
    row.hasAuxInput = flags.hasAuxInput;
    row.softwareMicGain = flags.softwareMicGain;
    row.softwareCueGain = flags.softwareCueGain;
    row.softwareCrossfaderCurve = flags.softwareCrossfaderCurve;
    row.softwareCueMix = flags.softwareCueMix;
    row.showLoopInfo = flags.showLoopInfo;
    row.initMessageDelayMs = initDelayMs;
    row.reserved8 = reserved8;
    return row;
}

constexpr int32_t W = kAudioHostWdmKs;
constexpr int32_t A = kAudioHostAsio;

// A row's first value is its controller's mode message. The rows whose mode
// ids are reserved (849-852, 854, 855, 863) have no name and carry the number.
const CHardwareControllerInfo kTable[kHardwareControllerCount] = {
    Row(kTyphoonMode, 10, 0x1AA1, 0x0121, u"TYPHOON DJ-Controller", W, "TYPHOON", 300, 2, {1, 1, 1, 1, 1, 1, 1},
        kInitIdentity),
    Row(849, 13, 0x15E4, 0x0077, u"MixTrack Pro", W, "MixTrack Pro", 596, 2, {1, 1, 1, 1, 1, 1, 0}, nullptr),
    Row(851, 15, 0x15E4, 0x0042, u"MixDeck Express", W, "MixDeck Express", 600, 2, {0, 1, 1, 1, 1, 1, 0}, nullptr),
    Row(852, 16, 0x15E4, 0x0040, u"Numark MIXDECK", A, "MixDeck ASIO Driver", 600, 2, {0, 1, 1, 1, 1, 1, 0}, nullptr),
    Row(kVCI100MK2Mode, 11, 0x1AA1, 0x0220, u"VCI-100MKII DJ-Controller", W, "VCI-100MKII", 2352, 2,
        {1, 1, 1, 1, 1, 1, 1}, nullptr),
    Row(854, 18, 0x15E4, 0x0047, u"N4", W, "N4", 600, 2, {1, 0, 0, 1, 1, 0, 0}, kInitN4),
    Row(kDDJErgoMode, 20, 0x08E4, 0x0161, u"PIONEER DDJ-ERGO", A, "Pioneer DDJ ASIO", 2430, 2, {1, 1, 1, 1, 1, 1, 1},
        kInitErgo),
    Row(855, 19, 0x1AA1, 0x0231, u"Vestax VCI-400", W, "VCI-400", 2352, 2, {1, 0, 0, 0, 1, 1, 1}, kInitIdentity),
    Row(kReloopTM4Mode, 21, 0x200C, 0x102F, u"Terminal Mix 4", A, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1},
        kInitTerminalMix, kFirmwareVersionUInt32),
    Row(kReloopTM2Mode, 22, 0x26AD, 0x629C, u"Terminal Mix 2", A, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1},
        kInitTerminalMix),
    Row(kDenonDJMC2000Mode, 23, 0x154E, 0x5019, u"MC2000", A, "DENON DJ ASIO for DJ Controller", 600, 2,
        {1, 0, 0, 1, 1, 1, 1}, kInitDenon),
    Row(kMixTrackProMK2Mode, 24, 0x15E4, 0x004B, u"MixTrack Pro II", W, "MixTrack Pro II", 596, 2,
        {1, 0, 0, 1, 1, 1, 1}, kInitMixTrackProII),
    Row(kMixDeckQuadMode, 17, 0x15E4, 0x0043, u"MIXDECK QUAD", W, "MixDeck ASIO Driver", 600, 2, {0, 1, 0, 0, 1, 1, 0},
        nullptr),
    Row(kDDJWeGoMode, 25, 0x08E4, 0x016F, u"PIONEER DDJ-WeGO", A, "Pioneer DDJ_WeGO ASIO", 480, 2,
        {1, 0, 0, 0, 1, 1, 1}, kInitWeGo),
    Row(863, 27, 0x154E, 0x5021, u"MC6000MK2", A, "DENON DJ ASIO for DJ Controller", 599, 2, {1, 0, 0, 0, 0, 0, 1},
        kInitDenon),
    Row(kPioneerDDJSBMode, 28, 0x08E4, 0x0190, u"PIONEER DDJ-SB", W, "Pioneer DDJ_SB ASIO", 720, 2,
        {1, 0, 0, 0, 1, 1, 1}, kInitDdjSb),
    Row(kReloopTM8Mode, 29, 0x26AD, 0x6DF4, u"Terminal Mix 8", A, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1},
        kInitTerminalMix8),
    Row(kNumarkMixTrackEdgeMode, 30, 0x15E4, 0x002A, u"Mixtrack Edge", W, "", 800, 2, {1, 0, 0, 0, 1, 1, 1},
        kInitMixtrackEdge),
    Row(850, 14, 0x15E4, 0x004C, u"MixTrack Quad", W, "", 596, 4, {1, 0, 0, 1, 1, 1, 1}, kInitMixTrackQuad),
    Row(kReloopBeatMix2Mode, 31, 0x26AD, 0x726F, u"BeatMix2", A, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1},
        kInitBeatMix, -1, 2000, 3),
    Row(kReloopBeatMix4Mode, 32, 0x26AD, 0x7270, u"BeatMix4", A, "Reloop ASIO", 800, 4, {1, 0, 0, 0, 1, 1, 1},
        kInitBeatMix, -1, 2000, 3),
};

// Identified by the USB ids of the device arrivals the window watches
// besides the table's. The DDJ-S1's platter value (its mapping's Platter
// element) is 1, as its output manager sets it.
CHardwareControllerInfo MidiOnlyRow(int32_t modeMessage, uint32_t vid, uint32_t pid, const char16_t* name,
                                    int32_t decks, uint8_t platterType)
{
    // The hardware id is the mode message's distance from kConnectedMode. A unit without a mode,
    // such as the VFX-1, gets 0 instead of a negative number.
    CHardwareControllerInfo row = Row(modeMessage, modeMessage == 0 ? 0 : modeMessage - kConnectedMode, vid, pid,
                                      name, 0, "", 0, decks, {0, 0, 0, 0, 0, 0, 0}, nullptr);
    // Set after Row, which leaves the flag at 0.
    row.mappingLoadFlag = platterType;
    return row;
}

// The array size comes from the header. A list shorter than that still compiles and leaves zeroed
// rows at the end, while a longer one is an error, so the count and the list have to change
// together.
const CHardwareControllerInfo kMidiOnlyTable[kMidiOnlyControllerCount] = {
    MidiOnlyRow(kNovationTwitchMode, 0x1235, 0x0018, u"Twitch", 2, 0),
    MidiOnlyRow(kAHDXMode, 0x0A4A, 0xFFDD, u"Allen&Heath Xone:DX", 4, 0),
    MidiOnlyRow(kDDJS1Mode, 0x08E4, 0x015C, u"PIONEER DDJ-S1", 2, 1),
    MidiOnlyRow(0, 0x1AA1, 0x0110, u"VFX-1", 0, 0),
};

} // namespace

// The index is not checked and must be below kMidiOnlyControllerCount.
const CHardwareControllerInfo& MidiOnlyControllerRow(size_t index) { return kMidiOnlyTable[index]; }

// Joins both tables into one index range: 0 to 20 are the main rows, 21 is the Twitch and 24 the
// VFX-1. Larger indexes are not caught.
const CHardwareControllerInfo& MidiControllerRow(size_t index)
{
    return index < kHardwareControllerCount ? kTable[index] : kMidiOnlyTable[index - kHardwareControllerCount];
}

const CHardwareControllerInfo* FindMidiControllerByName(const std::u16string& name)
{
    for (size_t i = 0; i < kMidiControllerRowCount; ++i) {
        const CHardwareControllerInfo& row = MidiControllerRow(i);
        // The name must match exactly, including case and spaces. The null test comes first
        // because comparing a string with a null pointer is undefined.
        if (row.midiDeviceName && name == row.midiDeviceName)
            return &row;
    }
    return nullptr;
}

const CHardwareControllerInfo* HardwareControllerTable() { return kTable; }

// The index is not checked and must be below kHardwareControllerCount.
const CHardwareControllerInfo& HardwareControllerRow(size_t index) { return kTable[index]; }

const CHardwareControllerInfo* FindControllerByModeMessage(int32_t id)
{
    for (const CHardwareControllerInfo& row : kTable)
        if (row.modeMessage == id)
            return &row;
    return nullptr;
}

// Only the main table counts, so the mode messages of the MIDI-only rows do not pass through their
// own rows.
bool IsControllerModeMessage(int32_t id) { return FindControllerByModeMessage(id) != nullptr; }

const CHardwareControllerInfo* FindControllerByHardwareId(int32_t hardwareId)
{
    for (const CHardwareControllerInfo& row : kTable)
        if (row.hardwareId == hardwareId)
            return &row;
    return nullptr;
}

// Turns a missing row into 0, so callers need no null check but must treat 0 as "no controller".
int32_t ModeMessageForHardwareId(int32_t hardwareId)
{
    const CHardwareControllerInfo* row = FindControllerByHardwareId(hardwareId);
    return row ? row->modeMessage : 0;
}

// Both ids must match, as the vendor id alone is ambiguous: four rows share 0x26AD. The output
// product id is not looked at.
const CHardwareControllerInfo* FindControllerByUsbId(uint32_t vendorId, uint32_t productId)
{
    for (const CHardwareControllerInfo& row : kTable)
        if (row.usbVendorId == vendorId && row.usbProductId == productId)
            return &row;
    return nullptr;
}

// Differs from FindMidiControllerByName in walking the main table only, so "Twitch" gives null
// here and a row there. It also accepts a null name.
const CHardwareControllerInfo* FindControllerByMidiName(const char16_t* name)
{
    // Building a string from a null pointer is undefined, so this must stay ahead of the next
    // step.
    if (!name)
        return nullptr;
    const std::u16string wanted(name);
    for (const CHardwareControllerInfo& row : kTable)
        if (row.midiDeviceName && wanted == row.midiDeviceName)
            return &row;
    return nullptr;
}

// Gives 0 for a row without a list, 2 for the DDJ-ERGO and 9 for the BeatMix rows.
size_t ControllerInitMessageCount(const CHardwareControllerInfo& row)
{
    size_t count = 0;
    if (row.initMessages)
        while (row.initMessages[count].data)
            ++count;
    return count;
}

void RegisterForHardwareModeMessages(CMessageReceiver* receiver)
{
    // Ids from kNumMessages up are skipped, as they lie past the application's message ids.
    for (size_t i = 0; i < kHardwareControllerCount; ++i)
        if (HardwareControllerRow(i).modeMessage < kNumMessages)
            RegisterMessageReceiver(HardwareControllerRow(i).modeMessage, receiver);
}

void UnregisterFromHardwareModeMessages(CMessageReceiver* receiver)
{
    // Uses the same walk and the same limit as the registration, so exactly the ids added there
    // are removed. A change to one condition must be made in the other as well, or a receiver
    // could stay listed after it is gone.
    for (size_t i = 0; i < kHardwareControllerCount; ++i)
        if (HardwareControllerRow(i).modeMessage < kNumMessages)
            UnregisterMessageReceiver(HardwareControllerRow(i).modeMessage, receiver);
}
