/*
 * Pins the contents of the table of DJ controllers and the lookups over it. The first tests walk
 * all rows for rules that hold across the table: the fixed offset between mode message and
 * hardware id, unique keys, and message storage sizes. The later ones compare single rows with
 * literal values and start-up bytes, so changing a row means changing its case here as well. Rows
 * are addressed by index, which makes their order part of what is checked.
 */
#include "audio/HardwareControllerTable.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace {

TEST(HardwareControllerTableTest, EveryRowsHardwareIdIsItsModeMessageMinus836)
{
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        // For row 0 this is 846 - 836 = 10.
        EXPECT_EQ(row.hardwareId, row.modeMessage - 836) << "row " << i;
        // Comparing addresses shows that the lookup returns the table's own row, not a copy or
        // another row with equal values.
        EXPECT_EQ(FindControllerByModeMessage(row.modeMessage), &row);
        EXPECT_EQ(ModeMessageForHardwareId(row.hardwareId), row.modeMessage);
    }
}

TEST(HardwareControllerTableTest, UsbIdsAndModeMessagesAreUnique)
{
    // Vendor and product form the key together, since several rows share a vendor id. A set's
    // insert returns false in second when the key is already there.
    std::set<std::pair<uint32_t, uint32_t>> ids;
    std::set<int32_t> modes;
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        EXPECT_TRUE(ids.insert({row.usbVendorId, row.usbProductId}).second) << "row " << i;
        EXPECT_TRUE(modes.insert(row.modeMessage).second) << "row " << i;
        EXPECT_EQ(row.usbProductIdOut, row.usbProductId);
        EXPECT_EQ(FindControllerByUsbId(row.usbVendorId, row.usbProductId), &row);
        // A name shared by two rows would fail here for at least one of them, since the lookup can
        // return only one address.
        EXPECT_EQ(FindControllerByMidiName(row.midiDeviceName), &row);
    }
}

TEST(HardwareControllerTableTest, EveryStartUpMessageFitsItsStorage)
{
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        for (size_t m = 0; m < ControllerInitMessageCount(row); ++m) {
            const ControllerInitMessage& message = row.initMessages[m];
            // Storage is one byte larger than the message: a six-byte message has a storageSize of
            // 7. Length must leave that extra byte out, or it would be counted as part of the
            // message.
            EXPECT_EQ(message.Length() + 1, message.storageSize) << "row " << i << " message " << m;
        }
    }
}

TEST(HardwareControllerTableTest, IdsWithoutARowAreNoControllerModes)
{
    // These are numbers in the gaps between the rows' mode messages, and 869, which follows the
    // highest one, 868.
    for (int32_t id : {836, 837, 838, 839, 845, 848, 862, 869}) {
        EXPECT_FALSE(IsControllerModeMessage(id)) << id;
        EXPECT_EQ(FindControllerByModeMessage(id), nullptr);
    }
    // 1 and 9 would map to 837 and 845, which belong to no row, so the result is 0 and not the
    // plain sum.
    EXPECT_EQ(ModeMessageForHardwareId(1), 0);
    EXPECT_EQ(ModeMessageForHardwareId(9), 0);
}

// Expected values for one table row, in the order used by the initialisers of kRows.
struct RowCase {
    // Index into the table, also used below to pick out the rows with special values.
    size_t row;
    int32_t mode;
    int32_t hardwareId;
    uint32_t vid, pid;
    // Expected for both the MIDI device name and the display name.
    const char16_t* name;
    int32_t host;
    const char* pattern;
    int32_t platter;
    int32_t decks;
    // Same order as the flags array in the test: software mixer, aux input, mic gain, cue gain,
    // crossfader curve, cue mix, loop info. Both lists must change together.
    uint8_t flags[7];
};

// Listed by table position, which is not the order of the mode messages: row 4 has 847, after 852
// in row 3.
const RowCase kRows[] = {
    {0, 846, 10, 0x1AA1, 0x0121, u"TYPHOON DJ-Controller", 11, "TYPHOON", 300, 2, {1, 1, 1, 1, 1, 1, 1}},
    {1, 849, 13, 0x15E4, 0x0077, u"MixTrack Pro", 11, "MixTrack Pro", 596, 2, {1, 1, 1, 1, 1, 1, 0}},
    {2, 851, 15, 0x15E4, 0x0042, u"MixDeck Express", 11, "MixDeck Express", 600, 2, {0, 1, 1, 1, 1, 1, 0}},
    {3, 852, 16, 0x15E4, 0x0040, u"Numark MIXDECK", 3, "MixDeck ASIO Driver", 600, 2, {0, 1, 1, 1, 1, 1, 0}},
    {4, 847, 11, 0x1AA1, 0x0220, u"VCI-100MKII DJ-Controller", 11, "VCI-100MKII", 2352, 2, {1, 1, 1, 1, 1, 1, 1}},
    {5, 854, 18, 0x15E4, 0x0047, u"N4", 11, "N4", 600, 2, {1, 0, 0, 1, 1, 0, 0}},
    {6, 856, 20, 0x08E4, 0x0161, u"PIONEER DDJ-ERGO", 3, "Pioneer DDJ ASIO", 2430, 2, {1, 1, 1, 1, 1, 1, 1}},
    {7, 855, 19, 0x1AA1, 0x0231, u"Vestax VCI-400", 11, "VCI-400", 2352, 2, {1, 0, 0, 0, 1, 1, 1}},
    {8, 857, 21, 0x200C, 0x102F, u"Terminal Mix 4", 3, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1}},
    {9, 858, 22, 0x26AD, 0x629C, u"Terminal Mix 2", 3, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1}},
    {10, 859, 23, 0x154E, 0x5019, u"MC2000", 3, "DENON DJ ASIO for DJ Controller", 600, 2, {1, 0, 0, 1, 1, 1, 1}},
    {11, 860, 24, 0x15E4, 0x004B, u"MixTrack Pro II", 11, "MixTrack Pro II", 596, 2, {1, 0, 0, 1, 1, 1, 1}},
    {12, 853, 17, 0x15E4, 0x0043, u"MIXDECK QUAD", 11, "MixDeck ASIO Driver", 600, 2, {0, 1, 0, 0, 1, 1, 0}},
    {13, 861, 25, 0x08E4, 0x016F, u"PIONEER DDJ-WeGO", 3, "Pioneer DDJ_WeGO ASIO", 480, 2, {1, 0, 0, 0, 1, 1, 1}},
    {14, 863, 27, 0x154E, 0x5021, u"MC6000MK2", 3, "DENON DJ ASIO for DJ Controller", 599, 2, {1, 0, 0, 0, 0, 0, 1}},
    {15, 864, 28, 0x08E4, 0x0190, u"PIONEER DDJ-SB", 11, "Pioneer DDJ_SB ASIO", 720, 2, {1, 0, 0, 0, 1, 1, 1}},
    {16, 865, 29, 0x26AD, 0x6DF4, u"Terminal Mix 8", 3, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1}},
    {17, 866, 30, 0x15E4, 0x002A, u"Mixtrack Edge", 11, "", 800, 2, {1, 0, 0, 0, 1, 1, 1}},
    {18, 850, 14, 0x15E4, 0x004C, u"MixTrack Quad", 11, "", 596, 4, {1, 0, 0, 1, 1, 1, 1}},
    {19, 867, 31, 0x26AD, 0x726F, u"BeatMix2", 3, "Reloop ASIO", 800, 2, {1, 0, 0, 0, 1, 1, 1}},
    {20, 868, 32, 0x26AD, 0x7270, u"BeatMix4", 3, "Reloop ASIO", 800, 4, {1, 0, 0, 0, 1, 1, 1}},
};

TEST(HardwareControllerTableTest, RowsHoldTheirControllersValues)
{
    // Walks the cases, not the table, so a new table row is covered here only once it has an entry
    // in kRows.
    for (const RowCase& c : kRows) {
        SCOPED_TRACE(c.row);
        const CHardwareControllerInfo& row = HardwareControllerRow(c.row);
        EXPECT_EQ(row.modeMessage, c.mode);
        EXPECT_EQ(row.hardwareId, c.hardwareId);
        EXPECT_EQ(row.usbVendorId, c.vid);
        EXPECT_EQ(row.usbProductId, c.pid);
        // Wrapping one side in a u16string makes this compare the characters; two bare char16_t
        // pointers would compare addresses.
        EXPECT_EQ(std::u16string(row.midiDeviceName), c.name);
        EXPECT_EQ(std::u16string(row.displayName), c.name);
        EXPECT_EQ(row.audioHostApi, c.host);
        EXPECT_STREQ(row.audioDeviceNamePattern, c.pattern);
        EXPECT_EQ(row.platterResolution, c.platter);
        EXPECT_EQ(row.deckCount, c.decks);
        const uint8_t flags[7] = {row.softwareMixer,           row.hasAuxInput,    row.softwareMicGain,
                                  row.softwareCueGain,         row.softwareCrossfaderCurve,
                                  row.softwareCueMix,          row.showLoopInfo};
        for (int f = 0; f < 7; ++f)
            EXPECT_EQ(flags[f], c.flags[f]) << "flag " << f;
        // Row 8 alone has an unplug message of 1; the others hold -1.
        EXPECT_EQ(row.unplugMessage, c.row == 8 ? 1 : -1);
        // Rows 19 and 20 wait 2000 ms, the others not at all.
        EXPECT_EQ(row.initMessageDelayMs, c.row >= 19 ? 2000 : 0);
        // One built-in mapping per row, none for the two without a MIDI chart.
        EXPECT_EQ(row.builtInMappingCount, c.pid == 0x0040 || c.pid == 0x002A ? 0 : 1);
        EXPECT_EQ(row.setAsioBufferSize, 0);
    }
}

// Copies a row's start-up messages into vectors, one for each message. Comparing the result checks
// the bytes, the order and where one message ends and the next begins.
std::vector<std::vector<uint8_t>> Messages(size_t row)
{
    std::vector<std::vector<uint8_t>> out;
    const CHardwareControllerInfo& info = HardwareControllerRow(row);
    for (size_t m = 0; m < ControllerInitMessageCount(info); ++m)
        out.emplace_back(info.initMessages[m].Bytes(), info.initMessages[m].Bytes() + info.initMessages[m].Length());
    return out;
}

TEST(HardwareControllerTableTest, StartUpMessagesAreTheControllersBytes)
{
    using Bytes = std::vector<std::vector<uint8_t>>;
    const Bytes identity{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}};
    // These rows have no start-up messages, so their count must be 0.
    for (size_t row : {1u, 2u, 3u, 4u, 12u})
        EXPECT_TRUE(Messages(row).empty()) << row;
    EXPECT_EQ(Messages(0), identity);
    EXPECT_EQ(Messages(7), identity);
    EXPECT_EQ(Messages(5).size(), 1u);
    // Row 5 is checked by shape: one message of 27 bytes.
    EXPECT_EQ(Messages(5)[0].size(), 27u);
    // Row 6: the two note messages, one after the other.
    EXPECT_EQ(Messages(6), (Bytes{{0x96, 0x65, 0x7F}, {0x96, 0x65, 0x00}}));
    const Bytes terminalMix{{0xF0, 0x7E, 0x7F, 0x56, 0x44, 0x4A, 0x20, 0x69, 0x6E, 0x69, 0x74, 0xF7}};
    EXPECT_EQ(Messages(8), terminalMix);
    EXPECT_EQ(Messages(9), terminalMix);
    EXPECT_EQ(Messages(10), (Bytes{{0xF0, 0x7E, 0xB0, 0x4A, 0x39, 0xF7}}));
    // Row 10 was compared with literal bytes just above, so equality with it fixes row 14 too.
    EXPECT_EQ(Messages(14), Messages(10));
    // One message of ten bytes, though F7 already appears as the seventh. Splitting it there would
    // give two entries and fail.
    EXPECT_EQ(Messages(13), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7, 0x9C, 0x7A, 0x7F}}));
    EXPECT_EQ(Messages(15), (Bytes{{0xF0, 0x00, 0x20, 0x7F, 0x03, 0x01, 0xF7}}));
    EXPECT_EQ(Messages(16), (Bytes{{0xF0, 0x7E, 0x7F, 0x00, 0x02, 0xF7}}));
    EXPECT_EQ(Messages(17), (Bytes{{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x2A, 0x60, 0x00, 0x01, 0x01, 0xF7}}));
    EXPECT_EQ(Messages(18),
              (Bytes{{0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x4C, 0x60, 0x00, 0x04, 0x04, 0x01, 0x00, 0x00, 0xF7}}));
    // Nine messages: eight of three bytes, then a single one of 15 bytes that has F7 F0 inside it
    // and must stay whole.
    const Bytes beatMix{{0x91, 0x30, 0x00}, {0x91, 0x34, 0x00}, {0x91, 0x38, 0x00}, {0x91, 0x3C, 0x00},
                        {0x92, 0x30, 0x00}, {0x92, 0x34, 0x00}, {0x92, 0x38, 0x00}, {0x92, 0x3C, 0x00},
                        {0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}};
    EXPECT_EQ(Messages(19), beatMix);
    EXPECT_EQ(Messages(20), beatMix);
}

} // namespace
